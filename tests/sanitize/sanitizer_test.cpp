#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sanitize/sanitizer.h"
#include "util/text.h"

namespace {

using tidewell::sanitize_html;

const std::string kPlaceholder =
    "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
    "<rect width='16' height='16' fill='%23333'/></svg>";

std::string blocked(const std::string& url) {
  return " data-blocked-src=\"" + url + "\" src=\"" + kPlaceholder +
         "\" class=\"blocked-remote-image\" title=\"Remote image blocked for privacy\"";
}

nlohmann::json read_json(const std::string& name) {
  std::ifstream in(std::string(TIDEWELL_TEST_DATA) + "/sanitize/" + name);
  return nlohmann::json::parse(in);
}

// Every blocked picture must carry the fixed tail right after its address, and the marker
// must occur nowhere else: the page's textual restore depends on both.
void expect_only_exact_markers(const std::string& html) {
  const std::string marker = "data-blocked-src=\"";
  const std::string tail = "\" src=\"" + kPlaceholder +
                           "\" class=\"blocked-remote-image\" title=\"Remote image blocked for privacy\"";
  for (std::size_t at = html.find("data-blocked-src="); at != std::string::npos;
       at = html.find("data-blocked-src=", at + 1)) {
    ASSERT_EQ(html.compare(at, marker.size(), marker), 0) << html;
    ASSERT_TRUE(at > 0 && html[at - 1] == ' ') << html;
    std::size_t close = html.find('"', at + marker.size());
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(html.compare(close, tail.size(), tail), 0) << html;
  }
}

TEST(SanitizerVectors, MatchGoldenOutputsAndKeepTheMarkerExact) {
  nlohmann::json vectors = read_json("vectors.json");
  nlohmann::json golden = read_json("vectors.golden.json");
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    std::string name = v.at("name");
    SCOPED_TRACE(name);
    ASSERT_TRUE(golden.contains(name)) << "regenerate vectors.golden.json with sanitize_vectors --golden";
    std::string html = v.at("html");
    std::string on = sanitize_html(html, true);
    std::string off = sanitize_html(html, false);
    EXPECT_EQ(on, golden[name]["blocked"].get<std::string>());
    EXPECT_EQ(off, golden[name]["unblocked"].get<std::string>());
    expect_only_exact_markers(on);
    EXPECT_EQ(off.find("data-blocked-src="), std::string::npos);
  }
}

TEST(SanitizerBlocking, RemotePictureBecomesExactPlaceholderWhateverItsSpelling) {
  const std::string url = "http://img.example/p.png?a=1&amp;b=2";
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"<img alt=\"x\" src=\"http://img.example/p.png?a=1&amp;b=2\" width=\"3\">",
       "<img alt=\"x\"" + blocked(url) + " width=\"3\">"},
      {"<img src='http://img.example/p.png?a=1&b=2' alt='x'>", "<img" + blocked(url) + " alt=\"x\">"},
      {"<IMG SRC = http://img.example/p.png?a=1&amp;b=2>", "<img" + blocked(url) + ">"},
      {"<img srcset=\"http://img.example/p.png?a=1&amp;b=2 1x, http://img.example/2.png 2x\" alt=x>",
       "<img" + blocked(url) + " alt=\"x\">"},
      {"<img src=\"//img.example/p.png\">", "<img" + blocked("https://img.example/p.png") + ">"},
      // The sender's own class and title would hide ours.
      {"<img class=\"c\" src=\"https://img.example/p.png\" title=\"t\" height=1>",
       "<img" + blocked("https://img.example/p.png") + " height=\"1\">"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_html(c.input, true), c.expected) << c.input;
  }
}

TEST(SanitizerBlocking, LocalPicturesAndUnblockedRemotePicturesStay) {
  EXPECT_EQ(sanitize_html("<img src=\"cid:logo@mail\" alt=\"Logo\">", true), "<img src=\"cid:logo@mail\" alt=\"Logo\">");
  EXPECT_EQ(sanitize_html("<img src=\"data:image/png;base64,iVBORw0KGgo=\">", true),
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\">");
  EXPECT_EQ(sanitize_html("<img src=\"https://img.example/p.png\" alt=\"a\">", false),
            "<img src=\"https://img.example/p.png\" alt=\"a\">");
  // A data address that is not a picture is refused rather than shown.
  EXPECT_EQ(sanitize_html("<img src=\"data:text/html,hi\">", false), "<img>");
}

