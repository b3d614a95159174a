#include "mime/charset.h"

#include <gtest/gtest.h>

#include "mime/encoded_words.h"
#include "mime/params.h"
#include "mime/parser.h"

namespace tidewell {
namespace {

TEST(MimeCharset, MapsLabelsTheWayBrowsersDo) {
  struct Case {
    const char* label;
    const char* encoding;  // nullptr: unknown
  };
  const Case cases[] = {
      {"iso-8859-1", "windows-1252"}, {" Latin1 ", "windows-1252"}, {"US-ASCII", "windows-1252"},
      {"ascii", "windows-1252"},      {"utf8", "utf-8"},             {"gb2312", "gbk"},
      {"ks_c_5601-1987", "euc-kr"},   {"iso-8859-9", "windows-1254"}, {"x-sjis", "shift_jis"},
      {"x-unknown", nullptr},         {"", nullptr},                 {"UTF-7", "utf-7"},
      {"unicode-1-1-utf-7", "utf-7"},
      {"iso-8859-1 (Latin)", "windows-1252"},
  };
  for (const auto& c : cases) {
    auto enc = canonical_encoding(c.label);
    if (c.encoding) {
      EXPECT_EQ(enc, std::optional<std::string_view>(c.encoding)) << c.label;
    } else {
      EXPECT_FALSE(enc.has_value()) << c.label;
    }
  }
}

TEST(MimeCharset, DecodesIntoUtf8) {
  EXPECT_EQ(decode_charset("\x80\x81\xFF", "windows-1252"), "\xE2\x82\xAC\xC2\x81\xC3\xBF");
  EXPECT_EQ(decode_charset("\xE4\xF6", "iso-8859-15"), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(decode_charset("\xFF\xFE", "utf-16le"), "\xEF\xBB\xBF");  // a BOM as a character
  EXPECT_EQ(decode_charset("\xEF\xBB\xBFhi", "utf-8"), "hi");
  // Bytes the charset cannot map become U+FFFD, never ICU's U+001A.
  EXPECT_EQ(decode_charset("a\x82\x21" "b", "shift_jis"), "a\xEF\xBF\xBD!b");
  // Long input crosses the converter's internal pieces without losing characters.
  std::string jis;
  for (int i = 0; i < 5000; ++i) jis += "\x82\xA0";
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "\xE3\x81\x82";
  EXPECT_EQ(decode_charset(jis, "shift_jis"), expected);
  std::string emoji16;
  for (int i = 0; i < 3000; ++i) emoji16 += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600 in UTF-16LE
  std::string emoji8;
  for (int i = 0; i < 3000; ++i) emoji8 += "\xF0\x9F\x98\x80";
  EXPECT_EQ(decode_charset(emoji16, "utf-16le"), emoji8);
}

// A text in "utf-16" says its byte order with a leading mark; only a label that names the order
// itself (utf-16le, utf-16be) makes a leading U+FEFF an ordinary character.
TEST(MimeCharset, Utf16ByteOrderMarkDecidesTheByteOrder) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"utf-16", "\xFE\xFF\x00h\x00i"s, "hi"},
      {"UTF-16", "\xFF\xFEh\x00i\x00"s, "hi"},
      {"unicode", "\xFE\xFF\x00\xE9"s, "\xC3\xA9"},
      {"utf-16", "h\x00i\x00"s, "hi"},                       // no mark: little-endian
      {"utf-16le", "\xFF\xFEh\x00"s, "\xEF\xBB\xBFh"},      // the order named: a mark is a character
      {"utf-16be", "\xFE\xFF\x00h"s, "\xEF\xBB\xBFh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_charset(c.bytes, c.label), c.text) << c.label << " " << c.bytes.size();
  }

  // As a message body: "Hi!" written big-endian behind its mark.
  auto m = parse_message("Content-Type: text/plain; charset=utf-16\nContent-Transfer-Encoding: base64\n\n/v8ASABpACE=\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->body_text, "Hi!");
}

// Browsers refuse UTF-7; mail still comes in it (old Exchange, list software). It is read as
// RFC 2152 writes it, in a body and in encoded words alike.
TEST(MimeCharset, DecodesUtf7) {
  struct Case {
    const char* label;
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"utf-7", "+AD4- quoted", "> quoted"},
      {"UTF-7", "Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!"},
      {"unicode-1-1-utf-7", "+ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"utf-7", "1 +- 1 = 2", "1 + 1 = 2"},
      {"utf-7", "caf\xE9", "caf\xEF\xBF\xBD"},  // 8-bit bytes are no UTF-7
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_charset(c.bytes, c.label), c.text) << c.label << " " << c.bytes;
  }

