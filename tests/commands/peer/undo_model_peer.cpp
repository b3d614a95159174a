// Random sequences of the page's conversation actions against the Dovecot peer, through the
// command dispatcher with the very arguments the page sends: conversations spread over INBOX,
// Archive and Trash; Archive, Delete, Flag or Unflag, and Delete permanently (in Deleted) from a
// folder's row or a search row, each move followed by its Undo or not, with syncs in between.
// Replies are sent through the send command, whose kept copy shows in Sent until the server's own
// copy, APPENDed to Sent as another client would file it, is listed by a sync; the user acts on
// conversations holding kept copies before and after the server files its copy.
// The test keeps a model of what the server must hold, and after every step a separate IMAP
// session looks at the server: an action changes exactly the copies of the conversation's
// messages in the row's folder (a flag: in any folder) and no other; a kept copy's server copy
// changes at once where it lies in the kept copy's folder, else the sync that lists it makes it
// what the user made of the kept copy; an Undo moves back exactly what its action moved. Among
// the messages are ones without a Message-ID, ones whose Message-ID holds 8-bit bytes, and second
// copies of a message in its mailbox or in another; each is known to the test by a header of its
// own (X-Model), which the server's copies of sent mail carry too.
//
// TIDEWELL_UNDO_MODEL_SEQUENCES (default 3), TIDEWELL_UNDO_MODEL_STEPS (default 8) and
// TIDEWELL_UNDO_MODEL_SEED (default fixed) make a longer or another run; the counts are printed at
// the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dispatch_harness.h"
#include "net/imap/client.h"
#include "net/imap/command.h"
#include "providers/imap/imap_smtp_provider.h"
#include "servers/peers.h"

