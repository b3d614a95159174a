// Account sync of an IMAP account against the Dovecot peer, as random sequences of what other
// clients do on the server (append, expunge, move, flags, \Deleted, a mailbox deleted and made
// anew, Dovecot rebuilding a mailbox's UIDs), what the user does here (archive, trash, move,
// flag, read, delete permanently, reply, Undo of a move) and syncs; while kept copies of sent mail
// are stored, most of the user's actions are on conversations that hold one, the server's copy of
// each sent message filed in Sent (as another client would APPEND it) before or after the next
// sync. An observer of its own (Python's IMAP client, none of this program's code) looks at the
// server.
// After every action and Undo, the server changed exactly the copies the user acted on: every
// copy, in the row's folder, of the messages the rows stand for (for a kept copy, the server's
// copy where the server holds it there), and no other; once another client changed the server
// since the last sync, only "no other" is judged, since the store cannot know what it has not seen.
// After every sync, the store must agree with the server:
//   - every message the server holds in the newest page of a folder shown here is stored in
//     that folder, once (a second copy of one message in one mailbox is stored once), messages
//     known by their Message-ID, or by their Subject where they have none;
//   - a message the store held before the sync that the server still holds, not marked
//     \Deleted, in a mailbox shown here has not left the store;
//   - every folder's counts are those of its stored messages;
//   - the server's copy of a sent message filed since the last sync (and left alone by other
//     clients) is where the user put the kept copy, with its marks, or gone if the user deleted
//     it for good, and the kept copy is no longer stored.
// TIDEWELL_SYNC_MODEL_SEQUENCES, _STEPS and _SEED set the run (by default a few short sequences
// of a fixed seed; TIDEWELL_SYNC_MODEL_TRACE=1 prints every sequence's steps); every fault is
// printed with the sequence's seed and the steps that led to it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "net/imap/client.h"
#include "providers/imap/imap_smtp_provider.h"
#include "search/search.h"
#include "servers/peers.h"
#include "service/actions.h"
#include "service/send.h"
#include "service/sync.h"
#include "storage/store_fixture.h"

