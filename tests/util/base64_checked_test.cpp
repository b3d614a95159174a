/*
 * Holds base64_decode_checked to both sides of its contract: accepted text is compared with its
 * bytes, refused text with the exact error string. The refusals show that offsets count from zero
 * over the whole input, and that the reported length leaves trailing "=" out, so "TWFuT===" counts
 * as 5.
 */
#include "util/base64_checked.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(Base64Checked, DecodesCanonicalText) {
  EXPECT_EQ(base64_decode_checked(""), "");
  EXPECT_EQ(base64_decode_checked("TWFu"), "Man");
  EXPECT_EQ(base64_decode_checked("TWE="), "Ma");
  EXPECT_EQ(base64_decode_checked("TQ=="), "M");
  // The length is given because the literal starts with a NUL byte; without it the string would
  // end there and be empty.
  EXPECT_EQ(base64_decode_checked("AP8+/w=="), std::string("\x00\xff\x3e\xff", 4));
}

TEST(Base64Checked, NamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"TW-u", "Invalid symbol 45, offset 2."},        // the URL-safe alphabet is not the store's
      {"TWFu\r\nTWFu", "Invalid symbol 13, offset 4."}, // no line breaks
      {"TW=uTWFu", "Invalid symbol 61, offset 2."},    // "=" only at the end
      {"TWFuT", "Invalid input length: 5"},
      {"TWFuT===", "Invalid input length: 5"},
      {"TWE", "Invalid padding"},                      // padding is required
      {"TQ=", "Invalid padding"},
      {"TWFu====", "Invalid padding"},
      {"TWF=", "Invalid last symbol 70, offset 2."},   // "F" leaves bits set
      {"TR==", "Invalid last symbol 82, offset 1."},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode_checked(c.text);
    // Stops the test on an unexpected success, since error() needs a failed result.
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace tidewell
