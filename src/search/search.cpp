#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "search/index_data.h"
#include "search/query.h"
#include "util/text.h"

namespace tidewell {

using search_detail::Document;
using search_detail::IndexData;
using search_detail::Posting;

// Gives the search code read access to the index's data under its read lock.
struct SearchIndexReader {
  static std::shared_lock<WriterPreferringLock> lock(const SearchIndex& index) {
    return std::shared_lock(index.mutex_);
  }
  static const IndexData& data(const SearchIndex& index) { return *index.data_; }
};

namespace {

// Ranking constants. Every step below is a 32-bit float operation in the order written; this
// file is built without floating-point contraction so that no step is fused into another.
constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;
constexpr float kOneMinusB = 0.25f;
constexpr float kK1PlusOne = 2.2f;
constexpr float kDenominatorFloor = 0.001f;
constexpr float kAverageLengthFloor = 1.0f;
constexpr float kPhraseBonus = 5.0f;
constexpr float kFilterOnlyScore = 1.0f;

float inverse_document_frequency(float n, float df) { return std::log((n - df + 0.5f) / (df + 0.5f) + 1.0f); }

float term_contribution(float weighted_tf, float length, float avgdl, float idf) {
  float denominator = ((length / avgdl) * kB + kOneMinusB) * kK1 + weighted_tf;
  if (denominator < kDenominatorFloor) denominator = kDenominatorFloor;
  return ((weighted_tf * kK1PlusOne) / denominator) * idf;
}

// Per-thread working arrays indexed by document number. Generation stamps mark which entries
// belong to the current search, so nothing has to be cleared between searches.
struct Scratch {
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> filter_stamp;
  std::vector<std::uint8_t> filter_pass;
  std::vector<std::uint32_t> score_stamp;
  std::vector<float> score;
  std::vector<std::uint32_t> scored;

  void begin(std::size_t documents) {
    if (++generation == 0) {
      std::fill(filter_stamp.begin(), filter_stamp.end(), 0);
      std::fill(score_stamp.begin(), score_stamp.end(), 0);
      generation = 1;
    }
    if (filter_stamp.size() < documents) {
      filter_stamp.resize(documents, 0);
      filter_pass.resize(documents, 0);
      score_stamp.resize(documents, 0);
      score.resize(documents, 0.0f);
    }
    scored.clear();
  }

  void add(std::uint32_t doc, float contribution) {
    if (score_stamp[doc] != generation) {
      score_stamp[doc] = generation;
      score[doc] = 0.0f;
      scored.push_back(doc);
    }
    score[doc] += contribution;
  }
};

// The query's operators, all of which a candidate must pass.
//
// Of the operators that the index keeps document lists for ("account:", "folder:", "from:",
// "to:"), the one letting the fewest documents through is the source: its documents are a
// superset of the answer, so a search that would otherwise visit more documents than that can
// restrict itself to them.
class CandidateFilter {
 public:
  CandidateFilter(const SearchQuery& q, const IndexData& data, Scratch& scratch)
      : data_(data), scratch_(scratch) {
    if (q.account) {
      account_ = match_ids(*q.account);
      consider(id_source(*account_, data.account_docs));
    }
    if (q.folder) {
      folder_ = match_ids(*q.folder);
      consider(id_source(*folder_, data.folder_docs));
    }
    if (q.has_attachments) require(search_detail::kHasAttachments, *q.has_attachments);
    if (q.unread) require(search_detail::kUnread, *q.unread);
    if (q.flagged) require(search_detail::kFlagged, *q.flagged);
    if (q.from) from_ = to_lower_unicode(*q.from);
    if (q.to) to_ = to_lower_unicode(*q.to);
    if (q.subject) subject_ = to_lower_unicode(*q.subject);
    // An empty text is in every value: such an operator narrows nothing.
    if (from_ && !from_->empty()) consider(value_source(data.senders, *from_, false));
    if (to_ && !to_->empty()) consider(value_source(data.recipients, *to_, true));
    needs_document_ = q.account || q.folder || q.from || q.to || q.subject;
    // The lists hold exactly the documents that pass their operator, so when that operator is
    // the only one that reads the document, the source's documents need only the state test.
    int document_operators = q.account.has_value() + q.folder.has_value() + q.from.has_value() +
                             q.to.has_value() + q.subject.has_value();
    source_is_exact_ = source_ && document_operators == 1;
  }