namespace tidewell::desktop {
namespace {

using testing::PendingAnswer;
using testing::ServiceFixture;
using testing::UiThread;
using Json = nlohmann::json;

const char* const kMailboxes[] = {"INBOX", "Archive", "Trash"};
const char* const kWords[] = {"mooring", "ballast", "rudder", "jetty", "capstan"};

// The model's name of a message (its X-Model header: "c<conversation>m<message>", or
// "c<conversation>s<reply>" for a sent reply) -> each copy the server holds, as its mailbox with
// "*" after it when the copy is flagged, sorted. A name with no copy is left out.
using ServerView = std::map<std::string, std::vector<std::string>>;

// Where the server's copies of sent mail are filed; looked at with the mailboxes seeded.
constexpr const char* kSent = "Sent";

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

// The value of the X-Model field in a fetched header block.
std::string model_name_in(const std::string& header) {
  const auto colon = header.find(':');
  if (colon == std::string::npos) return "";
  std::string value = header.substr(colon + 1);
  const auto begin = value.find_first_not_of(' ');
  const auto end = value.find_first_of("\r\n", begin);
  return begin == std::string::npos ? "" : value.substr(begin, end - begin);
}

std::string mailbox_of(const std::string& copy) { return copy.ends_with('*') ? copy.substr(0, copy.size() - 1) : copy; }
bool flagged(const std::string& copy) { return copy.ends_with('*'); }
std::string copy_in(const std::string& mailbox, bool is_flagged) { return mailbox + (is_flagged ? "*" : ""); }

void tidy(ServerView& view) {
  std::erase_if(view, [](const auto& entry) { return entry.second.empty(); });
  for (auto& [name, copies] : view) std::ranges::sort(copies);
}

// What the server holds, read in a session of its own (never the provider's).
ServerView look(net::imap::Client& observer) {
  ServerView view;
  for (const char* mailbox : {"INBOX", "Archive", "Trash", kSent}) {
    auto selected = observer.examine(mailbox);
    if (!selected) throw std::runtime_error(selected.error().message);
    auto uids = observer.search("UNDELETED", true);
    if (!uids) throw std::runtime_error(uids.error().message);
    if (uids->empty()) continue;
    auto fetched = observer.fetch(net::imap::number_set(*uids), "(UID FLAGS BODY.PEEK[HEADER.FIELDS (X-MODEL)])", true,
                                  [&](net::imap::FetchItem&& item) {
                                    const bool is_flagged =
                                        item.flags && std::ranges::find(*item.flags, "\\Flagged") != item.flags->end();
                                    for (const auto& body : item.bodies) {
                                      if (body.data) view[model_name_in(*body.data)].push_back(copy_in(mailbox, is_flagged));
                                    }
                                  });
    if (!fetched) throw std::runtime_error(fetched.error().message);
  }
  tidy(view);
  return view;
}

std::string describe(const ServerView& view) {
  std::string out;
  for (const auto& [id, copies] : view) {
    for (const std::string& copy : copies) out += id + "@" + copy + " ";
  }
  return out;
}

struct Counts {
  std::size_t sequences = 0, steps = 0, list_actions = 0, search_actions = 0, flags = 0, permanent_deletes = 0,
              undos = 0, syncs = 0, syncs_between = 0, nothing_moved = 0, messages_moved = 0, replies = 0,
              filed = 0, kept_actions = 0, carried_over = 0, faults = 0;
};

class UndoModel {
 public:
  UndoModel(std::mt19937& rng, Counts& counts, std::size_t sequence)
      : rng_(rng), counts_(counts), user_("fresh-undo-model-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(sequence)) {}

  void run(std::size_t steps) {
    ServiceFixture fixture;
    fixture.state.index_rebuild = IndexRebuild::finished_already();
    TableDispatcher dispatcher(all_commands(), fixture.desktop);
    dispatcher_ = &dispatcher;
    state_ = &fixture.state;
    seed();
    connect(fixture);
    observer_.emplace(peers::imap_log_in(user_));
    server_ = look(*observer_);
    ASSERT_NO_FATAL_FAILURE(sync());
    for (std::size_t i = 0; i < steps; ++i) {
      ++counts_.steps;
      ASSERT_NO_FATAL_FAILURE(step());
      check("step " + std::to_string(i + 1));
    }
    (void)observer_->logout();
    observer_.reset();
    ++counts_.sequences;
  }

 private:
  struct Row {
    std::string id, folder_id, subject;
  };
  // A reply the user sent. Until a sync lists the server's copy, the store shows the kept copy:
  // `mailbox` and `is_flagged` are what the user made of it (no mailbox: deleted for good).
  struct Sent {
    std::string message_id;
    std::string text;  // the server's copy, as another client files it
    bool filed = false;
    bool listed = false;
    std::optional<std::string> mailbox = kSent;
    bool is_flagged = false;
  };
  // One message a move took: its name, and the marks of the copies it moved.
  struct Taken {
    std::string name;
    std::vector<bool> flagged;
    bool kept = false;  // the kept copy of a sent reply
  };

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Conversations of one to three messages each, every message in a mailbox of its own choice. Of
  // every three messages one has no Message-ID and one an 8-bit one; one in four has a second copy,
  // put there as a client copying mail does (the same time taken in), beside it or, half the time,
  // in another mailbox (an archive of a message the Archive already holds).
  void seed() {
    auto seeding = peers::imap_log_in(user_);
    for (const char* mailbox : {"Archive", "Trash", kSent}) (void)seeding.create(mailbox);
    conversations_ = 2 + pick(3);
    message_ids_.assign(conversations_, {});
    for (std::size_t c = 0; c < conversations_; ++c) {
      const std::size_t count = 1 + pick(3);
      std::string references;
      for (std::size_t m = 0; m < count; ++m) {
        const std::string name = "c" + std::to_string(c) + "m" + std::to_string(m);
        const std::size_t kind = (c + m) % 3;
        const std::string id = "<" + name + (kind == 2 ? ".caf\xc3\xa9" : "") + "@model.example>";
        std::string text = "From: Pilot <pilot@harbour.example>\r\nTo: " + user_ + "@localhost\r\n";
        text += std::string("Subject: ") + (m ? "Re: " : "") + kWords[c] + " plans\r\n";
        text += "Date: Mon, 1 Jun 2026 " + std::to_string(10 + c) + ":0" + std::to_string(m) + ":00 +0000\r\n";
        if (kind != 1) {
          text += "Message-ID: " + id + "\r\n";
          message_ids_[c].push_back(id);
        }
        text += "X-Model: " + name + "\r\n";
        if (!references.empty()) text += "In-Reply-To: " + references.substr(references.rfind('<')) + "\r\nReferences: " + references + "\r\n";
        text += "\r\nAbout the " + std::string(kWords[c]) + ", part " + std::to_string(m) + ".\r\n";
        references += (references.empty() ? "" : " ") + id;
        const std::size_t first = pick(3);
        for (std::size_t copy = chance(0.25) ? 2 : 1; copy > 0; --copy) {
          const char* mailbox = kMailboxes[copy == 2 && chance(0.5) ? (first + 1 + pick(2)) % 3 : first];
          auto appended = seeding.run(net::imap::Command("APPEND")
                                          .string(mailbox)
                                          .atom("()")
                                          .string("01-Jun-2026 0" + std::to_string(c) + ":0" + std::to_string(m) +
                                                  ":00 +0000")
                                          .string(text));
          if (!appended) throw std::runtime_error(appended.error().message);
        }
      }
    }
    (void)seeding.logout();
  }

  void connect(ServiceFixture& fixture) {
    account_ = "acc_imapsmtp_" + user_;
    Account account;
    account.id = account_;
    account.name = "Model";
    account.email = user_ + "@localhost";
    account.provider_type = ProviderType::ImapSmtp;
    account.auth_config = peers::mail_account_config(user_, "freshpw");
    ASSERT_TRUE(fixture.state.mail->store().upsert_account(account));
    providers::ImapProviderOptions options;
    options.session.extra_ca_file = peers::test_ca_file();
    auto provider = providers::ImapSmtpProvider::create(account, fixture.state.mail->runtime(), options);
    ASSERT_TRUE(provider) << provider.error().message;
    fixture.state.mail->register_provider(account.id, *provider);
    mailbox_of_ = {{account_ + "_inbox", "INBOX"},
                   {account_ + "_archive", "Archive"},
                   {account_ + "_trash", "Trash"},
                   {account_ + "_sent", kSent}};
  }

  testhost::Answer call(const std::string& name, const std::string& args) {
    auto pending = std::make_shared<PendingAnswer>();
    dispatcher_->dispatch(Invocation{name, args, testing::responder_into(pending)}, *state_);
    EXPECT_TRUE(UiThread::pump_until([&] { return pending->answered; })) << name << " never answered";
    return pending->answer;
  }

  // A sync lists the server's copy of every reply filed since the last one, and makes it what the
  // user made of the kept copy meanwhile.
  void sync() {
    auto answer = call("sync", "{}");
    ASSERT_TRUE(answer.ok) << answer.text;
    ++counts_.syncs;
    for (auto& [name, sent] : sent_) {
      if (!sent.filed || sent.listed) continue;
      sent.listed = true;
      ++counts_.carried_over;
      server_.erase(name);
      if (sent.mailbox) server_[name] = {copy_in(*sent.mailbox, sent.is_flagged)};
    }
  }

  // The user replies to a conversation that has a message with a Message-ID, from its newest one.
  void reply() {
    const std::size_t c = pick(conversations_);
    if (message_ids_[c].empty()) return;
    const std::string name = "c" + std::to_string(c) + "s" + std::to_string(sent_.size());
    Json references = Json::array();
    for (const std::string& id : message_ids_[c]) references.push_back(id);
    const Json request{{"account_id", account_},
                       {"to", Json::array({Json{{"name", nullptr}, {"email", "pilot@harbour.example"}}})},
                       {"subject", std::string("Re: ") + kWords[c] + " plans"},
                       {"body_text", "On the " + std::string(kWords[c]) + ": " + name + "."},
                       {"in_reply_to", message_ids_[c].back()},
                       {"references", references}};
    auto answer = call("send", Json{{"req", request}}.dump());
    if (!answer.ok) return fault("the reply " + name + " was refused: " + answer.text);
    ++counts_.replies;
    Sent sent;
    sent.message_id = Json::parse(answer.text).get<std::string>();
    sent.text = "From: " + user_ + "@localhost\r\nTo: pilot@harbour.example\r\nSubject: Re: " + kWords[c] +
                " plans\r\nDate: Tue, 2 Jun 2026 09:00:00 +0000\r\nMessage-ID: " + sent.message_id +
                "\r\nIn-Reply-To: " + message_ids_[c].back() + "\r\nX-Model: " + name + "\r\n\r\nOn the " +
                kWords[c] + ": " + name + ".\r\n";
    sent_[name] = std::move(sent);
    history("reply " + name + " " + sent_[name].message_id);
  }

  // The server files its own copy of a reply in Sent, as another client would.
  void file_copy() {
    std::vector<std::string> waiting;
    for (const auto& [name, sent] : sent_) {
      if (!sent.filed) waiting.push_back(name);
    }
    if (waiting.empty()) return;
    const std::string name = waiting[pick(waiting.size())];
    Sent& sent = sent_[name];
    auto filing = peers::imap_log_in(user_);
    auto appended = filing.run(net::imap::Command("APPEND").string(kSent).atom("(\\Seen)").string(sent.text));
    (void)filing.logout();
    if (!appended) throw std::runtime_error(appended.error().message);
    sent.filed = true;
    server_[name].push_back(copy_in(kSent, false));
    tidy(server_);
    ++counts_.filed;
    history("server files " + name);
  }

  // The rows of a folder's list (one per conversation), or of a search (one per conversation and
  // folder of its hits, each acting from its hit's folder).
  std::vector<Row> rows(bool searching, std::string& view) {
    std::vector<Row> out;
    if (!searching) {
      auto it = mailbox_of_.begin();
      std::advance(it, static_cast<long>(pick(mailbox_of_.size())));
      view = "list " + it->second;
      auto answer = call("threads", Json{{"folderId", it->first}}.dump());
      EXPECT_TRUE(answer.ok) << answer.text;
      if (!answer.ok) return out;
      for (const auto& t : Json::parse(answer.text)) out.push_back({t["id"], t["folder_id"], t["subject"]});
      return out;
    }
    const std::string word = kWords[pick(conversations_)];
    view = "search " + word;
    auto answer = call("search", Json{{"q", word}}.dump());
    EXPECT_TRUE(answer.ok) << answer.text;
    if (!answer.ok) return out;
    for (const auto& h : Json::parse(answer.text)) {
      const std::string thread = h["thread_id"];
      const std::string folder = h["folder_id"];
      if (std::ranges::any_of(out, [&](const Row& r) { return r.id == thread && r.folder_id == folder; })) continue;
      out.push_back({thread, folder, h["subject"]});
    }
    return out;
  }

  // The conversation a row shows, by the word its subject carries.
  std::optional<std::size_t> conversation_of(const Row& row) const {
    for (std::size_t c = 0; c < conversations_; ++c) {
      if (row.subject.find(kWords[c]) != std::string::npos) return c;
    }
    return std::nullopt;
  }

  // The names of the conversation's messages: those seeded and the replies.
  std::vector<std::string> names_of(std::size_t conversation) const {
    const std::string seeded = "c" + std::to_string(conversation) + "m";
    const std::string replied = "c" + std::to_string(conversation) + "s";
    std::set<std::string> names;
    for (const auto& [name, copies] : server_) names.insert(name);
    for (const auto& [name, sent] : sent_) names.insert(name);
    std::vector<std::string> out;
    for (const std::string& name : names) {
      if (name.starts_with(seeded) || name.starts_with(replied)) out.push_back(name);
    }
    return out;
  }

  // The kept copy of the reply `name`, while the store shows it.
  Sent* kept(const std::string& name) {
    auto found = sent_.find(name);
    return found == sent_.end() || found->second.listed ? nullptr : &found->second;
  }

  void fault(const std::string& what) {
    ++counts_.faults;
    std::string steps;
    for (const std::string& line : history_) steps += "\n  " + line;
    ADD_FAILURE() << user_ << ", after:" << steps << "\n  FAULT: " << what;
  }
  void history(std::string line) { history_.push_back(std::move(line)); }

  // The server holds what the model says; after a difference the model takes what the server
  // holds, so that one fault is told once.
  void check(const std::string& when) {
    const ServerView seen = look(*observer_);
    if (seen != server_) {
      fault(when + ": the server holds " + describe(seen) + "; expected " + describe(server_));
      server_ = seen;
    }
  }

  // Moves `count` copies of `name` (of the marks given; any, when none) from `from` to `to` in
  // the model; the marks of those moved.
  std::vector<bool> move_copies(const std::string& name, const std::string& from, const std::string& to,
                                std::optional<std::vector<bool>> marks = std::nullopt) {
    std::vector<bool> moved;
    auto found = server_.find(name);
    if (found == server_.end()) return moved;
    for (std::string& copy : found->second) {
      if (mailbox_of(copy) != from) continue;
      if (marks) {
        auto mark = std::ranges::find(*marks, flagged(copy));
        if (mark == marks->end()) continue;
        marks->erase(mark);
      }
      moved.push_back(flagged(copy));
      copy = copy_in(to, flagged(copy));
    }
    tidy(server_);
    return moved;
  }

  void step() {
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (roll < 0.15) {
      history("sync");
      return sync();
    }
    if (roll < 0.25) return reply();
    if (roll < 0.33) return file_copy();
    const bool searching = chance(0.4);
    std::string view;
    const auto listed = rows(searching, view);
    if (listed.empty()) return;
    const Row row = listed[pick(listed.size())];
    const auto conversation = conversation_of(row);
    if (!conversation) return fault("a row of no conversation: " + row.subject);
    const auto source = mailbox_of_.find(row.folder_id);
    if (source == mailbox_of_.end()) return fault("a row in folder " + row.folder_id);
    const std::vector<std::string> names = names_of(*conversation);
    if (std::ranges::any_of(names, [&](const std::string& name) { return kept(name) != nullptr; })) {
      ++counts_.kept_actions;
    }
    // Delete on a row of Deleted asks to delete for good, which has no Undo.
    const double kind = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (kind < 0.25) return flag(row, *conversation, names, view);
    if (source->second == "Trash" && kind < 0.5) return delete_for_good(row, names, view);
    const bool trash = source->second != "Trash" && chance(0.5);
    const std::string target = trash ? "Trash" : "Archive";

    const Json action{{"action", trash ? "trash" : "archive"}, {"from_folder_id", row.folder_id}};
    history(view + ": " + action.dump() + " on " + row.subject);
    auto answer = call("thread_action", Json{{"id", row.id}, {"action", action}}.dump());
    if (!answer.ok) return fault(view + ": " + action.dump() + " refused: " + answer.text);
    ++(searching ? counts_.search_actions : counts_.list_actions);
    // Every copy in the row's folder of the conversation's messages moves; a kept copy lying there
    // moves here, and the server's copy with it where the server has filed it there.
    std::vector<Taken> taken;
    if (source->second != target) {
      for (const std::string& name : names) {
        Sent* copy = kept(name);
        if (copy && copy->mailbox != source->second) continue;
        std::vector<bool> moved = move_copies(name, source->second, target);
        if (copy) copy->mailbox = target;
        if (copy || !moved.empty()) taken.push_back({name, std::move(moved), copy != nullptr});
      }
    }
    std::size_t moved = 0;
    for (const Taken& t : taken) moved += t.flagged.size();
    if (moved == 0) ++counts_.nothing_moved;
    counts_.messages_moved += moved;
    check(view + ": " + action.dump() + " on " + row.subject);

    const Json record = Json::parse(answer.text);
    if (!record.is_object() || record["messages"].size() != taken.size()) {
      return fault("the answer names other messages than moved: " + answer.text);
    }
    if (chance(0.4)) {
      history("sync");
      ASSERT_NO_FATAL_FAILURE(sync());
      ++counts_.syncs_between;
      check("the sync between the action and its Undo");
    }
    if (!chance(0.6)) return;
    // The page's Undo: exactly what the answer says moved goes back where it came from.
    const Json undo{{"target_folder_id", record["from_folder_id"]},
                    {"from_folder_id", record["to_folder_id"]},
                    {"messages", record["messages"]}};
    history("Undo");
    auto undone = call("thread_action", Json{{"id", row.id}, {"action", undo}}.dump());
    if (!undone.ok) return fault(view + ": Undo of " + action.dump() + " refused: " + undone.text);
    ++counts_.undos;
    for (const Taken& t : taken) {
      Sent* copy = kept(t.name);
      if (copy) copy->mailbox = source->second;
      // A reply's copies in the target are those the move took, or the server's copy the sync
      // between carried over there; of other messages, exactly the copies the move took.
      if (t.kept) {
        move_copies(t.name, target, source->second);
      } else {
        move_copies(t.name, target, source->second, t.flagged);
      }
    }
  }

  // Flag or Unflag: every message of the conversation whose mark differs, in any folder; a kept
  // copy's server copy where it lies in the kept copy's folder.
  void flag(const Row& row, std::size_t conversation, const std::vector<std::string>& names, const std::string& view) {
    const bool on = chance(0.5);
    const Json action{{"is_flagged", on}, {"from_folder_id", row.folder_id}};
    history(view + ": " + action.dump() + " on " + row.subject);
    auto answer = call("thread_action", Json{{"id", row.id}, {"action", action}}.dump());
    if (!answer.ok) return fault(view + ": " + action.dump() + " refused: " + answer.text);
    ++counts_.flags;
    (void)conversation;
    for (const std::string& name : names) {
      Sent* copy = kept(name);
      if (copy && copy->is_flagged == on) continue;
      auto found = server_.find(name);
      if (found != server_.end()) {
        for (std::string& c : found->second) {
          if (!copy || (copy->mailbox && mailbox_of(c) == *copy->mailbox)) c = copy_in(mailbox_of(c), on);
        }
      }
      if (copy) copy->is_flagged = on;
    }
    tidy(server_);
    if (answer.text != "null") fault("a flag answered " + answer.text);
  }

  // Delete permanently from a row of Deleted: every copy there of the conversation's messages.
  void delete_for_good(const Row& row, const std::vector<std::string>& names, const std::string& view) {
    const Json action{{"action", "permanent_delete"}, {"from_folder_id", row.folder_id}};
    history(view + ": " + action.dump() + " on " + row.subject);
    auto answer = call("thread_action", Json{{"id", row.id}, {"action", action}}.dump());
    if (!answer.ok) return fault(view + ": " + action.dump() + " refused: " + answer.text);
    ++counts_.permanent_deletes;
    for (const std::string& name : names) {
      Sent* copy = kept(name);
      if (copy && copy->mailbox != "Trash") continue;
      if (copy) copy->mailbox.reset();
      if (auto found = server_.find(name); found != server_.end()) {
        std::erase_if(found->second, [](const std::string& c) { return mailbox_of(c) == "Trash"; });
      }
    }
    tidy(server_);
  }

  std::mt19937& rng_;
  Counts& counts_;
  std::string user_;
  std::string account_;
  std::size_t conversations_ = 0;
  std::vector<std::vector<std::string>> message_ids_;  // per conversation, oldest first
  std::map<std::string, std::string> mailbox_of_;      // folder id -> mailbox
  ServerView server_;                                  // what the server must hold
  std::map<std::string, Sent> sent_;                   // by name
  std::vector<std::string> history_;
  std::optional<net::imap::Client> observer_;
  TableDispatcher* dispatcher_ = nullptr;
  const AppState* state_ = nullptr;
};

TEST(UndoModelPeer, ActionsAndUndoChangeExactlyWhatTheRowShows) {
  const std::size_t sequences = env_count("TIDEWELL_UNDO_MODEL_SEQUENCES", 3);
  const std::size_t steps = env_count("TIDEWELL_UNDO_MODEL_STEPS", 8);
  const auto seed = static_cast<std::mt19937::result_type>(env_count("TIDEWELL_UNDO_MODEL_SEED", 20260601));
  std::mt19937 rng(seed);
  Counts counts;
  for (std::size_t s = 0; s < sequences; ++s) {
    UndoModel model(rng, counts, s);
    ASSERT_NO_FATAL_FAILURE(model.run(steps));
    // Told as it goes, so that a long run tells what it found so far.
    std::cout << "sequence " << s + 1 << ": " << counts.faults << " faults so far" << std::endl;
  }
  std::cout << "seed " << seed << ": " << counts.sequences << " sequences of " << steps << " steps, " << counts.steps
            << " steps, " << counts.list_actions << " moves from list rows, " << counts.search_actions
            << " from search rows (" << counts.messages_moved << " copies moved, " << counts.nothing_moved
            << " moves moved nothing), " << counts.flags << " flag changes, " << counts.permanent_deletes
            << " permanent deletions, " << counts.undos << " undos, " << counts.syncs << " syncs ("
            << counts.syncs_between << " between an action and its Undo), " << counts.replies << " replies, "
            << counts.filed << " server's copies filed, " << counts.kept_actions
            << " actions on conversations holding a kept copy, " << counts.carried_over
            << " server's copies listed by a sync, " << counts.faults << " faults\n";
  EXPECT_EQ(counts.sequences, sequences);
  EXPECT_EQ(counts.faults, 0u);
  EXPECT_GT(counts.undos, 0u);
}

}  // namespace
}  // namespace tidewell::desktop
