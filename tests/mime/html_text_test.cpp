/*
 * Table-driven and boundary checks that html_to_text reduces markup to one line of visible text
 * and then limits its length, appending three dots when something was cut.
 */
#include "mime/html_text.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(MimeHtmlText, ProducesOneLineOfVisibleText) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  // The entity rows pin the order of replacement: "a&amp;lt;b" first becomes "a&lt;b" and then
  // "a<b", while "&amp;nbsp;" ends as a literal "&nbsp;" because the nbsp step has already run.
  const Case cases[] = {
      {"adjacent paragraphs", "<p>Hello</p><p>World</p>", "Hello World"},
      {"style block", "<html><head><style>p { color: red; }</style></head><body>Hi</body></html>", "Hi"},
      {"multi-line script", "a<SCRIPT type=x>\nvar x = 1;\nalert(x)\n</script>b", "a b"},
      {"closing tag may be another block name", "x<object data=1>inner</embed>y", "x y"},
      {"script prefix is not a block", "<scripts>kept</scripts>", "kept"},
      {"entities in order: amp before lt", "a&amp;lt;b", "a<b"},
      {"entities in order: nbsp before amp", "a&amp;nbsp;b", "a&nbsp;b"},
      {"other entities stay", "&eacute; &#8217; &AMP;", "&eacute; &#8217; &AMP;"},
      {"quote and apostrophe", "&quot;x&#39;", "\"x'"},
      {"lone less-than stays", "a <b", "a <b"},
      {"lone greater-than stays", "x > y", "x > y"},
      {"white space collapses", " \t a \n\n b\xC2\xA0\xC2\xA0" "c ", "a b c"},
      {"only tags and blanks", "<br>&nbsp;<hr/>", ""},
      {"unclosed script block is left to the tag pass", "<script>alert(1)", "alert(1)"},
  };
  // The limit of 1000 exceeds every row's text, so no row is cut.
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_text(c.html, 1000), c.text) << c.name;
  }
}

TEST(MimeHtmlText, CutsAtMaxCharactersCountingCodePoints) {
  EXPECT_EQ(html_to_text(std::string(120, 'a'), 120), std::string(120, 'a'));
  EXPECT_EQ(html_to_text(std::string(121, 'a'), 120), std::string(120, 'a') + "...");
  // The cut is not trimmed: a blank at the cut stays before the dots.
  EXPECT_EQ(html_to_text(std::string(119, 'a') + " bb", 120), std::string(119, 'a') + " ...");
  // Each letter takes two bytes, so a limit counted in bytes would keep only 60 of the 120
  // expected.
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "\xD0\x96";
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "\xD0\x96";
  EXPECT_EQ(html_to_text(cyrillic, 120), expected + "...");
  EXPECT_EQ(html_to_text("x", 0), "...");
  // Blanks collapse to nothing before the limit applies, so even a limit of zero adds no dots.
  EXPECT_EQ(html_to_text("  ", 0), "");
}

}  // namespace
}  // namespace tidewell
