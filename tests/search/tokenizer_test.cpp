#include "search/tokenizer.h"

#include <gtest/gtest.h>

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
      {"-- .. @@ -.", {"--", "..", "@@", "-."}},
      {"3.14 and q3-report", {"3.14", "and", "q3-report"}},
      {"Mail Ann.Lee@Example.COM now", {"mail", "ann.lee@example.com", "now"}},
      // A trailing full stop stays in the word: "end." and "end" are different terms.
      {"The end.", {"the", "end."}},
      {"tab\tnew\nline\rcr", {"tab", "new", "line", "cr"}},
      {"a/b\\c|d(e)f[g]h{i}j'k\"l", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
      {"", {}},
      {" !?,;: ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(SearchTokenizer, NonAsciiLettersAndDigitsJoinTokensWithTheirCaseKept) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      // Only A-Z are lowered: non-ASCII capitals stay as written.
      {"ÉCOLE Über straße", {"École", "Über", "straße"}},
      {"naïve café", {"naïve", "café"}},
      {"日本語のテキスト", {"日本語のテキスト"}},
      {"Ελληνικά κείμενα", {"Ελληνικά", "κείμενα"}},
      // Nd (fullwidth, Arabic-Indic), No (½, ²) and Nl (Roman twelve) are digits.
      {"３４ ٣٤ ½ x² Ⅻ", {"３４", "٣٤", "½", "x²", "Ⅻ"}},
      // Symbols, currency signs and emoji separate.
      {"a😀b €5 c©d", {"a", "b", "5", "c", "d"}},
      // No-break and ideographic spaces separate like a blank.
      {"a\u00a0b\u3000c", {"a", "b", "c"}},
      // Bytes that are not UTF-8 separate.
      {"ab\xff" "cd\xc3", {"ab", "cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(SearchTokenizer, QueryWordCharactersDifferFromIndexTokens) {
  struct Case {
    const char* word;
    const char* kept;
  };
  const Case cases[] = {
      {"a_b", "a_b"},          // "_" is kept, where the tokenizer splits
      {"a.b@c", "abc"},        // "." and "@" are dropped
      {"Über-Maß", "Über-Maß"},  // case is left alone
      {"!!!", ""},
      {"--", "--"},
      {"x²½", "x²½"},
      {"a😀b", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_token_chars(c.word), c.kept) << c.word;
}

}  // namespace
}  // namespace tidewell
