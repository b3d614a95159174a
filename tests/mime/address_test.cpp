#include "mime/address.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(MimeAddress, ReadsOneAddress) {
  struct Case {
    std::string text;
    Recipient expected;
  };
  const Case cases[] = {
      {"\"John Doe\" <john@example.com>", {"John Doe", "john@example.com"}},
      {"John Doe <john@example.com>", {"John Doe", "john@example.com"}},
      {"'Single Quoted' <s@x>", {"Single Quoted", "s@x"}},
      {"<john@example.com>", {std::nullopt, "john@example.com"}},
      {"  john@example.com  ", {std::nullopt, "john@example.com"}},
      {"\"\" <empty@x>", {std::nullopt, "empty@x"}},
      {"\"Doe, John\" <j@x>", {"Doe, John", "j@x"}},
      {"\"Say \\\"hi\\\"\" <q@x>", {"Say \"hi\"", "q@x"}},
      {"\"a <b>\" <real@x>", {"a <b>", "real@x"}},
      {"j@x (John Doe)", {"John Doe", "j@x"}},
      {"=?utf-8?q?J=C3=B6rg?= <jorg@x>", {"J\xC3\xB6rg", "jorg@x"}},
      {"\"=?utf-8?B?SsO2cmc=?=\" <jorg@x>", {"J\xC3\xB6rg", "jorg@x"}},
      {"", {std::nullopt, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_address(c.text), c.expected) << c.text;
  }
}

TEST(MimeAddress, SplitsListsOnlyOutsideQuotesAndBrackets) {
  struct Case {
    std::string value;
    std::vector<Recipient> expected;
  };
  const Case cases[] = {
      {"\"Doe, John\" <j@x>, Ann <a@x>", {{"Doe, John", "j@x"}, {"Ann", "a@x"}}},
      {"<odd,addr@x>, b@x", {{std::nullopt, "odd,addr@x"}, {std::nullopt, "b@x"}}},
      {"a@x (Smith, Jo), b@x", {{"Smith, Jo", "a@x"}, {std::nullopt, "b@x"}}},
      {"a@x, , b@x,", {{std::nullopt, "a@x"}, {std::nullopt, "b@x"}}},
      {"a@x; b@x", {{std::nullopt, "a@x"}, {std::nullopt, "b@x"}}},
      {"Team: a@x, Bo <b@x>;, c@x", {{std::nullopt, "a@x"}, {"Bo", "b@x"}, {std::nullopt, "c@x"}}},
      {"undisclosed-recipients:;", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_parse_address_list(c.value), c.expected) << c.value;
  }
}

// Senders write display names as encoded words with the comma, semicolon or colon of the name
// left unencoded inside ("=?utf-8?Q?M=C3=BCller,_Hans?="); the word is one piece of the name.
TEST(MimeAddress, EncodedWordsInDisplayNamesAreNotCut) {
  struct Case {
    std::string value;
    std::vector<Recipient> expected;
  };
  const Case cases[] = {
      {"=?utf-8?Q?M=C3=BCller,_Hans?= <hans@x>, b@x", {{"M\xC3\xBCller, Hans", "hans@x"}, {std::nullopt, "b@x"}}},
      {"=?utf-8?q?Doe;_Jo?= <jo@x>", {{"Doe; Jo", "jo@x"}}},
      {"=?utf-8?Q?Re:_Sales?= <s@x>", {{"Re: Sales", "s@x"}}},
      {"Team: =?utf-8?Q?A,_B?= <ab@x>, c@x;", {{"A, B", "ab@x"}, {std::nullopt, "c@x"}}},
      // Not an encoded word (no closing "?="): the comma still separates.
      {"=?utf-8?Q?a, b@x", {{std::nullopt, "=?utf-8?Q?a"}, {std::nullopt, "b@x"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_parse_address_list(c.value), c.expected) << c.value;
  }
}

// Some mailers leave the comma of a "Last, First" display name unquoted. A piece that is neither
// a name nor an address belongs to the name of the address in angle brackets that follows it.
TEST(MimeAddress, UnquotedCommaInADisplayNameJoinsTheNextAddress) {
  struct Case {
    std::string value;
    std::vector<Recipient> expected;
  };
  const Case cases[] = {
      {"Doe, John <j@x>", {{"Doe, John", "j@x"}}},
      {"Doe, John <j@x>, Roe, Jane <r@x>", {{"Doe, John", "j@x"}, {"Roe, Jane", "r@x"}}},
      {"a@x, Doe, John Q., Jr. <j@x>", {{std::nullopt, "a@x"}, {"Doe, John Q., Jr.", "j@x"}}},
      {"=?utf-8?Q?M=C3=BCller?=, Hans <hans@x>", {{"M\xC3\xBCller, Hans", "hans@x"}}},
      // Nothing to join: an address, or an address in brackets without a name, follows.
      {"Doe, j@x", {{std::nullopt, "Doe"}, {std::nullopt, "j@x"}}},
      {"Doe, <j@x>", {{std::nullopt, "Doe"}, {std::nullopt, "j@x"}}},
      {"Ann <a@x>, Bob <b@x>", {{"Ann", "a@x"}, {"Bob", "b@x"}}},
      {"a@x, Bob <b@x>", {{std::nullopt, "a@x"}, {"Bob", "b@x"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_parse_address_list(c.value), c.expected) << c.value;
  }
}

TEST(MimeAddress, SplitsReferences) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(mime_split_references("<a@x> <b@x>\r\n\t<c@x>"), (Ids{"<a@x>", "<b@x>", "<c@x>"}));
  EXPECT_EQ(mime_split_references("<a@x><b@x>"), (Ids{"<a@x>", "<b@x>"}));
  EXPECT_EQ(mime_split_references("<a@x>, (comment) <b@x>"), (Ids{"<a@x>", "<b@x>"}));
  EXPECT_EQ(mime_split_references("bare1 bare2\xE3\x80\x80" "bare3"), (Ids{"bare1", "bare2", "bare3"}));
  EXPECT_EQ(mime_split_references("   "), Ids{});
}

}  // namespace
}  // namespace tidewell
