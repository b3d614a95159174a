#include "search/query.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tidewell {

void PrintTo(const SearchQuery& q, std::ostream* os) {
  auto opt = [&](const char* name, const std::optional<std::string>& v) {
    if (v) *os << " " << name << "='" << *v << "'";
  };
  auto flag = [&](const char* name, const std::optional<bool>& v) {
    if (v) *os << " " << name << "=" << *v;
  };
  *os << "terms[";
  for (const auto& t : q.terms) *os << "'" << t << "' ";
  *os << "] phrases[";
  for (const auto& p : q.phrases) *os << "'" << p << "' ";
  *os << "]";
  opt("from", q.from);
  opt("to", q.to);
  opt("subject", q.subject);
  opt("account", q.account);
  opt("folder", q.folder);
  flag("has_attachments", q.has_attachments);
  flag("unread", q.unread);
  flag("flagged", q.flagged);
}

namespace {

TEST(SearchQueryParse, Table) {
  struct Case {
    const char* text;
    SearchQuery want;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\u3000 ", {}},
      {"!!!", {}},
      {"\"\"", {}},
      {"\" \"", {}},
      // The quoted part goes first, so the operator is left with nothing.
      {"from:\"Ann Lee\"", {.phrases = {"ann lee"}, .from = ""}},
      {"From:Ann", {.from = "ann"}},
      {"IS:READ", {.unread = false}},
      {"is:read is:unread", {.unread = true}},
      {"is:unread is:read", {.unread = false}},
      {"from:ann from:bob", {.from = "bob"}},
      {"to:", {.to = ""}},
      {"account:", {.account = ""}},
      {"folder:INBOX subject:Budget To:Bob@X", {.to = "bob@x", .subject = "budget", .folder = "inbox"}},
      {"has:attachment is:flagged", {.has_attachments = true, .flagged = true}},
      {"has:attachments is:starred", {.has_attachments = true, .flagged = true}},
      // Words that are no operator are free words, cut like indexed text.
      {"is:readx cc:bob has:pdf", {.terms = {"is", "readx", "cc", "bob", "has", "pdf"}}},
      {"foo foo", {.terms = {"foo", "foo"}}},
      {"\"a b\" \"a b\"", {.phrases = {"a b", "a b"}}},
      {"\"hello", {.terms = {"hello"}}},
      {"Über -- !!!", {.terms = {"über", "--"}}},
      {"x\"a\"y", {.terms = {"x", "y"}, .phrases = {"a"}}},
      // A quote right after a quote opens nothing; the second one opens the phrase.
      {"\"\"a\"", {.phrases = {"a"}}},
      {"\"  Mixed CASE\t\" tail", {.terms = {"tail"}, .phrases = {"mixed case"}}},
      {"\"one\" two \"three", {.terms = {"two", "three"}, .phrases = {"one"}}},
      {"a_b a.b ann@example.com", {.terms = {"a", "b", "a.b", "ann@example.com"}}},
      {"(Final) draft.", {.terms = {"final", "draft"}}},
      // Operators lower their whole value; free words are cut into tokens.
      {"subject:Q3-Report! ÉTÉ", {.terms = {"été"}, .subject = "q3-report!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_search_query(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tidewell
