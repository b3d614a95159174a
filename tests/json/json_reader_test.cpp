/*
 * Runs JsonReader over short texts and compares the outcome exactly, either the value read or the
 * error wording with its line and column. The malformed and well-formed tables go through
 * check_text, which checks form only, while the later tests call the typed reads directly. A
 * reader serves one text: a call that returns false leaves its reason in error(), which the tests
 * then turn into text. The last test shows the order of calls for an object, from begin_object
 * through alternating next_member and value reads to finish.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/reader.h"

namespace tidewell {
namespace {

// Passes over one whole value and checks that nothing follows; "" when it reads.
std::string check_text(std::string_view text) {
  JsonReader r(text);
  // finish() runs only once a whole value has been passed, so "[1] x" gets its "trailing
  // characters" from finish(), while "[1,]" already fails in skip_value() and keeps that error.
  if (r.skip_value() && r.finish()) return "";
  return r.error().text();
}

// Text that stops too early is reported as EOF, with the column equal to the number of bytes on
// the last line: 0 for "", 3 for "tru". A wrong byte is reported by its own column, counted from
// 1, so the `]` of "[1,]" gives column 4.
TEST(JsonReader, RefusesMalformedTextWithPosition) {
  struct Case {
    // Owns its bytes because the nesting case is put together at run time; a pointer into that
    // temporary would dangle once the table is built.
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"@", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"[1,\n  2,\n  x]", "expected value at line 3 column 3"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(c.text), c.error) << c.text;
}

// The counterpart of the table above: a paired surrogate passes where a lone half fails, and
// blanks are allowed on both sides of the value. 18446744073709551616 is one more than a 64-bit
// unsigned integer holds, yet it passes because check_text never asks for its value.
TEST(JsonReader, AcceptsWellFormedText) {
  const char* texts[] = {
      " \t\r\n{\"a\":[1,-2,3.5e-3,true,false,null,\"\\\"\"],\"b\":{}} \n",
      "-0", "1E+2", "18446744073709551616", "\"\\ud83d\\ude00\"", "[[[]]]",
      // A value passed over is only checked for its form, so no number is too large for it.
      "1e400", "[-1E+999,{\"a\":123456789e99999}]",
  };
  for (const char* text : texts) EXPECT_EQ(check_text(text), "") << text;
}

TEST(JsonReader, DecodesStringEscapes) {
  JsonReader r(R"("a\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0000z")");
  std::string out;
  ASSERT_TRUE(r.read_string(out));
  // The NUL is added as a string of its own, since a std::string built from a plain literal would
  // end there and lose the z.
  EXPECT_EQ(out, std::string("a\xc3\xa9\xf0\x9f\x98\x80/\"\\\b\f\n\r\t") + std::string(1, '\0') + "z");
}

// Only plain integer notation counts as an integer, so 3600.0 and 3.6e3 are refused although their
// value is whole. An integer outside the range is an "invalid value", another kind an "invalid
// type". Integers are described as such down to -9223372036854775808; one lower, or one above the
// unsigned maximum, is described as floating point.
TEST(JsonReader, UnsignedIntegersAndHowOtherValuesAreDescribed) {
  struct Case {
    const char* text;
    // Inclusive limit: with 65535, the text 65535 is read and 65536 refused. The type name in the
    // message is a separate argument, so rows with the 64-bit limit still say u16.
    std::uint64_t max;
    const char* expected;  // the value read, or the failure
  };
  constexpr std::uint64_t kU64 = UINT64_MAX;
  // Too large or too small for a double, whichever way the point and the exponent put it.
  const std::string huge_with_negative_exponent = "1" + std::string(400, '0') + "e-5";
  // This is 1e-401, below the smallest double, and is described as 0.0 rather than refused for its
  // range. The string before it is 1e395 despite its negative exponent, and that one is out of
  // range.
  const std::string tiny_without_exponent = "0." + std::string(400, '0') + "1";
  // The number ends the text, so the column is the text's length: 1 + 400 + 3 = 404 here and 2 +
  // 400 + 1 = 403 for the tiny one.
  const std::string huge_error = "number out of range at line 1 column " +
                                 std::to_string(huge_with_negative_exponent.size());
  const std::string tiny_error = "invalid type: floating point `0.0`, expected u16 at line 1 column " +
                                 std::to_string(tiny_without_exponent.size());
  // Some rows hold c_str() pointers, so the strings built above must stay named locals that
  // outlive this table. Arrays and objects are refused at column 0, before their bracket is
  // consumed.
  const Case cases[] = {
      {"3600", kU64, "3600"},
      {"0", kU64, "0"},
      {"18446744073709551615", kU64, "18446744073709551615"},
      {"65535", 65535, "65535"},
      {"65536", 65535, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-1", kU64, "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"-9223372036854775808", kU64,
       "invalid value: integer `-9223372036854775808`, expected u16 at line 1 column 20"},
      {"-9223372036854775809", kU64,
       "invalid type: floating point `-9223372036854776000.0`, expected u16 at line 1 column 20"},
      {"-0", kU64, "invalid type: floating point `-0.0`, expected u16 at line 1 column 2"},
      {"3600.0", kU64, "invalid type: floating point `3600.0`, expected u16 at line 1 column 6"},
      {"3.6e3", kU64, "invalid type: floating point `3600.0`, expected u16 at line 1 column 5"},
      {"12.5", kU64, "invalid type: floating point `12.5`, expected u16 at line 1 column 4"},
      {"1e-7", kU64, "invalid type: floating point `0.0000001`, expected u16 at line 1 column 4"},
      {"1e-400", kU64, "invalid type: floating point `0.0`, expected u16 at line 1 column 6"},
      {"1e400", kU64, "number out of range at line 1 column 5"},
      {"0.1e400", kU64, "number out of range at line 1 column 7"},
      {"-0.001e312", kU64, "number out of range at line 1 column 10"},
      {"0.1e-400", kU64, "invalid type: floating point `0.0`, expected u16 at line 1 column 8"},
      {huge_with_negative_exponent.c_str(), kU64, huge_error.c_str()},
      {tiny_without_exponent.c_str(), kU64, tiny_error.c_str()},
      {"18446744073709551616", kU64,
       "invalid type: floating point `18446744073709552000.0`, expected u16 at line 1 column 20"},
      {"\"3600\"", kU64, "invalid type: string \"3600\", expected u16 at line 1 column 6"},
      {"\"a\\\"b\\n\\u0001\"", kU64, "invalid type: string \"a\\\"b\\n\\u{1}\", expected u16 at line 1 column 14"},
      {"true", kU64, "invalid type: boolean `true`, expected u16 at line 1 column 4"},
      {"null", kU64, "invalid type: null, expected u16 at line 1 column 4"},
      {"[1]", kU64, "invalid type: sequence, expected u16 at line 1 column 0"},
      {"{}", kU64, "invalid type: map, expected u16 at line 1 column 0"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.text);
    std::uint64_t value = 0;
    // The condition is evaluated before either branch, so value is already filled in when
    // to_string reads it.
    const std::string got = r.read_unsigned(value, c.max, "u16") ? std::to_string(value) : r.error().text();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(JsonReader, RedactedValuesAndValueModeFailures) {
  // With redaction the message keeps the kind of value but not its content; column 9 is the seven
  // letters plus two quotes.
  JsonReader secret("\"hunter2\"", {.redact_values = true});
  bool flag = false;
  EXPECT_FALSE(secret.read_bool(flag));
  EXPECT_EQ(secret.error().text(), "invalid type: string, expected a boolean at line 1 column 9");
  for (const char* text : {"-7654321", "76543.21", "true"}) {
    JsonReader found(text, {.redact_values = true});
    std::string out;
    EXPECT_FALSE(found.read_string(out));
    // Searches message rather than text(), because text() appends line and column digits that
    // would always match. The backtick is included because unredacted messages put numbers and
    // booleans between backticks.
    EXPECT_EQ(found.error().message.find_first_of("0123456789`"), std::string::npos) << found.error().message;
    EXPECT_EQ(found.error().message.find("true"), std::string::npos) << found.error().message;
  }

  // A value of a parsed object has no position of its own.
  JsonReader value("[1,]", {.value_mode = true});
  EXPECT_FALSE(value.skip_value());
  EXPECT_EQ(value.error(), (JsonError{"trailing comma", 0, 0}));
  EXPECT_EQ(value.error().text(), "trailing comma");
}

TEST(JsonReader, ContainersAndMembers) {
  JsonReader r(R"( { "a" : [ 1 , {"x":[]} ] , "b" : "c" } )");
  std::string name;
  // Tells a member from the end of the object. next_member returns true in both cases, so its
  // result alone cannot end a loop.
  bool has = false;
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_member(name, has));
  EXPECT_TRUE(has);
  EXPECT_EQ(name, "a");
  std::size_t begin = 0, end = 0;
  // Yields byte offsets into text(), end exclusive and without the blanks around the value: here 9
  // and 25, the 16 bytes from `[` to its matching `]`.
  ASSERT_TRUE(r.skip_value(begin, end));
  EXPECT_EQ(r.text().substr(begin, end - begin), R"([ 1 , {"x":[]} ])");
  ASSERT_TRUE(r.next_member(name, has));
  EXPECT_EQ(name, "b");
  std::string value;
  ASSERT_TRUE(r.read_string(value));
  EXPECT_EQ(value, "c");
  // This call also consumes the closing brace, which is why finish() can succeed straight after
  // it.
  ASSERT_TRUE(r.next_member(name, has));
  EXPECT_FALSE(has);
  EXPECT_TRUE(r.finish());
}

}  // namespace
}  // namespace tidewell