namespace tidewell::service {
namespace {

constexpr std::size_t kPage = 50;  // the provider's page

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// A message as the observer saw it in a mailbox.
struct Seen {
  std::uint32_t uid = 0;
  bool deleted = false;
  bool seen = false;
  bool flagged = false;
  std::string message_id;  // the Message-ID, or "subject:" and the Subject for one without
};
using ServerView = std::map<std::string, std::vector<Seen>>;  // by mailbox, in mailbox order

// The folders shown here and their mailboxes, for a user of either layout.
struct Layout {
  std::string prefix;  // "" or "INBOX."
  std::vector<std::pair<std::string, std::string>> folders() const {  // folder key, mailbox
    return {{"inbox", "INBOX"},
            {"sent", prefix + "Sent"},
            {"drafts", prefix + "Drafts"},
            {"archive", prefix + "Archive"},
            {"trash", prefix + "Trash"}};
  }
  std::string elsewhere() const { return prefix + "Elsewhere"; }  // a mailbox not shown here
};

// The observer: one Python process for the whole run, asked over pipes.
class Observer {
 public:
  Observer() {
    // Asked before the fork: a child that threw would go on as a second copy of the test.
    const std::string port = std::to_string(peers::port("mail", "IMAP"));
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
      ::execlp("python3", "python3", TIDEWELL_MODEL_OBSERVER, port.c_str(), "freshpw", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
  }
  ~Observer() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  ServerView look(const std::string& user, const Layout& layout) {
    std::string request = user;
    for (const auto& [key, mailbox] : layout.folders()) request += "\t" + mailbox;
    std::fprintf(to_, "%s\n", request.c_str());
    std::fflush(to_);
    ServerView view;
    char buffer[8192];
    for (;;) {
      if (!std::fgets(buffer, sizeof buffer, from_)) throw std::runtime_error("the observer went away");
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "END") break;
      std::vector<std::string> cells;
      std::size_t start = 0;
      for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        cells.push_back(line.substr(start, tab - start));
      }
      cells.push_back(line.substr(start));
      if (cells.size() != 4) throw std::runtime_error("the observer says: " + line);
      Seen seen{static_cast<std::uint32_t>(std::stoul(cells[1])), cells[2].find("\\Deleted") != std::string::npos,
                cells[2].find("\\Seen") != std::string::npos, cells[2].find("\\Flagged") != std::string::npos,
                cells[3]};
      view[cells[0]].push_back(std::move(seen));
    }
    return view;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// What the store holds, read with SQL of its own.
struct StoreView {
  std::map<std::string, std::map<std::string, int>> rows;  // folder id -> key (as Seen's) -> rows
  std::set<std::string> message_ids;                       // of the whole account
  std::vector<std::string> count_faults;
};

StoreView read_store(const std::filesystem::path& db, const std::string& account_id) {
  StoreView view;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    throw std::runtime_error("store not readable");
  }
  auto each_row = [&](const char* sql, auto&& on_row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(conn));
    sqlite3_bind_text(stmt, 1, account_id.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) on_row(stmt);
    sqlite3_finalize(stmt);
  };
  auto text = [](sqlite3_stmt* stmt, int column) {
    const auto* t = sqlite3_column_text(stmt, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  each_row("SELECT folder_id, COALESCE(NULLIF(message_id_header, ''), 'subject:' || subject), COUNT(*) FROM "
           "messages WHERE account_id = ?1 GROUP BY 1, 2",
           [&](sqlite3_stmt* stmt) {
             view.rows[text(stmt, 0)][text(stmt, 1)] = sqlite3_column_int(stmt, 2);
             view.message_ids.insert(text(stmt, 1));
           });
  each_row("SELECT f.id, f.total_count, f.unread_count, (SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id), "
           "(SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND m.is_read = 0) FROM folders f "
           "WHERE f.account_id = ?1",
           [&](sqlite3_stmt* stmt) {
             const int total = sqlite3_column_int(stmt, 1), unread = sqlite3_column_int(stmt, 2);
             const int rows = sqlite3_column_int(stmt, 3), unread_rows = sqlite3_column_int(stmt, 4);
             if (total != rows || unread != unread_rows) {
               view.count_faults.push_back(text(stmt, 0) + " counts " + std::to_string(total) + "/" +
                                           std::to_string(unread) + " but holds " + std::to_string(rows) + "/" +
                                           std::to_string(unread_rows));
             }
           });
  sqlite3_close(conn);
  return view;
}

// One copy the server holds, as an action may change it: its mailbox, its key (as Seen's) and
// its marks; UIDs left out, since a move or an Undo gives the copy a new one.
struct Copy {
  std::string mailbox;
  std::string key;
  bool seen = false;
  bool flagged = false;
  bool deleted = false;
  friend auto operator<=>(const Copy&, const Copy&) = default;
};
using Copies = std::multiset<Copy>;
using Place = std::pair<std::string, std::string>;  // mailbox, key

Copies copies_in(const ServerView& view) {
  Copies out;
  for (const auto& [mailbox, seen] : view) {
    for (const Seen& s : seen) out.insert({mailbox, s.message_id, s.seen, s.flagged, s.deleted});
  }
  return out;
}

std::string describe(const Copy& c) {
  return c.key + " in " + c.mailbox + (c.seen ? " seen" : "") + (c.flagged ? " flagged" : "") +
         (c.deleted ? " \\Deleted" : "");
}

// What `got` holds that `wanted` lacks, and the other way round, in words.
std::string difference(const Copies& wanted, const Copies& got) {
  std::vector<Copy> missing, extra;
  std::ranges::set_difference(wanted, got, std::back_inserter(missing));
  std::ranges::set_difference(got, wanted, std::back_inserter(extra));
  std::string out;
  for (const Copy& c : missing) out += "\n    expected, not there: " + describe(c);
  for (const Copy& c : extra) out += "\n    there, not expected: " + describe(c);
  return out;
}

// A stored row as the observer names the message it stands for.
std::string key_of(const Message& m) {
  return m.message_id_header && !m.message_id_header->empty() ? *m.message_id_header : "subject:" + m.subject;
}

// The send command's kept copies the store holds, by Message-ID.
struct KeptRow {
  std::string folder_id;
  std::string thread_id;
  bool is_read = false;
  bool is_flagged = false;
};

std::map<std::string, KeptRow> read_kept_rows(const std::filesystem::path& db, const std::string& account_id) {
  std::map<std::string, KeptRow> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    throw std::runtime_error("store not readable");
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT m.message_id_header, m.folder_id, m.thread_id, m.is_read, m.is_flagged FROM messages m "
      "JOIN kept_copies k ON k.message_id = m.id WHERE m.account_id = ?1 AND m.message_id_header IS NOT NULL";
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string error = sqlite3_errmsg(conn);
    sqlite3_close(conn);
    throw std::runtime_error(error);
  }
  sqlite3_bind_text(stmt, 1, account_id.c_str(), -1, SQLITE_TRANSIENT);
  auto text = [&](int column) {
    const auto* t = sqlite3_column_text(stmt, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out[text(0)] = {text(1), text(2), sqlite3_column_int(stmt, 3) != 0, sqlite3_column_int(stmt, 4) != 0};
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return out;
}

// One sequence: a user of its own, a store of its own, and the steps.
class Sequence {
 public:
  Sequence(std::uint64_t seed, std::size_t steps, const std::filesystem::path& dir,
           std::shared_ptr<runtime::Runtime> runtime, Observer& observer)
      : rng_(seed), seed_(seed), steps_(steps), dir_(dir), observer_(observer) {
    layout_.prefix = seed % 3 == 2 ? "INBOX." : "";
    user_ = (layout_.prefix.empty() ? "fresh-model-" : "inboxns-model-") + std::to_string(::getpid()) + "-" +
            std::to_string(seed);
    auto store = open_mail_store(dir_ / "mail.db");
    if (!store) throw std::runtime_error(store.error().message);
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime);
    Account account = testing::imap_account("acc_imapsmtp_model" + std::to_string(seed), user_ + "@example.org");
    account.auth_config = peers::mail_account_config(user_, "freshpw");
    if (!service_->store().upsert_account(account)) throw std::runtime_error("account not stored");
    account_id_ = account.id;
    providers::ImapProviderOptions options;
    options.session.extra_ca_file = peers::test_ca_file();
    options.session.inactivity_limit = std::chrono::seconds(30);
    auto provider = providers::ImapSmtpProvider::create(account, runtime, options);
    if (!provider) throw std::runtime_error(provider.error().message);
    service_->register_provider(account.id, *provider);
  }

  // Runs the sequence; the faults it found, each with the steps that led to it.
  std::vector<std::string> run() {
    set_up_server();
    sync_and_check();
    for (std::size_t step = 0; step < steps_; ++step) {
      const int pick = roll(100);
      if (pick < 25) {
        server_step();
      } else if (pick < 65) {
        user_step();
      } else if (pick < 72) {
        file_sent_copies(true);
      } else {
        sync_and_check();
      }
    }
    sync_and_check();
    if (env_number("TIDEWELL_SYNC_MODEL_TRACE", 0) != 0) {
      for (const std::string& line : history_) std::printf("  %s\n", line.c_str());
    }
    return faults_;
  }

  std::size_t checks() const { return checks_; }
  std::size_t action_checks() const { return action_checks_; }
  std::size_t kept_actions() const { return kept_actions_; }
  std::size_t carried_checks() const { return carried_checks_; }

 private:
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(roll(static_cast<int>(from.size())))];
  }

