/*
 * Keeps the in-memory search index in step with the messages: adding, replacing and removing them,
 * and changing their marks or folder. A message is first broken into weighted term counts, lowered
 * texts and signature bits in buffers owned by the calling thread, and only then merged into the
 * shared data under the write lock. A document's number is its position in several parallel arrays
 * and the key of its postings, so it stays the same when the message is replaced and is not handed
 * out again after removal. While a rebuild pass runs, ordinary updates also leave a record per
 * message, and the rebuild consults it so that older data does not overwrite newer.
 */
#include "search/index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <shared_mutex>

#include "search/index_data.h"
#include "search/tokenizer.h"
#include "util/ascii.h"
#include "util/text.h"

namespace tidewell {

using search_detail::Document;
using search_detail::IndexData;
using search_detail::Posting;
using search_detail::TextWeight;

namespace {

// Weights of the indexed texts; a term keeps the weight of the first text it occurs in.
constexpr TextWeight kSubjectWeight = search_detail::kWeight3;
constexpr TextWeight kSenderWeight = search_detail::kWeight2_5;
constexpr TextWeight kRecipientWeight = search_detail::kWeight2;
constexpr TextWeight kAttachmentWeight = search_detail::kWeight2_5;
constexpr TextWeight kBodyWeight = search_detail::kWeight1;

// One message's terms with their counts, collected before any lock is taken. Open addressing
// over one buffer of term texts keeps this to a few allocations per message.
class TermStats {
 public:
  // The text is kept as an offset and size into text_, not as a view, because text_ may move as it
  // grows. The hash is kept so that grow() can place entries again without reading their texts.
  struct Entry {
    std::uint64_t hash;
    std::uint32_t at;
    std::uint32_t size;
    std::uint32_t tf;
    TextWeight weight;
  };

  // Keeps the capacity of all three buffers for the next message; slots_ also keeps its size, so
  // only its contents are reset.
  void clear() {
    entries_.clear();
    text_.clear();
    std::fill(slots_.begin(), slots_.end(), kEmpty);
  }

  // Adds every token of `text`; returns how many there were.
  std::uint64_t add_text(std::string_view text, TextWeight weight) {
    std::uint64_t count = 0;
    TokenScanner scanner(text);
    std::string_view token;
    while (scanner.next(token)) {
      ++count;
      add(token, weight);
    }
    return count;
  }

  // The view points into text_ and holds only until the next token is added or the counts are
  // cleared.
  std::string_view term(const Entry& e) const { return std::string_view(text_).substr(e.at, e.size); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  void add(std::string_view token, TextWeight weight) {
    // Keeps the table at most half full, so the probe below always meets an empty slot and ends.
    // With 64 slots, 32 terms fit; the check for a 33rd gives 66 > 64 and doubles the table. The
    // very first token finds no slots at all and creates the 64.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    // Masking works as a modulus only because the table starts at 64 slots and doubles, so its
    // size is always a power of two.
    std::size_t mask = slots_.size() - 1;
    std::uint64_t hash = search_detail::hash_term(token);
    std::size_t i = hash & mask;
    while (slots_[i] != kEmpty) {
      Entry& e = entries_[slots_[i]];
      if (e.hash == hash && search_detail::same_term(term(e), token)) {
        // The weight is left alone: a word seen once in the subject and twice in the body ends as
        // one entry with tf 3 and the subject's weight.
        ++e.tf;
        return;
      }
      i = (i + 1) & mask;
    }
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(token.size()), 1,
                             weight});
    text_.append(token);
  }

  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
    std::size_t mask = slots_.size() - 1;
    for (std::uint32_t n = 0; n < entries_.size(); ++n) {
      // Entries are distinct already, so the first free slot will do and no terms are compared.
      std::size_t i = entries_[n].hash & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
  std::string text_;
};

// A recipient's name and address: the tokens of "name address", which no token spans.
void add_recipient(TermStats& stats, const Recipient& r, TextWeight weight) {
  if (r.name) stats.add_text(*r.name, weight);
  stats.add_text(r.email, weight);
}

// Unsigned subtraction would wrap to a huge number. A document's length is at least 1 even when
// its message had no tokens, so the length taken off the total can exceed what was added: 0 minus
// 1 must stay 0.
std::uint64_t minus_floor_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// An empty optional leaves its bit as it was. The read mark is stored inverted, so is_read = true
// clears kUnread.
void set_marks(std::uint8_t& state, std::optional<bool> is_read, std::optional<bool> is_flagged) {
  if (is_read) state = *is_read ? (state & ~search_detail::kUnread) : (state | search_detail::kUnread);
  if (is_flagged) state = *is_flagged ? (state | search_detail::kFlagged) : (state & ~search_detail::kFlagged);
}

// Everything about one message that can be worked out without the lock.
struct Prepared {
  Document doc;                                     // all but its texts, which go to the index's
  std::string texts[search_detail::kDocTextCount];  // text buffer under the lock
  std::string subject_lower;
  std::string snippet_lower;
  std::uint64_t token_count = 0;  // subject and body tokens, repeats included
  std::uint8_t state = search_detail::kLive;
};

// What one thread reuses from message to message: the term counts, the trigram bits and the
// prepared texts. Every text is copied into a buffer kept from the last message, so indexing
// allocates nothing per message: a rebuild's short-lived allocations between the index's
// long-lived ones would leave the heap full of holes that every later allocation then searches.
struct Scratch {
  TermStats stats;
  std::vector<std::uint16_t> signature_bits;
  Prepared prepared;
  std::string lowered;
};

// to_lower_unicode(text) into `out`, reusing its buffer when the text is ASCII.
void lower_into(std::string& out, std::string_view text) {
  // The first non-ASCII byte hands the whole text to the Unicode version; bytewise lowering is
  // right only for pure ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out = to_lower_unicode(text);
      return;
    }
  }
  out.assign(text);
  for (char& c : out) c = ascii_lower(c);
}

