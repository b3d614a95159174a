// Compares the index with a deliberately plain model of it: hash maps of postings holding
// message ids, a full candidate set per search and a score map, every formula written out
// the obvious way. Both must give the same hits with the same score bits, in the same order
// up to exact ties, over thousands of random updates and queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "search/index.h"
#include "search/query.h"
#include "search/search.h"
#include "search/tokenizer.h"
#include "util/text.h"

namespace tidewell {
namespace {

// Index terms the plain way: cut the text into runs of letters, digits, "-", "." and "@"; a run
// with a letter or digit loses those three at both ends, a run of them alone stays unless it is
// one character; every term is lower-cased as a whole with full Unicode lower-casing.
std::vector<std::string> plain_terms(const std::string& raw) {
  const std::string text = utf8_lossy(raw);
  auto joiner = [](char32_t c) { return c == '-' || c == '.' || c == '@'; };
  // The list starts with one empty run so that back() is valid from the first character. A new run
  // opens only after a non-empty one, so several separators in a row add nothing. Text ending in a
  // separator leaves one empty run, which the size test below drops.
  std::vector<std::u32string> runs(1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if (joiner(c) || is_search_letter_or_digit(c)) {
      runs.back().push_back(c);
    } else if (!runs.back().empty()) {
      runs.emplace_back();
    }
  }
  std::vector<std::string> terms;
  for (std::u32string run : runs) {
    bool has_word = std::ranges::any_of(run, [&](char32_t c) { return !joiner(c); });
    // has_word promises a letter or digit in the run, so both trimming loops stop before the run
    // is empty. "-draft-" becomes "draft" and "v2.1." becomes "v2.1", while "--" skips the
    // trimming and stays whole.
    if (has_word) {
      while (joiner(run.front())) run.erase(run.begin());
      while (joiner(run.back())) run.pop_back();
    } else if (run.size() < 2) {
      continue;
    }
    std::string utf8;
    for (char32_t c : run) append_utf8(utf8, c);
    // The run is put together before lowering because full lower-casing can depend on a letter's
    // place in the word: the last capital sigma of "ΣΊΣΥΦΟΣ" becomes the final form, the others do
    // not.
    terms.push_back(to_lower_unicode(utf8));
  }
  return terms;
}

// The free words of a query text: quoted stretches taken out, the rest split at white space,
// operator words left out.
std::vector<std::string> free_words(const std::string& text) {
  std::string rest;
  std::size_t pos = 0;
  std::size_t open = text.find('"');
  while (open != std::string::npos) {
    // A quote right after a quote opens nothing.
    if (open + 1 < text.size() && text[open + 1] == '"') {
      // Moves on by one quote and tests again. For two quotes, an a and a quote, the phrase opens
      // at the second quote; the first stays in rest, where plain_terms later treats it as a
      // separator.
      ++open;
      continue;
    }
    std::size_t close = text.find('"', open + 1);
    // An unclosed quote is not a phrase: pos has not moved, so the quote and all text after it
    // reach rest as free words.
    if (close == std::string::npos) break;
    // The added space keeps the text on either side of a phrase apart: x"a"y yields the words "x"
    // and "y", not "xy". For from:"Ann Lee" it leaves a bare "from:", which the operator filter
    // removes.
    rest += text.substr(pos, open - pos) + " ";
    pos = close + 1;
    open = text.find('"', pos);
  }
  rest += text.substr(pos);
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t start = i;
    if (is_unicode_white_space(next_code_point(rest, i))) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += rest.substr(start, i - start);
    }
  }
  // Value operators match by prefix and flags by the whole word. So "from:ann" goes, but
  // "is:readx" stays and is later cut into "is" and "readx". The last test removes the empty word
  // that white space at the end, or an empty text, leaves behind.
  std::erase_if(words, [](const std::string& w) {
    const std::string lower = to_lower_unicode(w);
    for (const char* prefix : {"from:", "to:", "subject:", "account:", "folder:"}) {
      if (lower.starts_with(prefix)) return true;
    }
    for (const char* flag : {"is:read", "is:unread", "is:flagged", "is:starred", "has:attachment", "has:attachments"}) {
      if (lower == flag) return true;
    }
    return w.empty();
  });
  return words;
}

