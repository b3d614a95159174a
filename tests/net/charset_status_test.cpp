/*
 * Covers the text for a status code and the steps from a Content-Type header to UTF-8 text:
 * pulling out the charset parameter, mapping a label to an encoding name, and decoding bytes by
 * label.
 */
#include <gtest/gtest.h>

#include "net/charset.h"
#include "net/http_status.h"

namespace tidewell::net {
namespace {

TEST(HttpStatusText, StandardPhraseOrUnknownMarker) {
  struct Case {
    int status;
    std::string_view text;
  } cases[] = {
      {200, "200 OK"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.status), c.text);
}

// Case and surrounding blanks don't matter, and some labels give another encoding than they name:
// latin1 and us-ascii both map to windows-1252. Unknown and empty labels give nullopt.
TEST(Charset, LabelsFollowTheEncodingStandard) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> name;
  } cases[] = {
      {"utf-8", "UTF-8"},          {" UTF8 ", "UTF-8"},          {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"iso-8859-9", "windows-1254"},
      {"gb2312", "GBK"},           {"sjis", "Shift_JIS"},        {"utf-16", "UTF-16LE"},
      {"iso-2022-kr", "replacement"}, {"klingon", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.name) << c.label;
}

// The value comes back as written, minus its quotes; ISO-8859-1 is not turned into windows-1252 at
// this step.
TEST(Charset, ContentTypeParameter) {
  EXPECT_EQ(content_type_charset("text/plain; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(content_type_charset("application/json;foo=bar; Charset=\"utf-16le\""), "utf-16le");
  EXPECT_EQ(content_type_charset("application/json"), std::nullopt);
  EXPECT_EQ(content_type_charset("text/plain; format=flowed"), std::nullopt);
}

// A byte order mark outranks the label and is dropped from the text: FF FE makes the input
// UTF-16LE although its label says utf-8. Without a mark, a missing or unknown label means UTF-8.
TEST(Charset, DecodesByLabelWithTheByteOrderMarkFirst) {
  struct Case {
    // Inputs with NUL bytes are built with an explicit length, because a view made from a plain
    // literal ends at the first NUL.
    std::string_view bytes;
    std::optional<std::string_view> label;
    std::string_view text;
  } cases[] = {
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"\x80", "latin1", "\xE2\x82\xAC"},  // the windows-1252 euro sign, as browsers read it
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"caf\xC3\xA9", "no-such-charset", "caf\xC3\xA9"},
      {"bad\xFF", "utf-8", "bad\xEF\xBF\xBD"},
      {"\xEF\xBB\xBFhi", "windows-1252", "hi"},
      {std::string_view("\xFF\xFEh\0i\0", 6), "utf-8", "hi"},
      {std::string_view("\0h\0i", 4), "utf-16be", "hi"},
      {"anything", "iso-2022-kr", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label.value_or("(none)");
}

}  // namespace
}  // namespace tidewell::net