// The result lives in `scratch` and is overwritten by the next call with the same one, so it must
// be merged before then. The order of the add_text calls decides the weights: subject, sender,
// recipients, attachments, body.
Prepared& prepare(const Message& m, Scratch& scratch) {
  TermStats& stats = scratch.stats;
  stats.clear();
  Prepared& p = scratch.prepared;
  // Drops the last message's values; its text block, if it was merged, belongs to the index by
  // now.
  p.doc = Document{};
  p.token_count = 0;
  p.state = search_detail::kLive;
  // Only subject and body tokens count towards the length. Names, addresses and filenames become
  // searchable without making the document longer.
  p.token_count += stats.add_text(m.subject, kSubjectWeight);
  add_recipient(stats, m.from, kSenderWeight);
  for (const Recipient& r : m.to) add_recipient(stats, r, kRecipientWeight);
  for (const Attachment& a : m.attachments) stats.add_text(a.filename, kAttachmentWeight);
  p.token_count += stats.add_text(m.body_text, kBodyWeight);

  Document& d = p.doc;
  std::string* texts = p.texts;
  std::string& from = texts[search_detail::kFrom];
  if (m.from.name && !m.from.name->empty()) {
    from.assign(*m.from.name).append(" <").append(m.from.email).append(">");
  } else {
    from.assign(m.from.email);
  }
  lower_into(texts[search_detail::kFromLower], from);
  // This field is built by appending, so it has to be emptied first; the other texts are
  // overwritten whole.
  texts[search_detail::kRecipients].clear();
  for (const Recipient& r : m.to) {
    lower_into(scratch.lowered, r.email);
    search_detail::append_recipient(texts[search_detail::kRecipients], scratch.lowered);
  }
  // At least 1, so a message with no subject or body words still has a non-zero length.
  d.length = std::max<std::uint64_t>(p.token_count, 1);
  d.received_at = m.received_at;
  lower_into(p.subject_lower, m.subject);
  lower_into(p.snippet_lower, m.snippet);
  // Cleared once and then filled from both texts, so one signature covers subject and snippet
  // together.
  scratch.signature_bits.clear();
  search_detail::collect_signature_bits(p.subject_lower, scratch.signature_bits);
  search_detail::collect_signature_bits(p.snippet_lower, scratch.signature_bits);
  if (!m.is_read) p.state |= search_detail::kUnread;
  if (m.is_flagged) p.state |= search_detail::kFlagged;
  if (m.has_attachments) p.state |= search_detail::kHasAttachments;
  texts[search_detail::kMessageId].assign(m.id);
  texts[search_detail::kThreadId].assign(m.thread_id);
  texts[search_detail::kSubject].assign(m.subject);
  texts[search_detail::kSnippet].assign(m.snippet);
  return p;
}

