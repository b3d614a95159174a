#pragma once
// The index's own layout, shared by the update and the search code only.
//
// Messages get compact document numbers in arrival order; a number is never handed out again,
// so every posting list stays sorted by number and a new message's postings are appended.
// Each document remembers the terms it has postings under (earlier versions included), so
// removing or re-indexing a message touches only its own lists.
#include <cstdint>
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

struct Document {
  std::string message_id;
  std::string thread_id;
  std::uint32_t account = 0;  // into IndexData::ids
  std::uint32_t folder = 0;
  std::string from;
  std::string from_lower;
  std::vector<std::string> to_emails;
  std::string subject;
  std::string snippet;
  std::uint64_t length = 1;
  Timestamp received_at;
  // Term numbers with a posting for this document, in the index's pool (released by the index).
  PoolArray<std::uint32_t> terms;
};

using PostingList = PoolArray<Posting>;

struct IndexData {
  // First in, last out: the posting lists and the documents' term lists live in it.
  BlockPool pool;

  TermDictionary terms;
  BigVector<PostingList> postings;  // by term number

  TextMap<std::uint32_t> doc_numbers;  // message id -> document number, live ones only
  BigVector<Document> docs;            // by document number; removed ones stay empty
  // Hot per-document data read for every posting a search visits.
  BigVector<std::uint8_t> state;
  BigVector<float> length_f;  // length as a 32-bit float
  BigVector<Timestamp> received_at;

  TextMap<std::uint32_t> id_numbers;
  std::vector<InternedId> ids;

  // The operators' values: sender and recipient texts as the documents hold them, and the
  // documents of each interned account and folder id.
  ValueLists senders;     // Document::from_lower
  ValueLists recipients;  // each of Document::to_emails
  std::vector<std::vector<std::uint32_t>> account_docs;  // by id number
  std::vector<std::vector<std::uint32_t>> folder_docs;

  PhraseText phrases;
  // Live documents by arrival time, for the newest-first answers.
  TimeOrder by_time;

  std::uint64_t total_tokens = 0;
  std::size_t live_count = 0;
};

}  // namespace tidewell::search_detail
