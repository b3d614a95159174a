// Search index on the synthetic mailbox: build time, memory, and query latency next to
// SQLite FTS5 (bm25 ranking) loaded with the same messages and asked the same questions.
//
//   search_bench [messages=100000] [seed=1] [rounds=200] [repeat_builds=2] [fts5=1]
//
// fts5=0 leaves SQLite out (its load takes minutes at 1,000,000 messages): the table then has
// our figures only.
// Runs on one CPU (pinned); every figure printed is measured in this run.
#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/corpus.h"
#include "search/index.h"
#include "search/search.h"
#include "search/tokenizer.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using tidewell::Message;

// Uses the steady clock, so a change of the system time during a run cannot distort a figure.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* key) {
  // A line looks like "VmRSS:     1234 kB". The key is passed without its colon; the extra 1 steps
  // over it, strtol skips the blanks and stops at the unit, giving 1234.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::string(key).size() + 1, nullptr, 10);
  }
  // No figure: the file could not be read or has no such line.
  return -1;
}

// Resets the peak resident size to the current one, so VmHWM then measures what follows.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The write is buffered, so only the flush shows whether the kernel took it. A file that did not
  // open gives false here as well.
  return static_cast<bool>(out.flush());
}

// Picks the first CPU the process is already allowed to use, so a limit set from outside, for
// example with taskset, is respected. If the current mask cannot be read, the run goes on
// unpinned.
void pin_to_one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
      std::printf("pinned to cpu %d\n", cpu);
      return;
    }
  }
}

// Times are in milliseconds; `hits` is the row count of the last run, printed so that both
// engines' answers can be compared in size.
struct Latency {
  double median_ms = 0;
  double p95_ms = 0;
  std::size_t hits = 0;
};