// Returns the number of an account or folder id, giving it the next one if it is new. Both kinds
// share one numbering, which indexes ids, account_docs and folder_docs alike. The caller must hold
// the write lock, as even a lookup of a known id may change recent_ids.
std::uint32_t intern_id(IndexData& data, const std::string& id) {
  // Messages come conversation by conversation, so the account and folder of the last one
  // are almost always this one's: two comparisons instead of hashing the id.
  for (const std::uint32_t recent : data.recent_ids) {
    // The bound check covers a remembered number that has no entry in ids.
    if (recent < data.ids.size() && data.ids[recent].text == id) return recent;
  }
  auto remember = [&data](std::uint32_t n) {
    data.recent_ids[data.next_recent] = n;
    // Flips between the two places, so the older entry is overwritten. With account A in place 0
    // and folder F in place 1, a new folder G takes place 0; the next lookup of A then goes
    // through the map and takes place 1.
    data.next_recent ^= 1;
    return n;
  };
  auto it = data.id_numbers.find(id);
  if (it != data.id_numbers.end()) return remember(it->second);
  auto n = static_cast<std::uint32_t>(data.ids.size());
  remember(n);
  data.ids.push_back({id, to_lower_unicode(id)});
  data.id_numbers.emplace(id, n);
  // Both tables grow whichever kind of id this is, so a number can index either without a check.
  data.account_docs.resize(data.ids.size());
  data.folder_docs.resize(data.ids.size());
  return n;
}

// Files the document under the values its operators compare with.
void add_values(IndexData& data, const Document& d, std::uint32_t number) {
  // Needs the document's texts stored and its account and folder numbers set.
  data.senders.add(data.text(d, search_detail::kFromLower), number);
  search_detail::each_recipient(data.text(d, search_detail::kRecipients),
                                [&](std::string_view email) { data.recipients.add(email, number); });
  search_detail::insert_sorted(data.account_docs[d.account], number);
  search_detail::insert_sorted(data.folder_docs[d.folder], number);
}

// Undoes add_values and must see the same values, so it has to run before the document's texts are
// freed or its account or folder changes.
void remove_values(IndexData& data, const Document& d, std::uint32_t number) {
  data.senders.remove(data.text(d, search_detail::kFromLower), number);
  search_detail::each_recipient(data.text(d, search_detail::kRecipients),
                                [&](std::string_view email) { data.recipients.remove(email, number); });
  search_detail::erase_sorted(data.account_docs[d.account], number);
  search_detail::erase_sorted(data.folder_docs[d.folder], number);
}

// Copies the prepared texts into a block of their own, where `d` finds them.
void store_texts(Document& d, const std::string (&texts)[search_detail::kDocTextCount]) {
  std::size_t total = 0;
  for (const std::string& text : texts) total += text.size();
  // Asks for at least one byte because malloc(0) may return null, which the next line would take
  // for a failure. The block is released with std::free when the document is replaced or removed.
  d.texts = static_cast<char*>(std::malloc(std::max<std::size_t>(total, 1)));
  if (d.texts == nullptr) throw std::bad_alloc();
  char* at = d.texts;
  // The texts lie end to end in field order with no terminators, so their sizes are needed to tell
  // them apart.
  for (int f = 0; f < search_detail::kDocTextCount; ++f) {
    d.text_sizes[f] = static_cast<std::uint32_t>(texts[f].size());
    std::memcpy(at, texts[f].data(), texts[f].size());
    at += texts[f].size();
  }
}

// Rewrites the term buffer without what replaced and removed versions left there once that
// makes up most of it.
void compact_if_worth_it(IndexData& data) {
  constexpr std::size_t kWorthIt = std::size_t{1} << 18;
  // Both conditions must hold: at least 262144 bytes of garbage, and at least half of the buffer.
  // 300000 garbage bytes in 500000 trigger a rewrite to 200000; the same amount in 700000 does
  // not, so the cost of copying stays in proportion to what is regained.
  if (data.doc_terms_garbage >= kWorthIt && data.doc_terms_garbage * 2 >= data.doc_terms.size()) {
    search_detail::MappedArray<std::uint8_t> kept;
    kept.reserve(data.doc_terms.size() - data.doc_terms_garbage);
    for (Document& d : data.docs) {
      const std::uint64_t at = kept.size();
      kept.append(data.term_bytes(d));
      // Set only after the copy, since term_bytes still has to find the terms at their old place.
      // For the same reason the buffers are swapped after the loop.
      d.terms_at = at;
    }
    data.doc_terms.swap(kept);
    data.doc_terms_garbage = 0;
  }
  data.phrases.compact_if_worth_it(data.state, search_detail::kLive);
}

