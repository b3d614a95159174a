#include "mime/transfer_encoding.h"

#include <gtest/gtest.h>

#include "util/base64.h"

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

// Attachments keep their content as base64; a base64 body is re-encoded without being decoded,
// which must give what decoding and encoding again would.
TEST(MimeTransferEncoding, ContentAsBase64IsTheDecodedBytesEncoded) {
  struct Case {
    std::string body, encoding, bytes;
  };
  const Case cases[] = {
      {"SGVs\r\nbG8g\r\nV29y\r\nbGQ=\r\n", " BASE64 ", "Hello World"},
      {"SGVsbG8", "base64", "Hello"},            // padding missing
      {"SGVsbG9", "base64", "Hello"},            // unused bits set in the last group
      {"SG*Vs!bG8=trailing", "Base64", "Hello"},  // noise skipped, "=" ends the data
      {"_-8", "base64", "\xFF\xEF"},             // the URL-safe alphabet
      {"", "base64", ""},
      {"=41=42=\r\nC", "quoted-printable", "ABC"},
      {"line\r\n\r\n", "7bit", "line\r\n\r\n"},
      {std::string("\0\xFF", 2), "binary", std::string("\0\xFF", 2)},
  };
  for (const auto& c : cases) {
    Base64Content content = transfer_content_as_base64(c.body, c.encoding);
    EXPECT_EQ(content.base64, base64_encode(c.bytes)) << c.body << " / " << c.encoding;
    EXPECT_EQ(content.size_bytes, c.bytes.size()) << c.body << " / " << c.encoding;
    EXPECT_EQ(base64_decode_strict(content.base64), decode_transfer_encoding(c.body, c.encoding)) << c.body;
  }
}

}  // namespace
}  // namespace tidewell