// The model keeps documents by id and postings by term, with at most one posting per message in
// each list. Every id in a list has a document, because index() writes both and remove() clears
// both. The scoring depends on this: a list's size can then never exceed the number of documents.
class ReferenceIndex {
 public:
  void index(const Message& m) {
    struct Stat {
      std::uint32_t tf = 0;
      float weight = 0;
    };
    std::map<std::string, Stat> stats;
    std::uint64_t count = 0;
    auto add = [&](const std::string& text, float weight, bool counts) {
      for (const std::string& token : plain_terms(text)) {
        auto [it, fresh] = stats.try_emplace(token);
        // The first text that holds a term fixes its weight, and later texts only raise its count.
        // "budget" once in the subject and twice in the body gives tf 3 at weight 3.0. The order
        // of the add calls below is therefore part of the formula: a word in both a recipient and
        // an attachment name gets 2.0, not 2.5.
        if (fresh) it->second.weight = weight;
        it->second.tf += 1;
        if (counts) ++count;
      }
    };
    auto person = [](const Recipient& r) { return r.name.value_or("") + " " + r.email; };
    add(m.subject, 3.0f, true);
    add(person(m.from), 2.5f, false);
    for (const Recipient& r : m.to) add(person(r), 2.0f, false);
    for (const Attachment& a : m.attachments) add(a.filename, 2.5f, false);
    add(m.body_text, 1.0f, true);

    IndexedDocument d;
    d.message_id = m.id;
    d.thread_id = m.thread_id;
    d.account_id = m.account_id;
    d.folder_id = m.folder_id;
    d.from = (m.from.name && !m.from.name->empty()) ? *m.from.name + " <" + m.from.email + ">" : m.from.email;
    // Recipient addresses are lowered once here, so search() compares them as they are. The sender
    // and subject keep their case for display and are lowered at each search.
    for (const Recipient& r : m.to) d.to_emails.push_back(to_lower_unicode(r.email));
    d.subject = m.subject;
    d.snippet = m.snippet;
    // A message without counted words gets length 1, while the total below grows by count, which
    // is 0. Removing it later still subtracts 1, so the total can drop below the sum of the stored
    // lengths.
    d.length = count == 0 ? 1 : count;
    d.received_at = m.received_at;
    d.has_attachments = m.has_attachments;
    d.is_unread = !m.is_read;
    d.is_flagged = m.is_flagged;

    // Only the lists of the new version's terms are touched. A term found just in the earlier
    // version keeps its posting, still matches the message and still counts towards that term's
    // document frequency until remove() is called.
    for (const auto& [term, stat] : stats) {
      auto& list = postings_[term];
      std::erase_if(list, [&](const Posting& p) { return p.message_id == m.id; });
      list.push_back(Posting{m.id, stat.tf, stat.weight});
    }
    auto old = documents_.find(m.id);
    if (old != documents_.end()) {
      // Takes away the stored length and adds the fresh count. The comparison keeps the unsigned
      // subtraction from wrapping: with a total of 4 and an old length of 5 it gives 0, not a huge
      // number. This must come before documents_[m.id] is overwritten, since old points at that
      // same entry.
      total_ = (total_ > old->second.length ? total_ - old->second.length : 0) + count;
    } else {
      total_ += count;
    }
    documents_[m.id] = d;
  }

  void remove(const std::string& id) {
    auto it = documents_.find(id);
    if (it != documents_.end()) {
      total_ = total_ > it->second.length ? total_ - it->second.length : 0;
      documents_.erase(it);
    }
    // Terms of earlier versions are recorded nowhere on the document, so every list has to be
    // scanned. Lists that become empty stay in the map and simply add no score.
    for (auto& [term, list] : postings_) {
      std::erase_if(list, [&](const Posting& p) { return p.message_id == id; });
    }
  }

  void flags(const std::string& id, std::optional<bool> read, std::optional<bool> flagged) {
    auto it = documents_.find(id);
    if (it == documents_.end()) return;
    // An absent value leaves its mark as it was. The message stores "read" but the document stores
    // "unread", hence the negation.
    if (read) it->second.is_unread = !*read;
    if (flagged) it->second.is_flagged = *flagged;
  }

  std::uint64_t total_tokens() const { return total_; }
  std::size_t size() const { return documents_.size(); }