// New terms are numbered in sequence, so a number equal to postings.size() means the term was just
// added and needs its empty list. Adding a term by another route would break this pairing of
// dictionary and postings.
std::uint32_t term_number(IndexData& data, const TermStats& stats, const TermStats::Entry& e) {
  std::uint32_t n = data.terms.insert(stats.term(e), e.hash);
  if (n == data.postings.size()) data.postings.emplace_back();
  return n;
}

// Binary search, relying on the list being sorted by document number. The result is the place
// where `doc` is or would go, so callers must check for the end and compare the number.
Posting* find_posting(search_detail::PostingList& list, std::uint32_t doc) {
  return std::lower_bound(list.begin(), list.end(), doc, [](const Posting& p, std::uint32_t d) { return p.doc < d; });
}

// The posting's code for the entry, keeping the product aside when the code cannot hold it.
std::uint8_t code_for(IndexData& data, std::uint32_t term, std::uint32_t doc, const TermStats::Entry& e) {
  // Most of a posting's weight information is this one byte. kHeavyCode says that the product is
  // in data.heavy under the term and document, so whoever drops or recodes such a posting must
  // erase that entry too.
  const std::uint8_t code = search_detail::weight_code(e.tf, e.weight);
  if (code == search_detail::kHeavyCode) {
    data.heavy[search_detail::heavy_key(term, doc)] = search_detail::weighted_tf(e.tf, e.weight);
  }
  return code;
}

// The document's term numbers, coded, at the end of the term buffer; `d` is told where.
void append_terms(IndexData& data, Document& d, std::span<const std::uint32_t> terms) {
  d.terms_at = data.doc_terms.size();
  // Reserves the longest possible coding for every term, writes without further checks, then cuts
  // the buffer back to the bytes used. `out` must not be used after anything else grows the
  // buffer.
  std::uint8_t* out = data.doc_terms.extend(terms.size() * search_detail::kMaxTermNumberBytes);
  std::size_t written = 0;
  for (const std::uint32_t t : terms) written += search_detail::append_term_number(out + written, t);
  data.doc_terms.resize(d.terms_at + written);
  d.terms_bytes = static_cast<std::uint32_t>(written);
}

// Adds a message whose id is not in the index yet; the account and folder numbers must already be
// set in p.doc.
void merge_new(IndexData& data, Prepared& p, const Scratch& scratch) {
  const TermStats& stats = scratch.stats;
  // The next free position. docs, state, length_f and received_at each get exactly one push below,
  // which keeps them aligned on this number.
  auto number = static_cast<std::uint32_t>(data.docs.size());
  Document& d = p.doc;
  const std::vector<TermStats::Entry>& entries = stats.entries();
  // Start-up indexes every stored message, and nearly all of its time goes to cache misses on
  // dictionary slots and posting lists: issue them term by term ahead of use so they overlap.
  for (const TermStats::Entry& e : entries) data.terms.prefetch(e.hash);
  std::vector<std::uint32_t>& terms = data.merge_terms;
  terms.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    terms[i] = term_number(data, stats, entries[i]);
    // A later new term may make `postings` grow and move. That does no harm, as the address is
    // only a hint and the loops below index the vector afresh.
    __builtin_prefetch(&data.postings[terms[i]]);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) __builtin_prefetch(data.postings[terms[i]].tail(), 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The number is higher than any used before, so appending keeps each list sorted as
    // find_posting requires.
    data.postings[terms[i]].push_back(data.pool, Posting{number, code_for(data, terms[i], number, entries[i])});
  }
  append_terms(data, d, terms);
  // The texts must be stored before add_values reads them, and the document must be in docs before
  // message_id(number) can look up its id.
  store_texts(d, p.texts);
  data.docs.push_back(std::move(d));
  add_values(data, data.docs.back(), number);
  data.state.push_back(p.state);
  data.length_f.push_back(static_cast<float>(data.docs.back().length));
  data.received_at.push_back(data.docs.back().received_at);
  data.doc_numbers.insert(data.message_id(number), number);
  data.phrases.set(number, p.subject_lower, p.snippet_lower, scratch.signature_bits);
  // The number is part of the key, so messages received at the same moment stay separate entries.
  data.by_time.insert({data.docs.back().received_at, number});
  data.total_tokens += p.token_count;
  ++data.live_count;
}