  // Every sixth message has no Message-ID, and every sixth another one with 8-bit bytes in it.
  std::string new_message() {
    const int n = ++made_;
    std::string message_id = "Message-ID: <m" + std::to_string(n) + "." + std::to_string(seed_) +
                             (n % 6 == 2 ? ".caf\xc3\xa9" : "") + "@model.example>\r\n";
    if (n % 6 == 1) message_id.clear();
    return "From: Model <model@example.org>\r\nSubject: m" + std::to_string(n) + "\r\n" + message_id +
           "Date: Mon, 4 Dec 2023 10:" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00 +0000\r\n\r\nbody " +
           std::to_string(n) + "\r\n";
  }

  net::imap::Client other_client() {
    net::imap::ClientOptions options;
    options.stream.extra_ca_file = peers::test_ca_file();
    auto client = net::imap::Client::connect("localhost", peers::port("mail", "IMAPS"),
                                             net::imap::Security::ImplicitTls, options);
    if (!client || !client->login(user_, "freshpw")) throw std::runtime_error("login of " + user_);
    return std::move(*client);
  }
  void run_command(net::imap::Client& client, const net::imap::Command& command, const std::string& what) {
    auto done = client.run(command);
    if (!done) throw std::runtime_error(what + ": " + done.error().message);
  }
  void append(net::imap::Client& client, const std::string& mailbox, const std::string& message, bool seen,
              const std::optional<std::string>& internal_date = std::nullopt) {
    net::imap::Command command("APPEND");
    command.string(mailbox).atom(seen ? "(\\Seen)" : "()");
    if (internal_date) command.string(*internal_date);
    run_command(client, command.string(message), "APPEND");
  }
  std::vector<std::string> mailboxes() const {
    std::vector<std::string> out;
    for (const auto& [key, mailbox] : layout_.folders()) out.push_back(mailbox);
    return out;
  }

  void set_up_server() {
    auto client = other_client();
    std::vector<std::string> made = {layout_.elsewhere()};
    if (!layout_.prefix.empty()) {
      for (const char* name : {"Sent", "Drafts", "Archive", "Trash"}) made.push_back(layout_.prefix + name);
    }
    for (const std::string& mailbox : made) run_command(client, net::imap::Command("CREATE").string(mailbox), "CREATE");
    // Half the sequences start with more than a page in the Inbox, a third in the Archive.
    const int inbox = roll(2) == 0 ? 50 + roll(15) : roll(8);
    const int archive = roll(3) == 0 ? 50 + roll(10) : roll(4);
    for (int i = 0; i < inbox; ++i) append(client, "INBOX", new_message(), roll(2) == 0);
    for (int i = 0; i < archive; ++i) append(client, layout_.prefix + "Archive", new_message(), true);
    (void)client.logout();
    note("set up: " + std::to_string(inbox) + " in the Inbox, " + std::to_string(archive) + " in the Archive");
  }

