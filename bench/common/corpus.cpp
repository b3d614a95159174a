/*
 * Builds a synthetic mailbox in memory: account ids, folders, and messages that refer to each
 * other by id. A Generator first fills its vocabulary and its pools of people, then makes messages
 * one by one, each either opening a conversation or continuing a recent one kept in threads_.
 * People and messages draw from one shared rng_, so adding, dropping or moving a single draw
 * changes what is generated after it. Account and folder ids take no draws: they follow from the
 * index through account_id_for and folder_key, which is how folders and messages agree.
 */
#include "common/corpus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "util/time.h"

namespace tidewell::bench {
namespace {

// splitmix64: tiny, fast and fully specified, so the corpus is the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// Order matters: build_vocabulary copies these to the front, and a word's position is its
// frequency rank, so "the" comes up most often.
constexpr std::array<std::string_view, 120> kCommonWords = {
    "the", "to", "and", "of", "a", "in", "for", "is", "on", "that", "you", "it", "with", "we",
    "this", "be", "are", "have", "at", "i", "will", "please", "can", "as", "from", "your", "not",
    "or", "by", "our", "if", "all", "me", "but", "an", "let", "know", "thanks", "was", "so",
    "would", "do", "there", "they", "has", "about", "more", "time", "what", "next", "week",
    "meeting", "team", "project", "update", "report", "review", "today", "tomorrow", "call",
    "could", "need", "new", "one", "should", "some", "when", "which", "just", "also", "here",
    "attached", "draft", "budget", "schedule", "client", "plan", "notes", "question", "send",
    "follow", "up", "friday", "monday", "morning", "afternoon", "office", "account", "invoice",
    "order", "shipping", "release", "version", "issue", "fix", "test", "server", "data",
    "customer", "contract", "proposal", "design", "quarter", "sales", "numbers", "agenda",
    "summary", "feedback", "deadline", "approval", "travel", "lunch", "hotel", "flight",
    "payment", "receipt", "support", "ticket", "status", "launch"};

constexpr std::array<std::string_view, 64> kFirstNames = {
    "Ann", "Bob", "Carla", "David", "Elena", "Frank", "Grace", "Hiro", "Irene", "James", "Kim",
    "Liam", "Maria", "Noah", "Olivia", "Peter", "Quinn", "Rosa", "Sam", "Tara", "Umar", "Vera",
    "Will", "Xena", "Yusuf", "Zoë", "José", "Chloé", "Søren", "Ana", "Ben", "Cleo", "Dan", "Eve",
    "Finn", "Gail", "Hugo", "Ivy", "Jack", "Kara", "Leo", "Mia", "Nina", "Omar", "Paul", "Rita",
    "Sara", "Tom", "Uma", "Victor", "Wendy", "Yara", "Zack", "Alice", "Brian", "Cathy", "Derek",
    "Emma", "Felix", "Gina", "Henry", "Isla", "Jonas", "Katja"};

constexpr std::array<std::string_view, 64> kLastNames = {
    "Lee", "Smith", "Jones", "Brown", "Garcia", "Miller", "Davis", "Wilson", "Moore", "Taylor",
    "Thomas", "White", "Harris", "Martin", "Clark", "Lewis", "Walker", "Hall", "Young", "King",
    "Wright", "Lopez", "Hill", "Scott", "Green", "Adams", "Baker", "Nelson", "Carter", "Mitchell",
    "Perez", "Roberts", "Turner", "Phillips", "Campbell", "Parker", "Evans", "Edwards", "Collins",
    "Stewart", "Morris", "Müller", "Nguyen", "Kowalski", "Ødegaard", "Rossi", "Dubois", "Silva",
    "Tanaka", "Novak", "Jensen", "Costa", "Fischer", "Becker", "Ward", "Cox", "Hughes", "Price",
    "Bennett", "Wood", "Barnes", "Ross", "Foster", "Gray"};

constexpr std::array<std::string_view, 8> kDomains = {
    "example.com", "mail.example.org", "corp.example.net", "example.co.uk",
    "partner.example",  "vendor.example.com", "uni.example.edu", "shop.example"};

// The position is the folder number: pick_folder and synthetic_folders both rely on 0 to 5 being
// the standard folders in this order.
constexpr std::array<std::string_view, 10> kFolderKeys = {
    "inbox", "sent", "drafts", "archive", "spam", "trash", "work", "receipts", "travel", "family"};

constexpr std::array<std::string_view, 6> kProviders = {"gmail", "outlook", "imapsmtp",
                                                        "gmail", "outlook", "imapsmtp"};

constexpr std::array<std::string_view, 12> kExtensions = {
    "pdf", "docx", "xlsx", "png", "jpg", "zip", "csv", "txt", "pptx", "ics", "eml", "json"};

constexpr std::size_t kVocabulary = 50'000;
constexpr std::size_t kPeople = 2'000;

// Numbers count from 1 while the provider follows the zero-based index: account 0 gives
// acc_gmail_1 and account 3 gives acc_gmail_4.
std::string account_id_for(std::size_t account) {
  return "acc_" + std::string(kProviders[account % kProviders.size()]) + "_" + std::to_string(account + 1);
}

std::string folder_key(std::size_t folder) {
  if (folder < kFolderKeys.size()) return std::string(kFolderKeys[folder]);
  return "custom" + std::to_string(folder);
}

std::string made_up_word(Rng& rng) {
  static constexpr std::array<std::string_view, 24> onsets = {
      "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z",
      "br", "ch", "st", "tr", "pl", "gr"};
  static constexpr std::array<std::string_view, 9> nuclei = {"a", "e", "i", "o", "u",
                                                             "ai", "ea", "oo", "y"};
  static constexpr std::array<std::string_view, 8> codas = {"", "", "", "n", "r", "s", "l", "x"};
  std::string word;
  std::size_t syllables = 2 + rng.below(3);
  for (std::size_t i = 0; i < syllables; ++i) {
    word += onsets[rng.below(onsets.size())];
    word += nuclei[rng.below(nuclei.size())];
  }
  word += codas[rng.below(codas.size())];
  return word;
}

struct Person {
  std::optional<std::string> name;
  std::string email;
};

// What later replies need to know about a conversation. Its messages share one account, and last
// is the time of the newest one, the floor for the next reply.
struct ThreadInfo {
  std::string subject;
  std::string thread_id;
  std::vector<std::string> chain;  // Message-IDs, oldest first
  std::size_t account = 0;
  Timestamp last;
};

class Generator {
 public:
  explicit Generator(const CorpusOptions& options) : options_(options), rng_(options.seed) {
    build_vocabulary();
    build_people();
  }

