#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sanitize/css_input.h"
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
  using Candidates = std::vector<std::pair<std::string, std::string>>;  // url, descriptors
  struct Case {
    const char* value;
    Candidates expected;
  } cases[] = {
      {" a.png 1x,b.png  2x , data:image/png;base64,AA,BB 3x, c.png,",
       {{"a.png", "1x"}, {"b.png", "2x"}, {"data:image/png;base64,AA,BB", "3x"}, {"c.png", ""}}},
      // Parentheses in descriptors do not nest: the first ")" closes them, and the comma after
      // it starts the next candidate.
      {"cid:a 1x((,) ,http://x.test/p.png 2x, d.png (a(b,c)d),e.png",
       {{"cid:a", "1x((,)"}, {"http://x.test/p.png", "2x"}, {"d.png", "(a(b,c)d)"}, {"e.png", ""}}},
  };
  for (const auto& c : cases) {
    Candidates got;
    for (const auto& candidate : parse_srcset(c.value)) got.emplace_back(candidate.url, candidate.descriptors);
    EXPECT_EQ(got, c.expected) << c.value;
  }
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

TEST(SanitizerCss, InputIsNormalisedAsTheBrowserDoesBeforeTokenizing) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"a\r\nb\rc\fd\ne", "a\nb\nc\nd\ne"},
      {"\r\r\n\n", "\n\n\n"},
      {"x\0y"s, "x\uFFFDy"},
      {"\xff\xed\xa0\x80ok", "\uFFFD\uFFFD\uFFFD\uFFFDok"},  // a stray byte, an encoded surrogate
      {"font-family:\"Ünïcödé\"", "font-family:\"Ünïcödé\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preprocess_css(c.input), c.expected) << c.input;
  }
}

// The filter must read escapes, line breaks and names exactly as the browser does: where the
// two differ, a comment or a string can end in different places and hide a load from the filter.
TEST(SanitizerCss, EscapesAndLineBreaksAreReadAsTheBrowserReadsThem) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      // An escape takes one white space after it, and CR LF is one line break.
      {"background:\\75\r\nrl(http://t.example/a.png);color:red", "color:red"},
      {"background:\\000075\r\nrl(http://t.example/a.png);color:red", "color:red"},
      {"background:u\\72\r\nl(http://t.example/a.png);color:red", "color:red"},
      {"background-image:image-s\\65\r\nt('http://t.example/a.png' 1x);color:red", "color:red"},
      {"list-style:\\75\r\nrl(http://t.example/a.png) inside;color:red", "color:red"},
      {"background:\\75\rrl(http://t.example/a.png);color:red", "color:red"},
      {"background:\\75\frl(http://t.example/a.png);color:red", "color:red"},
      {"background:\\75\trl(http://t.example/a.png);color:red", "color:red"},
      // Only one white space goes with the escape; the second ends the name. Kept, written as read.
      {"background:\\75\r\n\r\nrl(cid:a);color:rgb(1,2,3)", "background:\\75\n\nrl(cid:a);color:rgb(1,2,3)"},
      // Six hex digits at most; an impossible code point is U+FFFD and stays part of the name.
      {"background:\\0000075rl(http://t.example/a.png);color:red",
       "background:\\0000075rl(http://t.example/a.png);color:red"},
      {"background:\\110000url(http://t.example/a.png);color:red",
       "background:\\110000url(http://t.example/a.png);color:red"},
      // A backslash and a line break (CR LF included) continue a string.
      {"content:\"a\\\r\nb\";color:rgb(0,0,0)", "content:\"a\\\nb\";color:rgb(0,0,0)"},
      // A backslash at the very end is an escape for U+FFFD, inside url() as elsewhere.
      {"color:red;background:url(http://t.example/a.png\\", "color:red;"},
      // NUL and stray bytes reach the browser as U+FFFD and are written out that way.
      {"color:red\0;background:url(http://t.example/a.png)"s, "color:red\uFFFD;"},
      {"font-family:\xff;x:f()", "font-family:\uFFFD;x:f()"},
      // Every non-ASCII character belongs to a name, as in the browser: "5\u00a0url" is one
      // dimension, so the comment opens inside its "(" and the later url() is live.
      {"a:5\u00a0url(cid:x/*);x:\"*/);background:url(http://t.example/a.png);y:\"",
       "a:5\u00a0url(cid:x/*);x:\"*/);y:\""},
      // No unicode-range token: "u+a" is "u", "+", then the name "aurl".
      {"background:u+aurl(cid:x/*);x:\"*/);background:url(http://t.example/a.png);y:\"",
       "background:u+aurl(cid:x/*);x:\"*/);y:\""},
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
      {"b{background:url(cid:a</b)}", "b{background:url(cid:a<\\/b)}"},
      // Outside a string a backslash would start an escape and undo the comment after "<".
      {"p{color:red</*;}b{background:url(http://t/x)}p{*/}", "p{color:red< /*;}b{background:url(http://t/x)}p{*/}"},
      {"/* </style> */p{}", "/* < /style> */p{}"},
      {"b{background:\\75\r\nrl(http://t/x)}\r\ni{}", "b{}\ni{}"},
      {"@unknown foo{bar:baz} i{}", " i{}"},
      {"@layer base, theme; @layer base{p{color:red}}", "@layer base, theme; @layer base{p{color:red}}"},
      {"p{color:red", "p{color:red"},
      {"url(http://t/x){}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_style_sheet(c.input), c.expected) << c.input;
  }
}

