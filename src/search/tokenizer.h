#pragma once
// Splitting message texts into index terms.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// Letters and digits of any script: ASCII letters and digits, and non-ASCII characters with the
// Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_search_letter_or_digit(char32_t cp);

// Reads one scalar value of `text` at `pos` and advances `pos`. Bytes that do not start a valid
// UTF-8 sequence come back one at a time as U+FFFD, so broken text still splits into words.
char32_t decode_search_char(std::string_view text, std::size_t& pos);

// Walks a text's tokens in order. A token is a run of letters and digits of any script, "-",
// "." and "@". A run holding a letter or digit loses the "-", "." and "@" at its start and end
// ("end." is "end", inner ones stay: "2.1", "a@b.c"); a run of those three alone stays whole
// unless it is one character, which is dropped. Every token is lower-cased with full Unicode
// lower-casing. The index and the query's free words are both cut by this one scanner.
class TokenScanner {
 public:
  explicit TokenScanner(std::string_view text) : text_(text) {}
  // The next token, valid until the following call; false at the end of the text. A token
  // that lower-casing leaves as it is points into the text itself, without a copy.
  bool next(std::string_view& token);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string lowered_;
};

std::vector<std::string> tokenize(std::string_view text);

}  // namespace tidewell