  // A random live UID of the mailbox, selected in `client` (as often as not its newest, which is
  // where what the user just moved there lies); none when it holds none.
  std::optional<std::uint32_t> some_uid(net::imap::Client& client, const std::string& mailbox) {
    auto selected = client.select(mailbox);
    if (!selected) throw std::runtime_error("SELECT " + mailbox + ": " + selected.error().message);
    auto uids = client.search("UNDELETED", true);
    if (!uids) throw std::runtime_error("SEARCH: " + uids.error().message);
    if (uids->empty()) return std::nullopt;
    return roll(2) == 0 ? *std::max_element(uids->begin(), uids->end()) : pick(*uids);
  }

  // A server change; a server's copy of a sent message that it touches before a sync lists it no
  // longer shows what the sync must make of it.
  void server_step() {
    settled_ = false;
    if (filed_unlisted_.empty()) return server_change();
    const Copies before = copies_in(observer_.look(user_, layout_));
    server_change();
    const Copies after = copies_in(observer_.look(user_, layout_));
    for (const std::string& id : filed_unlisted_) {
      auto of = [&](const Copies& copies) {
        Copies out;
        for (const Copy& c : copies) {
          if (c.key == id) out.insert(c);
        }
        return out;
      };
      if (of(before) != of(after)) disturbed_.insert(id);
    }
  }

  void server_change() {
    auto client = other_client();
    // The Inbox and the Archive, which may hold more than a page, twice as often as the rest.
    std::vector<std::string> weighted = mailboxes();
    weighted.push_back("INBOX");
    weighted.push_back(layout_.prefix + "Archive");
    const std::string mailbox = pick(weighted);
    const int kind = roll(11);
    if (kind == 0 || kind == 1) {
      const int count = 1 + roll(3);
      for (int i = 0; i < count; ++i) append(client, mailbox, new_message(), roll(2) == 0);
      note("server: " + std::to_string(count) + " appended to " + mailbox);
    } else if (kind == 2) {
      if (auto uid = some_uid(client, mailbox)) {
        run_command(client, net::imap::Command("UID STORE " + std::to_string(*uid) + " +FLAGS.SILENT (\\Deleted)"),
                    "STORE");
        run_command(client, net::imap::Command("UID EXPUNGE " + std::to_string(*uid)), "EXPUNGE");
        note("server: UID " + std::to_string(*uid) + " expunged from " + mailbox);
      }
    } else if (kind == 3 || kind == 8) {
      std::vector<std::string> targets = mailboxes();
      targets.push_back(layout_.elsewhere());
      const std::string target = pick(targets);
      if (auto uid = some_uid(client, mailbox); uid && target != mailbox) {
        run_command(client, net::imap::Command("UID MOVE " + std::to_string(*uid)).string(target), "MOVE");
        note("server: UID " + std::to_string(*uid) + " moved from " + mailbox + " to " + target);
      }
    } else if (kind == 4) {
      if (auto uid = some_uid(client, mailbox)) {
        const std::string flag = roll(2) ? "\\Seen" : "\\Flagged";
        const std::string sign = roll(2) ? "+" : "-";
        run_command(client,
                    net::imap::Command("UID STORE " + std::to_string(*uid) + " " + sign + "FLAGS.SILENT (" + flag + ")"),
                    "STORE");
        note("server: " + sign + flag + " on UID " + std::to_string(*uid) + " in " + mailbox);
      }
    } else if (kind == 5) {
      if (auto uid = some_uid(client, mailbox)) {
        run_command(client, net::imap::Command("UID STORE " + std::to_string(*uid) + " +FLAGS.SILENT (\\Deleted)"),
                    "STORE");
        note("server: UID " + std::to_string(*uid) + " marked \\Deleted in " + mailbox);
      }
    } else if (kind == 6 && mailbox != "INBOX") {
      // Deleted and made anew, with some of its mail put back (the same Message-IDs) and some new.
      auto selected = client.select(mailbox);
      if (!selected) throw std::runtime_error("SELECT " + mailbox);
      auto held = client.search("ALL", false);
      if (!held) throw std::runtime_error("SEARCH: " + held.error().message);
      // Put back as a client copying mail does, with the time the server took it in.
      std::vector<std::pair<std::string, std::optional<std::string>>> kept;
      if (!held->empty()) {
        auto fetched = client.fetch("1:*", "(INTERNALDATE BODY.PEEK[])", false, [&](net::imap::FetchItem&& item) {
          for (auto& body : item.bodies) {
            if (body.data && roll(4) != 0) kept.emplace_back(std::move(*body.data), item.internal_date);
          }
        });
        if (!fetched) throw std::runtime_error("FETCH: " + fetched.error().message);
      }
      run_command(client, net::imap::Command("UNSELECT"), "UNSELECT");
      run_command(client, net::imap::Command("DELETE").string(mailbox), "DELETE");
      run_command(client, net::imap::Command("CREATE").string(mailbox), "CREATE");
      for (const auto& [message, date] : kept) append(client, mailbox, message, roll(2) == 0, date);
      for (int i = roll(3); i > 0; --i) append(client, mailbox, new_message(), false);
      note("server: " + mailbox + " deleted and made anew with " + std::to_string(kept.size()) + " put back");
    } else if (kind == 9) {
      // A second copy of a message, in its own mailbox or another shown here.
      const std::string target = roll(2) == 0 ? mailbox : pick(mailboxes());
      if (auto uid = some_uid(client, mailbox)) {
        run_command(client, net::imap::Command("UID COPY " + std::to_string(*uid)).string(target), "COPY");
        note("server: UID " + std::to_string(*uid) + " of " + mailbox + " copied to " + target);
      }
    } else {
      (void)client.logout();
      peers::rebuild_mailbox_uids(user_, mailbox);
      note("server: UIDs of " + mailbox + " rebuilt");
      return;
    }
    (void)client.logout();
  }

