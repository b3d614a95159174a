#pragma once
// Term text -> compact term number, for the index's few hundred thousand distinct terms.
// Open addressing with the full 64-bit hash kept in each slot: a probe compares hashes first,
// growing never rehashes a string, and short terms (most of them) sit in the slot itself, so
// a lookup usually touches one cache line.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "search/index_memory.h"

namespace tidewell::search_detail {

// The hash of every term of the index. Its seed is drawn at random once per process, so the
// words of a message cannot be chosen to land in one slot chain (which would make indexing that
// message, under the index's write lock, take time growing with the square of its size).
std::uint64_t hash_term(std::string_view term);
// The same hash under a given seed, and the seed hash_term uses in this process.
std::uint64_t hash_term_seeded(std::string_view term, std::uint64_t seed);
std::uint64_t term_hash_seed();

// a == b for the short texts that terms are: after a hash match the bytes are almost always
// equal, and two overlapping word loads confirm that without a call into the C library.
inline bool same_term(const char* a, const char* b, std::size_t n) {
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto half = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return word(a) == word(b) && word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
inline bool same_term(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_term(a.data(), b.data(), a.size());
}

class TermDictionary {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Hints the memory system that `hash` is about to be looked up.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // The term's number, or kNone. `hash` must be hash_term(term).
  std::uint32_t find(std::string_view term, std::uint64_t hash) const;
  // The term's number, adding the term with the next free number when it is new.
  std::uint32_t insert(std::string_view term, std::uint64_t hash);
  std::size_t size() const { return offsets_.size(); }
  std::string_view text(std::uint32_t number) const {
    return std::string_view(texts_).substr(offsets_[number], sizes_[number]);
  }

 private:
  static constexpr std::size_t kInline = 19;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = kNone;
    std::uint8_t size = 0;  // the term's size when it is inline, else 0xFF
    char bytes[kInline];
  };
  static_assert(sizeof(Slot) == 32);
  bool holds(const Slot& s, std::string_view term) const;
  std::size_t probe(std::string_view term, std::uint64_t hash) const;
  void grow();

  BigVector<Slot> slots_;
  MappedArray<char> texts_;  // every term's bytes, back to back
  MappedArray<std::uint64_t> offsets_;
  MappedArray<std::uint32_t> sizes_;
};

}  // namespace tidewell::search_detail
