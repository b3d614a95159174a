#include <gtest/gtest.h>

#include <string>

#include "sanitize/sanitizer_css.h"
#include "sanitize/sanitizer_nesting.h"
#include "sanitize/sanitizer_url.h"

namespace {

using namespace tidewell::sanitize;

TEST(SanitizerUrl, JudgesTheAddressTheBrowserWouldUse) {
  struct Case {
    const char* raw;
    UrlUse use;
    UrlKind kind;
    const char* url;
  } cases[] = {
      {"https://a.example/x", UrlUse::Link, UrlKind::Remote, "https://a.example/x"},
      {" \x01HTTP://a.example/x\t ", UrlUse::Image, UrlKind::Remote, "HTTP://a.example/x"},
      {"ht\ntp://a.example/\tx", UrlUse::Image, UrlKind::Remote, "http://a.example/x"},
      {"//a.example/x", UrlUse::Image, UrlKind::Remote, "https://a.example/x"},
      {"mailto:a@b.example", UrlUse::Link, UrlKind::Local, "mailto:a@b.example"},
      {"mailto:a@b.example", UrlUse::Image, UrlKind::Refused, ""},
      {"cid:part1@x", UrlUse::Image, UrlKind::Local, "cid:part1@x"},
      {"#top", UrlUse::Link, UrlKind::Local, "#top"},
      {"#top", UrlUse::Image, UrlKind::Refused, ""},
      {"data:image/gif;base64,R0lG", UrlUse::Image, UrlKind::Local, "data:image/gif;base64,R0lG"},
      {"data:image/gif;base64,R0lG", UrlUse::Link, UrlKind::Refused, ""},
      {"data:text/html,<b>", UrlUse::Image, UrlKind::Refused, ""},
      {"java\tscript:alert(1)", UrlUse::Link, UrlKind::Refused, ""},
      {"\xc2\xa0javascript:alert(1)", UrlUse::Link, UrlKind::Refused, ""},
      {"ht tp://a.example/", UrlUse::Link, UrlKind::Refused, ""},
      {"relative/path.png", UrlUse::Image, UrlKind::Refused, ""},
      {"\\\\a.example\\x.png", UrlUse::Image, UrlKind::Refused, ""},
      {"https://a.example/x", UrlUse::StyleReference, UrlKind::Refused, ""},
      {"https://a.example/x", UrlUse::Background, UrlKind::Remote, "https://a.example/x"},
  };
  for (const auto& c : cases) {
    UrlVerdict v = judge_url(c.raw, c.use);
    EXPECT_EQ(v.kind, c.kind) << c.raw;
    EXPECT_EQ(v.url, c.url) << c.raw;
  }
}

TEST(SanitizerUrl, SrcsetCandidatesSplitLikeTheBrowser) {
  auto c = parse_srcset(" a.png 1x,b.png  2x , data:image/png;base64,AA,BB 3x, c.png,");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].url, "a.png");
  EXPECT_EQ(c[0].descriptors, "1x");
  EXPECT_EQ(c[1].url, "b.png");
  EXPECT_EQ(c[1].descriptors, "2x");
  EXPECT_EQ(c[2].url, "data:image/png;base64,AA,BB");
  EXPECT_EQ(c[2].descriptors, "3x");
  EXPECT_EQ(c[3].url, "c.png");
}

