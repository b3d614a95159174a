#include "mime/transfer_encoding.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(MimeTransferEncoding, DecodesQuotedPrintable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"=41", "A"},
      {"a=3db", "a=b"},
      {"caf=C3=A9", "caf\xC3\xA9"},
      {"soft=\r\nbreak", "softbreak"},
      {"soft=\nbreak", "softbreak"},
      {"=\n", ""},
      {"end=4", "end=4"},
      {"bad=ZZ", "bad=ZZ"},
      {"half=4Z", "half=4Z"},
      {"trailing=", "trailing="},
      {"==41", "=A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_quoted_printable(c.in), c.out) << c.in;
  }
}

TEST(MimeTransferEncoding, DecodesBase64LenientlyAndPassesOthersThrough) {
  struct Case {
    std::string body, encoding, out;
  };
  const Case cases[] = {
      {"SGVsbG8=", "base64", "Hello"},
      {"SGVs\r\nbG8g\r\nV29y\r\nbGQ=\r\n", " BASE64 ", "Hello World"},
      {"SGVsbG8", "base64", "Hello"},                  // missing padding
      {"SG*Vs!bG8=", "Base64", "Hello"},               // characters outside the alphabet skipped
      {"=41=42", "Quoted-Printable", "AB"},
      {"=41", "7bit", "=41"},
      {"begin 644 x\n", "x-uuencode", "begin 644 x\n"},
      {"raw\xFF", "", "raw\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_transfer_encoding(c.body, c.encoding), c.out) << c.body << " / " << c.encoding;
  }
}

}  // namespace
}  // namespace tidewell
