#pragma once
// The index's own layout, shared by the update and the search code only.
//
// Messages get compact document numbers in arrival order; a number is never handed out again,
// so every posting list stays sorted by number and a new message's postings are appended.
// Each document remembers the terms it has postings under (earlier versions included), so
// removing or re-indexing a message touches only its own lists.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/index.h"
#include "search/index_memory.h"
#include "search/phrase_text.h"
#include "search/term_dictionary.h"
#include "search/text_map.h"
#include "search/time_order.h"
#include "search/value_lists.h"

namespace tidewell::search_detail {

// Scoring reads tf only as tf × weight, so that product (exact in 32-bit floats, computed
// once here) is what a posting keeps.
struct Posting {
  std::uint32_t doc;
  float weighted_tf;
};

// Account and folder ids repeat across thousands of messages: each is kept once, with the
// lower-cased form the operators compare with.
struct InternedId {
  std::string text;
  std::string lower;
};

enum DocState : std::uint8_t {
  kLive = 1,
  kUnread = 2,
  kFlagged = 4,
  kHasAttachments = 8,
};

// The texts a document keeps, back to back in one block of its own in this order.
enum DocText : std::uint8_t {
  kMessageId,
  kThreadId,
  kFrom,
  kFromLower,
  kSubject,
  kSnippet,
  kRecipients,  // each lower-cased recipient address as a 4-byte size and its bytes
  kDocTextCount,
};

struct Document {
  // One malloc block per document, owned by the index (freed on replacement and removal).
  // Unlike the index's other data this stays on the heap on purpose: the block reuses the
  // space that earlier short-lived allocations freed there, which leaves the heap dense for
  // the allocations every search makes for its answers.
  char* texts = nullptr;
  std::uint32_t text_sizes[kDocTextCount] = {};
  std::uint32_t account = 0;  // into IndexData::ids
  std::uint32_t folder = 0;
  std::uint64_t length = 1;
  Timestamp received_at;
  // The term numbers with a posting for this document: term_count of them from
  // IndexData::doc_terms[terms_at].
  std::uint64_t terms_at = 0;
  std::uint32_t term_count = 0;
};

// Calls `on_email` with each address of a kRecipients text.
template <typename OnEmail>
void each_recipient(std::string_view encoded, OnEmail on_email) {
  while (encoded.size() >= 4) {
    std::uint32_t size;
    std::memcpy(&size, encoded.data(), 4);
    on_email(encoded.substr(4, size));
    encoded.remove_prefix(4 + size);
  }
}

// Appends `email` to a kRecipients text.
inline void append_recipient(std::string& encoded, std::string_view email) {
  const auto size = static_cast<std::uint32_t>(email.size());
  encoded.append(reinterpret_cast<const char*>(&size), 4);
  encoded.append(email);
}

// Message id -> live document number. Open addressing over (hash, number) slots: the ids
// themselves are the documents' texts, so a document costs 16 bytes here and no allocation.
class DocNumbers {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // `id_of(number)` gives a live document's message id.
  template <typename IdOf>
  std::uint32_t find(std::string_view id, IdOf id_of) const {
    if (slots_.empty()) return kNone;
    const std::uint64_t hash = hash_term(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.number == kEmpty) return kNone;
      if (s.number != kErased && s.hash == hash && id_of(s.number) == id) return s.number;
    }
  }
  // `id` must not be there already.
  void insert(std::string_view id, std::uint32_t number) {
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    const std::uint64_t hash = hash_term(id);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].number != kEmpty && slots_[i].number != kErased) i = (i + 1) & mask;
    if (slots_[i].number == kEmpty) ++used_;
    slots_[i] = Slot{hash, number};
    ++size_;
  }
  template <typename IdOf>
  void erase(std::string_view id, IdOf id_of) {
    if (slots_.empty()) return;
    const std::uint64_t hash = hash_term(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.number == kEmpty) return;
      if (s.number != kErased && s.hash == hash && id_of(s.number) == id) {
        s.number = kErased;
        --size_;
        return;
      }
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kErased = 0xFFFFFFFEu;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = kEmpty;
  };

  // Doubles when live ids fill half the table, else only sweeps out erased slots.
  void grow() {
    BigVector<Slot> old;
    old.swap(slots_);
    std::size_t capacity = old.empty() ? 1024 : old.size();
    if ((size_ + 1) * 2 > capacity) capacity *= 2;
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.number == kEmpty || s.number == kErased) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].number != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
    used_ = size_;
  }

  BigVector<Slot> slots_;
  std::size_t size_ = 0;  // live ids
  std::size_t used_ = 0;  // slots not empty (live or erased)
};

using PostingList = PoolArray<Posting>;

struct IndexData {
  // First in, last out: the posting lists live in it.
  IndexData() = default;
  IndexData(const IndexData&) = delete;
  IndexData& operator=(const IndexData&) = delete;
  ~IndexData() {
    for (Document& d : docs) std::free(d.texts);
  }

  BlockPool pool;

  TermDictionary terms;
  BigVector<PostingList> postings;  // by term number

  DocNumbers doc_numbers;    // message id -> document number, live ones only
  MappedArray<Document> docs;  // by document number; removed ones stay empty
  // The documents' term lists, back to back; likewise.
  MappedArray<std::uint32_t> doc_terms;
  std::size_t doc_terms_garbage = 0;
  // Hot per-document data read for every posting a search visits.
  MappedArray<std::uint8_t> state;
  MappedArray<float> length_f;  // length as a 32-bit float
  MappedArray<Timestamp> received_at;

  TextMap<std::uint32_t> id_numbers;
  std::vector<InternedId> ids;  // never shrinks: an id's number stays valid
  std::uint32_t recent_ids[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};  // the last two ids looked up
  std::uint32_t next_recent = 0;

  // The operators' values: sender and recipient texts as the documents hold them, and the
  // documents of each interned account and folder id.
  ValueLists senders;     // kFromLower
  ValueLists recipients;  // each address of kRecipients
  std::vector<std::vector<std::uint32_t>> account_docs;  // by id number
  std::vector<std::vector<std::uint32_t>> folder_docs;

  PhraseText phrases;
  // Live documents by arrival time, for the newest-first answers.
  TimeOrder by_time;

  std::uint64_t total_tokens = 0;
  std::size_t live_count = 0;

  std::string_view text(const Document& d, DocText field) const {
    std::size_t at = 0;
    for (int f = 0; f < field; ++f) at += d.text_sizes[f];
    return std::string_view(d.texts + at, d.text_sizes[field]);
  }
  std::string_view message_id(std::uint32_t number) const { return text(docs[number], kMessageId); }
  std::span<const std::uint32_t> terms_of(const Document& d) const {
    return std::span<const std::uint32_t>(doc_terms.data() + d.terms_at, d.term_count);
  }
  // The live document with this message id, or DocNumbers::kNone.
  std::uint32_t find(std::string_view message_id) const {
    return doc_numbers.find(message_id, [this](std::uint32_t n) { return this->message_id(n); });
  }
};

}  // namespace tidewell::search_detail