// Puts a new version under the existing number, so the id's entry in doc_numbers stays valid.
void merge_replacement(IndexData& data, std::uint32_t number, Prepared& p, const Scratch& scratch) {
  const TermStats& stats = scratch.stats;
  Document& old = data.docs[number];
  std::vector<std::uint32_t> added;
  for (const TermStats::Entry& e : stats.entries()) {
    std::uint32_t t = term_number(data, stats, e);
    search_detail::PostingList& list = data.postings[t];
    Posting* at = find_posting(list, number);
    if (at != list.end() && at->doc == number) {
      // The old product goes first: if the new weight fits into the code, nothing else would
      // overwrite the entry in `heavy`.
      if (at->code == search_detail::kHeavyCode) data.heavy.erase(search_detail::heavy_key(t, number));
      at->code = code_for(data, t, number, e);
    } else {
      // Other documents with higher numbers may already be in the list, so the posting goes in at
      // its sorted place and not at the end.
      list.insert(data.pool, at, Posting{number, code_for(data, t, number, e)});
      added.push_back(t);
    }
  }
  // Terms of earlier versions keep their postings, so the document keeps owning them.
  std::vector<std::uint32_t> kept;
  // Copied out before append_terms extends the buffer these numbers are read from.
  data.each_term(old, [&kept](std::uint32_t t) { kept.push_back(t); });
  std::sort(kept.begin(), kept.end());
  std::sort(added.begin(), added.end());
  // The new list is written at the end of the buffer, so the old one becomes dead space for
  // compact_if_worth_it to count.
  data.doc_terms_garbage += old.terms_bytes;
  std::vector<std::uint32_t> terms(kept.size() + added.size());
  // The two lists share no term, since `added` holds only terms that had no posting for this
  // document. Kept 3, 8 and added 5 give 3, 5, 8. The full list is what lets search_remove find
  // every posting later.
  std::merge(kept.begin(), kept.end(), added.begin(), added.end(), terms.begin());
  append_terms(data, p.doc, terms);

  // With 500 tokens in total, an old length of 40 and 55 new tokens, the total becomes 515.
  data.total_tokens = minus_floor_zero(data.total_tokens, old.length) + p.token_count;
  data.by_time.erase({old.received_at, number});
  data.by_time.insert({p.doc.received_at, number});
  store_texts(p.doc, p.texts);
  // Reads the old version's texts, so it must come before they are freed.
  remove_values(data, old, number);
  add_values(data, p.doc, number);
  std::free(old.texts);
  old = std::move(p.doc);
  data.state[number] = p.state;
  // From here on `old` refers to the new version, which was just moved into its place.
  data.length_f[number] = static_cast<float>(old.length);
  data.received_at[number] = old.received_at;
  data.phrases.set(number, p.subject_lower, p.snippet_lower, scratch.signature_bits);
  // Comes last because it rewrites terms_at in data.docs, where the new version has to be by then.
  compact_if_worth_it(data);
}

}  // namespace

namespace search_detail {

// What the ordinary updates did to a message while a rebuild pass runs.
struct RebuildTouch {
  bool replaced = false;  // indexed again or removed: every field the rebuild read is older
  std::optional<bool> is_read;
  std::optional<bool> is_flagged;
  std::optional<std::string> folder_id;
};

// Shared by all rebuild passes of an index and guarded by its mutex. Records are made only while
// `passes` is above zero, so ordinary updates cost no memory otherwise.
struct RebuildTouches {
  int passes = 0;
  TextMap<RebuildTouch> messages;

  // The message's record, or none when no pass runs.
  RebuildTouch* touch(std::string_view message_id) {
    if (passes == 0) return nullptr;
    auto it = messages.find(message_id);
    if (it == messages.end()) it = messages.emplace(std::string(message_id), RebuildTouch{}).first;
    return &it->second;
  }
  void replaced(std::string_view message_id) {
    if (RebuildTouch* t = touch(message_id)) t->replaced = true;
  }
};

}  // namespace search_detail

SearchIndex::SearchIndex()
    : data_(std::make_unique<IndexData>()), touches_(std::make_unique<search_detail::RebuildTouches>()) {}
// Defined here because destroying the unique_ptr members needs complete types, and RebuildTouches
// is complete only in this file.
SearchIndex::~SearchIndex() = default;