// Blocks, functions and brackets nested past a bound are not followed: the rule or declaration
// that holds them goes, as any rule the filter does not keep, and what comes after it stays.
TEST(SanitizerCss, NestingPastTheBoundDropsTheRuleOrDeclaration) {
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  constexpr int kDeep = 28'000;
  struct Case {
    bool sheet;  // a <style> sheet, or else a style="" value
    std::string input;
    std::string kept;  // still in the result
    std::string gone;  // no longer in it
  } cases[] = {
      {true, times("@media{", kDeep) + "p{color:red}" + times("}", kDeep) + " i{color:blue}", " i{color:blue}",
       "color:red"},
      {true, times("@media{", kDeep) + "p{color:red}", "@media{", "color:red"},
      {true, times("@supports (a:b){", kDeep) + "p{color:red}", "@supports (a:b){", "color:red"},
      {true, times("a{", kDeep) + "color:red" + times("}", kDeep) + " i{color:blue}", " i{color:blue}", "color:red"},
      {true, "p" + times("[", kDeep) + times("]", kDeep) + "{color:red} i{color:blue}", " i{color:blue}",
       "color:red"},
      {true, "p{width:" + times("calc(", kDeep) + "1px" + times(")", kDeep) + ";color:blue}", "p{color:blue}",
       "calc("},
      {true, "p{color:blue}" + times("(", kDeep), "p{color:blue}", "("},
      {false, "width:" + times("(", kDeep) + times(")", kDeep) + ";color:blue", "color:blue", "("},
      {false, "width:" + times("calc(", kDeep) + "1px" + times(")", kDeep) + ";color:blue", "color:blue", "calc("},
      {false, "width:" + times("[", kDeep) + times("]", kDeep) + ";color:blue", "color:blue", "["},
      {false, "a:b;" + times("{", kDeep) + times("}", kDeep) + ";color:blue", "a:b;color:blue", "{"},
      {false, "color:blue;width:" + times("(", kDeep), "color:blue;", "("},
  };
  for (const auto& c : cases) {
    std::string out = c.sheet ? filter_style_sheet(c.input) : filter_style_declarations(c.input);
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.input.substr(0, 40) << " -> " << out.substr(0, 200);
    EXPECT_EQ(out.find(c.gone), std::string::npos) << c.input.substr(0, 40) << " -> " << out.substr(0, 200);
  }
  // Nesting as deep as real mail uses stays as written.
  const std::string sheet =
      "@supports (display:grid){@media (min-width:1px){@layer a{@media print{"
      "p[title=\"a\"]{width:calc(100% - (2 * (var(--a, calc(1px + (2px * (3))))))) ;color:rgb(1,2,3)}}}}}";
  EXPECT_EQ(filter_style_sheet(sheet), sheet);
  const std::string style = "width:calc(100% - (2 * (var(--a, calc(1px + (2px * (3 + [4]))))))) ;color:red";
  EXPECT_EQ(filter_style_declarations(style), style);
}

TEST(SanitizerNesting, OrdinaryMailIsLeftAlone) {
  std::string mail;
  for (int i = 0; i < 300; ++i) {
    mail += "<table><tr><td><p>cell<br><img src=x><b>b</b><font face=x>f</font></td></tr></table>";
    mail += "<ul><li>one<li>two</ul><p>para<p>para";
  }
  EXPECT_FALSE(limit_markup(mail).has_value());
}

TEST(SanitizerNesting, RemovesOnlyTheStartTagsPastTheLimit) {
  std::string deep;
  for (int i = 0; i < 10; ++i) deep += "<div class='a>b'>";
  deep += "text";
  auto out = limit_markup(deep, nullptr, 4);
  ASSERT_TRUE(out.has_value());
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "<div class='a>b'>";
  EXPECT_EQ(*out, expected + "text");
}

