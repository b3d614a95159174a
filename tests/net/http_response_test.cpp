/*
 * Checks HttpResponse on objects filled in by hand, with no connection: how text() picks a
 * decoding from the content type and the body bytes, and how header() looks names up. Status
 * phrases are checked as well.
 */
#include <gtest/gtest.h>

#include "net/http_client.h"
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

// A byte order mark comes before the declared charset, and UTF-8 is the fallback. EF BB BF wins
// over windows-1252 and is stripped, FE FF selects UTF-16BE where no charset is given, and an
// unknown charset is read as UTF-8.
TEST(HttpResponseText, DeclaredCharsetWithByteOrderMarkFirstAndUtf8ByDefault) {
  struct Case {
    std::optional<std::string> content_type;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain;format=flowed; Charset=\"windows-1251\"", "\xEF\xF0\xE8", "\xD0\xBF\xD1\x80\xD0\xB8"},
      {"application/json", "{\"a\":\"\xE2\x9C\x93\"}", "{\"a\":\"\xE2\x9C\x93\"}"},
      {std::nullopt, "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"text/plain; charset=no-such-charset", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain; charset=windows-1252", "\xEF\xBB\xBFhi", "hi"},
      {"text/plain; charset=utf-8", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"text/plain", std::string("\xFE\xFF\0h\0i", 6), "hi"},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.status = 200;
    // A nullopt row leaves the header out entirely, unlike application/json, which has the header
    // but no charset; both end in UTF-8.
    if (c.content_type) response.headers.push_back({"content-type", *c.content_type});
    response.body = c.bytes;
    EXPECT_EQ(response.text(), c.text) << c.content_type.value_or("(no Content-Type)");
  }
}

TEST(HttpResponseText, HeadersAreFoundWhateverTheirCase) {
  HttpResponse response;
  // X-One and x-one count as the same name and the lookup returns the first one stored, so their
  // order here matters.
  response.headers = {{"X-One", "1"}, {"x-one", "2"}, {"Location", "https://h/"}};
  EXPECT_EQ(response.header("x-ONE"), "1");
  EXPECT_EQ(response.header("location"), "https://h/");
  EXPECT_EQ(response.header("Retry-After"), std::nullopt);
}

}  // namespace
}  // namespace tidewell::net
