#include "search/tokenizer.h"

#include <unicode/uchar.h>

namespace tidewell {
namespace {

enum : unsigned char { kSeparator = 0, kWordChar = 1, kJoiner = 2 };

// ASCII classes: letters and digits, the three joiners that stay inside a token, the rest.
constexpr auto kAsciiClass = [] {
  struct Table {
    unsigned char c[128]{};
  } t;
  for (int ch = '0'; ch <= '9'; ++ch) t.c[ch] = kWordChar;
  for (int ch = 'a'; ch <= 'z'; ++ch) t.c[ch] = kWordChar;
  for (int ch = 'A'; ch <= 'Z'; ++ch) t.c[ch] = kWordChar;
  t.c[static_cast<int>('-')] = kJoiner;
  t.c[static_cast<int>('.')] = kJoiner;
  t.c[static_cast<int>('@')] = kJoiner;
  return t;
}();

}  // namespace

bool is_search_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return kAsciiClass.c[cp] == kWordChar;
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

char32_t decode_search_char(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  if (need == 0 || pos + need >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += need + 1;
  return cp;
}

bool TokenScanner::next(std::string_view& token) {
  const std::size_t size = text_.size();
  while (pos_ < size) {
    current_.clear();
    // Collect one run of token characters.
    while (pos_ < size) {
      auto b = static_cast<unsigned char>(text_[pos_]);
      if (b < 0x80) {
        if (kAsciiClass.c[b] == kSeparator) break;
        current_.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
        ++pos_;
        continue;
      }
      std::size_t start = pos_;
      // An invalid byte decodes as U+FFFD, which separates like any other non-word character.
      char32_t cp = decode_search_char(text_, pos_);
      if (!is_search_letter_or_digit(cp)) {
        pos_ = start;
        break;
      }
      current_.append(text_.substr(start, pos_ - start));
    }
    if (!current_.empty()) {
      bool lone_joiner = current_.size() == 1 && kAsciiClass.c[static_cast<unsigned char>(current_[0])] == kJoiner;
      if (!lone_joiner) {
        token = current_;
        return true;
      }
      continue;
    }
    // Skip the separator that stopped the run.
    auto b = static_cast<unsigned char>(text_[pos_]);
    if (b < 0x80) {
      ++pos_;
    } else {
      decode_search_char(text_, pos_);
    }
  }
  return false;
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> out;
  TokenScanner scanner(text);
  std::string_view token;
  while (scanner.next(token)) out.emplace_back(token);
  return out;
}

}  // namespace tidewell
