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

// Walks a text's tokens in order without allocating per token. A token is a run of letters,
// digits, "-", "." and "@"; A-Z become a-z and every other character is kept as written; a
// token made of exactly one "-", "." or "@" is dropped.
class TokenScanner {
 public:
  explicit TokenScanner(std::string_view text) : text_(text) {}
  // The next token, valid until the following call; false at the end of the text.
  bool next(std::string_view& token);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string current_;
};

std::vector<std::string> tokenize(std::string_view text);

}  // namespace tidewell