TEST(SanitizerNesting, CountsWhatTheParserKeepsOpen) {
  struct Case {
    std::string unit;
    bool limited;
    std::string before = {};  // written once ahead of the repeated unit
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
      // Inside svg and math only "/>" closes: these names nest there like any other.
      {"<wbr>", true, "<svg>"},
      {"<option>", true, "<svg>"},
      {"<col>", true, "<math>"},
      {"<image>", true, "<svg>"},
      {"<wbr/>", false, "<svg>"},
      {"<p>x", false, "<svg>"},  // p leaves svg and does not nest
      {"<wbr>", false, "<svg></svg>"},
      // A script's text ends where the tokenizer ends it: "<!--<script>" hides the next
      // "</script>", and the markup after the real end is counted.
      {"<div>", true, "<script><!--<script></script><div title='</script>"},
      {"<div>", true, "<script><!--<script></script><!--</script>"},
      {"<div>", true, "<script><!--<script>--></script>"},
      {"<div>", false, "<script><!--<script></script>"},
      {"<div>", false, "<script><!--<script>--><!--<script></script>"},
      // Where svg and math end: a tag such as <p> or <font color> leaves them, and below
      // desc, foreignObject, title, the MathML text elements and an HTML annotation-xml the
      // HTML rules hold, so <style> there is raw text again.
      {"<div><svg><p><style></div></style>", true},
      {"<div><svg><desc><style></div></style></desc></svg>", true},
      {"<div><svg><foreignObject><style></div></style></foreignObject></svg>", true},
      {"<div><math><mi><style></div></style></mi></math>", true},
      {"<div><math><annotation-xml encoding=\"text/html\"><style></div></style></annotation-xml></math>", true},
      {"<div>", true, "<svg><p><style><!--</style>"},
      {"<div>", true, "<svg><font color=red><style><!--</style>"},
      {"<div>", false, "<svg><font><style><!--</style></svg>"},  // a comment inside svg's style
      // An end tag does not reach past object, applet, marquee or the MathML text elements.
      {"<div><object></div>", true},
      {"<div><applet></div>", true},
      {"<div><marquee></div>", true},
      {"<b><object></b>", true},
      {"<div><math><mtext><mglyph><style></div></style></mglyph></mtext></math>", true},
      {"<object><div></div></object>", false},
      // Inside svg and math "<![CDATA[" runs to "]]>"; in HTML it is a bogus comment.
      {"<div>", true, "<svg><![CDATA[ > <div title=' ]]></svg>"},
      {"<div>", true, "<svg><desc><![CDATA[ > <!-- ]]></desc></svg>"},
      {"<div>", true, "<![CDATA[ ]]> <p title='>'>"},
      {"<div>", false, "<svg><![CDATA[ ]]> <!-- "},
  };
  for (const auto& c : cases) {
    std::string input = c.before;
    for (int i = 0; i < 50; ++i) input += c.unit;
    EXPECT_EQ(limit_markup(input, nullptr, 20).has_value(), c.limited) << c.before << c.unit;
  }
}

// The parser reopens every formatting element still counted as open at each text after an end
// tag around it, looking each up among the open elements: past the bound none is opened.
TEST(SanitizerNesting, BoundsTheFormattingElementsKeptOpen) {
  auto out = limit_markup("<p><b id=1><i><u><font><b id=2><s>x</s></b></p><p>y</p>", nullptr, kMaxNesting,
                          kMaxAttributes, 4);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "<p><b id=1><i><u><font>x</s></b></p><p>y</p>");
  // Closed ones do not count.
  std::string closed;
  for (int i = 0; i < 50; ++i) closed += "<b id=" + std::to_string(i) + ">x</b><a href=#>y</a>";
  EXPECT_FALSE(limit_markup(closed, nullptr, kMaxNesting, kMaxAttributes, 4).has_value());
}

// What the guard made of an input; `expected` empty: nothing may have been removed.
void expect_limited(const std::optional<std::string>& out, const std::string& expected, const char* name) {
  if (expected.empty()) {
    EXPECT_FALSE(out.has_value()) << name;
  } else {
    ASSERT_TRUE(out.has_value()) << name;
    EXPECT_EQ(*out, expected) << name;
  }
}