  std::vector<SearchHit> search(const std::string& text) const {
    // Operators and phrases are used as parsed, so the comparison covers how the index applies
    // them and not how they are read from the text.
    SearchQuery q = parse_search_query(text);
    // Free words are cut like indexed text: the model checks the parser's terms against its own.
    q.terms.clear();
    for (const std::string& word : free_words(text)) {
      for (std::string& term : plain_terms(word)) q.terms.push_back(std::move(term));
    }
    std::vector<SearchHit> hits;
    if (documents_.empty()) return hits;
    float t = static_cast<float>(total_);
    float n = static_cast<float>(documents_.size());
    std::set<std::string> candidates;
    for (const auto& [id, d] : documents_) candidates.insert(id);
    // Each operator shrinks the same candidate set, so several operators must all hold, and the
    // order of these calls does not change the result.
    auto keep = [&](auto pred) {
      std::erase_if(candidates, [&](const std::string& id) { return !pred(documents_.at(id)); });
    };
    // Account and folder must equal the whole value, while sender, recipient and subject need only
    // contain theirs. The parser has already lowered the value, so just the stored id is lowered
    // here.
    if (q.account) keep([&](const IndexedDocument& d) { return to_lower_unicode(d.account_id) == *q.account; });
    if (q.folder) keep([&](const IndexedDocument& d) { return to_lower_unicode(d.folder_id) == *q.folder; });
    if (q.has_attachments) keep([&](const IndexedDocument& d) { return d.has_attachments == *q.has_attachments; });
    if (q.unread) keep([&](const IndexedDocument& d) { return d.is_unread == *q.unread; });
    if (q.flagged) keep([&](const IndexedDocument& d) { return d.is_flagged == *q.flagged; });
    if (q.from) {
      keep([&](const IndexedDocument& d) { return search_contains(to_lower_unicode(d.from), to_lower_unicode(*q.from)); });
    }
    if (q.to) {
      keep([&](const IndexedDocument& d) {
        for (const std::string& e : d.to_emails) {
          if (search_contains(e, to_lower_unicode(*q.to))) return true;
        }
        return false;
      });
    }
    if (q.subject) {
      keep([&](const IndexedDocument& d) {
        return search_contains(to_lower_unicode(d.subject), to_lower_unicode(*q.subject));
      });
    }
    // With nothing to score, every candidate is a hit with score 1, newest first; a text such as
    // "!!!" has no terms and lists the whole mailbox. A word that is in no message is different:
    // it stays in q.terms, finds no list and gives no hits.
    if (q.terms.empty() && q.phrases.empty()) {
      for (const std::string& id : candidates) hits.push_back(hit(documents_.at(id), 1.0f));
      std::stable_sort(hits.begin(), hits.end(),
                       [](const SearchHit& a, const SearchHit& b) { return a.received_at > b.received_at; });
      return hits;
    }
    float avgdl = t / std::max(n, 1.0f);
    // The total can be 0 while documents exist, for example when all of them are empty. Without
    // this floor the length ratio below would divide by zero.
    avgdl = std::max(avgdl, 1.0f);
    std::unordered_map<std::string, float> scores;
    for (const std::string& term : q.terms) {
      auto found = postings_.find(term);
      if (found == postings_.end()) continue;
      // The count covers the whole list, not just the candidates, so adding an operator to a query
      // leaves the word scores of the remaining hits unchanged.
      float df = static_cast<float>(found->second.size());
      // With 10 documents and 2 postings this is ln(8.5 / 2.5 + 1) = ln 4.4, about 1.48. As df is
      // at most n, the logarithm's argument stays above 1 and a common word still adds something.
      float idf = std::log((n - df + 0.5f) / (df + 0.5f) + 1.0f);
      for (const Posting& p : found->second) {
        if (!candidates.contains(p.message_id)) continue;
        float tf = static_cast<float>(p.tf) * p.weight;
        float length = static_cast<float>(documents_.at(p.message_id).length);
        // BM25 with k1 = 1.2 and b = 0.75. One subject hit (tf 1 × 3.0) in a document of average
        // length gives 1.2 + 3 = 4.2 here, and 3 × 2.2 / 4.2, about 1.57, before idf. Results are
        // compared bit by bit, so regrouping these float operations could make the test fail.
        float denominator = ((length / avgdl) * 0.75f + 0.25f) * 1.2f + tf;
        if (denominator < 0.001f) denominator = 0.001f;
        // Adding up means a word typed twice counts twice, since q.terms keeps duplicates.
        scores[p.message_id] += ((tf * 2.2f) / denominator) * idf;
      }
    }
    for (const std::string& phrase : q.phrases) {
      for (const std::string& id : candidates) {
        const IndexedDocument& d = documents_.at(id);
        if (search_contains(to_lower_unicode(d.subject), phrase) || search_contains(to_lower_unicode(d.snippet), phrase)) {
          // A phrase adds a flat 5 once, even if subject and snippet both hold it; the body is not
          // looked at. Because scores[id] creates a missing entry, a phrase brings in documents
          // that match no word, rather than narrowing the word hits.
          scores[id] += 5.0f;
        }
      }
    }
    // The hash map gives no fixed order, so hits equal in both score and time come out in
    // arbitrary order. expect_same_hits allows for that.
    for (const auto& [id, score] : scores) hits.push_back(hit(documents_.at(id), score));
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.received_at > b.received_at;
    });
    return hits;
  }

 private:
  struct Posting {
    std::string message_id;
    std::uint32_t tf;
    float weight;
  };

  static SearchHit hit(const IndexedDocument& d, float score) {
    return SearchHit{d.message_id, d.thread_id, d.account_id, d.folder_id,      d.subject, d.snippet,
                     d.from,       d.received_at, d.has_attachments, d.is_unread, score};
  }

  std::unordered_map<std::string, std::vector<Posting>> postings_;
  std::unordered_map<std::string, IndexedDocument> documents_;
  std::uint64_t total_ = 0;
};

