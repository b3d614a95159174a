#pragma once
// The index's own layout, shared by the update and the search code only.
//
// Messages get compact document numbers in arrival order; a number is never handed out again,
// so every posting list stays sorted by number and a new message's postings are appended.
// Each document remembers the terms it has postings under (earlier versions included), so
// removing or re-indexing a message touches only its own lists.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/index.h"
#include "search/index_memory.h"
#include "search/phrase_text.h"
#include "search/term_dictionary.h"
#include "search/text_map.h"
#include "search/time_order.h"
#include "search/value_lists.h"

namespace tidewell::search_detail {

// The weights of the indexed texts, each once; a term keeps the weight of the first text it
// occurs in.
inline constexpr float kTextWeights[4] = {3.0f, 2.5f, 2.0f, 1.0f};
enum TextWeight : std::uint8_t { kWeight3, kWeight2_5, kWeight2, kWeight1 };

// Scoring reads tf only as tf × weight. A posting keeps that product as a one-byte code: the
// weight's place in kTextWeights times 64 plus tf, for tf from 1 to 63. A bigger tf gets
// kHeavyCode, and the product then sits in IndexData::heavy. Posting lists are most of the
// index, and five bytes a posting instead of eight is most of what it gains.
inline constexpr std::uint8_t kHeavyCode = 0;
inline constexpr std::uint32_t kMaxCodedTf = 63;

constexpr std::uint8_t weight_code(std::uint32_t tf, TextWeight weight) {
  return tf <= kMaxCodedTf ? static_cast<std::uint8_t>(weight * 64 + tf) : kHeavyCode;
}
// tf × weight as the index has always computed it: one 32-bit float multiplication.
constexpr float weighted_tf(std::uint32_t tf, TextWeight weight) {
  return static_cast<float>(tf) * kTextWeights[weight];
}

// The product of every code but kHeavyCode.
struct CodeWeights {
  float of[256] = {};
  constexpr CodeWeights() {
    for (std::uint32_t w = 0; w < 4; ++w) {
      for (std::uint32_t tf = 1; tf <= kMaxCodedTf; ++tf) {
        of[w * 64 + tf] = weighted_tf(tf, static_cast<TextWeight>(w));
      }
    }
  }
};
inline constexpr CodeWeights kCodeWeights;

struct __attribute__((packed)) Posting {
  std::uint32_t doc;
  std::uint8_t code;
};
static_assert(sizeof(Posting) == 5);

inline std::uint64_t heavy_key(std::uint32_t term, std::uint32_t doc) { return (std::uint64_t{term} << 32) | doc; }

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
  // The term numbers with a posting for this document: terms_bytes bytes of them from
  // IndexData::doc_terms[terms_at] (see append_term_number).
  std::uint32_t terms_bytes = 0;
  std::uint64_t terms_at = 0;
  std::uint64_t length = 1;
  // Also in IndexData::received_at, which the sorts read; a hit reads it here, next to the
  // rest of what it copies, rather than from one more random place.
  Timestamp received_at;
};
static_assert(sizeof(Document) == 80);

// A document's term numbers are kept as variable-length numbers, seven bits a byte with the
// top bit set on every byte but a number's last: the terms that most messages share were seen
// first and have small numbers, so most take one or two bytes instead of four.
inline constexpr std::size_t kMaxTermNumberBytes = 5;

// Writes `term` at `out`; answers the bytes written.
inline std::size_t append_term_number(std::uint8_t* out, std::uint32_t term) {
  std::size_t n = 0;
  while (term >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(term | 0x80);
    term >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(term);
  return n;
}

// Calls `on_term` with each term number written back to back in `bytes`.
template <typename OnTerm>
void each_term_number(std::basic_string_view<std::uint8_t> bytes, OnTerm on_term) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* end = p + bytes.size();
  while (p < end) {
    std::uint32_t term = 0;
    int shift = 0;
    while (*p & 0x80) {
      term |= static_cast<std::uint32_t>(*p++ & 0x7F) << shift;
      shift += 7;
    }
    term |= static_cast<std::uint32_t>(*p++) << shift;
    on_term(term);
  }
}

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

