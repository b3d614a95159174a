#include "search/term_dictionary.h"

#include <bit>
#include <cstring>
#include <random>

namespace tidewell::search_detail {

std::uint64_t term_hash_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

std::uint64_t hash_term(std::string_view term) { return hash_term_seeded(term, term_hash_seed()); }

std::uint64_t hash_term_seeded(std::string_view term, std::uint64_t seed) {
  // Terms are short (most under 16 bytes) and every indexed token is hashed once, so this reads
  // eight bytes per step instead of going through a general byte hash, then mixes the result so
  // that the low bits used for the slot number depend on every input bit.
  constexpr std::uint64_t kMul1 = 0x87C37B91114253D5ull;
  constexpr std::uint64_t kMul2 = 0x4CF5AD432745937Full;
  const char* p = term.data();
  std::size_t n = term.size();
  std::uint64_t h = seed ^ 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(n) * kMul2);
  auto mix = [&h](std::uint64_t word) {
    h ^= std::rotl(word * kMul1, 31) * kMul2;
    h = std::rotl(h, 27) * 5 + 0x52DCE729;
  };
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  // The last 1-7 bytes in one word, from loads that stay inside the term: copying them into a
  // zeroed word byte by byte would stall the load that reads it back.
  if (n > 0) {
    std::uint64_t word;
    if (term.size() >= 8) {
      std::memcpy(&word, term.data() + term.size() - 8, 8);
      word >>= (8 - n) * 8;
    } else if (n >= 4) {
      std::uint32_t first, last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      word = first | (static_cast<std::uint64_t>(last) << 32);
    } else {
      auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
      word = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
    }
    mix(word);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

bool TermDictionary::holds(const Slot& s, std::string_view term) const {
  if (s.size != 0xFF) return s.size == term.size() && same_term(s.bytes, term.data(), term.size());
  return same_term(text(s.number), term);
}

std::size_t TermDictionary::probe(std::string_view term, std::uint64_t hash) const {
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (true) {
    const Slot& s = slots_[i];
    if (s.number == kNone) return i;
    if (s.hash == hash && holds(s, term)) return i;
    i = (i + 1) & mask;
  }
}

std::uint32_t TermDictionary::find(std::string_view term, std::uint64_t hash) const {
  if (slots_.empty()) return kNone;
  return slots_[probe(term, hash)].number;
}

std::uint32_t TermDictionary::insert(std::string_view term, std::uint64_t hash) {
  if ((size() + 1) * 10 > slots_.size() * 7) grow();
  Slot& s = slots_[probe(term, hash)];
  if (s.number != kNone) return s.number;
  s.hash = hash;
  s.number = static_cast<std::uint32_t>(offsets_.size());
  if (term.size() <= kInline) {
    s.size = static_cast<std::uint8_t>(term.size());
    std::memcpy(s.bytes, term.data(), term.size());
  } else {
    s.size = 0xFF;
  }
  offsets_.push_back(texts_.size());
  sizes_.push_back(static_cast<std::uint32_t>(term.size()));
  texts_.append(term);
  return s.number;
}

void TermDictionary::grow() {
  BigVector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.number == kNone) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].number != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace tidewell::search_detail
