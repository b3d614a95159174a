// How a command's answer is written for its crossing to the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "shell/bridge.h"

namespace tidewell::desktop {
namespace {

// Each text is checked twice: the exact escaped form, then what a JSON reader makes of it. The two
// differ from the input just where its bytes are not valid UTF-8.
TEST(BridgeText, AnswersCrossAsAsciiJsonThatReadsBackTheSame) {
  struct Case {
    const char* name;
    std::string json;
    std::string crossing;
    std::string read_back;  // the string value the page reads
  };
  // For U+1F600, subtracting 0x10000 leaves 0xF600; its upper ten bits give d83d and its lower ten
  // de00. The cut-short sequence becomes one U+FFFD, and the closing quote after it survives.
  const std::vector<Case> cases = {
      {"plain ASCII, escapes kept", R"("a\"b\\c\n")", R"("a\"b\\c\n")", "a\"b\\c\n"},
      {"Latin-1", "\"Zo\xC3\xAB\"", R"("Zo\u00eb")", "Zo\xC3\xAB"},
      {"beyond Latin-1", "\"\xE2\x80\x94 \xE6\x97\xA5\"", R"("\u2014 \u65e5")", "\xE2\x80\x94 \xE6\x97\xA5"},
      {"beyond U+FFFF: a surrogate pair", "\"\xF0\x9F\x98\x80!\"", R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"},
      {"a byte that is not UTF-8", "\"a\xFF" "b\"", R"("a\ufffdb")", "a\xEF\xBF\xBD" "b"},
      {"a sequence cut short", "\"a\xE6\x97\"", R"("a\ufffd")", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const std::string crossing = ascii_json(c.json);
    EXPECT_EQ(crossing, c.crossing) << c.name;
    // Without the cast, a signed char of 0x80 or above would be negative and pass.
    for (const char ch : crossing) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << c.name;
    JsonReader reader(crossing);
    std::string value;
    ASSERT_TRUE(reader.read_string(value)) << c.name;
    EXPECT_EQ(value, c.read_back) << c.name;
  }
}

}  // namespace
}  // namespace tidewell::desktop