  std::string mailbox_of(const std::string& folder_id) const {
    for (const auto& [key, mailbox] : layout_.folders()) {
      if (account_id_ + "_" + key == folder_id) return mailbox;
    }
    return "";
  }

  // The user acts on a conversation as the page does, from the folder its row is in; two times in
  // three, while kept copies of sent mail are stored, on the conversation of one of them from the
  // folder that copy lies in (a search row at the copy's hit, since a conversation is listed under
  // the folder of its newest message other than a kept copy). The server is looked at before and
  // after the action and its Undo.
  void user_step() {
    std::string folder_id;
    const auto kept = read_kept_rows(dir_ / "mail.db", account_id_);
    std::optional<ThreadSummary> chosen;
    if (!kept.empty() && roll(3) != 0) {
      auto at = kept.begin();
      std::advance(at, roll(static_cast<int>(kept.size())));
      folder_id = at->second.folder_id;
      auto thread = service_->store().get_thread(at->second.thread_id);
      if (!thread) throw std::runtime_error("get_thread: " + thread.error().message);
      chosen = *thread;
    } else {
      auto threads = service_->store().list_threads(std::nullopt, account_id_, 1000, 0);
      if (threads && !threads->empty()) {
        chosen = pick(*threads);
        folder_id = chosen->folder_id;
      }
    }
    if (!chosen) return;
    const ThreadSummary thread = *chosen;
    if (roll(4) == 0) {
      reply_to(thread, folder_id);
      return;
    }
    const bool in_trash = folder_id == account_id_ + "_trash";
    MessageAction action;
    action.from_folder_id = folder_id;
    std::string what;
    switch (roll(in_trash ? 6 : 5)) {
      case 0:
        action.action = std::string(kArchiveAction);
        what = "archive";
        break;
      case 1:
        action.action = std::string(kTrashAction);
        what = "trash";
        break;
      case 2: {
        const std::string target = pick(std::vector<std::string>{"inbox", "archive", "trash"});
        action.target_folder_id = account_id_ + "_" + target;
        what = "move to " + target;
        break;
      }
      case 3:
        action.is_flagged = !thread.is_flagged;
        what = thread.is_flagged ? "unflag" : "flag";
        break;
      case 4:
        action.is_read = thread.unread_count > 0;
        what = thread.unread_count > 0 ? "read" : "unread";
        break;
      default:
        action.action = std::string(kPermanentDeleteAction);
        what = "delete permanently";
    }
    auto rows = service_->store().thread_messages(thread.id);
    if (!rows) throw std::runtime_error("thread_messages: " + rows.error().message);
    // A sent message's server copy that no other client touched since it was filed is known here
    // however the server changed otherwise: what the action makes of it is judged in full.
    std::set<std::string> known;
    for (const Message& m : *rows) {
      if (kept.contains(key_of(m)) && !disturbed_.contains(key_of(m))) known.insert(key_of(m));
    }
    const bool on_kept = std::ranges::any_of(*rows, [&](const Message& m) { return kept.contains(key_of(m)); });
    if (on_kept) ++kept_actions_;
    const Copies before = copies_in(observer_.look(user_, layout_));
    auto done = act_on_thread(*service_, thread.id, action);
    const std::string where = folder_id.substr(account_id_.size() + 1);
    note("user: " + what + " \"" + thread.subject + "\" in " + where + (on_kept ? " (a kept copy among it)" : "") +
         (done ? "" : " (refused: " + done.error().message + ")"));
    Copies expected = before;
    std::set<Place> touched;
    expect_action(action, *rows, folder_id, expected, touched);
    if (!done) {
      if (settled_) fault("the server and the store agreed, yet " + what + " was refused: " + done.error().message);
      // A refusal may come after the server took part of the change (marks go folder by folder, and
      // the words say how many were not changed): only the copies not acted on are judged.
      known.clear();
    }
    check_server(expected, touched, known, what, done.has_value());

    // Undo at once, half the time, of a move that moved something.
    if (!done || !*done || (*done)->messages.empty() || roll(2) != 0) return;
    const MovedMessages& moved = **done;
    MessageAction undo;
    undo.target_folder_id = moved.from_folder_id;
    undo.from_folder_id = moved.to_folder_id;
    undo.messages = moved.messages;
    auto undone = act_on_thread(*service_, thread.id, undo);
    note("user: Undo of " + what + (undone ? "" : " (refused: " + undone.error().message + ")"));
    if (!undone && settled_) fault("Undo of " + what + " was refused: " + undone.error().message);
    if (!undone) known.clear();
    check_server(before, touched, known, "Undo of " + what, undone.has_value());
  }