// Message id -> live document number. Open addressing over (fingerprint, number) slots: the
// ids themselves are the documents' texts, so a document costs 8 bytes here and no allocation.
// A slot keeps the top 32 bits of the id's hash, and the table's top bits pick an id's first
// slot, so growing places every slot again from its fingerprint alone without reading an id.
class DocNumbers {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // `id_of(number)` gives a live document's message id.
  template <typename IdOf>
  std::uint32_t find(std::string_view id, IdOf id_of) const {
    if (slots_.empty()) return kNone;
    const std::uint32_t print = fingerprint(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(print);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.number == kEmpty) return kNone;
      if (s.number != kErased && s.print == print && id_of(s.number) == id) return s.number;
    }
  }
  // `id` must not be there already.
  void insert(std::string_view id, std::uint32_t number) {
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    const std::uint32_t print = fingerprint(id);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(print);
    while (slots_[i].number != kEmpty && slots_[i].number != kErased) i = (i + 1) & mask;
    if (slots_[i].number == kEmpty) ++used_;
    slots_[i] = Slot{print, number};
    ++size_;
  }
  template <typename IdOf>
  void erase(std::string_view id, IdOf id_of) {
    if (slots_.empty()) return;
    const std::uint32_t print = fingerprint(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(print);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.number == kEmpty) return;
      if (s.number != kErased && s.print == print && id_of(s.number) == id) {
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
    std::uint32_t print = 0;
    std::uint32_t number = kEmpty;
  };

  static std::uint32_t fingerprint(std::string_view id) { return static_cast<std::uint32_t>(hash_term(id) >> 32); }
  // The table has 2^(32 - shift_) slots (at most 2^32); a fingerprint's top bits choose the first.
  std::size_t home(std::uint32_t print) const { return shift_ >= 32 ? 0 : print >> shift_; }

  // Doubles when live ids fill half the table, else only sweeps out erased slots.
  void grow() {
    BigVector<Slot> old;
    old.swap(slots_);
    std::size_t capacity = old.empty() ? 1024 : old.size();
    if ((size_ + 1) * 2 > capacity) capacity *= 2;
    slots_.assign(capacity, Slot{});
    shift_ = 32 - std::countr_zero(capacity);
    const std::size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.number == kEmpty || s.number == kErased) continue;
      std::size_t i = home(s.print);
      while (slots_[i].number != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
    used_ = size_;
  }

  BigVector<Slot> slots_;
  int shift_ = 32;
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
  MappedArray<std::uint8_t> doc_terms;
  std::size_t doc_terms_garbage = 0;
  // Hot per-document data read for every posting a search visits.
  MappedArray<std::uint8_t> state;
  MappedArray<float> length_f;  // length as a 32-bit float
  MappedArray<Timestamp> received_at;
  // The products of postings coded kHeavyCode, by heavy_key(term, document).
  std::unordered_map<std::uint64_t, float> heavy;
  // merge_new's term numbers of one message, kept from message to message (under the write lock).
  std::vector<std::uint32_t> merge_terms;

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
  std::basic_string_view<std::uint8_t> term_bytes(const Document& d) const {
    return std::basic_string_view<std::uint8_t>(doc_terms.data() + d.terms_at, d.terms_bytes);
  }
  template <typename OnTerm>
  void each_term(const Document& d, OnTerm on_term) const {
    each_term_number(term_bytes(d), on_term);
  }
  // The posting's tf × weight; `term` is the number of the list that holds it.
  float weighted_tf(std::uint32_t term, const Posting& p) const {
    const std::uint8_t code = p.code;
    if (code != kHeavyCode) [[likely]] return kCodeWeights.of[code];
    return heavy_weighted_tf(term, p.doc);
  }
  [[gnu::noinline]] float heavy_weighted_tf(std::uint32_t term, std::uint32_t doc) const {
    return heavy.at(heavy_key(term, doc));
  }
  // The live document with this message id, or DocNumbers::kNone.
  std::uint32_t find(std::string_view message_id) const {
    return doc_numbers.find(message_id, [this](std::uint32_t n) { return this->message_id(n); });
  }
};

}  // namespace tidewell::search_detail
