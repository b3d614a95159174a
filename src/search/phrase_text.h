#pragma once
// The lower-cased subject and snippet of every indexed message, for the substring tests of
// quoted phrases and of the "subject:" operator.
//
// All texts sit in one buffer, each document's as subject, '"', snippet, '"'. A phrase never
// holds a '"', so a match never runs from one field into the next and a scan of the buffer
// finds every document that holds it.
//
// Alongside, each document has a 1,024-bit signature: every 3-byte sequence (trigram) of its
// texts sets one bit. A needle of three or more bytes can only occur in a document whose
// signature has all the needle's bits, so a search checks a few bit columns instead of every
// text, then confirms each candidate with a real substring test. The signatures are stored
// bit-sliced in blocks of 64 documents (one 64-bit word per bit position and block), so a
// needle with k distinct bits reads k words per block, and indexing a message sets a few
// hundred bits without touching any shared list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/index_memory.h"

namespace tidewell::search_detail {

// The signature bits of `text`'s trigrams, appended to `out` (repeats possible).
void collect_signature_bits(std::string_view text, std::vector<std::uint16_t>& out);

inline constexpr std::size_t kSignatureBits = 1024;

class PhraseText {
 public:
  // Stores (or replaces) a document's texts. `bits` holds collect_signature_bits of both
  // texts, worked out before the index lock is taken.
  void set(std::uint32_t doc, std::string_view subject_lower, std::string_view snippet_lower,
           const std::vector<std::uint16_t>& bits);
  void erase(std::uint32_t doc);
  // Rewrites the buffer without replaced and removed texts once those make up most of it.
  // `state` & `live_bit` tells which document numbers are in use.
  void compact_if_worth_it(const MappedArray<std::uint8_t>& state, std::uint8_t live_bit);

  std::string_view subject_lower(std::uint32_t doc) const;
  // Subject, '"', snippet.
  std::string_view fields(std::uint32_t doc) const;

  // Documents whose subject or snippet may hold `needle`, ascending (removed documents
  // included); nothing when the needle is too short for the signatures to narrow the search.
  std::optional<std::vector<std::uint32_t>> candidates(std::string_view needle) const;

  // Every document number whose current subject or snippet holds `needle`, once each, in
  // buffer order; for needles too short for the trigram index.
  template <typename OnMatch>
  void scan(std::string_view needle, OnMatch on_match) const;

 private:
  struct Place {
    std::size_t at = 0;
    std::uint32_t subject_size = 0;
    std::uint32_t snippet_size = 0;
    bool present = false;
    bool signed_before = false;  // bits of an earlier text may still be set in the signatures
  };
  void append(std::uint32_t doc, std::string_view subject_lower, std::string_view snippet_lower);
  void clear_signature(std::uint32_t doc);
  std::size_t scan_from(std::string_view needle, std::size_t pos, std::uint32_t& doc) const;

  MappedArray<char> text_;
  MappedArray<Place> places_;                // by document number
  MappedArray<std::size_t> segment_starts_;  // ascending
  MappedArray<std::uint32_t> segment_docs_;
  std::size_t garbage_ = 0;
  MappedArray<std::uint64_t> signatures_;  // [block * kSignatureBits + bit], bit (doc % 64)
};

template <typename OnMatch>
void PhraseText::scan(std::string_view needle, OnMatch on_match) const {
  std::size_t pos = 0;
  std::uint32_t doc = 0;
  while ((pos = scan_from(needle, pos, doc)) != std::string_view::npos) on_match(doc);
}

}  // namespace tidewell::search_detail
