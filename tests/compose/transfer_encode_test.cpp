/*
 * Checks the text-to-mail-body encoders by round trip and by exact output. Encoded text is cut at
 * CRLF by lines_of to measure each line, then read back by decode_qp or the strict base64 decoder
 * and compared with the input. The decoder here shares no code with the encoder, so a mistake in
 * one is not hidden by the same mistake in the other. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "compose/transfer_encode.h"
#include "util/base64.h"

namespace tidewell {
namespace {

// Text that ends in CRLF yields a last empty piece, and empty text yields one empty piece. The
// line counts below rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find("\r\n", start);
    out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + 2;
  }
}

// The reverse of the encoder, written from RFC 2045 for the test.
std::string decode_qp(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
    } else if (text.compare(i + 1, 2, "\r\n") == 0) {
      // A soft break, "=" before CRLF, adds nothing to the output; a CRLF without "=" is copied as
      // text.
      i += 2;
    } else {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

TEST(BuilderTransferEncoding, LineBreaksBecomeCrLf) {
  EXPECT_EQ(normalize_line_breaks("a\nb\r\nc\rd\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  // A lone CR followed by a CRLF pair is two breaks, not one or three.
  EXPECT_EQ(normalize_line_breaks("\r\r\n"), "\r\n\r\n");
  EXPECT_EQ(normalize_line_breaks(""), "");
}

TEST(BuilderTransferEncoding, ChoosesTheCheapestEncodingThatKeepsTheText) {
  struct Case {
    std::string text;
    TransferEncoding expected;
  };
  // The two German texts sit on either side of the size limit. The long one is 39 bytes, 6 of them
  // non-ASCII: 33 + 6*3 = 51 characters quoted, against 52 in base64. The short one is 17 bytes:
  // 11 + 18 = 29 quoted, against 24.
  const std::vector<Case> cases = {
      {"", TransferEncoding::SevenBit},
      {"Plain ASCII.\r\nSecond line = fine.\r\n", TransferEncoding::SevenBit},
      {std::string(998, 'x'), TransferEncoding::SevenBit},
      {std::string(999, 'x'), TransferEncoding::QuotedPrintable},
      {"trailing blank \r\nnext", TransferEncoding::QuotedPrintable},
      {"tab at end\t", TransferEncoding::QuotedPrintable},
      {"control \x01 character", TransferEncoding::QuotedPrintable},
      {"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, wir sehen uns morgen", TransferEncoding::QuotedPrintable},
      {"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", TransferEncoding::Base64},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80", TransferEncoding::Base64},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_text_encoding(c.text), c.expected) << c.text;
}

TEST(BuilderTransferEncoding, QuotedPrintableKeepsLinesShortAndDecodesBack) {
  // The 74 letters put a three-character escape across column 76, the 75 letters put a blank
  // there, and the explicit length 10 keeps the text from ending at its NUL.
  const std::vector<std::string> texts = {
      std::string(200, 'a'),
      "ends with blanks  \r\n\ttab first\r\nequals = sign and =3D look-alike",
      std::string(74, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(80, 'b'),
      std::string(75, 'c') + " ",
      "\r\n\r\n",
      std::string("nul \0 byte", 10),
  };
  for (const auto& text : texts) {
    std::string encoded = encode_quoted_printable(text);
    for (const auto& line : lines_of(encoded)) {
      EXPECT_LE(line.size(), 76u) << encoded;
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << encoded;
      for (unsigned char c : line) EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == '\t') << encoded;
    }
    EXPECT_EQ(decode_qp(encoded), text) << encoded;
  }
  EXPECT_EQ(encode_quoted_printable("a=b \r\nc"), "a=3Db=20\r\nc");
}

TEST(BuilderTransferEncoding, Base64LinesAreSeventySixColumns) {
  std::string bytes;
  // 7 is odd, so the first 256 values of i * 7 cover every byte value once.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string encoded = encode_base64_lines(bytes);
  auto lines = lines_of(encoded);
  // 57 bytes fill 76 columns, so 300 bytes make five full lines and one of 15 bytes. A CRLF after
  // the last line would count as a seventh.
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u);
  std::string joined;
  for (const auto& line : lines) joined += line;
  EXPECT_EQ(base64_decode_strict(joined), bytes);
  EXPECT_EQ(encode_base64_lines(""), "");
  EXPECT_EQ(encode_base64_lines(std::string(57, 'x')).find("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tidewell