  // What the action must make of the server's copies in `expected`: it acts on every copy, in the
  // folder each stored row lies in, of the messages the rows stand for (a kept copy stands for the
  // server's copy of the sent message in that folder), and on no other. `touched`: the mailboxes
  // and messages it acts on.
  void expect_action(const MessageAction& action, const std::vector<Message>& rows, const std::string& folder_id,
                     Copies& expected, std::set<Place>& touched) {
    Copies out;
    if (action.is_read || action.is_flagged) {
      // Marks: every message of the conversation, in any folder, whose stored marks differ.
      std::set<Place> marked;
      for (const Message& m : rows) {
        const bool differs = (action.is_read && *action.is_read != m.is_read) ||
                             (action.is_flagged && *action.is_flagged != m.is_flagged);
        const std::string mailbox = mailbox_of(m.folder_id);
        if (differs && !mailbox.empty()) marked.insert({mailbox, key_of(m)});
      }
      for (Copy c : expected) {
        if (marked.contains({c.mailbox, c.key}) && !c.deleted) {
          if (action.is_read) c.seen = *action.is_read;
          if (action.is_flagged) c.flagged = *action.is_flagged;
        }
        out.insert(c);
      }
      touched = marked;
      expected = std::move(out);
      return;
    }
    const std::string source = mailbox_of(folder_id);
    std::string target;  // empty: deleted for good
    if (action.action == kArchiveAction) {
      target = mailbox_of(account_id_ + "_archive");
    } else if (action.action == kTrashAction) {
      target = mailbox_of(account_id_ + "_trash");
    } else if (action.target_folder_id) {
      target = mailbox_of(*action.target_folder_id);
    }
    std::set<std::string> keys;
    for (const Message& m : rows) {
      if (m.folder_id == folder_id) keys.insert(key_of(m));
    }
    for (const std::string& key : keys) {
      touched.insert({source, key});
      if (!target.empty()) touched.insert({target, key});
    }
    if (target == source) return;
    for (Copy c : expected) {
      if (c.mailbox == source && keys.contains(c.key) && !c.deleted) {
        if (target.empty()) continue;
        c.mailbox = target;
      }
      out.insert(c);
    }
    expected = std::move(out);
  }

  // The server now holds `expected`. A copy marked \Deleted of a message acted on may go or stay.
  // Once another client changed the server since the last sync, the store may not know every copy
  // (nor every mark) there is: only copies of other messages, or in other mailboxes, and those of
  // the `known` messages must then be as expected; so too after a refusal (not `whole`).
  void check_server(const Copies& expected, const std::set<Place>& touched, const std::set<std::string>& known,
                    const std::string& what, bool whole) {
    ++action_checks_;
    const Copies after = copies_in(observer_.look(user_, layout_));
    auto judged = [&](const Copies& copies) {
      Copies out;
      for (const Copy& c : copies) {
        const bool acted_on = touched.contains({c.mailbox, c.key});
        if (acted_on && (c.deleted || ((!settled_ || !whole) && !known.contains(c.key)))) continue;
        out.insert(c);
      }
      return out;
    };
    const Copies wanted = judged(expected), got = judged(after);
    if (wanted != got) {
      fault("after " + what + " the server does not hold what it should" +
            (settled_ && whole ? "" : " (judged where known)") +
            ":" + difference(wanted, got));
    }
  }

  // A reply to the conversation's newest message (to an address the peer does not deliver to):
  // the send keeps its copy in Sent.
  void reply_to(const ThreadSummary& thread, const std::string& folder_id) {
    auto messages = service_->store().thread_messages(thread.id);
    if (!messages || messages->empty()) return;
    const Message& last = messages->back();
    SendRequest request;
    request.account_id = account_id_;
    request.to = {Recipient{std::nullopt, "model@example.org"}};
    request.subject = "Re: " + last.subject;
    request.body_text = "reply " + std::to_string(++made_);
    request.in_reply_to = last.message_id_header;
    if (last.message_id_header) request.references = {*last.message_id_header};
    const std::string in_reply_to = request.in_reply_to.value_or("");
    auto sent = send_mail(*service_, std::move(request));
    note("user: reply to \"" + thread.subject + "\" in " + folder_id.substr(account_id_.size() + 1) +
         (sent ? "" : " (refused: " + sent.error().message + ")"));
    if (sent) sent_not_filed(*sent, in_reply_to);
  }