TEST(SanitizerCss, DeclarationsLoseOnlyWhatLoadsOrRuns) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"color:red; font:12px/1.5 Arial", "color:red; font:12px/1.5 Arial"},
      {"color:red;background:url(http://t.example/a.png);margin:0", "color:red;margin:0"},
      {"background:URL( 'https://t.example/a.png' )", ""},
      {"background:u\\72l(https://t.example/a.png)", ""},
      {"background:\\000075rl(https://t.example/a.png);x:y", "x:y"},
      {"background:url(cid:bg@x) no-repeat", "background:url(cid:bg@x) no-repeat"},
      {"background:url(\"data:image/png;base64,AA\")", "background:url(\"data:image/png;base64,AA\")"},
      {"filter:url(#shadow)", "filter:url(#shadow)"},
      {"width:expression(alert(1));color:red", "color:red"},
      {"width:EXPR\\45 SSION(alert(1))", ""},
      {"BEHAVIOR:url(x.htc)", ""},
      {"-moz-binding:url(#x);color:red", "color:red"},
      {"background-image:image-set('https://t.example/a.png' 1x)", ""},
      {"src:src('https://t.example/f.woff')", ""},
      {"/* url(http://t.example/) */color:red", "/* url(http://t.example/) */color:red"},
      {"content:'url(http://t.example/)'", "content:'url(http://t.example/)'"},
      {"color:red;{background:url(http://t.example/)};x:y", "color:red;x:y"},
      {"background:url(http://t.example/a.png", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_style_declarations(c.input), c.expected) << c.input;
  }
}

TEST(SanitizerCss, SheetsKeepRulesAndMediaButNotImportsOrRemoteFonts) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<!-- p{margin:0} -->", "<!-- p{margin:0} -->"},
      {"@import url(a.css); p{color:red}", " p{color:red}"},
      {"@charset \"utf-8\";@namespace x url(y);p{}", "p{}"},
      {"@media screen and (max-width:600px){.a{width:100%!important;background:url(http://t/x)}}",
       "@media screen and (max-width:600px){.a{width:100%!important;}}"},
      {"@font-face{font-family:F;src:url(http://t/f.woff)}", "@font-face{font-family:F;}"},
      {"a[href^=x]{background:url(http://t/leak)} b{color:red}", "a[href^=x]{} b{color:red}"},
      {"x{content:\"</style><script>\"}", "x{content:\"<\\/style><script>\"}"},
      {"@unknown foo{bar:baz} i{}", " i{}"},
      {"@layer base, theme; @layer base{p{color:red}}", "@layer base, theme; @layer base{p{color:red}}"},
      {"p{color:red", "p{color:red"},
      {"url(http://t/x){}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_style_sheet(c.input), c.expected) << c.input;
  }
}

TEST(SanitizerNesting, OrdinaryMailIsLeftAlone) {
  std::string mail;
  for (int i = 0; i < 300; ++i) {
    mail += "<table><tr><td><p>cell<br><img src=x><b>b</b><font face=x>f</font></td></tr></table>";
    mail += "<ul><li>one<li>two</ul><p>para<p>para";
  }
  EXPECT_FALSE(limit_nesting(mail).has_value());
}

TEST(SanitizerNesting, RemovesOnlyTheStartTagsPastTheLimit) {
  std::string deep;
  for (int i = 0; i < 10; ++i) deep += "<div class='a>b'>";
  deep += "text";
  auto out = limit_nesting(deep, 4);
  ASSERT_TRUE(out.has_value());
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "<div class='a>b'>";
  EXPECT_EQ(*out, expected + "text");
}

TEST(SanitizerNesting, CountsWhatTheParserKeepsOpen) {
  struct Case {
    std::string unit;
    bool limited;
  } cases[] = {
      {"<div></div>", false},
      {"<b></b>", false},
      {"<p>x", false},
      {"<li>x", false},
      {"<br><img><hr>", false},
      {"<!-- <div> -->", false},
      {"<script><div></script>", false},
      {"<style>a<b</style>", false},
      {"<div><span>", true},
      {"<div></x>", true},
      {"<i><b id=1></i>", true},        // b stays open through the misnested </i>
      {"<div><b></div>", true},         // b is reopened after </div>
      {"<td><b>x", true},               // no table: <td> is ignored, b nests
      {"<svg><div>", true},
  };
  for (const auto& c : cases) {
    std::string input;
    for (int i = 0; i < 50; ++i) input += c.unit;
    EXPECT_EQ(limit_nesting(input, 20).has_value(), c.limited) << c.unit;
  }
}

}  // namespace
