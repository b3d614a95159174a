/*
 * Holds the base64 functions to fixed examples and the random UUIDs to their shape, as their
 * values cannot be predicted. The same short texts pass through the encoder and both decoders,
 * which shows where strict and lenient part: "Zm8" is nullopt to the first and "fo" to the second.
 */
#include <gtest/gtest.h>

#include <set>

#include "util/base64.h"
#include "util/random.h"

namespace tidewell {
namespace {

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64_encode("\xfb\xff", Base64Alphabet::UrlSafe, false), "-_8");
}

TEST(Base64, StrictDecodingIsCanonical) {
  EXPECT_EQ(base64_decode_strict("Zm8="), "fo");
  EXPECT_EQ(base64_decode_strict("-_8", Base64Alphabet::UrlSafe, false), "\xfb\xff");
  // In order: padding missing, unused bits set, a blank inside, too much padding, URL-safe
  // characters under the standard alphabet, and data after "=".
  for (const char* bad : {"Zm8", "Zm9=", "Zm 8=", "Z===", "-_8=", "Zg=a"}) {
    EXPECT_EQ(base64_decode_strict(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(base64_decode_strict("Zm8=", Base64Alphabet::Standard, false), std::nullopt);
}

TEST(Base64, LenientDecodingSkipsNoise) {
  EXPECT_EQ(base64_decode_lenient("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(base64_decode_lenient("Zm8"), "fo");
  EXPECT_EQ(base64_decode_lenient("Zm9v*YmE=junk"), "fooba");
  EXPECT_EQ(base64_decode_lenient("-_8"), "\xfb\xff");
  // Covers all byte values, NUL and the high half included. 256 is 85 groups of three plus one, so
  // the text also ends in "==".
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_decode_lenient(base64_encode(all)), all);
  EXPECT_EQ(base64_decode_strict(base64_encode(all)), all);
}

TEST(Uuid, VersionFourForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = uuid_v4_hyphenated();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    // Index 14 opens the third group of the 8-4-4-4-12 form and holds the version digit.
    EXPECT_EQ(id[14], '4');
    // The variant takes the top two bits, 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
    std::string simple = uuid_v4_simple();
    EXPECT_EQ(simple.size(), 32u);
    EXPECT_EQ(simple.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The set drops duplicates, so 100 entries mean no id came twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tidewell