  // ---- The server's own copies of the user's sent mail -------------------------------------------
  // The SMTP peer files no copy of what it sends; the server's copy of each reply is APPENDed to
  // Sent as another client would file it, as a step of its own or just before a sync, so that the
  // user acts on kept copies both before and after the server holds its copy. Checked after every
  // sync: the store holds each sent message at most once, whatever the user did to its kept copy.
  struct SentCopy {
    std::string message_id;
    std::string text;
  };

  void sent_not_filed(const std::string& message_id, const std::string& in_reply_to) {
    const std::string text = "From: " + user_ + "@localhost\r\nTo: model@example.org\r\nSubject: Re: sent\r\n" +
                             "Message-ID: " + message_id + "\r\n" +
                             (in_reply_to.empty() ? "" : "In-Reply-To: " + in_reply_to + "\r\n") +
                             "Date: Mon, 4 Dec 2023 11:00:00 +0000\r\n\r\nreply\r\n";
    not_filed_.push_back({message_id, text});
    sent_ids_.insert(message_id);
  }

  // Each copy not filed yet is filed now (`all`) or, before a sync, now or left for a later one.
  void file_sent_copies(bool all = false) {
    if (not_filed_.empty()) return;
    std::vector<SentCopy> later;
    auto client = other_client();
    for (SentCopy& copy : not_filed_) {
      if (!all && roll(2) == 0) {
        later.push_back(std::move(copy));
        continue;
      }
      append(client, layout_.prefix + "Sent", copy.text, true);
      note("server: its copy of " + copy.message_id + " filed in Sent");
      filed_unlisted_.insert(copy.message_id);
    }
    (void)client.logout();
    not_filed_ = std::move(later);
  }

  // The kept copy and the server's own copy are never both stored: a sent message is stored once,
  // or once in each shown mailbox where the server holds it live (another client may copy it on).
  void check_sent_copies(const StoreView& after, const ServerView& server) {
    for (const std::string& id : sent_ids_) {
      int stored = 0;
      for (const auto& [folder_id, held] : after.rows) {
        if (auto found = held.find(id); found != held.end()) stored += found->second;
      }
      int holding = 0;
      for (const auto& [key, mailbox] : layout_.folders()) {
        auto found = server.find(mailbox);
        if (found == server.end()) continue;
        if (std::ranges::any_of(found->second, [&](const Seen& seen) { return !seen.deleted && seen.message_id == id; })) {
          ++holding;
        }
      }
      if (stored > std::max(holding, 1)) {
        fault("the sent message " + id + " is stored " + std::to_string(stored) + " times, the server holds it in " +
              std::to_string(holding) + " shown mailboxes");
      }
    }
  }

  // What the sync that lists the server's copy makes of it: what the user made of the kept copy,
  // as the store shows that copy just before the sync (none: deleted for good). Only for copies
  // no other client touched since they were filed.
  void check_carried_over(const std::map<std::string, KeptRow>& kept_before, const ServerView& server,
                          const std::map<std::string, KeptRow>& kept_after) {
    for (const std::string& id : filed_unlisted_) {
      // Another client may have taken the server's copy away again before the sync could list it.
      if (disturbed_.contains(id)) continue;
      if (kept_after.contains(id)) fault("the kept copy of " + id + " is still stored after a sync listed the server's");
      ++carried_checks_;
      Copies wanted, got;
      if (auto kept = kept_before.find(id); kept != kept_before.end()) {
        wanted.insert({mailbox_of(kept->second.folder_id), id, kept->second.is_read, kept->second.is_flagged, false});
      }
      for (const auto& [mailbox, seen] : server) {
        for (const Seen& s : seen) {
          if (s.message_id == id && !s.deleted) got.insert({mailbox, id, s.seen, s.flagged, false});
        }
      }
      if (wanted != got) {
        fault("the sync did not carry over to the server's copy of " + id + " what the user made of the kept copy:" +
              difference(wanted, got));
      }
    }
    filed_unlisted_.clear();
    disturbed_.clear();
  }

  std::vector<SentCopy> not_filed_;
  std::set<std::string> sent_ids_;
  std::set<std::string> filed_unlisted_;  // filed since the last sync
  std::set<std::string> disturbed_;       // of those, touched by another client since
  // ---- end of the server's own copies of sent mail ------------------------------------------------