std::uint64_t SearchIndex::total_tokens() const {
  std::shared_lock lock(mutex_);
  return data_->total_tokens;
}

std::size_t SearchIndex::document_count() const {
  std::shared_lock lock(mutex_);
  return data_->live_count;
}

// Copies every field while the shared lock is held, so the result stays valid when the message is
// later replaced or removed.
std::optional<IndexedDocument> SearchIndex::document(std::string_view message_id) const {
  using namespace search_detail;
  std::shared_lock lock(mutex_);
  const std::uint32_t number = data_->find(message_id);
  if (number == DocNumbers::kNone) return std::nullopt;
  const Document& d = data_->docs[number];
  std::uint8_t state = data_->state[number];
  std::vector<std::string> to_emails;
  each_recipient(data_->text(d, kRecipients), [&](std::string_view email) { to_emails.emplace_back(email); });
  return IndexedDocument{std::string(data_->text(d, kMessageId)),
                         std::string(data_->text(d, kThreadId)),
                         data_->ids[d.account].text,
                         data_->ids[d.folder].text,
                         std::string(data_->text(d, kFrom)),
                         std::move(to_emails),
                         std::string(data_->text(d, kSubject)),
                         std::string(data_->text(d, kSnippet)),
                         d.length,
                         d.received_at,
                         (state & search_detail::kHasAttachments) != 0,
                         (state & search_detail::kUnread) != 0,
                         (state & search_detail::kFlagged) != 0};
}

// The term is looked up as given, without splitting or lowering it here. The ids come in order of
// document number, and removed messages need no filtering because search_remove takes their
// postings out.
std::vector<std::string> SearchIndex::matching_ids(std::string_view term) const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  std::uint32_t t = data_->terms.find(term, search_detail::hash_term(term));
  if (t == search_detail::TermDictionary::kNone) return out;
  for (const Posting& p : data_->postings[t]) out.emplace_back(data_->message_id(p.doc));
  return out;
}

std::shared_ptr<SearchIndex> search_index_new() { return std::make_shared<SearchIndex>(); }

namespace {

// One set of buffers per thread, which is what allows prepare() to run before the lock is taken.
Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Under the write lock.
void merge_prepared(IndexData& data, const std::string& account_id, const std::string& folder_id, Prepared& p,
                    const Scratch& scratch) {
  p.doc.account = intern_id(data, account_id);
  p.doc.folder = intern_id(data, folder_id);
  const std::uint32_t number = data.find(p.texts[search_detail::kMessageId]);
  if (number == search_detail::DocNumbers::kNone) {
    merge_new(data, p, scratch);
  } else {
    merge_replacement(data, number, p, scratch);
  }
}

}  // namespace

// Must be created before the rebuild reads its first message; an update that falls between the
// read and the start of the pass would go unrecorded. The index has to outlive the pass.
SearchIndex::RebuildPass::RebuildPass(SearchIndex& index) : index_(index) {
  std::unique_lock lock(index_.mutex_);
  ++index_.touches_->passes;
}

SearchIndex::RebuildPass::~RebuildPass() {
  std::unique_lock lock(index_.mutex_);
  // Passes may overlap: when the first of two ends, the count goes from 2 to 1 and the records
  // stay for the other.
  if (--index_.touches_->passes == 0) index_.touches_->messages = {};
}

void index_message(SearchIndex& index, const Message& message) {
  Scratch& scratch = thread_scratch();
  Prepared& p = prepare(message, scratch);
  std::unique_lock lock(index.mutex_);
  // Recorded whether or not the index knows the message, so a rebuild holding an older copy will
  // skip it.
  index.touches_->replaced(message.id);
  merge_prepared(*index.data_, message.account_id, message.folder_id, p, scratch);
}

// Merges a copy that may have been read some time ago. Whatever ordinary updates recorded since
// the pass began wins over the fields of `message`.
void index_rebuilt_message(SearchIndex& index, const Message& message) {
  Scratch& scratch = thread_scratch();
  Prepared& p = prepare(message, scratch);
  std::unique_lock lock(index.mutex_);
  const std::string* folder_id = &message.folder_id;
  if (index.touches_->passes != 0) {
    auto it = index.touches_->messages.find(message.id);
    if (it != index.touches_->messages.end()) {
      const search_detail::RebuildTouch& t = it->second;
      if (t.replaced) return;
      // Say the rebuild read a message as unread and it was then marked read before being indexed:
      // the update found no document to change, but its record clears kUnread here.
      set_marks(p.state, t.is_read, t.is_flagged);
      // Points into the record, which cannot go away while the write lock is held.
      if (t.folder_id) folder_id = &*t.folder_id;
    }
  }
  merge_prepared(*index.data_, message.account_id, *folder_id, p, scratch);
}

