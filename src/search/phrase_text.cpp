/*
 * Keeps every document's lower-cased texts in one append-only buffer and answers which documents
 * may hold, or do hold, a piece of text. Storing a text retires the document's old one, appends
 * the new one with a segment entry, and then sets its signature bits. Lookups go through the
 * signatures for needles of three bytes or more and through a direct scan of the buffer for
 * shorter ones. Retired text stays in place as filler until compaction rebuilds the buffer and
 * both segment arrays together. Signatures are not rebuilt then, so bits of removed documents
 * linger.
 */
#include "search/phrase_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tidewell::search_detail {

namespace {

// The casts through unsigned char keep bytes of 0x80 and up from sign-extending over the other
// two. The caller makes sure that i + 2 is inside the text.
std::uint32_t trigram_at(std::string_view text, std::size_t i) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 2]));
}

std::uint16_t signature_bit(std::uint32_t trigram) {
  return static_cast<std::uint16_t>((trigram * 0x9E3779B1u) >> 22);  // top 10 bits: 0..1023
}
// The shift by 22 leaves 10 of 32 bits, and 2^10 is 1,024, so another width needs another shift.
static_assert(kSignatureBits == 1024);

}  // namespace

// Writing the test as i + 3 <= size avoids the unsigned wrap of size - 3: two bytes give no bits,
// "abcd" gives two.
void collect_signature_bits(std::string_view text, std::vector<std::uint16_t>& out) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) out.push_back(signature_bit(trigram_at(text, i)));
}

void PhraseText::append(std::uint32_t doc, std::string_view subject_lower, std::string_view snippet_lower) {
  if (places_.size() <= doc) places_.resize(doc + 1);
  Place& p = places_[doc];
  p.at = text_.size();
  p.subject_size = static_cast<std::uint32_t>(subject_lower.size());
  p.snippet_size = static_cast<std::uint32_t>(snippet_lower.size());
  p.present = true;
  // Each segment takes at least its two quotes, so starts strictly ascend even for empty texts,
  // which the binary search in scan_from needs.
  segment_starts_.push_back(p.at);
  segment_docs_.push_back(doc);
  text_.append(subject_lower);
  text_.push_back('"');
  text_.append(snippet_lower);
  text_.push_back('"');
}

void PhraseText::clear_signature(std::uint32_t doc) {
  std::size_t block = doc / 64;
  if (signatures_.size() < (block + 1) * kSignatureBits) {
    signatures_.resize((block + 1) * kSignatureBits, 0);
    return;
  }
  // Document 130 is bit 2 in each word of block 2.
  std::uint64_t keep = ~(std::uint64_t{1} << (doc % 64));
  std::uint64_t* words = signatures_.data() + block * kSignatureBits;
  for (std::size_t bit = 0; bit < kSignatureBits; ++bit) words[bit] &= keep;
}

void PhraseText::set(std::uint32_t doc, std::string_view subject_lower, std::string_view snippet_lower,
                     const std::vector<std::uint16_t>& bits) {
  // Must precede append, which overwrites the position and sizes that erase works from.
  erase(doc);
  // A number that never had a signature has none of its bits set: clearing them would walk
  // all 1,024 words of its block for nothing, and every message of a rebuild is such a number.
  const bool signed_before = doc < places_.size() && places_[doc].signed_before;
  append(doc, subject_lower, snippet_lower);
  places_[doc].signed_before = true;
  if (signed_before) {
    clear_signature(doc);
  } else if (signatures_.size() < (doc / 64 + 1) * kSignatureBits) {
    signatures_.resize((doc / 64 + 1) * kSignatureBits, 0);
  }
  std::uint64_t mask = std::uint64_t{1} << (doc % 64);
  std::uint64_t* words = signatures_.data() + (doc / 64) * kSignatureBits;
  for (std::uint16_t bit : bits) words[bit] |= mask;
}

