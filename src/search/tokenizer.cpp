#include "search/tokenizer.h"

#include <emmintrin.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/uchar.h>

namespace tidewell {
namespace {

// ASCII classes: separators, the three joiners that a token may hold, small letters and digits,
// capitals. Letters and digits are the classes from kLower on.
enum : unsigned char { kSeparator = 0, kJoiner = 1, kLower = 2, kUpper = 3 };

constexpr auto kAsciiClass = [] {
  struct Table {
    unsigned char c[128]{};
  } t;
  for (int ch = '0'; ch <= '9'; ++ch) t.c[ch] = kLower;
  for (int ch = 'a'; ch <= 'z'; ++ch) t.c[ch] = kLower;
  for (int ch = 'A'; ch <= 'Z'; ++ch) t.c[ch] = kUpper;
  t.c[static_cast<int>('-')] = kJoiner;
  t.c[static_cast<int>('.')] = kJoiner;
  t.c[static_cast<int>('@')] = kJoiner;
  return t;
}();

// Sixteen bytes at a time: the bits of the ASCII letters and digits (`word`) and of the
// capitals among them (`upper`), lowest bit for the first byte. Bytes from 0x80 up compare as
// negative and so fall in no range.
struct WordBits {
  unsigned word;
  unsigned upper;
};

inline __m128i in_range(__m128i v, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

inline WordBits word_bits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i upper = in_range(v, 'A', 'Z');
  const __m128i lower = _mm_or_si128(in_range(v, 'a', 'z'), in_range(v, '0', '9'));
  return WordBits{static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(lower, upper))),
                  static_cast<unsigned>(_mm_movemask_epi8(upper))};
}

}  // namespace

bool is_search_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return kAsciiClass.c[cp] >= kLower;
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
  constexpr std::size_t kNone = std::string_view::npos;
  const std::size_t size = text_.size();
  const char* data = text_.data();
  // The position lives in a local while scanning and is written back on the way out, so the
  // per-byte loop keeps it in a register.
  std::size_t pos = pos_;
  while (pos < size) {
    // One run of token characters. [core_begin, core_end) spans its first to its last letter or
    // digit: the run without the joiners at its edges.
    const std::size_t start = pos;
    std::size_t core_begin = kNone;
    std::size_t core_end = 0;
    bool changes = false;    // lower-casing changes the core
    bool non_ascii = false;  // the core holds a non-ASCII character
    while (pos < size) {
      // A run of ASCII letters and digits, most of every text, is taken sixteen bytes at a time
      // without a branch per byte; whatever ends it goes through the byte steps below.
      if (size - pos >= 16) {
        const WordBits bits = word_bits(data + pos);
        const auto run = static_cast<unsigned>(__builtin_ctz(~bits.word));  // 16 when all are
        if (run != 0) {
          if (core_begin == kNone) core_begin = pos;
          changes |= (bits.upper & ((1u << run) - 1)) != 0;
          pos += run;
          core_end = pos;
          if (run == 16) continue;
        }
      }
      const auto b = static_cast<unsigned char>(data[pos]);
      if (b < 0x80) {
        const unsigned char cls = kAsciiClass.c[b];
        if (cls == kSeparator) break;
        ++pos;
        if (cls >= kLower) {
          if (core_begin == kNone) core_begin = pos - 1;
          core_end = pos;
          changes |= cls == kUpper;
        }
        continue;
      }
      const std::size_t at = pos;
      // An invalid byte decodes as U+FFFD, which separates like any other non-word character.
      const char32_t cp = decode_search_char(text_, pos);
      if (!is_search_letter_or_digit(cp)) {
        pos = at;
        break;
      }
      if (core_begin == kNone) core_begin = at;
      core_end = pos;
      non_ascii = true;
      changes = changes || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CHANGES_WHEN_LOWERCASED);
    }

    if (pos == start) {
      // Skip the separator that stopped the run.
      if (static_cast<unsigned char>(data[pos]) < 0x80) {
        ++pos;
      } else {
        decode_search_char(text_, pos);
      }
      continue;
    }
    if (core_begin == kNone) {
      // Joiners alone: one of them is no token, a longer run is kept as written.
      if (pos - start == 1) continue;
      token = text_.substr(start, pos - start);
      pos_ = pos;
      return true;
    }
    const std::string_view core = text_.substr(core_begin, core_end - core_begin);
    if (!changes) {
      token = core;
      pos_ = pos;
      return true;
    }
    if (!non_ascii) {
      lowered_.assign(core);
      for (char& c : lowered_) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    } else {
      lowered_.clear();
      // The core is valid UTF-8: it was built from decoded characters only.
      icu::StringByteSink<std::string> sink(&lowered_);
      icu::ErrorCode status;
      icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(core.data(), static_cast<int32_t>(core.size())), sink,
                                nullptr, status);
      if (status.isFailure()) lowered_.assign(core);
    }
    token = lowered_;
    pos_ = pos;
    return true;
  }
  pos_ = pos;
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
