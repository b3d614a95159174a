#include "search/tokenizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "search/query.h"

namespace tidewell {
namespace {

using Tokens = std::vector<std::string>;

TEST(SearchTokenizer, SplitsAndKeepsTheDocumentedCharacters) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"Re: Q3-report, rev 2.1!", {"re", "q3-report", "rev", "2.1"}},
      {"foo_bar", {"foo", "bar"}},
      {"a - b", {"a", "b"}},
      {"x -", {"x"}},
      {"x - y . z @ w", {"x", "y", "z", "w"}},
      // Runs of "-", "." and "@" alone: one character is dropped, longer runs stay whole.
      {"-- .. @@ -.", {"--", "..", "@@", "-."}},
      {"3.14 and q3-report", {"3.14", "and", "q3-report"}},
      {"Mail Ann.Lee@Example.COM now", {"mail", "ann.lee@example.com", "now"}},
      {"tab\tnew\nline\rcr", {"tab", "new", "line", "cr"}},
      {"a/b\\c|d(e)f[g]h{i}j'k\"l", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
      {"", {}},
      {" !?,;: ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(SearchTokenizer, WordsLoseJoinersAtTheirEdgesButKeepInnerOnes) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"The end.", {"the", "end"}},
      {"-foo foo- --foo-- ...wait...", {"foo", "foo", "foo", "wait"}},
      {"version 2.1. Then", {"version", "2.1", "then"}},
      {"Write to <bob@example.com>.", {"write", "to", "bob@example.com"}},
      {"@ann: ping @bob@x.org.", {"ann", "ping", "bob@x.org"}},
      {"x--y a@b.c q3-report. .net", {"x--y", "a@b.c", "q3-report", "net"}},
      {"Ende.-@ Fin.", {"ende", "fin"}},
      {"½. -٣٤-", {"½", "٣٤"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(SearchTokenizer, NonAsciiLettersAndDigitsJoinTokensFullyLowerCased) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"ÉCOLE Über straße", {"école", "über", "straße"}},
      {"naïve café", {"naïve", "café"}},
      {"日本語のテキスト", {"日本語のテキスト"}},
      {"Ελληνικά ΚΕΊΜΕΝΑ", {"ελληνικά", "κείμενα"}},
      // Full lower-casing: final sigma at the end of a word, and one capital that lowers to
      // two characters.
      {"ΣΊΣΥΦΟΣ. ΟΔΟΣ-Α", {"σίσυφος", "οδος-α"}},
      {"İstanbul", {"i\xCC\x87stanbul"}},
      // Nd (fullwidth, Arabic-Indic), No (½, ²) and Nl (Roman twelve) are digits; Ⅻ lowers to ⅻ.
      {"３４ ٣٤ ½ x² Ⅻ", {"３４", "٣٤", "½", "x²", "ⅻ"}},
      // Symbols, currency signs and emoji separate.
      {"a😀b €5 c©d", {"a", "b", "5", "c", "d"}},
      // No-break and ideographic spaces separate like a blank.
      {"a\u00a0b\u3000c", {"a", "b", "c"}},
      // Bytes that are not UTF-8 separate.
      {"ab\xff" "cd\xc3", {"ab", "cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(SearchTokenizer, QueryFreeWordsAreCutByTheSameTokenizer) {
  struct Case {
    const char* text;
    Tokens terms;
  };
  const Case cases[] = {
      {"bob@example.com", {"bob@example.com"}},
      {"2.1 end. -foo", {"2.1", "end", "foo"}},
      {"foo_bar", {"foo", "bar"}},
      {"ÜBER Straße ΣΟΦΟΣ", {"über", "straße", "σοφος"}},
      {"a.b@c", {"a.b@c"}},
      {"!!! -- .", {"--"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_search_query(c.text).terms, c.terms) << c.text;
    EXPECT_EQ(parse_search_query(c.text).terms, tokenize(c.text)) << c.text;
  }
}

// The rule for ASCII text written out plainly: maximal runs of letters, digits and joiners;
// a run's token is its letters and digits from the first to the last, lower-cased, and a run
// of joiners alone is a token when it is longer than one.
Tokens plain_ascii_tokens(const std::string& text) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto joiner = [](char c) { return c == '-' || c == '.' || c == '@'; };
  Tokens out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word(text[i]) && !joiner(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (word(text[end]) || joiner(text[end]))) ++end;
    std::size_t first = i, last = end;
    while (first < end && !word(text[first])) ++first;
    while (last > first && !word(text[last - 1])) --last;
    if (first < last) {
      std::string token = text.substr(first, last - first);
      for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(token);
    } else if (end - i > 1) {
      out.push_back(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

TEST(SearchTokenizer, LongRunsAndTheirEdgesAnywhereInAText) {
  // Letters and digits are scanned in blocks; runs of every length that start and end at every
  // offset of a block must cut as the plain rule does.
  const std::string alphabet = "abcxyzABCXYZ0189-.@ ,_!";
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::size_t size = rng() % 90;
    // Mostly letters, so that long runs are common.
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t pick = rng() % 10 < 8 ? rng() % 12 : rng() % alphabet.size();
      text.push_back(alphabet[pick]);
    }
    ASSERT_EQ(tokenize(text), plain_ascii_tokens(text)) << '"' << text << '"';
  }
  // A capital as the last letter of a full block, and a run ending exactly at a block's end.
  EXPECT_EQ(tokenize("abcdefghijklmnoP qrstuvwxyzabcdef"), (Tokens{"abcdefghijklmnop", "qrstuvwxyzabcdef"}));
  EXPECT_EQ(tokenize("abcdefghijklmno\xc3\x89t\xc3\xa9 done"), (Tokens{"abcdefghijklmno\xc3\xa9t\xc3\xa9", "done"}));
}

}  // namespace
}  // namespace tidewell