// The page shows pictures by turning every "data-blocked-src=" of the body into "src=". A
// style sheet is written out as CSS, not as escaped text, so the marker in it must be spelt
// another way that CSS reads the same: otherwise a message without any remote picture offers
// to show pictures, and showing them rewrites the sender's CSS.
TEST(SanitizerBlocking, MarkerTextInAStyleSheetIsNotTakenForABlockedPicture) {
  struct Case {
    const char* css;
    const char* written;
  } cases[] = {
      {"/* data-blocked-src= */p{color:red}", "/* data-blocked-sr\\63 = */p{color:red}"},
      {"p[data-blocked-src=\"x\"]{color:red}", "p[data-blocked-sr\\63 =\"x\"]{color:red}"},
      {"p::after{content:\"data-blocked-src=\"}", "p::after{content:\"data-blocked-sr\\63 =\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    const std::string out = sanitize_html(std::string("<style>") + c.css + "</style><p>t</p>", true);
    EXPECT_EQ(out, std::string("<style>") + c.written + "</style><p>t</p>");
    expect_only_exact_markers(out);
  }
  // Next to a real blocked picture, only the picture's marker is left.
  const std::string both =
      sanitize_html("<style>i::before{content:'data-blocked-src='}</style><img src=\"https://t.example/p.gif\">", true);
  expect_only_exact_markers(both);
  EXPECT_EQ(both.find("data-blocked-src="), both.rfind("data-blocked-src=")) << both;
}

// Character references in the attribute hand the CSS filter raw CR, LF and FF; the browser
// folds CR LF into one line break before it reads the escapes, so the filter must too.
TEST(SanitizerStyles, LineBreakReferencesCannotSmuggleARemoteLoad) {
  struct Case {
    const char* style;
  } cases[] = {
      {"background:\\75&#13;&#10;rl(http://x.test/a.png)"},
      {"background:\\000075&#13;&#10;rl(http://x.test/a.png)"},
      {"background:u\\72&#13;&#10;l(http://x.test/a.png)"},
      {"background-image:image-s\\65&#13;&#10;t(&quot;http://x.test/a.png&quot; 1x)"},
      {"list-style:\\75&#13;&#10;rl(http://x.test/a.png)"},
      {"background:\\75&#13;rl(http://x.test/a.png)"},
      {"background:\\75&#12;rl(http://x.test/a.png)"},
      {"background:\\75\r\nrl(http://x.test/a.png)"},
  };
  for (const auto& c : cases) {
    std::string input = std::string("<p style=\"") + c.style + ";color:red\">hi</p>";
    EXPECT_EQ(sanitize_html(input, true), "<p style=\"color:red\">hi</p>") << c.style;
    EXPECT_EQ(sanitize_html(input, false), "<p style=\"color:red\">hi</p>") << c.style;
  }
  // What survives is written as the browser reads it.
  EXPECT_EQ(sanitize_html("<p style=\"color:red;&#13;&#10;margin:0&#12;&#0;\">hi</p>", true),
            "<p style=\"color:red;\nmargin:0\n\uFFFD\">hi</p>");
  EXPECT_EQ(sanitize_html("<style>b{background:\\75\r\nrl(http://x.test/a.png)}\r\ni{color:red}</style>", true),
            "<style>b{}\ni{color:red}</style>");
}

TEST(SanitizerLayout, NewsletterSurvivesWithStylesTablesCidImagesAndLinks) {
  const std::string input =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>News</title>"
      "<style type=\"text/css\"><!-- .btn{color:#fff;background:#0a6} @media (max-width:600px){td{display:block}} --></style>"
      "</head><body style=\"margin:0\" bgcolor=\"#eeeeee\">"
      "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\" style=\"border-collapse:collapse\">"
      "<tr><td bgcolor=\"#ffffff\" style=\"padding:16px;font-family:Arial,sans-serif\" valign=\"top\">"
      "<img src=\"cid:logo@acme\" width=\"120\" alt=\"ACME\" border=\"0\">"
      "<h1 style=\"font-size:20px\">Hello&nbsp;there &amp; welcome</h1>"
      "<p>Read <a href=\"https://acme.example/news?id=1&amp;u=2\" style=\"color:#0a6\">the news</a> "
      "or <a href=\"mailto:help@acme.example\">write to us</a>.</p>"
      "<font face=\"Georgia\" color=\"#333333\" size=\"2\">Small print</font>"
      "</td></tr></table></body></html>";
  std::string out = sanitize_html(input, true);
  EXPECT_EQ(out,
            "<style><!-- .btn{color:#fff;background:#0a6} @media (max-width:600px){td{display:block}} --></style>"
            "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\" style=\"border-collapse:collapse\">"
            "<tbody><tr><td bgcolor=\"#ffffff\" style=\"padding:16px;font-family:Arial,sans-serif\" valign=\"top\">"
            "<img src=\"cid:logo@acme\" width=\"120\" alt=\"ACME\" border=\"0\">"
            "<h1 style=\"font-size:20px\">Hello\u00a0there &amp; welcome</h1>"
            "<p>Read <a href=\"https://acme.example/news?id=1&amp;u=2\" style=\"color:#0a6\">the news</a> "
            "or <a href=\"mailto:help@acme.example\">write to us</a>.</p>"
            "<font face=\"Georgia\" color=\"#333333\" size=\"2\">Small print</font>"
            "</td></tr></tbody></table>");
  EXPECT_EQ(sanitize_html(input, false), out);  // nothing remote to block here
}

TEST(SanitizerText, PlainTextComesOutEscapedButOtherwiseUnchanged) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"Just words, no tags.", "Just words, no tags."},
      {"x > y and a < b & c", "x &gt; y and a &lt; b &amp; c"},
      {"Ünïcödé ✓ 日本語", "Ünïcödé ✓ 日本語"},
      {"<pre>\n\nindented\n</pre>", "<pre>\n\nindented\n</pre>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_html(c.input, true), c.expected) << c.input;
  }
}