// Words chosen to collide in interesting ways: case variants, trailing dots, joined forms,
// accents, numbers, addresses.
const std::vector<std::string> kWords = {
    "budget", "Budget", "BUDGET", "report", "report.", "q3-report", "Report", "plan", "plans", "meeting",
    "offsite", "naïve", "Über", "über", "ÉTÉ", "été", "2.1", "2024", "ann@x.org", "lunch", "zeta", "alpha",
    "beta", "gamma", "a_b", "x--y", "Σίσυφος", "ΣΊΣΥΦΟΣ", "日本", "the", "and", "to", "of", "final", "draft",
    "-draft-", "<ann@x.org>", "v2.1.", "İstanbul", "--", "..."};
// pick() is uniform, so the repeated space is chosen three times in ten. The others check the
// cutting: "_" parts two terms, and the lone "-" in " - " yields none.
const std::vector<std::string> kSeparators = {" ", " ", " ", ", ", "_", " - ", ".\n", "! ", " (", ") "};
const std::vector<std::string> kNames = {"Ann Lee", "Bob", "Carl Diaz", "Zoë Ødegaard", ""};
const std::vector<std::string> kEmails = {"ann@x.org", "Bob@Example.COM", "carl.diaz@y.org", "ZOE@ÜBER.de", "team@x.org"};
const std::vector<std::string> kAccounts = {"acc_gmail_1", "ACC_Outlook_2", "acc_imapsmtp_3"};
const std::vector<std::string> kFolders = {"acc_gmail_1_inbox", "AAMkFolder=", "acc_imapsmtp_3_Archive", "f"};

// All choices come from one seeded generator, so adding, removing or reordering a draw changes
// everything generated after it.
class RandomCorpus {
 public:
  explicit RandomCorpus(std::uint64_t seed) : rng_(seed) {}

