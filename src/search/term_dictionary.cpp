#include "search/term_dictionary.h"

#include <cstring>
#include <functional>

namespace tidewell::search_detail {

std::uint64_t hash_term(std::string_view term) {
  // std::hash of a string_view (a Murmur variant over all bytes) mixed once more, so the low
  // bits used for the slot number depend on every input bit.
  std::uint64_t h = std::hash<std::string_view>{}(term);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

bool TermDictionary::holds(const Slot& s, std::string_view term) const {
  if (s.size != 0xFF) return s.size == term.size() && std::memcmp(s.bytes, term.data(), term.size()) == 0;
  return text(s.number) == term;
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
  std::vector<Slot> old;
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
