// Random sequences of the page's conversation actions against the Dovecot peer, through the
// command dispatcher with the very arguments the page sends: conversations spread over INBOX,
// Archive and Trash; Archive or Delete from a folder's row or a search row, each followed by its
// Undo or not, with syncs in between. A separate IMAP session looks at the server after each
// step: an action moves only the messages of the conversation the row shows, those in the row's
// folder, and an Undo leaves the server exactly as it was before the action. Among the messages are
// ones without a Message-ID, ones whose Message-ID holds 8-bit bytes, and second copies of a
// message in its mailbox; each is known to the test by a header of its own (X-Model).
//
// TIDEWELL_UNDO_MODEL_SEQUENCES (default 3) and TIDEWELL_UNDO_MODEL_SEED (default fixed) make a
// longer or another run; the counts are printed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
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

// The model's name of a message (its X-Model header, "c<conversation>m<message>") -> the mailbox of
// each copy the server holds, sorted.
using ServerView = std::map<std::string, std::vector<std::string>>;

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

// What the server holds, read in a session of its own (never the provider's).
ServerView look(net::imap::Client& observer) {
  ServerView view;
  for (const char* mailbox : kMailboxes) {
    auto selected = observer.examine(mailbox);
    if (!selected) throw std::runtime_error(selected.error().message);
    auto uids = observer.search("UNDELETED", true);
    if (!uids) throw std::runtime_error(uids.error().message);
    if (uids->empty()) continue;
    auto fetched = observer.fetch(net::imap::number_set(*uids), "(UID BODY.PEEK[HEADER.FIELDS (X-MODEL)])", true,
                                  [&](net::imap::FetchItem&& item) {
                                    for (const auto& body : item.bodies) {
                                      if (body.data) view[model_name_in(*body.data)].push_back(mailbox);
                                    }
                                  });
    if (!fetched) throw std::runtime_error(fetched.error().message);
  }
  for (auto& [name, mailboxes] : view) std::ranges::sort(mailboxes);
  return view;
}

std::string describe(const ServerView& view) {
  std::string out;
  for (const auto& [id, mailboxes] : view) {
    for (const std::string& mailbox : mailboxes) out += id + "@" + mailbox + " ";
  }
  return out;
}

