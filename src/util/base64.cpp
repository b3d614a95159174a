#include "util/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tidewell {
namespace {

// Mail bodies are mostly base64, so both directions work on whole groups with table look-ups and
// word-sized stores into a buffer sized once, and fall back to a character at a time only where
// the text is not plain alphabet (line breaks, padding, noise).

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using SextetTable = std::array<std::int8_t, 256>;

constexpr SextetTable make_table(std::string_view alphabet, bool both) {
  SextetTable t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  if (both) {
    t[static_cast<unsigned char>('-')] = 62;
    t[static_cast<unsigned char>('_')] = 63;
  }
  return t;
}

constexpr auto kStandardTable = make_table(kStandard, false);
constexpr auto kUrlSafeTable = make_table(kUrlSafe, false);
constexpr auto kLenientTable = make_table(kStandard, true);

// Any bit at or above this one in a combined group marks a character outside the alphabet.
constexpr std::uint32_t kBadGroup = 0xFF000000u;

// A character's sextet already shifted into its place in a 24-bit group, or kBadGroup bits for a
// character outside the alphabet, so that four look-ups OR-ed together give the group and its check.
struct GroupTables {
  std::array<std::array<std::uint32_t, 256>, 4> at;
};

constexpr GroupTables make_group_tables(const SextetTable& sextets) {
  GroupTables g{};
  for (int pos = 0; pos < 4; ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::int8_t v = sextets[static_cast<std::size_t>(c)];
      g.at[static_cast<std::size_t>(pos)][static_cast<std::size_t>(c)] =
          v < 0 ? kBadGroup : static_cast<std::uint32_t>(v) << (18 - 6 * pos);
    }
  }
  return g;
}

constexpr auto kStandardGroups = make_group_tables(kStandardTable);
constexpr auto kUrlSafeGroups = make_group_tables(kUrlSafeTable);
constexpr auto kLenientGroups = make_group_tables(kLenientTable);

// Two output characters for every 12-bit value.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable make_pairs(std::string_view alphabet) {
  PairTable t{};
  for (std::size_t v = 0; v < 4096; ++v) t[v] = {alphabet[v >> 6], alphabet[v & 63]};
  return t;
}

constexpr auto kStandardPairs = make_pairs(kStandard);
constexpr auto kUrlSafePairs = make_pairs(kUrlSafe);

// The lenient alphabet mapped onto the standard one; 0 for characters that are skipped.
constexpr std::array<char, 256> make_standard_map() {
  std::array<char, 256> m{};
  for (int c = 0; c < 256; ++c) {
    std::int8_t v = kLenientTable[static_cast<std::size_t>(c)];
    m[static_cast<std::size_t>(c)] = v < 0 ? '\0' : kStandard[static_cast<std::size_t>(v)];
  }
  return m;
}

constexpr auto kToStandard = make_standard_map();

inline std::uint32_t group_of(const GroupTables& g, const unsigned char* s) {
  return g.at[0][s[0]] | g.at[1][s[1]] | g.at[2][s[2]] | g.at[3][s[3]];
}

// Writes the three bytes of a 24-bit group; the buffer has room for one byte more.
inline void store_group(char* w, std::uint32_t group) {
  std::uint32_t be = __builtin_bswap32(group << 8);
  std::memcpy(w, &be, 4);
}

// Decodes whole groups from s[i] on while they are all alphabet characters, moving i and w along.
inline void decode_groups(const GroupTables& g, const unsigned char* s, std::size_t n, std::size_t& i, char*& w) {
  while (i + 8 <= n) {
    std::uint32_t a = group_of(g, s + i);
    std::uint32_t b = group_of(g, s + i + 4);
    if ((a | b) & kBadGroup) break;
    store_group(w, a);
    store_group(w + 3, b);
    w += 6;
    i += 8;
  }
  while (i + 4 <= n) {
    std::uint32_t a = group_of(g, s + i);
    if (a & kBadGroup) break;
    store_group(w, a);
    w += 3;
    i += 4;
  }
}