// Runs the query three times untimed, so caches are warm, then times each round on its own.
// `rounds` must be at least 1, because the percentiles are read from the recorded times.
Latency measure(int rounds, const std::function<std::size_t()>& run) {
  std::size_t hits = 0;
  for (int i = 0; i < 3; ++i) hits = run();
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    hits = run();
    ms.push_back(seconds_since(start) * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  // Takes the sorted time at position q times the count: with 200 rounds the median is index 100
  // and the 95th percentile index 190. The min keeps a q close to 1 inside the vector.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  return Latency{at(0.5), at(0.95), hits};
}

// ---- SQLite FTS5 -------------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
  // SQLITE_ROW and SQLITE_DONE are the normal answers of sqlite3_step, so step results can go
  // through the same check. Anything else ends the program, since figures from a half-loaded
  // database would mean nothing.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The statement doubles as the label in an error message.
void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// Name and address of each person go into one text column. A missing name only leaves an extra
// space, which the FTS5 tokenizer treats as a separator.
std::string joined_people(const std::vector<tidewell::Recipient>& people) {
  std::string out;
  for (const auto& r : people) out += r.name.value_or("") + " " + r.email + " ";
  return out;
}

// Cuts to whole milliseconds without rounding: 1 s and 999,999,999 ns become 1999.
std::int64_t millis(tidewell::Timestamp t) { return t.seconds * 1000 + t.nanos / 1'000'000; }

sqlite3* load_fts(const std::vector<Message>& messages) {
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db, "open");
  exec(db,
       "CREATE TABLE msg(id INTEGER PRIMARY KEY, message_id TEXT, thread_id TEXT, account_id TEXT, folder_id TEXT,"
       " subject TEXT, snippet TEXT, from_display TEXT, received_at INTEGER, has_attachments INTEGER,"
       " is_unread INTEGER, is_flagged INTEGER)");
  // Same texts and weights as the index; '-', '.' and '@' stay inside tokens as in ours.
  exec(db,
       "CREATE VIRTUAL TABLE fts USING fts5(subject, sender, recipients, attachments, body, snippet,"
       " tokenize = \"unicode61 remove_diacritics 0 tokenchars '-.@'\")");
  // Stores the weights in the table, so a plain ORDER BY rank uses them. They follow the column
  // order: subject 3.0, sender 2.5, recipients 2.0, attachments 2.5, body 1.0. The snippet's 0.0
  // lets a word there match without adding to the score.
  exec(db, "INSERT INTO fts(fts, rank) VALUES('rank', 'bm25(3.0, 2.5, 2.0, 2.5, 1.0, 0.0)')");
  // One transaction spans all inserts and the index creation, which spares a commit per statement.
  exec(db, "BEGIN");
  sqlite3_stmt* m = nullptr;
  sqlite3_stmt* f = nullptr;
  // Both inserts are prepared once and only rebound for each message, so their SQL is not parsed
  // again every time.
  check(sqlite3_prepare_v2(db, "INSERT INTO msg VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)", -1, &m, nullptr), db,
        "prepare msg");
  check(sqlite3_prepare_v2(db, "INSERT INTO fts(rowid, subject, sender, recipients, attachments, body, snippet)"
                               " VALUES(?1,?2,?3,?4,?5,?6,?7)", -1, &f, nullptr), db, "prepare fts");
  std::int64_t row = 0;
  for (const Message& msg : messages) {
    // Numbers start at 1 and follow the order of the corpus.
    ++row;
    // Shown as "Name <address>", or as the bare address when the name is missing or empty.
    std::string from = msg.from.name && !msg.from.name->empty() ? *msg.from.name + " <" + msg.from.email + ">"
                                                                 : msg.from.email;
    std::string files;
    for (const auto& a : msg.attachments) files += a.filename + " ";
    sqlite3_bind_int64(m, 1, row);
    // SQLITE_TRANSIENT makes SQLite take its own copy at the bind, so the strings need not outlive
    // the call. The length of -1 means the text is read up to its first zero byte.
    sqlite3_bind_text(m, 2, msg.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m, 3, msg.thread_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m, 4, msg.account_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m, 5, msg.folder_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m, 6, msg.subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m, 7, msg.snippet.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m, 8, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(m, 9, millis(msg.received_at));
    sqlite3_bind_int(m, 10, msg.has_attachments);
    // The column holds unread, the message holds read, hence the negation.
    sqlite3_bind_int(m, 11, !msg.is_read);
    sqlite3_bind_int(m, 12, msg.is_flagged);
    check(sqlite3_step(m), db, "insert msg");
    // A statement that has been stepped must be reset before new values can be bound to it for the
    // next message.
    sqlite3_reset(m);
    std::string sender = msg.from.name.value_or("") + " " + msg.from.email;
    std::string to = joined_people(msg.to);
    sqlite3_bind_int64(f, 1, row);
    sqlite3_bind_text(f, 2, msg.subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(f, 3, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(f, 4, to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(f, 5, files.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(f, 6, msg.body_text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(f, 7, msg.snippet.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(f), db, "insert fts");
    sqlite3_reset(f);
  }
  sqlite3_finalize(m);
  sqlite3_finalize(f);
  // Built after the rows are in, so the inserts do not have to maintain it. It gives the
  // newest-first queries their order without a sort.
  exec(db, "CREATE INDEX msg_received ON msg(received_at)");
  // The operator columns get the indexes a store would give them.
  exec(db, "CREATE INDEX msg_folder ON msg(folder_id, received_at)");
  // With the account first and the time second, the rows of one account come out already ordered
  // by time, so a LIMIT can stop early.
  exec(db, "CREATE INDEX msg_account ON msg(account_id, received_at)");
  exec(db, "COMMIT");
  return db;
}

// fetch_hits reads these columns by position, 0 to 9, so a change in the order here needs the same
// change there. Queries that use the list must name the msg table m.
constexpr const char* kHitColumns =
    "m.message_id, m.thread_id, m.account_id, m.folder_id, m.subject, m.snippet, m.from_display,"
    " m.received_at, m.has_attachments, m.is_unread";

// Runs a prepared query and copies every row into hit records, as the index's answer is.
std::size_t fetch_hits(sqlite3* db, sqlite3_stmt* stmt) {
  std::vector<tidewell::SearchHit> hits;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    tidewell::SearchHit h;
    // SQLite's text pointer is valid only until the next step, so the text is copied out. A NULL
    // column becomes an empty string.
    auto text = [&](int col) {
      const unsigned char* t = sqlite3_column_text(stmt, col);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    h.message_id = text(0);
    h.thread_id = text(1);
    h.account_id = text(2);
    h.folder_id = text(3);
    h.subject = text(4);
    h.snippet = text(5);
    h.from = text(6);
    // Stored milliseconds go back to whole seconds and the rest is dropped: 1999 becomes 1.
    h.received_at.seconds = sqlite3_column_int64(stmt, 7) / 1000;
    h.has_attachments = sqlite3_column_int(stmt, 8) != 0;
    h.is_unread = sqlite3_column_int(stmt, 9) != 0;
    hits.push_back(std::move(h));
  }
  // The loop also ends on an error; this tells that apart from the normal end of the rows.
  check(rc, db, "step");
  // Makes the statement ready for the next round. Bound values survive a reset, so the caller
  // binds only once.
  sqlite3_reset(stmt);
  return hits.size();
}

// ---- the fixed query set ------------------------------------------------------------------

struct Query {
  std::string label;
  // The query text as given to run_search, in the index's own syntax.
  std::string ours;
  std::string fts_sql;    // full statement
  std::string fts_match;  // bound as ?1 when not empty
};

// The inner query cuts to the best 200 before the join, so only those rows are looked up in msg.
// Better matches have lower rank values in FTS5, hence the ascending order. The outer ORDER BY is
// needed because a join promises no order.
std::string ranked_sql() {
  return std::string("SELECT ") + kHitColumns +
         " FROM (SELECT rowid, rank FROM fts WHERE fts MATCH ?1 ORDER BY rank LIMIT 200) f"
         " JOIN msg m ON m.id = f.rowid ORDER BY f.rank";
}

// Derives the queries from the corpus, so they fit any size and seed. Needs at least one message
// and one word made of a to z only, as the first entries are read without a check.
std::vector<Query> choose_queries(const std::vector<Message>& messages) {
  // Document frequencies over subject and body, to pick words of known rarity.
  std::unordered_map<std::string, std::size_t> df;
  for (const Message& m : messages) {
    std::vector<std::string> terms = tidewell::tokenize(m.subject + " " + m.body_text);
    // Sorting and removing duplicates makes each message count once per word: a mail that says
    // "order" five times adds 1 to its frequency.
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    for (auto& t : terms) ++df[t];
  }
  // Only letters a to z, so the word can stand unquoted in an FTS5 query and carries none of the
  // signs used by the operators.
  auto plain = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  std::vector<std::pair<std::string, std::size_t>> words;
  for (auto& [t, n] : df) {
    if (plain(t)) words.emplace_back(t, n);
  }
  // Most frequent first, with ties in alphabetical order, so the choice does not depend on the
  // iteration order of the hash map.
  std::sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // Finds the word whose frequency is closest to the target. The comparison is strict, so a tie
  // stays with the earlier, more frequent word: for target 10, a word found 12 times wins over one
  // found 8 times.
  auto near = [&](std::size_t target) {
    auto best = words.front();
    for (const auto& w : words) {
      // The smaller value is taken from the larger, because an unsigned difference would wrap
      // below zero.
      auto d = [&](std::size_t n) { return n > target ? n - target : target - n; };
      if (d(w.second) < d(best.second)) best = w;
    }
    return best;
  };
  auto common = words.front();
  auto rare = near(10);
  // In a small corpus several targets can land on the same word; the line printed below shows
  // which ones were taken.
  auto mid1 = near(2'000), mid2 = near(1'500), mid3 = near(1'000);
  auto subject_word = near(3'000);

  // A two-word phrase taken from a real subject, so it matches.
  std::string phrase;
  // Starts a third of the way into the corpus and stops at the first subject that fits.
  for (std::size_t i = messages.size() / 3; i < messages.size() && phrase.empty(); ++i) {
    std::vector<std::string> t = tidewell::tokenize(messages[i].subject);
    // The first token is skipped, as it may be a reply mark: tokens "re", "weekly", "report" give
    // "weekly report", while "re", "re", "weekly" is passed over.
    if (t.size() >= 3 && plain(t[1]) && plain(t[2]) && t[1] != "re") phrase = t[1] + " " + t[2];
  }
  // A sender's first name that is common but not everywhere.
  std::string name = tidewell::to_lower_unicode(messages[messages.size() / 2].from.name.value_or("maria lee"));
  // Keeps the part before the first space, so "maria lee" becomes "maria"; a name without a space
  // stays whole.
  name = name.substr(0, name.find(' '));

  std::printf("words: very common '%s' (df %zu), rare '%s' (df %zu), three '%s' '%s' '%s', phrase '%s',"
              " name '%s', subject word '%s' (df %zu)\n",
              common.first.c_str(), common.second, rare.first.c_str(), rare.second, mid1.first.c_str(),
              mid2.first.c_str(), mid3.first.c_str(), phrase.c_str(), name.c_str(), subject_word.first.c_str(),
              subject_word.second);

  // Operator values of known frequency: the rarest and the most frequent sender address, the
  // rarest recipient address, the smallest folder and the largest account.
  auto counted = [](const std::map<std::string, std::size_t>& counts, bool most) {
    // Ties go to the first key in the map's order, which keeps the choice repeatable. The map must
    // not be empty.
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      if (most ? it->second > best->second : it->second < best->second) best = it;
    }
    return *best;
  };
  std::map<std::string, std::size_t> senders, recipients, folders, accounts;
  for (const Message& m : messages) {
    // Addresses are lowered so that spellings differing only in case count as one. Folder and
    // account ids are counted as stored, because the SQL compares them exactly; only the text for
    // our index lowers them.
    ++senders[tidewell::to_lower_unicode(m.from.email)];
    for (const auto& r : m.to) ++recipients[tidewell::to_lower_unicode(r.email)];
    ++folders[m.folder_id];
    ++accounts[m.account_id];
  }
  auto rare_sender = counted(senders, false), common_sender = counted(senders, true);
  auto rare_recipient = counted(recipients, false);
  auto small_folder = counted(folders, false), big_account = counted(accounts, true);
  std::printf("operators: rare sender '%s' (%zu messages), common sender '%s' (%zu), rare recipient '%s' (%zu),"
              " small folder '%s' (%zu), big account '%s' (%zu)\n",
              rare_sender.first.c_str(), rare_sender.second, common_sender.first.c_str(), common_sender.second,
              rare_recipient.first.c_str(), rare_recipient.second, small_folder.first.c_str(), small_folder.second,
              big_account.first.c_str(), big_account.second);
  // Addresses contain '@' and '.', which FTS5 accepts only inside a quoted string.
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };

  std::string newest = std::string("SELECT ") + kHitColumns + " FROM msg m";
  // For queries made of operators alone: the matches are ordered by time, not by rank, so FTS5
  // only has to supply the set of rowids.
  std::string newest_matching =
      newest + " WHERE m.id IN (SELECT rowid FROM fts WHERE fts MATCH ?1) ORDER BY m.received_at DESC LIMIT 200";
  // Each entry asks both engines the same question. Those with a free word or phrase use the
  // ranked statement, the others list the newest first, and all stop at 200 rows as run_search
  // does. An empty last field means the statement has no parameter.
  return {
      {"very common word", common.first, ranked_sql(), common.first},
      {"rare word", rare.first, ranked_sql(), rare.first},
      {"three words", mid1.first + " " + mid2.first + " " + mid3.first, ranked_sql(),
       mid1.first + " OR " + mid2.first + " OR " + mid3.first},
      {"two-word phrase", "\"" + phrase + "\"", ranked_sql(), "{subject snippet} : \"" + phrase + "\""},
      {"is:unread", "is:unread", newest + " WHERE m.is_unread = 1 ORDER BY m.received_at DESC LIMIT 200", ""},
      {"from:name word", "from:" + name + " " + mid1.first, ranked_sql(), mid1.first + " AND sender : " + name},
      {"subject:word", "subject:" + subject_word.first,
       newest + " WHERE m.id IN (SELECT rowid FROM fts WHERE fts MATCH ?1) ORDER BY m.received_at DESC LIMIT 200",
       "subject : " + subject_word.first},
      {"empty query", "", newest + " ORDER BY m.received_at DESC LIMIT 200", ""},
      {"from:rare sender", "from:" + rare_sender.first, newest_matching, "sender : " + quoted(rare_sender.first)},
      {"from:common sender", "from:" + common_sender.first, newest_matching,
       "sender : " + quoted(common_sender.first)},
      {"to:rare recipient", "to:" + rare_recipient.first, newest_matching,
       "recipients : " + quoted(rare_recipient.first)},
      {"from:rare + common", "from:" + rare_sender.first + " " + common.first, ranked_sql(),
       common.first + " AND sender : " + quoted(rare_sender.first)},
      {"folder:small", "folder:" + tidewell::to_lower_unicode(small_folder.first),
       newest + " WHERE m.folder_id = ?1 ORDER BY m.received_at DESC LIMIT 200", small_folder.first},
      {"account:big", "account:" + tidewell::to_lower_unicode(big_account.first),
       newest + " WHERE m.account_id = ?1 ORDER BY m.received_at DESC LIMIT 200", big_account.first},
      {"folder: + is:flagged", "folder:" + tidewell::to_lower_unicode(small_folder.first) + " is:flagged",
       newest + " WHERE m.folder_id = ?1 AND m.is_flagged = 1 ORDER BY m.received_at DESC LIMIT 200",
       small_folder.first},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  int repeat_builds = argc > 4 ? std::atoi(argv[4]) : 2;
  const bool with_fts = argc > 5 ? std::atoi(argv[5]) != 0 : true;
  // Line buffering shows each result as it comes, even when the output goes to a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Done before any work, so every later timing is taken under the same pinning.
  pin_to_one_cpu();

  auto start = Clock::now();
  std::vector<Message> messages = tidewell::bench::synthetic_messages({count, seed, 3, 10, true});
  std::printf("corpus: %zu messages (seed %llu) generated in %.2f s\n", messages.size(),
              static_cast<unsigned long long>(seed), seconds_since(start));
  std::size_t text_bytes = 0;
  for (const Message& m : messages) text_bytes += m.subject.size() + m.body_text.size() + m.snippet.size();
  std::printf("corpus text (subject + body + snippet): %.1f MB\n", static_cast<double>(text_bytes) / 1e6);

  // Read once the corpus exists, so its memory is not charged to the index. The peak is reset
  // after this, just before the build.
  long rss_before = status_kb("VmRSS");
  bool peak_ok = reset_peak_rss();
  start = Clock::now();
  auto index = tidewell::search_index_new();
  for (const Message& m : messages) tidewell::index_message(*index, m);
  double build_s = seconds_since(start);
  // Both figures are read at once, before the tokenizer runs and repeat builds below can raise
  // them.
  long peak = status_kb("VmHWM");
  long rss_after = status_kb("VmRSS");
  std::printf("index build: %.3f s for %zu messages (%.1f us/message), total_tokens %llu\n", build_s, messages.size(),
              build_s * 1e6 / static_cast<double>(messages.size()),
              static_cast<unsigned long long>(index->total_tokens()));
  // Without the reset, the peak could still come from generating the corpus, so only the resident
  // size is printed.
  if (peak_ok) {
    // The status figures are in kB: a growth of 200,000 kB over 100,000 messages prints as 2048
    // bytes per message and 195.3 MB.
    std::printf("index memory: peak %.0f bytes/message, resident after build %.0f bytes/message (%.1f MB)\n",
                static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(messages.size()),
                static_cast<double>(rss_after - rss_before) * 1024.0 / static_cast<double>(messages.size()),
                static_cast<double>(rss_after - rss_before) / 1024.0);
  } else {
    std::printf("index memory: resident after build %.0f bytes/message (peak reset unavailable)\n",
                static_cast<double>(rss_after - rss_before) * 1024.0 / static_cast<double>(messages.size()));
  }
  // The tokenizer alone over every subject and body, the hot path of a build: best of three.
  {
    double best_s = 0;
    std::size_t tokens = 0, token_bytes = 0, scanned = 0;
    // Summed outside the timed rounds; the byte count is the same for each of them.
    for (const Message& m : messages) scanned += m.subject.size() + m.body_text.size();
    for (int round = 0; round < 3; ++round) {
      // Cleared each round, so the printed counts are for one pass and not for three.
      tokens = token_bytes = 0;
      start = Clock::now();
      for (const Message& m : messages) {
        // Pointers, so that the two strings are not copied into the list and the copies timed.
        for (const std::string* text : {&m.subject, &m.body_text}) {
          tidewell::TokenScanner scanner(*text);
          std::string_view token;
          while (scanner.next(token)) {
            ++tokens;
            token_bytes += token.size();
          }
        }
      }
      double s = seconds_since(start);
      if (round == 0 || s < best_s) best_s = s;
    }
    std::printf("tokenize subject + body: %.3f s, %zu tokens (%zu bytes), %.1f MB/s of text\n", best_s, tokens,
                token_bytes, static_cast<double>(scanned) / 1e6 / best_s);
  }
  // The machine may be shared: two more builds show how much the first one was disturbed.
  for (int again = 0; again < repeat_builds; ++again) {
    // A new index for each repeat, freed at the end of the pass after the time is printed. The
    // first index stays alive, as the queries below run on it.
    auto other = tidewell::search_index_new();
    start = Clock::now();
    for (const Message& m : messages) tidewell::index_message(*other, m);
    std::printf("index build (repeat %d, process memory already grown): %.3f s\n", again + 1, seconds_since(start));
  }

  // Stays null when SQLite is left out; the code below tests this pointer to choose the table's
  // layout.
  sqlite3* db = nullptr;
  if (with_fts) {
    start = Clock::now();
    db = load_fts(messages);
    std::printf("sqlite %s fts5 load: %.2f s\n", sqlite3_libversion(), seconds_since(start));
  }

  std::vector<Query> queries = choose_queries(messages);
  if (db) {
    std::printf("\n%-20s %28s %28s %9s\n", "query (limit 200)", "ours median / p95 ms (hits)",
                "fts5 median / p95 ms (hits)", "fts5/ours");
  } else {
    std::printf("\n%-20s %28s\n", "query (limit 200)", "ours median / p95 ms (hits)");
  }
  for (const Query& q : queries) {
    // The limit of 200 matches the LIMIT in the SQL, so both sides hand back at most the same
    // number of rows.
    Latency ours = measure(rounds, [&] { return tidewell::run_search(*index, q.ours, 200).size(); });
    if (!db) {
      std::printf("%-20s %10.3f / %7.3f (%5zu)\n", q.label.c_str(), ours.median_ms, ours.p95_ms, ours.hits);
      continue;
    }
    // Prepared once, outside the timing: the SQLite figure covers running the query and copying
    // its rows, while run_search gets the query text anew in each round.
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, q.fts_sql.c_str(), -1, &stmt, nullptr), db, q.fts_sql.c_str());
    // Binding is skipped for statements without ?1, which have no parameter to take a value.
    if (!q.fts_match.empty()) sqlite3_bind_text(stmt, 1, q.fts_match.c_str(), -1, SQLITE_TRANSIENT);
    Latency fts = measure(rounds, [&] { return fetch_hits(db, stmt); });
    // Must come before the database is closed, as sqlite3_close refuses while statements are still
    // open.
    sqlite3_finalize(stmt);
    // The last column divides SQLite's median by ours, so above 1 means our index was faster: 6 ms
    // against 2 ms prints 3.0x.
    std::printf("%-20s %10.3f / %7.3f (%5zu)   %10.3f / %7.3f (%5zu) %8.1fx\n", q.label.c_str(), ours.median_ms,
                ours.p95_ms, ours.hits, fts.median_ms, fts.p95_ms, fts.hits, fts.median_ms / ours.median_ms);
  }
  if (db) sqlite3_close(db);
  return 0;
}
