/*
 * Compares JSON output byte for byte, at three levels: single strings through append_json_string,
 * a nested document through JsonWriter, and floats through format_f32_json. The float table fixes
 * the notation, and the sweep after it parses the texts back to show that no precision is lost.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/writer.h"

namespace tidewell {
namespace {

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    // A std::string, so that a case can hold a NUL byte; that row passes its length of 3
    // explicitly.
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"a/b \x7f caf\xc3\xa9 \xf0\x9f\x98\x80", "\"a/b \x7f caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"line\nwith \"quote\" and \x01", R"("line\nwith \"quote\" and \u0001")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

// The calls name only values and keys; commas and colons come from the writer, also after an empty
// container.
TEST(JsonWriter, CompactObjectsAndArrays) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.unsigned_integer(0);
  w.unsigned_integer(UINT64_MAX);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  w.null();
  w.key("c");
  w.boolean(false);
  w.key("d");
  w.string("x");
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[0,18446744073709551615,{},[]],"b":null,"c":false,"d":"x"})");
}

TEST(JsonWriter, FloatLayout) {
  struct Case {
    float value;
    const char* text;
  };
  // Whole numbers keep a ".0", and exponents appear at 1e13 and 1e-7 while 1e12 and 1e-6 are
  // written out. The digits are just enough to identify the float: 123456789 is stored as
  // 123456792 and printed as 123456790.0. NaN and the infinities have no JSON number, so they
  // become null.
  const Case cases[] = {
      {3.0f, "3.0"},
      {5.0f, "5.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {2.5f, "2.5"},
      {0.1f, "0.1"},
      {-1.75f, "-1.75"},
      {16777216.0f, "16777216.0"},
      {123456789.0f, "123456790.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {1e20f, "1e20"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {-2.5e-10f, "-2.5e-10"},
      {1.4e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32_json(c.value), c.text) << c.text;
}

TEST(JsonWriter, FloatsReadBackExactly) {
  // A spread of bit patterns over every exponent: the text must name the same float.
  for (std::uint64_t bits = 0; bits < 0x7F800000u; bits += 0x00012345u) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const std::string text = format_f32_json(value);
    // A negative start value lies outside the sweep, so a parse that stored nothing could not pass
    // for a match.
    float back = -1.0f;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << text;
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    // Comparing bits is stricter than comparing floats, where 0.0 equals -0.0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
  }
}

}  // namespace
}  // namespace tidewell