  bool passes(std::uint32_t doc) {
    std::uint8_t state = data_.state[doc];
    if ((state & state_mask_) != state_want_) return false;
    if (!needs_document_) return true;
    if (scratch_.filter_stamp[doc] != scratch_.generation) {
      if (restricted_) return false;
      scratch_.filter_stamp[doc] = scratch_.generation;
      scratch_.filter_pass[doc] = check_document(doc);
    } else if (scratch_.filter_pass[doc] == kUnchecked) {
      scratch_.filter_pass[doc] = check_document(doc);
    }
    return scratch_.filter_pass[doc] == kPass;
  }

  // passes() for a document of the source.
  bool passes_source_document(std::uint32_t doc) {
    if (!source_is_exact_) return passes(doc);
    std::uint8_t state = data_.state[doc];
    return (state & state_mask_) == state_want_;
  }
  // True when the source's documents need no test beyond the message state.
  bool source_is_exact() const { return source_is_exact_; }

  // The lower-cased "subject:" value, when the query has one.
  const std::optional<std::string>& subject() const { return subject_; }

  // How many documents the source lets through at most; nothing without a source.
  std::optional<std::size_t> source_size() const {
    if (!source_) return std::nullopt;
    return source_->total;
  }

  // The source's documents, each once, in no set order. Only when source_size() has a value.
  const std::vector<std::uint32_t>& source_documents() {
    if (source_->lists.size() == 1) return *source_->lists.front();
    if (!joined_) {
      joined_.emplace();
      joined_->reserve(source_->total);
      for (const auto* list : source_->lists) joined_->insert(joined_->end(), list->begin(), list->end());
      // A message with two matching recipients is in two lists.
      if (source_->may_overlap) {
        std::sort(joined_->begin(), joined_->end());
        joined_->erase(std::unique(joined_->begin(), joined_->end()), joined_->end());
      }
    }
    return *joined_;
  }

  // From now on only the source's documents can pass. Only when source_size() has a value.
  void restrict_to_source() {
    for (std::uint32_t doc : source_documents()) {
      scratch_.filter_stamp[doc] = scratch_.generation;
      scratch_.filter_pass[doc] = source_is_exact_ ? kPass : kUnchecked;
    }
    restricted_ = true;
  }
  bool restricted() const { return restricted_; }

 private:
  static constexpr std::uint8_t kFail = 0;
  static constexpr std::uint8_t kPass = 1;
  static constexpr std::uint8_t kUnchecked = 2;

  struct Source {
    std::vector<const std::vector<std::uint32_t>*> lists;
    std::size_t total = 0;
    bool may_overlap = false;
  };

  void require(std::uint8_t bit, bool set) {
    state_mask_ |= bit;
    if (set) state_want_ |= bit;
  }

  std::vector<bool> match_ids(const std::string& value) const {
    std::vector<bool> ok(data_.ids.size());
    for (std::size_t i = 0; i < data_.ids.size(); ++i) ok[i] = data_.ids[i].lower == value;
    return ok;
  }

  static Source id_source(const std::vector<bool>& ok, const std::vector<std::vector<std::uint32_t>>& docs) {
    Source s;
    for (std::size_t i = 0; i < ok.size(); ++i) {
      if (ok[i] && !docs[i].empty()) {
        s.lists.push_back(&docs[i]);
        s.total += docs[i].size();
      }
    }
    return s;
  }