  // One shift 16,000 letters long, of characters outside the BMP, crosses the converter's pieces.
  std::string shifted = "+";
  std::string emoji;
  for (int i = 0; i < 1000; ++i) {
    shifted += "2D3eANg93gDYPd4A";  // three U+1F600
    emoji += "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(decode_charset(shifted + "-.", "utf-7"), emoji + ".");

  auto m = parse_message(
      "Subject: =?utf-7?Q?+AD4-_Re:_plan?=\nContent-Type: text/plain; charset=\"utf-7\"\n\n+AD4- quoted line\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->subject, "> Re: plan");
  EXPECT_EQ(m->body_text, "> quoted line\n");
  // A word that ends inside a shift is read alone, not joined to the next one's letters.
  EXPECT_EQ(decode_encoded_words("=?utf-7?Q?+AD4?= =?utf-7?Q?AD4-?="), ">AD4-");
}

TEST(MimeCharset, DecodesEncodedWords) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"=?UTF-8?B?w6k=?=", "\xC3\xA9"},
      {"=?iso-8859-1?Q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
      {"Re: =?utf-8?q?a?= =?utf-8?q?b?= end", "Re: ab end"},                 // blank between words dropped
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},                             // other text kept
      {"=?utf-8?B?5pel?= =?utf-8?B?5pys?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"=?utf-8?B?5pc=?= =?utf-8?B?pQ==?=", "\xE6\x97\xA5"},                      // character split across words
      {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      // Each word of a charset with shift states ends in its initial state: read word by word.
      {"=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?ISO-2022-JP?B?GyRCJCQbKEI=?=", "\xE3\x81\x82\xE3\x81\x84"},
      {"=?iso-2022-jp?B?GyRCJCIbKEI=?=\r\n =?ISO-2022-JP?Q?=1B$B$$=1B(B?= x", "\xE3\x81\x82\xE3\x81\x84 x"},
      {"=?utf-8*en?q?lang?=", "lang"},
      {"=?x-unknown?q?ok?=", "ok"},
      {"=?utf-8?q?line=0D=0Abreak?=", "line  break"},
      {"=?utf-8?x?bad?= =?broken", "=?utf-8?x?bad?= =?broken"},
      {"a=?b", "a=?b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_encoded_words(c.in), c.out) << c.in;
  }
}

TEST(MimeCharset, ReadsParametersWithContinuationsAndCharsets) {
  ParameterizedValue v = parse_parameterized(
      "attachment; FileName*0*=utf-8'en'%E2%82%AC; filename*1=\" rate;s.txt\"; size = 12 ; x");
  EXPECT_EQ(v.value, "attachment");
  ASSERT_NE(v.param("filename"), nullptr);
  EXPECT_EQ(*v.param("filename"), "\xE2\x82\xAC rate;s.txt");
  ASSERT_NE(v.param("size"), nullptr);
  EXPECT_EQ(*v.param("size"), "12");

  ParameterizedValue ct = parse_parameterized("multipart/mixed; boundary=\"a \\\"b\\\" c\"; charset=utf-8 (note)");
  EXPECT_EQ(*ct.param("boundary"), "a \"b\" c");
  EXPECT_EQ(*ct.param("charset"), "utf-8 (note)");
  // Backslashes other than before a quote stay, as Windows paths are sent unescaped; an RFC 2231
  // form wins over the plain one whatever the order; an unclosed quote runs to the end.
  struct Case {
    std::string header, name;
  };
  const Case cases[] = {
      {"x; name=\"C:\\dir\\f.txt\"", "C:\\dir\\f.txt"},
      {"x; name=plain; name*=''ext", "ext"},
      {"x; name=\"unclosed; y=1", "unclosed; y=1"},
      {"x; name='single quoted'", "single quoted"},
  };
  for (const auto& c : cases) {
    ParameterizedValue p = parse_parameterized(c.header);
    ASSERT_NE(p.param("name"), nullptr) << c.header;
    EXPECT_EQ(*p.param("name"), c.name) << c.header;
  }
}

}  // namespace
}  // namespace tidewell