struct Counts {
  std::size_t sequences = 0, steps = 0, list_actions = 0, search_actions = 0, undos = 0, syncs = 0,
              syncs_between = 0, nothing_moved = 0, messages_moved = 0, faults = 0;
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
    ASSERT_NO_FATAL_FAILURE(sync());
    for (std::size_t i = 0; i < steps; ++i) {
      ++counts_.steps;
      ASSERT_NO_FATAL_FAILURE(step());
    }
    (void)observer_->logout();
    observer_.reset();
    ++counts_.sequences;
  }

 private:
  struct Row {
    std::string id, folder_id, subject;
  };

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Conversations of one to three messages each, every message in a mailbox of its own choice. Of
  // every three messages one has no Message-ID and one an 8-bit one; one in four has a second copy,
  // put there as a client copying mail does (the same time taken in), beside it or, half the time,
  // in another mailbox (an archive of a message the Archive already holds).
  void seed() {
    auto seeding = peers::imap_log_in(user_);
    for (const char* mailbox : {"Archive", "Trash"}) (void)seeding.create(mailbox);
    conversations_ = 2 + pick(3);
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
        if (kind != 1) text += "Message-ID: " + id + "\r\n";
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
    mailbox_of_ = {{account_ + "_inbox", "INBOX"}, {account_ + "_archive", "Archive"}, {account_ + "_trash", "Trash"}};
  }

  testhost::Answer call(const std::string& name, const std::string& args) {
    auto pending = std::make_shared<PendingAnswer>();
    dispatcher_->dispatch(Invocation{name, args, testing::responder_into(pending)}, *state_);
    EXPECT_TRUE(UiThread::pump_until([&] { return pending->answered; })) << name << " never answered";
    return pending->answer;
  }

  void sync() {
    auto answer = call("sync", "{}");
    ASSERT_TRUE(answer.ok) << answer.text;
    ++counts_.syncs;
  }

  // The rows of a folder's list, or of a search: one per conversation, at its first hit.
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
      if (std::ranges::any_of(out, [&](const Row& r) { return r.id == thread; })) continue;
      out.push_back({thread, h["folder_id"], h["subject"]});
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

  void fault(const std::string& what) {
    ++counts_.faults;
    ADD_FAILURE() << user_ << ": " << what;
  }

  void step() {
    if (chance(0.2)) return sync();
    const bool searching = chance(0.4);
    std::string view;
    const auto listed = rows(searching, view);
    if (listed.empty()) return;
    const Row row = listed[pick(listed.size())];
    const auto conversation = conversation_of(row);
    if (!conversation) return fault("a row of no conversation: " + row.subject);
    const auto source = mailbox_of_.find(row.folder_id);
    if (source == mailbox_of_.end()) return fault("a row in folder " + row.folder_id);
    // Delete on a row of Deleted asks to delete for good, which has no Undo: such rows archive.
    const bool trash = source->second != "Trash" && chance(0.5);
    const std::string target = trash ? "Trash" : "Archive";
    const std::string tag = "c" + std::to_string(*conversation) + "m";

    const ServerView before = look(*observer_);
    const Json action{{"action", trash ? "trash" : "archive"}, {"from_folder_id", row.folder_id}};
    auto answer = call("thread_action", Json{{"id", row.id}, {"action", action}}.dump());
    if (!answer.ok) return fault(view + ": " + action.dump() + " refused: " + answer.text);
    ++(searching ? counts_.search_actions : counts_.list_actions);
    const ServerView after = look(*observer_);
    ServerView expected = before;
    std::size_t moved = 0;
    std::size_t moved_names = 0;  // the store keeps one row for the copies of a message in a folder
    for (auto& [name, mailboxes] : expected) {
      if (!name.starts_with(tag)) continue;
      const std::size_t before_this = moved;
      for (std::string& mailbox : mailboxes) {
        if (mailbox == source->second && mailbox != target) {
          mailbox = target;
          ++moved;
        }
      }
      if (moved > before_this) ++moved_names;
      std::ranges::sort(mailboxes);
    }
    if (after != expected) {
      fault(view + ": " + action.dump() + " on " + row.subject + " left " + describe(after) + "; expected " +
            describe(expected));
    }
    if (moved == 0) ++counts_.nothing_moved;
    counts_.messages_moved += moved;

    const Json record = Json::parse(answer.text);
    if (!record.is_object() || record["messages"].size() != moved_names) {
      return fault("the answer names other messages than moved: " + answer.text);
    }
    if (chance(0.4)) {
      ASSERT_NO_FATAL_FAILURE(sync());
      ++counts_.syncs_between;
    }
    if (!chance(0.6)) return;
    // The page's Undo: exactly what the answer says moved goes back where it came from.
    const Json undo{{"target_folder_id", record["from_folder_id"]},
                    {"from_folder_id", record["to_folder_id"]},
                    {"messages", record["messages"]}};
    auto undone = call("thread_action", Json{{"id", row.id}, {"action", undo}}.dump());
    if (!undone.ok) return fault(view + ": Undo of " + action.dump() + " refused: " + undone.text);
    ++counts_.undos;
    const ServerView restored = look(*observer_);
    if (restored != before) {
      fault(view + ": Undo of " + action.dump() + " on " + row.subject + " left " + describe(restored) +
            "; before the action " + describe(before));
    }
  }

  std::mt19937& rng_;
  Counts& counts_;
  std::string user_;
  std::string account_;
  std::size_t conversations_ = 0;
  std::map<std::string, std::string> mailbox_of_;  // folder id -> mailbox
  std::optional<net::imap::Client> observer_;
  TableDispatcher* dispatcher_ = nullptr;
  const AppState* state_ = nullptr;
};

TEST(UndoModelPeer, ActionsAndUndoChangeExactlyWhatTheRowShows) {
  const std::size_t sequences = env_count("TIDEWELL_UNDO_MODEL_SEQUENCES", 3);
  const auto seed = static_cast<std::mt19937::result_type>(env_count("TIDEWELL_UNDO_MODEL_SEED", 20260601));
  std::mt19937 rng(seed);
  Counts counts;
  for (std::size_t s = 0; s < sequences; ++s) {
    UndoModel model(rng, counts, s);
    ASSERT_NO_FATAL_FAILURE(model.run(8));
  }
  std::cout << "seed " << seed << ": " << counts.sequences << " sequences, " << counts.steps << " steps, "
            << counts.list_actions << " actions from list rows, " << counts.search_actions
            << " from search rows (" << counts.messages_moved << " messages moved, " << counts.nothing_moved
            << " actions moved nothing), " << counts.undos << " undos, " << counts.syncs << " syncs ("
            << counts.syncs_between << " between an action and its Undo), " << counts.faults << " faults\n";
  EXPECT_EQ(counts.sequences, sequences);
  EXPECT_EQ(counts.faults, 0u);
  EXPECT_GT(counts.undos, 0u);
}

}  // namespace
}  // namespace tidewell::desktop