// The bytes of a last group of two or three sextets held in `acc`.
inline void store_tail(char*& w, std::uint32_t acc, int sextets) {
  if (sextets == 2) {
    *w++ = static_cast<char>(acc >> 4);
  } else if (sextets == 3) {
    *w++ = static_cast<char>(acc >> 10);
    *w++ = static_cast<char>(acc >> 2);
  }
}

// Sixteen characters checked at once with the compiler's portable vector types (SSE2, NEON or
// plain code, whatever the target has).
using Block = unsigned char __attribute__((vector_size(16)));
using BlockMask = signed char __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Block);

inline bool block_standard(const unsigned char* s) {
  Block c;
  std::memcpy(&c, s, kBlock);
  Block letter = (c | 0x20) - 'a';
  Block digit = c - '0';
  BlockMask ok = (letter < 26) | (digit < 10) | (c == '+') | (c == '/');
  std::uint64_t halves[2];
  std::memcpy(halves, &ok, kBlock);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// Whether every character is of the standard alphabet: whole blocks, the last one overlapping
// the one before, so that no character of a long run is checked alone.
inline bool all_standard(const unsigned char* s, std::size_t n) {
  if (n < kBlock) {
    for (std::size_t i = 0; i < n; ++i) {
      if (kStandardTable[s[i]] < 0) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i + kBlock <= n; i += kBlock) {
    if (!block_standard(s + i)) return false;
  }
  return block_standard(s + n - kBlock);
}

inline const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const PairTable& pairs = alphabet == Base64Alphabet::Standard ? kStandardPairs : kUrlSafePairs;
  const std::size_t n = bytes.size();
  const std::size_t rest = n % 3;
  const std::size_t size = n / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  const unsigned char* s = bytes_of(bytes);
  std::string out;
  out.resize_and_overwrite(size, [&](char* w, std::size_t) {
    std::size_t i = 0;
    // Six bytes at a time from one 8-byte load.
    for (; i + 8 <= n; i += 6) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      word = __builtin_bswap64(word);
      std::memcpy(w, pairs[(word >> 52) & 4095].data(), 2);
      std::memcpy(w + 2, pairs[(word >> 40) & 4095].data(), 2);
      std::memcpy(w + 4, pairs[(word >> 28) & 4095].data(), 2);
      std::memcpy(w + 6, pairs[(word >> 16) & 4095].data(), 2);
      w += 8;
    }
    for (; i + 3 <= n; i += 3) {
      std::uint32_t v = (std::uint32_t{s[i]} << 16) | (std::uint32_t{s[i + 1]} << 8) | s[i + 2];
      std::memcpy(w, pairs[v >> 12].data(), 2);
      std::memcpy(w + 2, pairs[v & 4095].data(), 2);
      w += 4;
    }
    if (rest != 0) {
      std::uint32_t v = std::uint32_t{s[i]} << 16;
      if (rest == 2) v |= std::uint32_t{s[i + 1]} << 8;
      std::memcpy(w, pairs[v >> 12].data(), 2);
      w += 2;
      if (rest == 2) *w++ = pairs[v & 4095][0];
      if (pad) {
        *w++ = '=';
        if (rest == 1) *w++ = '=';
      }
    }
    return size;
  });
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text, Base64Alphabet alphabet, bool padded) {
  const bool standard = alphabet == Base64Alphabet::Standard;
  const SextetTable& table = standard ? kStandardTable : kUrlSafeTable;
  const GroupTables& groups = standard ? kStandardGroups : kUrlSafeGroups;
  std::size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
  }
  const std::size_t rest = data_len % 4;
  if (rest == 1) return std::nullopt;
  const unsigned char* s = bytes_of(text);
  bool ok = true;
  std::string out;
  out.resize_and_overwrite(data_len / 4 * 3 + 4, [&](char* o, std::size_t) {
    char* w = o;
    std::size_t i = 0;
    decode_groups(groups, s, data_len - rest, i, w);
    if (i != data_len - rest) {  // a character outside the alphabet in a whole group
      ok = false;
      return std::size_t{0};
    }
    std::uint32_t acc = 0;
    for (; i < data_len; ++i) {
      std::int8_t v = table[s[i]];
      if (v < 0) {
        ok = false;
        return std::size_t{0};
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    // Canonical: the bits the last bytes leave over must be zero.
    if ((rest == 2 && (acc & 0xF) != 0) || (rest == 3 && (acc & 0x3) != 0)) {
      ok = false;
      return std::size_t{0};
    }
    store_tail(w, acc, static_cast<int>(rest));
    return static_cast<std::size_t>(w - o);
  });
  if (!ok) return std::nullopt;
  return out;
}

std::string base64_decode_lenient(std::string_view text) {
  const unsigned char* s = bytes_of(text);
  const std::size_t n = text.size();
  std::string out;
  out.resize_and_overwrite(n / 4 * 3 + 4, [&](char* o, std::size_t) {
    char* w = o;
    std::size_t i = 0;
    std::uint32_t acc = 0;
    int sextets = 0;
    while (true) {
      if (sextets == 0) decode_groups(kLenientGroups, s, n, i, w);
      if (i >= n) break;
      unsigned char c = s[i++];
      if (c == '=') break;
      std::int8_t v = kLenientTable[c];
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      if (++sextets == 4) {
        store_group(w, acc);
        w += 3;
        acc = 0;
        sextets = 0;
      }
    }
    store_tail(w, acc, sextets);
    return static_cast<std::size_t>(w - o);
  });
  return out;
}

std::string base64_reencode_lenient(std::string_view text) {
  const unsigned char* s = bytes_of(text);
  const std::size_t n = text.size();
  std::string out;
  out.resize_and_overwrite(n + 3, [&](char* o, std::size_t) {
    char* w = o;
    std::size_t i = 0;
    while (i < n) {
      // Line by line: a line of standard characters alone (the usual case) is copied whole.
      const void* nl = std::memchr(s + i, '\n', n - i);
      std::size_t end = nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - s) : n;
      std::size_t next = nl ? end + 1 : n;
      if (end > i && s[end - 1] == '\r') --end;
      if (all_standard(s + i, end - i)) {
        std::memcpy(w, s + i, end - i);
        w += end - i;
        i = next;
        continue;
      }
      bool padding = false;
      for (; i < end; ++i) {
        if (s[i] == '=') {
          padding = true;
          break;
        }
        char mapped = kToStandard[s[i]];
        *w = mapped;
        w += mapped != '\0';
      }
      if (padding) break;
      i = next;
    }
    // Whole groups stand as they are; a last group of two or three sextets keeps only the bits
    // that make bytes, and a single sextet makes none.
    std::size_t len = static_cast<std::size_t>(w - o);
    switch (len % 4) {
      case 1: --len; break;
      case 2:
        o[len - 1] = kStandard[static_cast<std::size_t>(kLenientTable[static_cast<unsigned char>(o[len - 1])] & 0x30)];
        o[len++] = '=';
        o[len++] = '=';
        break;
      case 3:
        o[len - 1] = kStandard[static_cast<std::size_t>(kLenientTable[static_cast<unsigned char>(o[len - 1])] & 0x3C)];
        o[len++] = '=';
        break;
      default: break;
    }
    return len;
  });
  return out;
}

std::size_t base64_decoded_size(std::string_view canonical) {
  std::size_t size = canonical.size() / 4 * 3;
  if (!canonical.empty() && canonical.back() == '=') --size;
  if (canonical.size() > 1 && canonical[canonical.size() - 2] == '=') --size;
  return size;
}

}  // namespace tidewell