void search_remove(SearchIndex& index, std::string_view message_id) {
  std::unique_lock lock(index.mutex_);
  // Comes before the lookup on purpose. A message that the rebuild has read but not yet indexed is
  // unknown here, and without the record it would be added after its removal.
  index.touches_->replaced(message_id);
  IndexData& data = *index.data_;
  const std::uint32_t number = data.find(message_id);
  if (number == search_detail::DocNumbers::kNone) return;
  // The callback reads ids from the stored texts, so this has to happen while the document still
  // has them.
  data.doc_numbers.erase(message_id, [&data](std::uint32_t n) { return data.message_id(n); });
  Document& d = data.docs[number];
  remove_values(data, d, number);
  data.each_term(d, [&](std::uint32_t t) {
    search_detail::PostingList& list = data.postings[t];
    Posting* at = find_posting(list, number);
    if (at != list.end() && at->doc == number) {
      if (at->code == search_detail::kHeavyCode) data.heavy.erase(search_detail::heavy_key(t, number));
      list.erase(at);
    }
  });
  data.doc_terms_garbage += d.terms_bytes;
  data.total_tokens = minus_floor_zero(data.total_tokens, d.length);
  data.phrases.erase(number);
  data.by_time.erase({d.received_at, number});
  std::free(d.texts);
  // The emptied document keeps its position, since erasing it would shift the numbers of all later
  // ones. A state of 0 marks it as no longer live.
  d = Document{};
  data.state[number] = 0;
  --data.live_count;
  compact_if_worth_it(data);
}

// Each call takes the lock by itself, and the new message goes in first, so a search in between
// may see both versions but not neither. `replaced_ids` must not contain the message's own id, or
// it would be removed again.
void index_stored_message(SearchIndex& index, const Message& message, std::span<const std::string> replaced_ids) {
  index_message(index, message);
  for (const std::string& replaced : replaced_ids) search_remove(index, replaced);
}

void search_update_flags(SearchIndex& index, std::string_view message_id, std::optional<bool> is_read,
                         std::optional<bool> is_flagged) {
  std::unique_lock lock(index.mutex_);
  if (search_detail::RebuildTouch* t = index.touches_->touch(message_id)) {
    // Set one by one, so a later call that changes only the flag does not lose a read mark
    // recorded earlier in the pass.
    if (is_read) t->is_read = is_read;
    if (is_flagged) t->is_flagged = is_flagged;
  }
  IndexData& data = *index.data_;
  const std::uint32_t number = data.find(message_id);
  if (number == search_detail::DocNumbers::kNone) return;
  set_marks(data.state[number], is_read, is_flagged);
}

void search_update_folder(SearchIndex& index, std::string_view message_id, std::string_view folder_id) {
  std::unique_lock lock(index.mutex_);
  if (search_detail::RebuildTouch* t = index.touches_->touch(message_id)) t->folder_id.emplace(folder_id);
  IndexData& data = *index.data_;
  const std::uint32_t number = data.find(message_id);
  if (number == search_detail::DocNumbers::kNone) return;
  // Done before the lists are touched, because a new folder id resizes folder_docs.
  const std::uint32_t folder = intern_id(data, std::string(folder_id));
  Document& d = data.docs[number];
  // The folder's document lists answer "folder:", so the message moves between them too.
  search_detail::erase_sorted(data.folder_docs[d.folder], number);
  // Changed between the two list updates: the erase needs the old folder number. Moving a message
  // to the folder it is already in takes it out and puts it back.
  d.folder = folder;
  search_detail::insert_sorted(data.folder_docs[folder], number);
}

// One entry per recipient in the given order, with the address only; names are left out, as in the
// recipient text that prepare() builds.
std::vector<std::string> lowercase_recipient_texts(const std::vector<Recipient>& recipients) {
  std::vector<std::string> out;
  out.reserve(recipients.size());
  for (const Recipient& r : recipients) out.push_back(to_lower_unicode(r.email));
  return out;
}

}  // namespace tidewell