  // n must not be 0, so pick() needs a non-empty list.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  std::string text(std::size_t max_words) {
    std::string s;
    std::size_t words = below(max_words + 1);
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0) s += pick(kSeparators);
      s += pick(kWords);
    }
    return s;
  }

  Recipient recipient() {
    Recipient r;
    if (!chance(20)) r.name = pick(kNames);
    r.email = pick(kEmails);
    return r;
  }

  Message message(std::string id) {
    Message m;
    m.id = std::move(id);
    m.thread_id = "t" + std::to_string(below(50));
    m.account_id = pick(kAccounts);
    m.folder_id = pick(kFolders);
    m.from = recipient();
    for (std::size_t i = below(4); i > 0; --i) m.to.push_back(recipient());
    m.subject = text(5);
    m.body_text = chance(10) ? std::string() : text(30);
    m.snippet = chance(50) ? m.body_text.substr(0, std::min<std::size_t>(m.body_text.size(), 40)) : text(6);
    // The cut above counts bytes and may split a character such as the "ï" of "naïve". A snippet
    // broken that way is replaced by one made of whole words.
    if (!is_valid_utf8(m.snippet)) m.snippet = text(6);
    for (std::size_t i = below(3); i > 0; --i) {
      Attachment a;
      // "budget.pdf" is indexed as one term, while "budget_v2.docx" is cut at "_" into "budget"
      // and "v2.docx".
      a.filename = pick(kWords) + (chance(50) ? ".pdf" : "_v2.docx");
      m.attachments.push_back(a);
    }
    // Now and then the mark is set without any attachment, which shows that has:attachment reads
    // the mark and not the list.
    m.has_attachments = !m.attachments.empty() || chance(5);
    // Few distinct times, so equal scores and equal times both occur.
    m.received_at = Timestamp{static_cast<std::int64_t>(below(40)), 0};
    m.is_read = chance(60);
    m.is_flagged = chance(15);
    return m;
  }

  std::string query(const std::vector<Message>& seen) {
    std::vector<std::string> parts;
    // About one word in seven is a "nowhere" word that no message contains, so unknown words
    // appear alone and next to known ones.
    for (std::size_t i = below(4); i > 0; --i) parts.push_back(chance(85) ? pick(kWords) : "nowhere" + std::to_string(i));
    if (chance(30) && !seen.empty()) {
      // A stretch of some message's subject or snippet, as a phrase.
      const Message& m = pick(seen);
      const std::string& source = chance(50) ? m.subject : m.snippet;
      std::string words = source.substr(0, std::min<std::size_t>(source.size(), 3 + below(10)));
      if (is_valid_utf8(words) && words.find('"') == std::string::npos) parts.push_back("\"" + words + "\"");
    }
    if (chance(10)) parts.push_back("\"" + pick(kWords) + " " + pick(kWords) + "\"");
    static const std::vector<std::string> operators = {
        "is:unread", "is:read", "is:flagged", "has:attachment", "from:ann", "from:", "FROM:lee", "to:x.org",
        "to:", "to:über", "subject:report", "subject:", "account:acc_outlook_2", "account:acc_gmail_1", "account:",
        "folder:aamkfolder=", "folder:acc_imapsmtp_3_archive", "folder:", "from:ø"};
    // Six queries in ten get no operator (40% directly, 20% from a draw of 0), two get one and two
    // get two. Operators may repeat or contradict each other, and the shuffle then decides which
    // comes last and wins.
    for (std::size_t i = chance(60) ? below(3) : 0; i > 0; --i) parts.push_back(pick(operators));
    std::shuffle(parts.begin(), parts.end(), rng_);
    std::string q;
    for (const std::string& p : parts) q += (q.empty() ? "" : " ") + p;
    return q;
  }

 private:
  std::mt19937_64 rng_;
};

// Our hits with `limit` must be the first `limit` of the model's full list, where runs of
// equal (score, time) may come in any order.
void expect_same_hits(const std::vector<SearchHit>& ours, const std::vector<SearchHit>& all, std::size_t limit,
                      const std::string& query) {
  std::size_t want = std::min(limit, all.size());
  ASSERT_EQ(ours.size(), want) << query;
  std::map<std::string, const SearchHit*> by_id;
  for (const SearchHit& h : all) by_id[h.message_id] = &h;
  std::size_t i = 0;
  while (i < want) {
    auto same_key = [&](const SearchHit& h) {
      return std::bit_cast<std::uint32_t>(h.score) == std::bit_cast<std::uint32_t>(all[i].score) &&
             h.received_at == all[i].received_at;
    };
    // The group is gathered from the full list, past want if need be, because the limit may cut
    // through a tie. If positions 5 to 9 tie and the limit is 7, our hits 5 and 6 may be any two
    // different ones of those five.
    std::size_t end = i;
    std::set<std::string> group;
    while (end < all.size() && same_key(all[end])) group.insert(all[end++].message_id);
    for (std::size_t k = i; k < std::min(end, want); ++k) {
      ASSERT_TRUE(same_key(ours[k])) << query << " at " << k << ": " << ours[k].score << " vs " << all[k].score;
      // erase returns 0 for an id outside the group and also for one already taken, so duplicates
      // among our hits fail here too.
      ASSERT_TRUE(group.erase(ours[k].message_id)) << query << ": unexpected " << ours[k].message_id;
      ASSERT_EQ(ours[k], *by_id.at(ours[k].message_id)) << query;
    }
    i = end;
  }
}