TEST(SanitizerRobustness, HostileShapesFinishWithValidOutput) {
  struct Case {
    const char* unit;
    const char* survivor;  // text that must still be there
  } cases[] = {
      {"<div>", "end"},
      {"<table><tr><td>", "end"},
      {"<i><b id=1></i>", "end"},
      {"<p><b id=1></p>x", "end"},
      {"<b><p>x</b></p>", "end"},
  };
  for (const auto& c : cases) {
    std::string input;
    while (input.size() < 300000) input += c.unit;
    input += "end";
    std::string out = sanitize_html(input, true);
    EXPECT_NE(out.find(c.survivor), std::string::npos) << c.unit;
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), std::count(input.begin(), input.end(), 'x')) << c.unit;
    EXPECT_TRUE(tidewell::is_valid_utf8(out));
  }
  // A letter whose style sheet nests blocks tens of thousands deep: opening it must not
  // exhaust the stack, and the deep rule goes.
  {
    std::string input = "<style>";
    while (input.size() < 196'000) input += "@media{";
    input += "p{color:red}</style><p>end</p>";
    std::string out = sanitize_html(input, true);
    EXPECT_TRUE(out.ends_with("</style><p>end</p>")) << out.substr(out.size() - std::min<std::size_t>(out.size(), 100));
    EXPECT_EQ(out.find("color:red"), std::string::npos);
  }
  // Formatting elements left open in a paragraph are reopened in every later one: past a
  // bound they are closed, so the body is still parsed and shown as HTML, not as text.
  {
    std::string input = "<p>";
    for (int i = 0; i < 127; ++i) input += "<b id=" + std::to_string(i) + ">";
    input += "</p>";
    while (input.size() < 300000) input += "<p>x</p>";
    std::string out = sanitize_html(input + "<p>end</p>", true);
    EXPECT_TRUE(out.starts_with("<p><b id=\"0\"><b id=\"1\">")) << out.substr(0, 100);
    EXPECT_TRUE(out.ends_with("<p>x</p><p>end</p>")) << out.substr(out.size() - std::min<std::size_t>(out.size(), 100));
  }
  // The parser frees its tree recursively: a tree as deep as the input is long overflows the
  // stack. Inside svg a bare <wbr> nests.
  {
    std::string input = "<svg>";
    while (input.size() < 2500000) input += "<wbr>";
    input += "</svg>end";
    EXPECT_EQ(sanitize_html(input, true), "end");
  }
  // Tags with tens of thousands of attributes: the parser's check of each against those before
  // it was quadratic. Those that nothing reads go whatever their number; of those that could
  // stay, the ones past the bound are gone, an allowed one included.
  for (std::size_t count : {2'000u, 80'000u}) {
    std::string input = "<p class=keep";
    for (std::size_t i = 0; i < count; ++i) input += " a" + std::to_string(i);
    input += " id=kept>x</p><p class=keep";
    for (std::size_t i = 0; i < count; ++i) input += " title=t" + std::to_string(i);
    input += " id=late>y</p>";
    EXPECT_EQ(sanitize_html(input, true), "<p class=\"keep\" id=\"kept\">x</p><p class=\"keep\" title=\"t0\">y</p>")
        << count;
  }
  // A body of tags full of attributes that nothing reads, handlers among them, and the
  // attributes the parser itself reads: what stays is what the rules keep.
  {
    std::string tag = "<p";
    for (int i = 0; i < 64; ++i) tag += " a" + std::to_string(i);
    std::string input;
    while (input.size() < 300000) input += tag + " onclick=\"steal()\" style=\"color:red\">text</p>";
    std::string out = sanitize_html(input, true);
    const std::string unit = "<p style=\"color:red\">text</p>";
    EXPECT_EQ(out.substr(0, 2 * unit.size()), unit + unit);
    EXPECT_EQ(out.find("onclick"), std::string::npos);
    EXPECT_EQ(sanitize_html("<table><input type=hidden x=1><tr><td>a</td></tr></table>"
                            "<math><annotation-xml encoding=\"text/html\" y=2><p>b</p></annotation-xml></math>",
                            true),
              "<table><tbody><tr><td>a</td></tr></tbody></table>");
  }
  {
    std::string input;
    while (input.size() < 1'000'000) input += "<a ";
    EXPECT_EQ(sanitize_html(input + ">end", true), "<a>end</a>");
    EXPECT_EQ(sanitize_html(input, true), "");
  }
  std::string out = sanitize_html("a\xff\xfe<b>\xc3</b>", true);
  EXPECT_TRUE(tidewell::is_valid_utf8(out));
  EXPECT_EQ(out, "a\uFFFD\uFFFD<b>\uFFFD</b>");
}

}  // namespace
