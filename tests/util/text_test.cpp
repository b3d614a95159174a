/*
 * Checks the text helpers on strings that hold UTF-8 bytes: repair, trimming, case mapping and
 * counting. Inputs mix one- to four-byte characters, so a helper that treated bytes as characters
 * would fail.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// The replacement character U+FFFD as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A sequence that is good so far but stops short counts as one unit, and the byte that broke it
  // is read afresh. After ED only 80 to 9F may follow, so in ED A0 80 each byte is replaced alone.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\x80" "b", "a" + kFffd + "b"},
      {"\xC3", kFffd},                                 // truncated two-byte sequence
      {"\xE2\x82", kFffd},                             // truncated three-byte: one replacement
      {"\xE2\x82" "A", kFffd + "A"},
      {"\xF0\x9F\x98", kFffd},                         // truncated four-byte
      {"\xC0\xAF", kFffd + kFffd},                     // overlong: each byte invalid
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},         // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xFF\xFE", kFffd + kFffd},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // Text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, TrimsTheWhiteSpaceProperty) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r\v\f"), "x y");
  EXPECT_EQ(trim_unicode("\u00A0\u3000x\u2028\u0085"), "x");
  EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode("\u1680\u205F"), "");
  EXPECT_EQ(trim_unicode_start("  a "), "a ");
  EXPECT_EQ(trim_unicode_end("  a \u202F"), "  a");
}

// Mapping can change the byte length, so it cannot be done in place: the Kelvin sign shrinks from
// three bytes to one, U+0130 grows from two to three.
TEST(Text, FullCaseMapping) {
  EXPECT_EQ(to_lower_unicode("INBOX"), "inbox");
  EXPECT_EQ(to_lower_unicode("\u212A"), "k");             // Kelvin sign
  EXPECT_EQ(to_lower_unicode("\u0130"), "i\u0307");       // dotted capital I, root locale
  EXPECT_EQ(to_lower_unicode("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
  EXPECT_EQ(to_upper_unicode("stra\u00DFe"), "STRASSE");
  // The accented capital stays as it is; only A to Z are mapped.
  EXPECT_EQ(to_lower_ascii("AbC\u00C9"), "abc\u00C9");
  EXPECT_TRUE(iequals_ascii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals_ascii("a", "ab"));
}

TEST(Text, CountsAndTakesScalarValues) {
  EXPECT_EQ(count_chars(""), 0u);
  // Seven bytes, 1 + 2 + 4, but three scalar values.
  EXPECT_EQ(count_chars("h\u00E9\U0001F600"), 3u);
  EXPECT_EQ(take_chars("h\u00E9\U0001F600x", 3), "h\u00E9\U0001F600");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  std::string s;
  append_utf8(s, U'\U0001F600');
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'\U0001F600');
  // The position moves past the whole sequence, ready for the next call.
  EXPECT_EQ(pos, 4u);
}

}  // namespace
}  // namespace tidewell