TEST(SearchReference, RandomUpdatesAndQueriesMatchThePlainModel) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    RandomCorpus random(seed);
    SearchIndex index;
    ReferenceIndex reference;
    std::vector<Message> seen;
    std::size_t queries = 0, nonempty = 0;
    for (int step = 0; step < 1500; ++step) {
      // About 1,100 of the 1,500 steps index a message under one of 600 ids, so replacements are
      // frequent, and removals and flag updates also meet ids that are not indexed.
      std::string id = "m" + std::to_string(random.below(600));
      std::size_t op = random.below(100);
      if (op < 75) {
        Message m = random.message(id);
        // Every other update hands the index a message it may take apart, as the start-up
        // rebuild does: both ways must give the model's answers.
        if (step % 2 == 0) {
          index_message(index, m);
        } else {
          index_message(index, Message(m));
        }
        // The model is fed from m itself, so the index above may be given only a copy to take
        // apart, and m can be moved into seen only after this call.
        reference.index(m);
        seen.push_back(std::move(m));
      } else if (op < 85) {
        search_remove(index, id);
        reference.remove(id);
      } else {
        std::optional<bool> read, flagged;
        if (random.chance(70)) read = random.chance(50);
        if (random.chance(50)) flagged = random.chance(50);
        search_update_flags(index, id, read, flagged);
        reference.flags(id, read, flagged);
      }
      // Checked after every step, so a drift in the totals is reported at the update that caused
      // it and not at a later query.
      ASSERT_EQ(index.total_tokens(), reference.total_tokens()) << "step " << step;
      ASSERT_EQ(index.document_count(), reference.size());
      if (step % 10 != 9) continue;
      for (int k = 0; k < 6; ++k) {
        std::string q = random.query(seen);
        std::vector<SearchHit> all = reference.search(q);
        for (std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{100'000}}) {
          expect_same_hits(run_search(index, q, limit), all, limit, q);
          // A failed ASSERT inside expect_same_hits returns from that helper alone; this test is
          // what stops the run.
          if (::testing::Test::HasFatalFailure()) return;
        }
        ++queries;
        nonempty += !all.empty();
      }
    }
    // The comparison only means something if the queries found things.
    EXPECT_GT(nonempty, queries / 2) << "seed " << seed;
  }
}

// A mailbox large enough that the operators' own document lists decide how a search runs:
// values of every frequency, from a sender of one message to an account holding most of them,
// and messages re-filed under another sender, recipient or folder, or removed.
class SkewedMailbox {
 public:
  explicit SkewedMailbox(std::uint64_t seed) : rng_(seed) {}

  // Value k of n, the low ones far more often.
  std::size_t skewed(std::size_t n) {
    std::size_t k = below(n);
    // Half the draws are folded into the lowest 1 + n/16 values. For 400 people that is 0 to 25;
    // for 3 accounts it is just 0, which gives account 0 about two thirds of the messages (1/2 +
    // 1/6).
    return below(2) == 0 ? k : k % (1 + n / 16);
  }

  Message message(std::string id) {
    Message m;
    m.id = std::move(id);
    m.thread_id = "t" + m.id;
    m.account_id = account(skewed(3));
    m.folder_id = m.account_id + "_" + folder(skewed(12));
    m.from = person(skewed(kPeople));
    for (std::size_t i = below(4); i > 0; --i) m.to.push_back(person(skewed(kPeople)));
    if (below(20) == 0 && !m.to.empty()) m.to.push_back(m.to.front());  // the same address twice
    m.subject = words(4);
    m.body_text = words(12);
    m.snippet = m.body_text.substr(0, 30);
    // Ten million possible times make ties rare here, unlike in RandomCorpus, so the newest-first
    // order is checked almost hit by hit.
    m.received_at = Timestamp{static_cast<std::int64_t>(below(10'000'000)), 0};
    m.is_read = below(10) < 7;
    m.is_flagged = below(20) == 0;
    return m;
  }