  static Source value_source(const search_detail::ValueLists& values, std::string_view needle, bool may_overlap) {
    Source s;
    s.may_overlap = may_overlap;
    values.each_containing(needle, [&](const std::vector<std::uint32_t>& docs) {
      s.lists.push_back(&docs);
      s.total += docs.size();
    });
    return s;
  }

  void consider(Source s) {
    if (!source_ || s.total < source_->total) source_ = std::move(s);
  }

  bool check_document(std::uint32_t doc) const {
    const Document& d = data_.docs[doc];
    if (account_ && !(*account_)[d.account]) return false;
    if (folder_ && !(*folder_)[d.folder]) return false;
    if (from_ && !search_contains(data_.text(d, search_detail::kFromLower), *from_)) return false;
    if (to_) {
      bool any = false;
      search_detail::each_recipient(data_.text(d, search_detail::kRecipients),
                                    [&](std::string_view e) { any = any || search_contains(e, *to_); });
      if (!any) return false;
    }
    if (subject_ && !search_contains(data_.phrases.subject_lower(doc), *subject_)) return false;
    return true;
  }

  const IndexData& data_;
  Scratch& scratch_;
  std::uint8_t state_mask_ = search_detail::kLive;
  std::uint8_t state_want_ = search_detail::kLive;
  bool needs_document_ = false;
  bool restricted_ = false;
  bool source_is_exact_ = false;
  std::optional<std::vector<bool>> account_;
  std::optional<std::vector<bool>> folder_;
  std::optional<std::string> from_;
  std::optional<std::string> to_;
  std::optional<std::string> subject_;
  std::optional<Source> source_;
  std::optional<std::vector<std::uint32_t>> joined_;
};

// Calls `on_match` once for every candidate whose lower-cased subject or snippet holds `phrase`.
template <typename OnMatch>
void match_phrase(const IndexData& data, std::string_view phrase, CandidateFilter& filter, OnMatch on_match) {
  if (filter.restricted()) {
    for (std::uint32_t doc : filter.source_documents()) {
      if (filter.passes(doc) && search_contains(data.phrases.fields(doc), phrase)) on_match(doc);
    }
    return;
  }
  if (auto narrowed = data.phrases.candidates(phrase)) {
    for (std::uint32_t doc : *narrowed) {
      if (filter.passes(doc) && search_contains(data.phrases.fields(doc), phrase)) on_match(doc);
    }
    return;
  }
  data.phrases.scan(phrase, [&](std::uint32_t doc) {
    if (filter.passes(doc)) on_match(doc);
  });
}

SearchHit make_hit(const IndexData& data, std::uint32_t doc, float score) {
  const Document& d = data.docs[doc];
  std::uint8_t state = data.state[doc];
  return SearchHit{std::string(data.text(d, search_detail::kMessageId)),
                   std::string(data.text(d, search_detail::kThreadId)),
                   data.ids[d.account].text,
                   data.ids[d.folder].text,
                   std::string(data.text(d, search_detail::kSubject)),
                   std::string(data.text(d, search_detail::kSnippet)),
                   std::string(data.text(d, search_detail::kFrom)),
                   d.received_at,
                   (state & search_detail::kHasAttachments) != 0,
                   (state & search_detail::kUnread) != 0,
                   score};
}

// Moves the best `limit` entries to the front, sorted, and drops the rest.
template <typename Better>
void keep_best(std::vector<std::uint32_t>& docs, std::size_t limit, Better better) {
  if (docs.size() > limit) {
    std::nth_element(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(limit), docs.end(), better);
    docs.resize(limit);
  }
  std::sort(docs.begin(), docs.end(), better);
}

std::vector<SearchHit> newest_first(const IndexData& data, CandidateFilter& filter, std::size_t limit) {
  auto newer = [&](std::uint32_t a, std::uint32_t b) { return data.received_at[a] > data.received_at[b]; };
  auto best_of = [&](const std::vector<std::uint32_t>& candidates, bool from_source) {
    std::vector<std::uint32_t> docs;
    for (std::uint32_t doc : candidates) {
      if (from_source ? filter.passes_source_document(doc) : filter.passes(doc)) docs.push_back(doc);
    }
    keep_best(docs, limit, newer);
    return docs;
  };
  // Walking from the newest message visits about limit / (share of messages that pass) of
  // them: a walk longer than this budget costs more than looking at every candidate instead.
  const std::size_t budget = 4 * limit + 1024;
  const std::optional<std::size_t> source = filter.source_size();
  // With s source documents out of n, the walk takes about limit * n / s steps, which is more
  // than the s candidates whenever s * s < limit * n. A candidate that needs only its state byte
  // costs a fraction of a walk step (whose document is a cache miss): allow 16 times as many.
  const double weight = filter.source_is_exact() ? 16.0 : 1.0;
  const bool source_first =
      source && (*source <= budget || static_cast<double>(*source) * static_cast<double>(*source) <=
                                          weight * static_cast<double>(limit) * static_cast<double>(data.live_count));
  std::optional<std::vector<std::uint32_t>> narrowed;
  if (filter.subject()) narrowed = data.phrases.candidates(*filter.subject());

  std::vector<std::uint32_t> docs;
  if (narrowed && (!source || narrowed->size() <= *source)) {
    docs = best_of(*narrowed, false);
  } else if (source_first) {
    docs = best_of(filter.source_documents(), true);
  } else {
    bool complete = true;
    std::size_t left = budget;
    data.by_time.newest_first([&](std::uint32_t doc) {
      if (docs.size() >= limit) return false;
      if (left-- == 0) {
        complete = false;
        return false;
      }
      if (filter.passes(doc)) docs.push_back(doc);
      return true;
    });
    if (!complete) {
      docs.clear();
      if (source) {
        docs = best_of(filter.source_documents(), true);
      } else {
        for (std::uint32_t n = 0; n < data.docs.size(); ++n) {
          if (filter.passes(n)) docs.push_back(n);
        }
        keep_best(docs, limit, newer);
      }
    }
  }
  std::vector<SearchHit> hits;
  hits.reserve(docs.size());
  for (std::uint32_t doc : docs) hits.push_back(make_hit(data, doc, kFilterOnlyScore));
  return hits;
}

// The ranked answer for a query of a single word: the `limit` best postings of its list that
// pass the filter, by score and then by time, newest first.
std::vector<SearchHit> best_of_one_term(const IndexData& data, const std::string& term, CandidateFilter& filter,
                                        std::size_t limit, float n, float avgdl) {
  std::uint32_t number = data.terms.find(term, search_detail::hash_term(term));
  if (number == search_detail::TermDictionary::kNone) return {};
  const search_detail::PostingList& list = data.postings[number];
  const float idf = inverse_document_frequency(n, static_cast<float>(list.size()));

  struct Scored {
    float score;
    std::uint32_t doc;
  };
  auto better = [&](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return data.received_at[a.doc] > data.received_at[b.doc];
  };
  // A heap whose top is the worst of the best seen so far.
  std::vector<Scored> best;
  best.reserve(std::min(limit, list.size()));
  auto consider = [&](const Posting& p) {
    if (!filter.passes(p.doc)) return;
    Scored candidate{term_contribution(data.weighted_tf(number, p), data.length_f[p.doc], avgdl, idf), p.doc};
    if (best.size() < limit) {
      best.push_back(candidate);
      std::push_heap(best.begin(), best.end(), better);
    } else if (better(candidate, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = candidate;
      std::push_heap(best.begin(), best.end(), better);
    }
  };
  // A few operator documents against a long list (a rare sender and a common word): finding
  // each document's posting by bisection costs a few steps per document instead of a walk
  // over the whole list.
  if (filter.restricted() && filter.source_documents().size() * 32 < list.size()) {
    for (std::uint32_t doc : filter.source_documents()) {
      auto at = std::lower_bound(list.begin(), list.end(), doc,
                                 [](const Posting& p, std::uint32_t d) { return p.doc < d; });
      if (at != list.end() && at->doc == doc) consider(*at);
    }
  } else {
    for (const Posting& p : list) consider(p);
  }
  std::sort_heap(best.begin(), best.end(), better);
  std::vector<SearchHit> hits;
  hits.reserve(best.size());
  for (const Scored& s : best) hits.push_back(make_hit(data, s.doc, s.score));
  return hits;
}

std::vector<SearchHit> ranked(const IndexData& data, const SearchQuery& q, CandidateFilter& filter, Scratch& scratch,
                              std::size_t limit) {
  const auto total = static_cast<float>(data.total_tokens);
  const auto n = static_cast<float>(data.live_count);
  float avgdl = total / std::max(n, 1.0f);
  avgdl = std::max(avgdl, kAverageLengthFloor);

  // Restricting to the operators' source pays when the words would visit more documents.
  if (std::optional<std::size_t> source = filter.source_size()) {
    std::size_t visits = q.phrases.empty() ? 0 : data.docs.size();
    for (const std::string& term : q.terms) {
      std::uint32_t number = data.terms.find(term, search_detail::hash_term(term));
      if (number != search_detail::TermDictionary::kNone) visits += data.postings[number].size();
    }
    if (*source < visits) filter.restrict_to_source();
  }

  // One word and nothing else: a posting's contribution is its whole score, so the best
  // `limit` can be kept while walking the list, without a score for every document.
  if (q.terms.size() == 1 && q.phrases.empty()) return best_of_one_term(data, q.terms.front(), filter, limit, n, avgdl);

  for (const std::string& term : q.terms) {
    std::uint32_t number = data.terms.find(term, search_detail::hash_term(term));
    if (number == search_detail::TermDictionary::kNone) continue;
    const search_detail::PostingList& list = data.postings[number];
    const float idf = inverse_document_frequency(n, static_cast<float>(list.size()));
    for (const Posting& p : list) {
      if (!filter.passes(p.doc)) continue;
      scratch.add(p.doc, term_contribution(data.weighted_tf(number, p), data.length_f[p.doc], avgdl, idf));
    }
  }
  for (const std::string& phrase : q.phrases) {
    match_phrase(data, phrase, filter, [&](std::uint32_t doc) { scratch.add(doc, kPhraseBonus); });
  }

  std::vector<std::uint32_t>& docs = scratch.scored;
  keep_best(docs, limit, [&](std::uint32_t a, std::uint32_t b) {
    if (scratch.score[a] != scratch.score[b]) return scratch.score[a] > scratch.score[b];
    return data.received_at[a] > data.received_at[b];
  });
  std::vector<SearchHit> hits;
  hits.reserve(docs.size());
  for (std::uint32_t doc : docs) hits.push_back(make_hit(data, doc, scratch.score[doc]));
  return hits;
}

}  // namespace

std::vector<SearchHit> run_search(const SearchIndex& index, std::string_view text, std::uint64_t limit) {
  const SearchQuery query = parse_search_query(text);
  auto lock = SearchIndexReader::lock(index);
  const IndexData& data = SearchIndexReader::data(index);
  if (data.live_count == 0 || limit == 0) return {};
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, data.docs.size()));

  thread_local Scratch scratch;
  scratch.begin(data.docs.size());
  CandidateFilter filter(query, data, scratch);
  if (query.terms.empty() && query.phrases.empty()) return newest_first(data, filter, cap);
  return ranked(data, query, filter, scratch, cap);
}

std::optional<SearchHit> document_to_hit(const SearchIndex& index, std::string_view message_id, float score) {
  auto lock = SearchIndexReader::lock(index);
  const IndexData& data = SearchIndexReader::data(index);
  const std::uint32_t number = data.find(message_id);
  if (number == search_detail::DocNumbers::kNone) return std::nullopt;
  return make_hit(data, number, score);
}

bool search_contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace tidewell