// After the end of an element around them the parser reopens the formatting elements at the
// next text, one new element each: past a number in proportion to the input, all of them are
// closed where that text starts, and none opens after.
TEST(SanitizerNesting, ClosesTheFormattingElementsReopenedTooOften) {
  std::string open = "<p>";
  for (int i = 0; i < 24; ++i) open += "<b id=" + std::to_string(i) + ">";
  std::string input = open + "</p>";
  for (int i = 0; i < 4000; ++i) input += "<p>x</p>";
  input += "<p><i>y</i></p>";
  auto out = limit_markup(input);
  ASSERT_TRUE(out.has_value());
  std::string end_tags;
  for (int i = 0; i < 24; ++i) end_tags += "</b>";
  const std::size_t closing = out->find(end_tags);
  ASSERT_NE(closing, std::string::npos);
  EXPECT_EQ(out->substr(closing - 3, 3), "<p>");  // before the text that would reopen them
  EXPECT_EQ(out->substr(closing + end_tags.size(), 13), "x</p><p>x</p>");
  EXPECT_TRUE(out->ends_with("<p>x</p><p>y</i></p>"));  // no formatting element opens after
  EXPECT_EQ(out->substr(0, open.size()), open);

  // A formatting element ended around a paragraph opened inside it is split in two: those
  // count too.
  std::string misnested;
  for (int i = 0; i < 4000; ++i) misnested += "<b><p>x</b></p>";
  out = limit_markup(misnested);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->starts_with("<b><p>x</b></p><b><p>x</b></p>"));
  EXPECT_TRUE(out->ends_with("<p>x</b></p><p>x</b></p>"));

  // Formatting that stays attached, or is reopened now and then, is left alone.
  std::string mail = "<font face=Arial><b>";
  for (int i = 0; i < 2000; ++i) mail += "<p>para <i>one</i></p><div><span>x</span></div>";
  mail += "</b></font><p><b><i>x</p><p>y</p>";
  for (int i = 0; i < 1000; ++i) mail += "<b><p>x</b></p>";
  EXPECT_FALSE(limit_markup(mail).has_value());
}

// The parser checks each attribute against those before it: past the bound the rest go,
// unparsed, wherever the tokenizer would read them as attributes.
TEST(SanitizerAttributes, KeepsOnlyTheFirstAttributesOfATag) {
  auto attributes = [](std::size_t from, std::size_t to, std::string_view value = "") {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += " a" + std::to_string(i) + std::string(value);
    return out;
  };
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // empty: nothing to remove
  } cases[] = {
      {"start tag", "<p" + attributes(0, 100) + ">x</p>", "<p" + attributes(0, 8) + ">x</p>"},
      {"quoted values holding >", "<p" + attributes(0, 20, "='>'") + " >x", "<p" + attributes(0, 8, "='>'") + " >x"},
      {"end tag", "<p>x</p" + attributes(0, 20) + ">y", "<p>x</p" + attributes(0, 8) + ">y"},
      {"self-closing in svg keeps its slash", "<svg><g" + attributes(0, 20) + "/>x", "<svg><g" + attributes(0, 8) + "/>x"},
      {"the same name again and again", "<p" + repeat(" x", 50) + ">y", "<p" + repeat(" x", 8) + ">y"},
      {"a tag that never ends", repeat("<a ", 50), "<a" + repeat(" <a", 8)},
      {"an unclosed quote ends the input", "<p" + attributes(0, 20) + " t='x>y", "<p" + attributes(0, 8)},
      {"html and body share one allowance",
       "<body a=1 b=2><body c=3><html d=4 e=5 f=6 g=7 h=8 i=9><body j=10>x",
       "<body a=1 b=2><body c=3><html d=4 e=5 f=6 g=7 h=8><body>x"},
      {"few attributes", "<p" + attributes(0, 8) + ">x</p><body a b c><body d e f g h>", ""},
      {"script text is no tag", "<script>var s = '<p" + attributes(0, 20) + ">';</script>", ""},
      {"a comment is no tag", "<!-- <p" + attributes(0, 20) + "> -->", ""},
  };
  for (const auto& c : cases) {
    expect_limited(limit_markup(c.input, nullptr, kMaxNesting, 8), c.expected, c.name);
  }
}

// Attributes that nothing reads never reach the parser, wherever the tokenizer reads them as
// attributes; those kept still count towards the bound.
TEST(SanitizerAttributes, RemovesTheAttributesNothingReads) {
  auto only_id_and_class = [](std::string_view name) { return name == "id" || name == "class"; };
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // empty: nothing to remove
  } cases[] = {
      {"between kept ones", "<p a0 id=1 a1='>' A2 CLASS=\"c\">x", "<p  id=1  CLASS=\"c\">x"},
      {"a run goes as one", "<p id=1 a b=2 c = 'x' onclick=\"go()\">x", "<p id=1 >x"},
      {"a value right after a quote", "<p id='1'x=2>y", "<p id='1'>y"},
      {"end tag", "<p>x</p a b>y", "<p>x</p >y"},
      {"kept ones past the bound", "<p a id=1 b id=2 c class=3 d>x", "<p  id=1  id=2 >x"},
      {"a tag that never ends", "<p id=1 a b", "<p id=1"},
      {"nothing to remove", "<p id=1 class=2>x</p><script>'<p a b>'</script><!-- <p a> -->", ""},
  };
  for (const auto& c : cases) {
    expect_limited(limit_markup(c.input, only_id_and_class, kMaxNesting, 2), c.expected, c.name);
  }
}

}  // namespace