  std::vector<Message> run() {
    std::vector<Message> out;
    out.reserve(options_.messages);
    // Times are Unix seconds in UTC. The span is 730 days, or 63,072,000 s, so with 10,000
    // messages the base times lie about 6,307 s apart and message 5,000 starts 365 days before the
    // end.
    const std::int64_t end = days_from_civil(2024, 6, 1) * 86'400;
    const std::int64_t span = 2 * 365 * 86'400;
    for (std::size_t n = 0; n < options_.messages; ++n) {
      // Arrival times rise with n, with jitter, so replies can always come later.
      std::int64_t base = end - span + static_cast<std::int64_t>(
                                           static_cast<double>(span) * static_cast<double>(n) /
                                           static_cast<double>(std::max<std::size_t>(options_.messages, 1)));
      Timestamp at{base + static_cast<std::int64_t>(rng_.below(3'600)),
                   static_cast<std::uint32_t>(rng_.below(1'000)) * 1'000'000u};
      out.push_back(message(n, at));
    }
    return out;
  }

 private:
  void build_vocabulary() {
    Rng words(0x7465776F6C64ull);  // the same vocabulary for every seed
    std::unordered_set<std::string> seen;
    for (auto w : kCommonWords) {
      vocabulary_.emplace_back(w);
      seen.emplace(w);
    }
    while (vocabulary_.size() < kVocabulary) {
      std::string w = made_up_word(words);
      if (seen.insert(w).second) vocabulary_.push_back(std::move(w));
    }
    // A few accented words, far down the tail.
    for (std::string_view w : {"café", "über", "naïve", "résumé", "façade", "smörgåsbord"}) {
      vocabulary_[kVocabulary - 1 - (w.size() * 97) % 5'000] = std::string(w);
    }
    cdf_.resize(vocabulary_.size());
    double sum = 0;
    // The weight of rank r is 1 / (r + 2.7), and cdf_ keeps the running sum. The 2.7 flattens the
    // head: rank 0 weighs 0.37 and rank 1 0.27, where 1 / (r + 1) would give 1 and 0.5.
    for (std::size_t r = 0; r < vocabulary_.size(); ++r) {
      sum += 1.0 / (static_cast<double>(r) + 2.7);
      cdf_[r] = sum;
    }
    // After this the last entry is exactly 1, being sum / sum, and "the" has a share of about
    // 0.037.
    for (double& c : cdf_) c /= sum;
  }

  void build_people() {
    for (std::size_t i = 0; i < kPeople; ++i) {
      std::string_view first = kFirstNames[rng_.below(kFirstNames.size())];
      std::string_view last = kLastNames[rng_.below(kLastNames.size())];
      Person p;
      p.email = ascii_fold(first) + "." + ascii_fold(last) + std::to_string(i % 97) + "@" +
                std::string(kDomains[rng_.below(kDomains.size())]);
      if (!rng_.chance(0.125)) p.name = std::string(first) + " " + std::string(last);
      people_.push_back(std::move(p));
    }
    for (std::size_t a = 0; a < options_.accounts; ++a) {
      owners_.push_back(Person{std::string("Me Myself"),
                               "me" + std::to_string(a + 1) + "@" + std::string(kDomains[a % kDomains.size()])});
    }
  }

  // Lowercases ASCII letters and drops every byte from 0x80 up, so accented letters vanish rather
  // than lose their accent: José becomes jos and Ødegaard becomes degaard.
  static std::string ascii_fold(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
      if (c < 0x80) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return out;
  }

  // Picks a word by inverse transform: the first cdf_ entry not below u gives the rank. For u =
  // 0.05, "the" ends at about 0.037 and "to" at about 0.064, so "to" is chosen. The view points
  // into vocabulary_, which must not change after construction.
  std::string_view word() {
    double u = rng_.unit();
    auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
    if (it == cdf_.end()) --it;
    return vocabulary_[static_cast<std::size_t>(it - cdf_.begin())];
  }

  const Person& person() {
    // Some correspondents write far more often than others.
    std::size_t i = rng_.below(kPeople);
    // Half the draws are folded onto the first 60 people, who so get about 51.5 % of the picks: 50
    // % from the fold and 1.5 % from the even draw.
    if (rng_.chance(0.5)) i %= 60;
    return people_[i];
  }

  std::string sentence() {
    std::string s;
    std::size_t words = 5 + rng_.below(14);
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0) s += rng_.chance(0.06) ? ", " : " ";
      // About 3 % of the words become a number, version, code, address or price. The continue
      // below skips capitalisation, so a sentence can open with such a token as it stands.
      if (rng_.chance(0.03)) {
        switch (rng_.below(5)) {
          case 0: s += std::to_string(rng_.below(10'000)); break;
          case 1: s += std::to_string(1 + rng_.below(9)) + "." + std::to_string(rng_.below(20)); break;
          case 2: s += "q" + std::to_string(1 + rng_.below(4)) + "-" + std::string(word()); break;
          case 3: s += person().email; break;
          default: s += "$" + std::to_string(rng_.below(5'000)) + ".00"; break;
        }
        continue;
      }
      std::string w(word());
      if (i == 0 && !w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
      s += w;
    }
    static constexpr std::array<std::string_view, 4> ends = {".", ".", "?", "!"};
    s += ends[rng_.below(ends.size())];
    return s;
  }

  std::string body(const std::optional<std::string>& quoted, const Person& signer) {
    std::string b = "Hi,\n\n";
    std::size_t paragraphs = 1 + rng_.below(4);
    for (std::size_t p = 0; p < paragraphs; ++p) {
      std::size_t sentences = 1 + rng_.below(5);
      for (std::size_t s = 0; s < sentences; ++s) {
        if (s > 0) b += ' ';
        b += sentence();
      }
      b += "\n\n";
    }
    b += "Best regards,\n";
    b += signer.name ? *signer.name : signer.email;
    b += '\n';
    if (quoted) {
      b += "\n> ";
      for (char c : quoted->substr(0, 400)) {
        b += c;
        if (c == '\n') b += "> ";
      }
      b += '\n';
    }
    return b;
  }

  // Collapses each run of whitespace to one space, with none at either end: "Hi,\n\nThe plan"
  // becomes "Hi, The plan". The flag holds the space back until another character follows. Copying
  // stops at 120 bytes, or at 121 when a space and a character are added together.
  static std::string snippet_of(const std::string& body) {
    std::string s;
    bool space = false;
    for (char c : body) {
      if (c == '\n' || c == ' ' || c == '\t') {
        space = !s.empty();
        continue;
      }
      if (space) s += ' ';
      space = false;
      s += c;
      if (s.size() >= 120) break;
    }
    // Never cut a UTF-8 sequence in half.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    // The lead byte goes along with its continuation bytes, so a multi-byte character at the very
    // end is removed even if it was whole.
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    return s;
  }

  std::string subject() {
    std::string s;
    std::size_t words = 2 + rng_.below(6);
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      std::string w(word());
      if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
      s += w;
    }
    if (rng_.chance(0.2)) s += " #" + std::to_string(rng_.below(100'000));
    return s;
  }

  std::string hex_id(std::size_t n) {
    char buf[32];
    // Each call takes a new draw, so two ids made for the same n differ; 16 hex digits and the
    // terminator fit in the 32 bytes.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng_.next() ^ n));
    return buf;
  }

  // Must give the same string as synthetic_folders builds, for example acc_gmail_1_inbox, or
  // messages would point to folders that do not exist.
  static std::string folder_id(std::size_t account, std::size_t folder) {
    return account_id_for(account) + "_" + folder_key(folder);
  }

  std::size_t pick_folder(bool outgoing) {
    std::size_t folders = std::max<std::size_t>(options_.folders_per_account, 1);
    if (outgoing) return rng_.chance(0.9) ? 1 % folders : 2 % folders;  // sent, else drafts
    // One draw split into bands, where later tests override earlier ones: 60 % inbox, 18 %
    // archive, 4 % spam, 4 % trash and 14 % the rest. With 10 folders the rest is 6 to 9; the
    // floor of 7 keeps the argument of below at 1 or more. The final modulo folds numbers into
    // smaller accounts: with 3 folders, archive becomes 0, the inbox.
    double u = rng_.unit();
    std::size_t f = 0;                      // inbox
    if (u > 0.60) f = 3;                    // archive
    if (u > 0.78) f = 4;                    // spam
    if (u > 0.82) f = 5;                    // trash
    if (u > 0.86) f = 6 + rng_.below(std::max<std::size_t>(folders, 7) - 6);  // custom
    return f % folders;
  }

  Message message(std::size_t n, Timestamp at) {
    Message m;
    std::size_t accounts = std::max<std::size_t>(options_.accounts, 1);
    bool reply = !threads_.empty() && rng_.chance(0.4);
    ThreadInfo* thread = nullptr;
    if (reply) {
      // Recent conversations get most replies.
      std::size_t back = std::min(threads_.size(), static_cast<std::size_t>(1 + rng_.below(200)));
      thread = &threads_[threads_.size() - back];
    } else {
      // The pointer is taken after push_back, since growing the vector can move its elements;
      // nothing later in this call may add a thread. The thread id is drawn even if thread_ids is
      // off, so the option changes no other field.
      threads_.push_back(ThreadInfo{subject(), "thr_" + hex_id(n), {}, rng_.below(accounts), at});
      thread = &threads_.back();
    }
    std::size_t account = thread->account;
    // An earlier reply may have pushed the conversation past this message's slot, so the time is
    // first raised to last; the added 60 to 7,259 s then put a reply strictly after its parent.
    if (at < thread->last) at = thread->last;
    at.seconds += reply ? static_cast<std::int64_t>(60 + rng_.below(7'200)) : 0;
    thread->last = at;

    bool outgoing = rng_.chance(0.12);
    const Person sender = outgoing ? owners_[account] : person();
    m.id = "msg_" + hex_id(n);
    m.thread_id = options_.thread_ids ? thread->thread_id : std::string();
    m.account_id = account_id_for(account);
    std::size_t folder = pick_folder(outgoing);
    m.folder_id = folder_id(account, folder);
    m.message_id_header = "<" + hex_id(n) + "." + std::to_string(n) + "@corpus.example>";
    // Must run before this message's own id joins the chain. References hold at most the last 10
    // ids, oldest first and ending with the parent: for a chain of 12, from is 2.
    if (!thread->chain.empty()) {
      m.in_reply_to = thread->chain.back();
      std::size_t from = thread->chain.size() > 10 ? thread->chain.size() - 10 : 0;
      m.references.assign(thread->chain.begin() + static_cast<std::ptrdiff_t>(from), thread->chain.end());
    }
    thread->chain.push_back(*m.message_id_header);
    m.from = Recipient{sender.name, sender.email};
    if (outgoing) {
      const Person& p = person();
      m.to.push_back(Recipient{p.name, p.email});
    } else {
      m.to.push_back(Recipient{owners_[account].name, owners_[account].email});
    }
    // Zero to three extra recipients. To already has one entry, which the headers below rely on
    // when they take front(); a person can be picked twice.
    for (std::size_t extra = rng_.below(4); extra > 0; --extra) {
      const Person& p = person();
      (rng_.chance(0.6) ? m.to : m.cc).push_back(Recipient{p.name, p.email});
    }
    if (rng_.chance(0.03)) m.bcc.push_back(Recipient{std::nullopt, person().email});
    // The chain now includes this message, so a size above 1 means a reply. The prefix goes on the
    // root subject and does not pile up.
    m.subject = thread->chain.size() > 1 ? "Re: " + thread->subject : thread->subject;
    std::optional<std::string> quoted;
    // The quote is two fresh sentences, because threads keep no bodies of earlier messages.
    if (reply && rng_.chance(0.7)) quoted = sentence() + "\n" + sentence();
    m.body_text = body(quoted, sender);
    m.snippet = snippet_of(m.body_text);
    if (rng_.chance(0.3)) {
      m.body_html = "<html><body><p>" + m.snippet + "</p></body></html>";
    }
    m.received_at = at;
    // Outgoing mail counts as read and takes no draw; 30 % of incoming mail is unread, about 26 %
    // of the whole.
    m.is_read = outgoing || !rng_.chance(0.3);
    m.is_flagged = rng_.chance(0.05);
    m.is_draft = outgoing && folder == 2 % std::max<std::size_t>(options_.folders_per_account, 1);
    if (rng_.chance(0.15)) {
      std::size_t count = 1 + rng_.below(3);
      for (std::size_t i = 0; i < count; ++i) {
        Attachment a;
        a.id = "att_" + hex_id(n * 4 + i);
        a.message_id = m.id;
        a.filename = std::string(word()) + (rng_.chance(0.5) ? "-" : "_") +
                     std::to_string(rng_.below(2'030)) + "." +
                     std::string(kExtensions[rng_.below(kExtensions.size())]);
        a.content_type = "application/octet-stream";
        a.size_bytes = 1'000 + rng_.below(5'000'000);
        m.attachments.push_back(std::move(a));
      }
      m.has_attachments = true;
    }
    m.security_status = SecurityStatus{AuthResult::Pass, rng_.chance(0.9) ? AuthResult::Pass : AuthResult::Fail,
                                       AuthResult::Pass, TlsVersion::Tls13};
    auto display = [](const Recipient& r) {
      return r.name ? *r.name + " <" + r.email + ">" : r.email;
    };
    m.headers.push_back({"From", display(m.from)});
    m.headers.push_back({"To", display(m.to.front())});
    m.headers.push_back({"Subject", m.subject});
    m.headers.push_back({"Date", format_timestamp_json(at)});
    m.headers.push_back({"Message-ID", *m.message_id_header});
    return m;
  }

  CorpusOptions options_;
  Rng rng_;
  std::vector<std::string> vocabulary_;
  std::vector<double> cdf_;
  std::vector<Person> people_;
  std::vector<Person> owners_;
  std::vector<ThreadInfo> threads_;
};

}  // namespace

std::vector<std::string> synthetic_account_ids(const CorpusOptions& options) {
  std::vector<std::string> ids;
  for (std::size_t a = 0; a < options.accounts; ++a) ids.push_back(account_id_for(a));
  return ids;
}

std::vector<Folder> synthetic_folders(const CorpusOptions& options) {
  // Lines up with the first six entries of kFolderKeys; later folders are Custom.
  static constexpr std::array<FolderType, 6> kinds = {FolderType::Inbox, FolderType::Sent,
                                                      FolderType::Drafts, FolderType::Archive,
                                                      FolderType::Spam, FolderType::Trash};
  std::vector<Folder> out;
  for (const std::string& account : synthetic_account_ids(options)) {
    for (std::size_t f = 0; f < options.folders_per_account; ++f) {
      std::string key = folder_key(f);
      Folder folder;
      folder.id = account + "_" + key;
      folder.account_id = account;
      folder.name = key;
      // Works because folder keys start with a lowercase ASCII letter; the id above keeps the
      // lowercase key.
      folder.name[0] = static_cast<char>(folder.name[0] - 32);
      folder.folder_type = f < kinds.size() ? kinds[f] : FolderType::Custom;
      out.push_back(std::move(folder));
    }
  }
  return out;
}

// A new Generator is built for each call, so no state carries over from one corpus to the next.
std::vector<Message> synthetic_messages(const CorpusOptions& options) {
  return Generator(options).run();
}

}  // namespace tidewell::bench
