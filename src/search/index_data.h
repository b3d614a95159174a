#pragma once
// The index's own layout, shared by the update and the search code only.
//
// Messages get compact document numbers in arrival order; a number is never handed out again,
// so every posting list stays sorted by number and a new message's postings are appended.
// Each document remembers the terms it has postings under (earlier versions included), so
// removing or re-indexing a message touches only its own lists.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/index.h"

namespace tidewell::search_detail {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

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
  std::vector<std::uint32_t> terms;  // sorted term numbers with a posting for this document
  // Where the lower-cased subject and snippet sit in IndexData::phrase_text.
  std::size_t text_at = 0;
  std::uint32_t subject_lower_size = 0;
  std::uint32_t snippet_lower_size = 0;
};

struct IndexData {
  TextMap<std::uint32_t> term_numbers;
  std::vector<std::vector<Posting>> postings;  // by term number

  TextMap<std::uint32_t> doc_numbers;  // message id -> document number, live ones only
  std::vector<Document> docs;          // by document number; removed ones stay empty
  // Hot per-document data read for every posting a search visits.
  std::vector<std::uint8_t> state;
  std::vector<float> length_f;  // length as a 32-bit float
  std::vector<Timestamp> received_at;

  TextMap<std::uint32_t> id_numbers;
  std::vector<InternedId> ids;

  // Every live document's lower-cased subject and snippet, each followed by a '"'. A phrase
  // never holds a '"', so one scan of this text finds every document that a phrase matches
  // and no match runs across two fields. Replaced versions are overwritten with '"'.
  std::string phrase_text;
  std::vector<std::size_t> segment_starts;  // ascending
  std::vector<std::uint32_t> segment_docs;
  std::size_t phrase_garbage = 0;

  std::uint64_t total_tokens = 0;
  std::size_t live_count = 0;

  std::string_view subject_lower(const Document& d) const {
    return std::string_view(phrase_text).substr(d.text_at, d.subject_lower_size);
  }
};

}  // namespace tidewell::search_detail