  static std::string account(std::size_t k) { return "Acc_" + std::to_string(k); }
  static std::string folder(std::size_t k) { return "F" + std::to_string(k); }
  // The capital H makes the lower-casing of addresses matter. Operators look for a part of the
  // address, so "to:p1" also finds p10 to p19 and p100 to p199.
  static std::string address(std::size_t k) { return "p" + std::to_string(k) + "@Host" + std::to_string(k % 7) + ".org"; }
  static constexpr std::size_t kPeople = 400;

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

 private:
  Recipient person(std::size_t k) {
    Recipient r;
    if (k % 5 != 0) r.name = "Name" + std::to_string(k % 50);
    r.email = address(k);
    return r;
  }

  std::string words(std::size_t max) {
    static const std::vector<std::string> vocabulary = {"common", "common", "common", "plan", "budget", "lunch",
                                                        "rare",   "zeta",   "q3-report", "2.1"};
    // Every subject and body starts with "common", so that term's list covers every indexed
    // message, the opposite extreme to a sender with one message.
    std::string s = "common";
    for (std::size_t i = below(max); i > 0; --i) s += " " + vocabulary[below(vocabulary.size())];
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(SearchReference, OperatorListsAgreeWithThePlainModelAtEveryFrequency) {
  SkewedMailbox mailbox(7);
  SearchIndex index;
  ReferenceIndex reference;
  constexpr std::size_t kMessages = 4000;
  auto id = [](std::size_t n) { return "m" + std::to_string(n); };
  for (std::size_t n = 0; n < kMessages; ++n) {
    Message m = mailbox.message(id(n));
    index_message(index, m);
    reference.index(m);
  }
  // Re-filed messages must leave the lists of their old sender, recipients and folder.
  for (int i = 0; i < 800; ++i) {
    // The target may already have been removed in an earlier round; indexing it then adds it back,
    // and removing it again must change nothing.
    std::string target = id(mailbox.below(kMessages));
    if (i % 3 == 0) {
      search_remove(index, target);
      reference.remove(target);
    } else {
      Message m = mailbox.message(target);
      index_message(index, m);
      reference.index(m);
    }
  }

  std::vector<std::string> operators = {"", "is:flagged", "is:unread", "is:flagged is:unread"};
  // People 0, 1 and 5 lie in the favoured range of skewed(400), while 60 and 399 come up rarely,
  // so both long and short lists are used.
  for (std::size_t k : {0, 1, 5, 60, 399}) {
    operators.push_back("from:" + SkewedMailbox::address(k));
    operators.push_back("to:" + SkewedMailbox::address(k));
  }
  for (const char* value : {"from:name3", "from:@host2", "to:host", "from:", "to:", "to:p1", "from:nobody",
                            "account:acc_0", "account:acc_2", "account:", "account:nobody", "folder:acc_0_f0",
                            "folder:acc_2_f11", "folder:acc_1_f3", "folder:", "folder:nobody", "FOLDER:ACC_0_F0"}) {
    operators.emplace_back(value);
  }
  const std::vector<std::string> extras = {"",          "is:flagged",      "is:unread is:flagged",
                                           "common",    "rare zeta",       "\"budget lunch\"",
                                           "\"a\"",     "subject:plan",    "account:acc_0 folder:acc_0_f0 is:flagged",
                                           "from:name to:p2", "common \"2.1\""};
  std::size_t queries = 0, nonempty = 0;
  for (const std::string& op : operators) {
    // The 31 operators and 11 extras make 341 queries. Where both name the same operator the later
    // one wins: "from:nobody from:name to:p2" searches for "name".
    for (const std::string& extra : extras) {
      std::string q = op + " " + extra;
      std::vector<SearchHit> all = reference.search(q);
      for (std::size_t limit : {std::size_t{1}, std::size_t{10}, std::size_t{200}, std::size_t{100'000}}) {
        expect_same_hits(run_search(index, q, limit), all, limit, q);
        if (::testing::Test::HasFatalFailure()) return;
      }
      ++queries;
      nonempty += !all.empty();
    }
  }
  EXPECT_GT(nonempty, queries / 2);
}

// A posting codes tf × weight in one byte up to a term count of 63 and keeps bigger products
// aside; a document's term numbers are coded in one to five bytes by size. Counts on both sides
// of that limit in every kind of text, numbers past each byte boundary, and updates that move a
// posting from one side to the other must all give the model's answers.
TEST(SearchReference, TermCountsAndTermNumbersOfEverySizeMatchThePlainModel) {
  auto repeated = [](const std::string& word, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += (i == 0 ? "" : " ") + word;
    return s;
  };
  // A filler message first gives term numbers past 2^7 and 2^14 to the words that follow it.
  Message filler;
  filler.id = "filler";
  filler.account_id = "acc";
  filler.folder_id = "inbox";
  filler.from.email = "filler@x.org";
  for (int i = 0; i < 17'000; ++i) filler.body_text += "w" + std::to_string(i) + " ";

  const std::vector<std::size_t> counts = {1, 2, 62, 63, 64, 65, 200, 1000};
  auto message = [&](std::size_t n, std::size_t count, std::size_t variant) {
    Message m;
    m.id = "m" + std::to_string(n);
    m.thread_id = "t";
    m.account_id = "acc";
    m.folder_id = "inbox";
    m.received_at = Timestamp{static_cast<std::int64_t>(n % 5), 0};
    m.is_read = n % 2 == 0;
    // Each kind of text first holds "heavy" in turn, so it gets each weight.
    const std::string words = repeated("heavy", count) + " " + repeated("w" + std::to_string(16'990 + variant), count);
    // On the first fill n % 5 equals variant, so the five variants reach cases 0, 2, 4, 1 and 3
    // and cover every kind of text. The body repeats the words below, so outside the default case
    // the term count is twice count: 62 becomes 124.
    switch ((n + variant) % 5) {
      case 0: m.subject = words; break;
      case 1: m.from.name = words; break;
      case 2: m.to.push_back(Recipient{words, "to@x.org"}); break;
      case 3: m.attachments.push_back(Attachment{.filename = words}); break;
      default: break;
    }
    if (m.from.email.empty()) m.from.email = "p" + std::to_string(n) + "@x.org";
    m.body_text = words + " light " + repeated("w" + std::to_string(n * 7 + variant), n % 3 + 1);
    m.snippet = m.body_text.substr(0, 30);
    return m;
  };

  SearchIndex index;
  ReferenceIndex reference;
  index_message(index, filler);
  reference.index(filler);
  auto check = [&](const std::string& when) {
    ASSERT_EQ(index.total_tokens(), reference.total_tokens()) << when;
    for (const std::string q : {"heavy", "heavy light", "w16990", "w16991 heavy", "from:p3 heavy", "to:to heavy",
                                "w7", "w15 light", "is:unread heavy"}) {
      std::vector<SearchHit> all = reference.search(q);
      for (std::size_t limit : {std::size_t{3}, std::size_t{100'000}}) {
        expect_same_hits(run_search(index, q, limit), all, limit, when + ": " + q);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  };
  std::size_t n = 0;
  for (std::size_t count : counts) {
    for (std::size_t variant = 0; variant < 5; ++variant, ++n) {
      Message m = message(n, count, variant);
      index_message(index, m);
      reference.index(m);
    }
  }
  check("indexed");
  // Every message again with another count: heavy to light, light to heavy, heavy to heavy.
  for (std::size_t k = 0; k < n; ++k) {
    // In the first fill k / 5 was the index into counts, so this moves each message three places
    // on: 1 becomes 63, 62 becomes 65, 65 wraps round to 1 and 1000 becomes 62. The variant is
    // unchanged, so the words stay in the same kind of text.
    Message m = message(k, counts[(k / 5 + 3) % counts.size()], k % 5);
    index_message(index, m);
    reference.index(m);
  }
  check("re-indexed");
  for (std::size_t k = 0; k < n; k += 2) {
    search_remove(index, "m" + std::to_string(k));
    reference.remove("m" + std::to_string(k));
  }
  search_remove(index, "filler");
  reference.remove("filler");
  check("removed");
  // The filler's postings went with it, down to its last term numbers.
  for (const std::string term : {"w127", "w128", "w300", "w16383", "w16384", "w16989"}) {
    EXPECT_TRUE(index.matching_ids(term).empty()) << term;
  }
  for (std::size_t k = 0; k < n; k += 2) {
    // The removed even-numbered messages return with another variant, so "heavy" comes back under
    // a different weight than before its removal.
    Message m = message(k, counts[k % counts.size()], (k + 1) % 5);
    index_message(index, m);
    reference.index(m);
  }
  check("added again");
}

}  // namespace
}  // namespace tidewell