  void sync_and_check() {
    file_sent_copies();
    const StoreView before = read_store(dir_ / "mail.db", account_id_);
    const auto kept_before = read_kept_rows(dir_ / "mail.db", account_id_);
    auto synced = sync_account(service_, account_id_);
    note("sync");
    if (!synced) {
      fault("the sync failed: " + synced.error().message);
      return;
    }
    ++checks_;
    settled_ = true;
    const ServerView server = observer_.look(user_, layout_);
    const StoreView after = read_store(dir_ / "mail.db", account_id_);
    check_carried_over(kept_before, server, read_kept_rows(dir_ / "mail.db", account_id_));
    std::set<std::string> held_anywhere;  // live in a mailbox shown here
    for (const auto& [key, mailbox] : layout_.folders()) {
      auto found = server.find(mailbox);
      if (found == server.end()) continue;
      std::vector<const Seen*> live;
      for (const Seen& seen : found->second) {
        if (seen.deleted) continue;
        live.push_back(&seen);
        held_anywhere.insert(seen.message_id);
      }
      const std::size_t first = live.size() > kPage ? live.size() - kPage : 0;
      const std::string folder_id = account_id_ + "_" + key;
      auto rows = after.rows.find(folder_id);
      for (std::size_t i = first; i < live.size(); ++i) {
        const int stored = rows == after.rows.end() ? 0 : rows->second.contains(live[i]->message_id)
                                                              ? rows->second.at(live[i]->message_id)
                                                              : 0;
        if (stored != 1) {
          fault(live[i]->message_id + " (UID " + std::to_string(live[i]->uid) + " of the newest page of " + mailbox +
                ") is stored there " + std::to_string(stored) + " times");
        }
      }
    }
    for (const std::string& id : before.message_ids) {
      if (held_anywhere.contains(id) && !after.message_ids.contains(id)) {
        fault(id + " left the store though the server still holds it");
      }
    }
    for (const std::string& counts : after.count_faults) fault(counts);
    check_sent_copies(after, server);
  }

  void note(std::string line) { history_.push_back(std::move(line)); }
  void fault(const std::string& what) {
    std::string text = "seed " + std::to_string(seed_) + " (" + user_ + "), after:\n";
    for (const std::string& line : history_) text += "  " + line + "\n";
    faults_.push_back(text + "  FAULT: " + what);
  }

  std::mt19937_64 rng_;
  std::uint64_t seed_;
  std::size_t steps_;
  std::filesystem::path dir_;
  Observer& observer_;
  Layout layout_;
  std::string user_;
  std::string account_id_;
  std::shared_ptr<MailService> service_;
  int made_ = 0;
  bool settled_ = false;  // no other client changed the server since the last sync
  std::size_t checks_ = 0;
  std::size_t action_checks_ = 0;   // looks at the server after an action or an Undo
  std::size_t kept_actions_ = 0;    // actions on a conversation that holds a kept copy
  std::size_t carried_checks_ = 0;  // syncs that had to carry over what was made of a kept copy
  std::vector<std::string> history_;
  std::vector<std::string> faults_;
};

TEST(SyncModelPeer, TheStoreAgreesWithTheServerAfterEverySync) {
  // By default two sequences: one of each mailbox layout (a seed of 2 modulo 3 is the INBOX. one).
  const std::uint64_t sequences = env_number("TIDEWELL_SYNC_MODEL_SEQUENCES", 2);
  const std::uint64_t steps = env_number("TIDEWELL_SYNC_MODEL_STEPS", 20);
  const std::uint64_t seed = env_number("TIDEWELL_SYNC_MODEL_SEED", 20261219);
  auto runtime = runtime::make_runtime();
  Observer observer;
  std::size_t checks = 0, action_checks = 0, kept_actions = 0, carried_checks = 0;
  std::vector<std::string> faults;
  for (std::uint64_t i = 0; i < sequences; ++i) {
    testing::TempDir dir;
    Sequence sequence(seed + i, steps, dir.path(), runtime, observer);
    try {
      for (auto& f : sequence.run()) {
        std::printf("%s\n", f.c_str());
        faults.push_back(std::move(f));
      }
    } catch (const std::exception& e) {
      // The harness could not go on (the peer refused a step of its own): no finding of the sync.
      ADD_FAILURE() << "sequence of seed " << seed + i << " stopped: " << e.what();
    }
    checks += sequence.checks();
    action_checks += sequence.action_checks();
    kept_actions += sequence.kept_actions();
    carried_checks += sequence.carried_checks();
    // Told as it goes, so that a long run tells what it found so far.
    std::printf("sequence %llu (seed %llu): %zu checks, %zu faults so far\n", static_cast<unsigned long long>(i + 1),
                static_cast<unsigned long long>(seed + i), checks, faults.size());
    std::fflush(stdout);
  }
  std::printf("sync model: %llu sequences of %llu steps, %zu checks after a sync, %zu after an action or Undo "
              "(%zu actions on conversations holding a kept copy), %zu server's copies of sent mail checked at the "
              "sync that listed them, %zu faults\n",
              static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(steps), checks,
              action_checks, kept_actions, carried_checks, faults.size());
  for (const std::string& f : faults) ADD_FAILURE() << f;
  EXPECT_GT(checks, sequences);
}

}  // namespace
}  // namespace tidewell::service