void PhraseText::erase(std::uint32_t doc) {
  if (doc >= places_.size() || !places_[doc].present) return;
  Place& p = places_[doc];
  std::size_t size = std::size_t{p.subject_size} + p.snippet_size + 2;
  // Overwritten with '"', the old text can never match a phrase again.
  std::fill_n(text_.begin() + static_cast<std::ptrdiff_t>(p.at), size, '"');
  garbage_ += size;
  p.present = false;
}

void PhraseText::compact_if_worth_it(const MappedArray<std::uint8_t>& state, std::uint8_t live_bit) {
  // With 200,000 bytes in the buffer, 70,000 of garbage waits and 100,000 triggers the rewrite.
  if (garbage_ < (1u << 16) || garbage_ * 2 < text_.size()) return;
  MappedArray<char> old;
  // The views below point into the old mapping, so it has to outlive the appends to the new one.
  old.swap(text_);
  segment_starts_.clear();
  segment_docs_.clear();
  garbage_ = 0;
  for (std::uint32_t doc = 0; doc < places_.size(); ++doc) {
    if (!places_[doc].present || doc >= state.size() || !(state[doc] & live_bit)) {
      places_[doc].present = false;
      continue;
    }
    // A copy, because append overwrites this entry while its old position is still in use.
    const Place p = places_[doc];
    std::string_view subject = std::string_view(old).substr(p.at, p.subject_size);
    std::string_view snippet = std::string_view(old).substr(p.at + p.subject_size + 1, p.snippet_size);
    append(doc, subject, snippet);
  }
}

std::string_view PhraseText::subject_lower(std::uint32_t doc) const {
  const Place& p = places_[doc];
  return std::string_view(text_).substr(p.at, p.subject_size);
}

std::string_view PhraseText::fields(std::uint32_t doc) const {
  const Place& p = places_[doc];
  return std::string_view(text_).substr(p.at, std::size_t{p.subject_size} + 1 + p.snippet_size);
}

std::optional<std::vector<std::uint32_t>> PhraseText::candidates(std::string_view needle) const {
  // No value sends the caller to another method, whereas an empty list means that no document can
  // match.
  if (needle.size() < 3) return std::nullopt;
  std::vector<std::uint16_t> bits;
  collect_signature_bits(needle, bits);
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  std::vector<std::uint32_t> out;
  std::size_t blocks = signatures_.size() / kSignatureBits;
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::uint64_t* words = signatures_.data() + block * kSignatureBits;
    std::uint64_t all = ~std::uint64_t{0};
    // A needle this long has at least one bit, so the initial all-ones word never survives
    // unmasked.
    for (std::size_t i = 0; i < bits.size() && all != 0; ++i) all &= words[bits[i]];
    while (all != 0) {
      out.push_back(static_cast<std::uint32_t>(block * 64 + static_cast<std::size_t>(std::countr_zero(all))));
      // Drops the lowest set bit, which keeps the output ascending.
      all &= all - 1;
    }
  }
  return out;
}

std::size_t PhraseText::scan_from(std::string_view needle, std::size_t pos, std::uint32_t& doc) const {
  const char* base = text_.data();
  while (pos < text_.size()) {
    const void* hit = memmem(base + pos, text_.size() - pos, needle.data(), needle.size());
    if (hit == nullptr) return std::string_view::npos;
    auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    // With starts 0, 20 and 50, a hit at 33 finds 50 and steps back to 20; resuming at 50 then
    // reports the document only once.
    auto seg = std::upper_bound(segment_starts_.begin(), segment_starts_.end(), at) - 1;
    auto index = static_cast<std::size_t>(seg - segment_starts_.begin());
    std::size_t next = index + 1 < segment_starts_.size() ? segment_starts_[index + 1] : text_.size();
    doc = segment_docs_[index];
    // Replaced texts are all '"' and cannot match, so a hit is in the document's current text.
    return next;
  }
  return std::string_view::npos;
}

}  // namespace tidewell::search_detail
