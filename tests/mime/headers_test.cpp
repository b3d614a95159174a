/*
 * Follows a header block through its stages: split_entity cuts it from the body, header_block_text
 * turns its raw bytes into UTF-8, unfold_headers makes a list of pairs, and header_map makes that
 * list searchable by name. Each stage is tested on its own with literal input, so a failure points
 * to one function.
 */
#include "mime/headers.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// Builds the expected list in the order given and keeps repeated names, as the list from
// unfold_headers does.
std::vector<HeaderPair> pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<HeaderPair> out;
  for (const auto& [k, v] : list) out.push_back(HeaderPair{k, v});
  return out;
}

TEST(MimeHeaders, UnfoldsBlocksWithEitherLineEnd) {
  struct Case {
    const char* name;
    std::string block;
    std::vector<HeaderPair> expected;
  };
  // Each continuation is trimmed and joined with one blank, even when nothing is left of it:
  // "Hello", an empty line and "world" give two blanks. A line without a colon is dropped but does
  // not close the header before it, so " more" still joins A.
  const Case cases[] = {
      {"folded value", "Subject: Hello\r\n world\r\nTo: a@b\r\n", pairs({{"Subject", "Hello world"}, {"To", "a@b"}})},
      {"blank continuation keeps two blanks", "Subject: Hello\n   \n\tworld\n", pairs({{"Subject", "Hello  world"}})},
      {"continuation before any header dropped", " stray\nA: 1\n", pairs({{"A", "1"}})},
      {"line without colon keeps header open", "A: 1\nnot a header\n more\n", pairs({{"A", "1 more"}})},
      {"empty name dropped with its continuation", ": x\n y\nB: 2", pairs({{"B", "2"}})},
      {"value split at first colon, trimmed", "Date :  Tue, 5 Mar 2024 07:08:09 +0000  \n",
       pairs({{"Date", "Tue, 5 Mar 2024 07:08:09 +0000"}})},
      {"last line without line end", "A: 1\r\nB: 2", pairs({{"A", "1"}, {"B", "2"}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unfold_headers(c.block), c.expected) << c.name;
  }
  EXPECT_EQ(unfold_headers("Subject: a\r\n b\r\nX-Y: z\r\n"), unfold_headers("Subject: a\n b\nX-Y: z\n"));
}

TEST(MimeHeaders, MapKeepsTheLastValueUnderTheLowerCaseName) {
  auto headers = unfold_headers("SUBJECT: first\nSubject: second\n");
  // The list keeps both lines and their original case; only the map merges them, with the later
  // one winning.
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].key, "SUBJECT");
  HeaderMap map = header_map(headers);
  // A missing name gives a null pointer, so this check must stop the test before the dereference
  // below.
  ASSERT_NE(find_header(map, "subject"), nullptr);
  EXPECT_EQ(*find_header(map, "subject"), "second");
  EXPECT_EQ(find_header(map, "from"), nullptr);
}

TEST(MimeHeaders, SplitsAnEntityWhereItsHeaderBlockEnds) {
  struct Case {
    const char* name;
    std::string entity;
    std::string headers, body;
  };
  // The blank line that ends the headers belongs to neither half, and the first one decides,
  // whatever its line end. Blanks directly before the colon are accepted, as in "Subject : x", but
  // "Hello there: friend" has one inside the name and is therefore body text.
  const Case cases[] = {
      {"CRLF", "A: 1\r\n\r\nbody\r\n\r\nmore", "A: 1\r\n", "body\r\n\r\nmore"},
      // A CR LF CR LF further down must not pull the body into the headers.
      {"LF with CRLF later", "A: 1\n\nbody\r\n\r\nmore", "A: 1\n", "body\r\n\r\nmore"},
      {"message without blank line is all headers", "A: 1\nB: 2", "A: 1\nB: 2", ""},
      {"part starting with blank line has no headers", "\r\nJust text", "", "Just text"},
      {"part of headers only", "Content-Type: text/plain", "Content-Type: text/plain", ""},
      {"part of text only", "Hello there: friend\nsecond line", "", "Hello there: friend\nsecond line"},
      // The header block also ends at the first line that is neither a field nor a continuation.
      {"body without blank line", "From: a@x\nSubject: x\n  folded\nThis line is the body\n\nmore",
       "From: a@x\nSubject: x\n  folded\n", "This line is the body\n\nmore"},
      {"first line no field: all body", "Hello Bob,\r\n\r\nSecond paragraph\r\n", "",
       "Hello Bob,\r\n\r\nSecond paragraph\r\n"},
      {"first line folded: all body", " indented\nA: 1\n\nx", "", " indented\nA: 1\n\nx"},
      {"blank before the colon is allowed", "Subject : x\r\nX-A:\r\n\r\nb", "Subject : x\r\nX-A:\r\n", "b"},
      {"name with a blank inside is no field", "A: 1\nNot a: field\n", "A: 1\n", "Not a: field\n"},
      {"8-bit name is no field", "A: 1\n\xC3\xA9t\xC3\xA9: x\n", "A: 1\n", "\xC3\xA9t\xC3\xA9: x\n"},
  };
  for (const auto& c : cases) {
    EntitySplit s = split_entity(c.entity);
    EXPECT_EQ(s.headers, c.headers) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
  }
}

TEST(MimeHeaders, RawEightBitHeaderLinesAreReadInTheDeclaredCharset) {
  std::string raw = "Subject: caf\xE9\r\nX: ok\r\n";
  // A lone E9 byte is not valid UTF-8, so the declared charset is used and the letter becomes C3
  // A9.
  EXPECT_EQ(header_block_text(raw, "iso-8859-1"), "Subject: caf\xC3\xA9\r\nX: ok\r\n");
  EXPECT_EQ(header_block_text(raw, ""), "Subject: caf\xEF\xBF\xBD\r\nX: ok\r\n");
  std::string utf8 = "Subject: caf\xC3\xA9\r\n";
  // Bytes that are already valid UTF-8 stay as they are despite the label; converting them again
  // would turn the one letter into two characters.
  EXPECT_EQ(header_block_text(utf8, "iso-8859-1"), utf8);
}

}  // namespace
}  // namespace tidewell
