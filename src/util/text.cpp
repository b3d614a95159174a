/*
 * Checks, repairs, decodes, trims, counts and case-maps UTF-8 held in byte strings. One checker
 * decides which sequences are well formed; the lossy decoder and the validity test both alternate
 * between it and a quick skip over ASCII. The trimming functions use the unchecked decoder instead
 * and return views into the caller's bytes, so those bytes must outlive the result. Case mapping
 * goes through ICU, which is handed repaired text when the input is not valid UTF-8.
 */
#include "util/text.h"

#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/stringoptions.h>
#include <unicode/bytestream.h>

#include <cstdint>
#include <cstring>

namespace tidewell {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid; `bad` receives the
// length of the maximal invalid subsequence (at least 1) in that case.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte can have a narrower range. After E0 it starts at A0 and after F0 at 90,
  // which shuts out overlong forms; after ED it ends at 9F, which shuts out surrogates; after F4
  // it ends at 8F, which stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // k bytes fitted so far, the lead byte included: E2 82 41 gives 2, and the caller looks at
      // 41 again as the start of the next sequence.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    // memcpy reads the word without asking for alignment. A word with any high bit set ends this
    // loop, and the byte loop below finds the exact place, so byte order does not matter.
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy the ASCII run quickly.
    std::size_t start = i;
    i = ascii_run_end(bytes, i);
    out.append(bytes.substr(start, i - start));
    if (i >= bytes.size()) break;
    std::size_t bad = 0;
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1, so the loop moves on even when a single stray byte is replaced.
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i = ascii_run_end(bytes, i);
    if (i >= bytes.size()) break;
    std::size_t bad = 0;
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

// The lead byte alone sets the length, and continuation bytes are masked without a check, hence
// the need for valid input. E3 80 80 gives 3 << 12, or U+3000.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  char32_t c = b(pos);
  if (c < 0x80) {
    pos += 1;
    return c;
  }
  if (c < 0xE0 && pos + 1 < s.size()) {
    char32_t r = ((c & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    pos += 2;
    return r;
  }
  if (c < 0xF0 && pos + 2 < s.size()) {
    char32_t r = ((c & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    pos += 3;
    return r;
  }
  if (pos + 3 < s.size()) {
    char32_t r = ((c & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
                 (b(pos + 3) & 0x3F);
    pos += 4;
    return r;
  }
  // The lead byte asks for more bytes than are left. Jumping to the end keeps a caller's loop from
  // standing still.
  pos = s.size();
  return 0xFFFD;
}

// The value's size picks one to four bytes, six bits in each continuation byte: U+20AC becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy of the position, so the first character that is not white space stays
    // in the result.
    std::size_t next = pos;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Walks back over continuation bytes to a lead byte, then decodes forwards from there; where
    // the decoder stops is not needed.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_white_space(next_code_point(text, probe))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

namespace {

template <typename Mapper>
std::string icu_case_map(std::string_view text, Mapper mapper) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    // `text` now points into `valid`, which therefore has to live until the mapper has run.
    valid = utf8_lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  icu::ErrorCode status;
  mapper(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, status);
  // When ICU reports a failure the caller gets the text unmapped, though still repaired.
  if (status.isFailure()) return std::string(text);
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // The first byte outside ASCII sends the whole text to ICU; pure ASCII takes the cheaper path.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      return icu_case_map(text, [](icu::StringPiece s, icu::ByteSink& sink, icu::ErrorCode& status) {
        icu::CaseMap::utf8ToLower("", 0, s, sink, nullptr, status);
      });
    }
  }
  return to_lower_ascii(text);
}

std::string to_upper_unicode(std::string_view text) {
  return icu_case_map(text, [](icu::StringPiece s, icu::ByteSink& sink, icu::ErrorCode& status) {
    icu::CaseMap::utf8ToUpper("", 0, s, sink, nullptr, status);
  });
}



std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  // Each character has exactly one byte that is not a continuation byte, so counting those counts
  // characters.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Moves past one lead byte and its continuation bytes per character, so the cut falls between
// characters. A count beyond the end gives the whole text.
std::string_view take_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  while (pos < text.size() && count > 0) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    --count;
  }
  return text.substr(0, pos);
}

}  // namespace tidewell
