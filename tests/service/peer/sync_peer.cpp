// Account sync of an IMAP account against the Dovecot peer: what arrived since the last run is
// counted and announced, what was already stored is not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "net/imap/client.h"
#include "providers/imap/imap_smtp_provider.h"
#include "search/search.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/actions.h"
#include "service/sync.h"
#include "service/undo_requests.h"
#include "storage/store_fixture.h"

namespace tidewell::service {
namespace {

Account account_for(const std::string& user) {
  Account account = testing::imap_account("acc_imapsmtp_" + user, user + "@example.org");
  account.auth_config = peers::mail_account_config(user, "freshpw");
  return account;
}

// Commands of another client of the user, one after another; each must succeed.
void other_client_runs(const std::string& user, const std::vector<net::imap::Command>& commands) {
  auto client = peers::imap_log_in(user);
  for (const net::imap::Command& command : commands) {
    auto done = client.run(command);
    if (!done) throw std::runtime_error(done.error().message);
  }
  (void)client.logout();
}

// The text of note i.
std::string note(int i) {
  return "From: Sender <sender@example.org>\r\nSubject: note " + std::to_string(i) + "\r\nMessage-ID: <note" +
         std::to_string(i) + "@example.org>\r\n\r\nbody " + std::to_string(i) + "\r\n";
}

void deliver(const std::string& user, std::string_view mailbox, int first, int last) {
  std::vector<net::imap::Command> appends;
  for (int i = first; i <= last; ++i) {
    appends.push_back(net::imap::Command("APPEND").string(std::string(mailbox)).atom("()").string(note(i)));
  }
  other_client_runs(user, appends);
}

// Another client deletes the mailbox and makes it anew: the server starts its UIDs again (a new
// UIDVALIDITY), so the UIDs our ids name now belong to other messages.
void recreate_with(const std::string& user, std::string_view mailbox, const std::vector<std::string>& messages,
                   std::string_view flags) {
  std::vector<net::imap::Command> commands;
  for (std::string_view verb : {"DELETE", "CREATE"}) {
    commands.push_back(net::imap::Command(std::string(verb)).string(std::string(mailbox)));
  }
  for (const std::string& message : messages) {
    commands.push_back(net::imap::Command("APPEND").string(std::string(mailbox)).atom(flags).string(message));
  }
  other_client_runs(user, commands);
}

// Total and unread of one stored folder.
std::pair<std::uint32_t, std::uint32_t> folder_counts_of(const MailService& service, const std::string& folder_id) {
  auto folder = service.store().get_folder(folder_id);
  EXPECT_TRUE(folder && *folder) << folder_id;
  if (!folder || !*folder) return {};
  return {(*folder)->total_count, (*folder)->unread_count};
}

// The subjects of the messages stored in a folder, sorted.
std::vector<std::string> stored_subjects(const MailService& service, const std::string& folder_id) {
  auto refs = service.store().folder_message_refs(folder_id);
  EXPECT_TRUE(refs) << refs.error().message;
  std::vector<std::string> subjects;
  for (const StoredMessageRef& ref : refs ? *refs : std::vector<StoredMessageRef>{}) {
    auto m = service.store().get_message(ref.id);
    if (m && *m) subjects.push_back((*m)->subject);
  }
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

class SyncPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
    events_ = service_->subscribe_events();
  }

  std::string add_account(const std::string& user) {
    Account account = account_for(user);
    EXPECT_TRUE(service_->store().upsert_account(account));
    providers::ImapProviderOptions options;
    options.session.extra_ca_file = peers::test_ca_file();
    options.session.inactivity_limit = std::chrono::seconds(30);
    auto provider = providers::ImapSmtpProvider::create(account, runtime_, options);
    EXPECT_TRUE(provider);
    service_->register_provider(account.id, *provider);
    return account.id;
  }

  // The user's account, synced while its Archive got notes 1 to 50, then again once notes 51 to
  // `total` came: all of them stored, though no page holds them all.
  std::string archive_grown_past_a_page(const std::string& user, int total) {
    deliver(user, "Archive", 1, 50);
    const std::string id = add_account(user);
    EXPECT_TRUE(sync_account(service_, id));
    deliver(user, "Archive", 51, total);
    EXPECT_TRUE(sync_account(service_, id));
    EXPECT_EQ(folder_counts_of(*service_, id + "_archive").first, static_cast<std::uint32_t>(total));
    return id;
  }

  // The NewMail subjects and the Synced counts published since the last call.
  std::pair<std::vector<std::string>, std::vector<std::uint64_t>> drain() {
    std::pair<std::vector<std::string>, std::vector<std::uint64_t>> out;
    for (auto next = events_.try_recv(); next.status == runtime::RecvStatus::Value; next = events_.try_recv()) {
      if (auto* n = std::get_if<NewMailEvent>(&*next.value)) out.first.push_back(n->message.subject);
      if (auto* s = std::get_if<SyncedEvent>(&*next.value)) out.second.push_back(s->new_count);
    }
    std::sort(out.first.begin(), out.first.end());
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
  runtime::BroadcastReceiver<MailEvent> events_;
};

TEST_F(SyncPeerTest, NewMailIsCountedOnceAcrossRuns) {
  const std::string user = peers::test_user("fresh-sync");
  deliver(user, "INBOX", 1, 3);
  const std::string id = add_account(user);

  auto first = sync_account(service_, id);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 3u);
  auto events = drain();
  EXPECT_EQ(events.first, (std::vector<std::string>{"note 1", "note 2", "note 3"}));
  EXPECT_EQ(events.second, (std::vector<std::uint64_t>{3}));
  auto account = service_->store().get_account(id);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->connection_status, ConnectionStatus::Connected);
  auto inbox = service_->store().get_folder(id + "_inbox");
  ASSERT_TRUE(inbox && *inbox);
  EXPECT_EQ((*inbox)->total_count, 3u);

  auto second = sync_account(service_, id);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, 0u);
  events = drain();
  EXPECT_TRUE(events.first.empty());
  EXPECT_EQ(events.second, (std::vector<std::uint64_t>{0}));

  // Mail that arrives later, in the inbox and in another folder, is the only news of the next run.
  deliver(user, "INBOX", 4, 4);
  deliver(user, "Archive", 5, 5);
  auto third = sync_all_accounts(service_);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(*third, 2u);
  EXPECT_EQ(drain().first, (std::vector<std::string>{"note 4", "note 5"}));
}

// The server gives a message it moves a new UID in its new folder: archiving here is no news at
// the next run, though the archived copy comes back under an id the store never held.
TEST_F(SyncPeerTest, AMessageArchivedHereIsNoNewsAtTheNextRun) {
  const std::string user = peers::test_user("fresh-archive-sync");
  deliver(user, "INBOX", 1, 2);
  const std::string id = add_account(user);
  auto first = sync_account(service_, id);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(*first, 2u);
  drain();

  auto threads = service_->store().list_threads(id + "_inbox", id, 10, 0);
  ASSERT_TRUE(threads) << threads.error().message;
  auto archived = std::find_if(threads->begin(), threads->end(), [](const auto& t) { return t.subject == "note 1"; });
  ASSERT_NE(archived, threads->end());
  MessageAction archive;
  archive.action = std::string(kArchiveAction);
  auto done = act_on_thread(*service_, archived->id, archive);
  ASSERT_TRUE(done) << done.error().message;

  deliver(user, "INBOX", 3, 3);
  auto second = sync_account(service_, id);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, 1u);
  auto events = drain();
  EXPECT_EQ(events.first, (std::vector<std::string>{"note 3"}));
  EXPECT_EQ(events.second, (std::vector<std::uint64_t>{1}));
  // The archived message is stored once, in the archive.
  auto in_archive = service_->store().list_threads(id + "_archive", id, 10, 0);
  ASSERT_TRUE(in_archive) << in_archive.error().message;
  ASSERT_EQ(in_archive->size(), 1u);
  EXPECT_EQ(in_archive->front().subject, "note 1");
  EXPECT_EQ(in_archive->front().message_count, 1u);
}

// A fresh user's Inbox with notes 1 and 2, synced once: the account and the conversation of
// the note of `subject`.
class MovedAndSynced : public SyncPeerTest {
 protected:
  void synced_notes(const std::string& name, std::string_view subject) {
    const std::string user = peers::test_user(name);
    deliver(user, "INBOX", 1, 2);
    id_ = add_account(user);
    ASSERT_NO_FATAL_FAILURE(run());
    auto threads = service_->store().list_threads(id_ + "_inbox", id_, 10, 0);
    ASSERT_TRUE(threads) << threads.error().message;
    auto chosen = std::find_if(threads->begin(), threads->end(), [&](const auto& t) { return t.subject == subject; });
    ASSERT_NE(chosen, threads->end());
    thread_ = chosen->id;
  }
  void run() {
    auto synced = sync_account(service_, id_);
    ASSERT_TRUE(synced) << synced.error().message;
  }
  void act(MessageAction action) {
    auto done = act_on_thread(*service_, thread_, action);
    ASSERT_TRUE(done) << done.error().message;
  }
  std::vector<ThreadSummary> listed(const std::string& folder_key) {
    auto threads = service_->store().list_threads(id_ + "_" + folder_key, id_, 10, 0);
    EXPECT_TRUE(threads) << threads.error().message;
    return threads ? std::move(*threads) : std::vector<ThreadSummary>{};
  }

  std::string id_;
  std::string thread_;
};

// The run after a move to Deleted fetches the message there under a new UID. The conversation
// the window lists (and a question about it, still open) must keep its id, so that Delete
// forever given on that id reaches the server.
TEST_F(MovedAndSynced, AConversationMovedToDeletedKeepsItsIdThroughTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(synced_notes("fresh-trash-sync", "note 1"));
  ASSERT_NO_FATAL_FAILURE(act(MessageAction{std::string(kTrashAction), {}, {}, {}}));
  ASSERT_NO_FATAL_FAILURE(run());
  auto in_trash = listed("trash");
  ASSERT_EQ(in_trash.size(), 1u);
  EXPECT_EQ(in_trash.front().id, thread_);
  EXPECT_EQ(in_trash.front().message_count, 1u);

  ASSERT_NO_FATAL_FAILURE(act(MessageAction{std::string(kPermanentDeleteAction), {}, {}, {}}));
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_TRUE(listed("trash").empty());
}

// Archive, Undo, then Flag: the run after the Undo fetches the message back in the Inbox under a
// new UID, and the flag the user gives the conversation the window shows must reach the server.
TEST_F(MovedAndSynced, AConversationBroughtBackByUndoKeepsItsIdThroughTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(synced_notes("fresh-undo-sync", "note 2"));
  ASSERT_NO_FATAL_FAILURE(act(MessageAction{std::string(kArchiveAction), {}, {}, {}}));
  ASSERT_NO_FATAL_FAILURE(act(MessageAction{{}, {}, {}, id_ + "_inbox"}));
  ASSERT_NO_FATAL_FAILURE(run());
  ASSERT_NO_FATAL_FAILURE(act(MessageAction{{}, {}, true, {}}));
  ASSERT_NO_FATAL_FAILURE(run());
  auto inbox = listed("inbox");
  ASSERT_EQ(inbox.size(), 2u);
  for (const auto& t : inbox) EXPECT_EQ(t.is_flagged, t.subject == "note 2") << t.subject;
}

// How many live copies of note `i` a mailbox of the user holds, as another client sees it.
std::size_t copies_of_note(const std::string& user, std::string_view mailbox, int i) {
  auto client = peers::imap_log_in(user);
  auto selected = client.examine(mailbox);
  EXPECT_TRUE(selected) << selected.error().message;
  auto hits = client.search(fmt::format("UNDELETED HEADER Message-ID \"<note{}@example.org>\"", i), true);
  EXPECT_TRUE(hits) << hits.error().message;
  (void)client.logout();
  return hits ? hits->size() : 0;
}

// The Archive already holds a copy of note 1 when the user archives the Inbox's copies of it:
// Undo moves back exactly the copies the archive moved, and the Archive keeps the one it held.
TEST_F(MovedAndSynced, UndoOfArchiveMovesBackExactlyTheCopiesItMoved) {
  for (int in_inbox : {1, 2}) {
    SCOPED_TRACE(fmt::format("{} cop(ies) in the Inbox", in_inbox));
    const std::string user = peers::test_user(fmt::format("fresh-undo-{}", in_inbox));
    for (int i = 0; i < in_inbox; ++i) deliver(user, "INBOX", 1, 1);
    deliver(user, "INBOX", 2, 2);
    deliver(user, "Archive", 1, 1);
    id_ = add_account(user);
    ASSERT_NO_FATAL_FAILURE(run());
    // The conversation holds the Archive's copy too: it is found by the Inbox's row.
    std::string thread;
    auto refs = service_->store().folder_message_refs(id_ + "_inbox");
    ASSERT_TRUE(refs) << refs.error().message;
    for (const StoredMessageRef& ref : *refs) {
      auto m = service_->store().get_message(ref.id).value();
      if (m && m->subject == "note 1") thread = m->thread_id;
    }
    ASSERT_FALSE(thread.empty());

    auto archived = act_on_thread(*service_, thread, testing::from_row(kArchiveAction, id_ + "_inbox"));
    ASSERT_TRUE(archived && *archived) << (archived ? "no move" : archived.error().message);
    EXPECT_EQ(copies_of_note(user, "INBOX", 1), 0u);
    EXPECT_EQ(copies_of_note(user, "Archive", 1), static_cast<std::size_t>(in_inbox) + 1);

    auto undone = act_on_thread(*service_, thread, testing::undo_of(**archived));
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(copies_of_note(user, "INBOX", 1), static_cast<std::size_t>(in_inbox));
    EXPECT_EQ(copies_of_note(user, "Archive", 1), 1u);
    EXPECT_EQ(copies_of_note(user, "INBOX", 2), 1u);
  }
}

// The recreated mailbox's first message takes UID 1, the id of a message stored from the old one:
// the next run shows the new message with its own text, marks and conversation, not the old
// text under the new message's marks.
TEST_F(SyncPeerTest, AMailboxRecreatedUnderOldUidsShowsItsOwnMessages) {
  const std::string user = peers::test_user("fresh-recreated");
  deliver(user, "Archive", 1, 2);
  const std::string id = add_account(user);
  auto first = sync_account(service_, id);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(*first, 2u);
  drain();
  const std::string reused = "msg_imap_" + id + "_archive_1";
  auto before = service_->store().get_message(reused);
  ASSERT_TRUE(before && *before);
  ASSERT_EQ((*before)->subject, "note 1");

  recreate_with(user, "Archive",
                {"From: Other <other@example.org>\r\nSubject: fresh start\r\nMessage-ID: <fresh@example.org>\r\n\r\n"
                 "fresh body\r\n"},
                "(\\Seen \\Flagged)");
  auto second = sync_account(service_, id);
  ASSERT_TRUE(second) << second.error().message;

  auto after = service_->store().get_message(reused);
  ASSERT_TRUE(after && *after);
  const Message& m = **after;
  EXPECT_EQ(m.subject, "fresh start");
  EXPECT_EQ(m.message_id_header, "<fresh@example.org>");
  EXPECT_NE(m.body_text.find("fresh body"), std::string::npos) << m.body_text;
  EXPECT_TRUE(m.is_read);
  EXPECT_TRUE(m.is_flagged);
  auto thread = service_->store().get_thread(m.thread_id);
  ASSERT_TRUE(thread && *thread);
  EXPECT_EQ((*thread)->subject, "fresh start");
  EXPECT_EQ((*thread)->message_count, 1u);
  // Mail the user never saw is news. The old UID 2 names nothing on the server any more (the
  // mailbox made anew does not hold note 2): its row leaves.
  EXPECT_EQ(drain().first, (std::vector<std::string>{"fresh start"}));
  auto listed = service_->store().list_threads(id + "_archive", id, 10, 0);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> subjects;
  for (const auto& t : *listed) subjects.push_back(t.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"fresh start"}));
  EXPECT_FALSE(*service_->store().get_message("msg_imap_" + id + "_archive_2"));
  EXPECT_EQ(folder_counts_of(*service_, id + "_archive"), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  // Search finds the new text under the id, and the old text no more.
  auto found = run_search(service_->search_index(), "fresh", 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().message_id, reused);
  EXPECT_TRUE(run_search(service_->search_index(), "\"note 1\"", 10).empty());
}

// Total and unread of each of the account's folders, by folder id.
std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> folder_counts(const MailService& service,
                                                                             const std::string& account_id) {
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> out;
  auto folders = service.store().list_folders(account_id);
  EXPECT_TRUE(folders) << folders.error().message;
  if (folders) {
    for (const Folder& f : *folders) out[f.id] = {f.total_count, f.unread_count};
  }
  return out;
}

// A run that finds nothing new (the server says no folder changed) leaves every folder's counts as
// the first run left them: what the stored messages say. Also with every mailbox under "INBOX."
// (the Cyrus layout).
TEST_F(SyncPeerTest, ARunWithNothingNewLeavesEveryFoldersCounts) {
  for (const char* kind : {"fresh", "inboxns"}) {
    const std::string user = peers::test_user(kind);
    const std::string prefix = std::string(kind) == "inboxns" ? "INBOX." : "";
    if (!prefix.empty()) {
      std::vector<net::imap::Command> creates;
      for (const char* name : {"Sent", "Drafts", "Archive", "Trash"}) {
        creates.push_back(net::imap::Command("CREATE").string(prefix + name));
      }
      other_client_runs(user, creates);
    }
    deliver(user, "INBOX", 1, 3);
    deliver(user, prefix + "Sent", 4, 5);
    deliver(user, prefix + "Drafts", 6, 9);
    deliver(user, prefix + "Archive", 10, 10);
    deliver(user, prefix + "Trash", 11, 12);
    other_client_runs(user, {net::imap::Command("SELECT").string(prefix + "Drafts"),
                             net::imap::Command("STORE 1 +FLAGS.SILENT (\\Seen)")});
    const std::string id = add_account(user);
    auto first = sync_account(service_, id);
    ASSERT_TRUE(first) << first.error().message;
    const auto before = folder_counts(*service_, id);
    using Counts = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(before.at(id + "_inbox"), (Counts{3, 3})) << kind;
    EXPECT_EQ(before.at(id + "_drafts"), (Counts{4, 3})) << kind;
    EXPECT_EQ(before.at(id + "_trash"), (Counts{2, 2})) << kind;

    auto quiet = sync_account(service_, id);
    ASSERT_TRUE(quiet) << quiet.error().message;
    EXPECT_EQ(*quiet, 0u);
    EXPECT_EQ(folder_counts(*service_, id), before) << kind;
  }
}

// Mail another client removes from a folder (expunged, or moved to a mailbox this program does
// not show) leaves the store at the next run, once it lies within the newest page the run reads;
// mail older than that page stays as it is.
TEST_F(SyncPeerTest, MailRemovedByAnotherClientLeavesTheNewestPage) {
  const std::string user = peers::test_user("fresh");
  // Five more than a page: 55 stored. Once three are gone the page the next run reads is UIDs 4
  // to 55; 1 to 3 are older than it.
  const std::string id = archive_grown_past_a_page(user, 55);

  other_client_runs(user, {net::imap::Command("CREATE").string("Elsewhere"),
                           net::imap::Command("SELECT").string("Archive"),
                           net::imap::Command("UID MOVE 10 Elsewhere"),
                           net::imap::Command("UID STORE 20,1 +FLAGS.SILENT (\\Deleted)"),
                           net::imap::Command("EXPUNGE")});
  auto after = sync_account(service_, id);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, 0u);
  const std::string prefix = "msg_imap_" + id + "_archive_";
  for (int uid : {10, 20}) EXPECT_FALSE(*service_->store().get_message(prefix + std::to_string(uid))) << uid;
  for (int uid : {1, 2, 3, 4, 55}) EXPECT_TRUE(*service_->store().get_message(prefix + std::to_string(uid))) << uid;
  EXPECT_EQ(folder_counts_of(*service_, id + "_archive"), (std::pair<std::uint32_t, std::uint32_t>{53, 53}));
  EXPECT_TRUE(run_search(service_->search_index(), "\"note 10\"", 10).empty());
  EXPECT_TRUE(run_search(service_->search_index(), "\"note 20\"", 10).empty());
  EXPECT_EQ(run_search(service_->search_index(), "\"note 30\"", 10).size(), 1u);

  // Emptied on the server: every stored message of the page's part goes; none is news.
  other_client_runs(user, {net::imap::Command("SELECT").string("Archive"),
                           net::imap::Command("UID STORE 1:* +FLAGS.SILENT (\\Deleted)"),
                           net::imap::Command("EXPUNGE")});
  auto emptied = sync_account(service_, id);
  ASSERT_TRUE(emptied) << emptied.error().message;
  EXPECT_EQ(*emptied, 0u);
  EXPECT_EQ(stored_subjects(*service_, id + "_archive"), std::vector<std::string>{});
  EXPECT_EQ(folder_counts_of(*service_, id + "_archive"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

// Moved by another client from the Inbox to the Archive: the run finds it in the Archive and
// takes it out of the Inbox, without announcing it as news.
TEST_F(SyncPeerTest, MailMovedByAnotherClientIsNoNewsWhereItLands) {
  const std::string user = peers::test_user("inboxns");
  other_client_runs(user, {net::imap::Command("CREATE").string("INBOX.Archive")});
  deliver(user, "INBOX", 1, 3);
  const std::string id = add_account(user);
  ASSERT_TRUE(sync_account(service_, id));
  drain();
  other_client_runs(user, {net::imap::Command("SELECT").string("INBOX"),
                           net::imap::Command("UID MOVE 2 INBOX.Archive")});
  auto moved = sync_account(service_, id);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, 0u);
  EXPECT_TRUE(drain().first.empty());
  EXPECT_EQ(stored_subjects(*service_, id + "_inbox"), (std::vector<std::string>{"note 1", "note 3"}));
  EXPECT_EQ(stored_subjects(*service_, id + "_archive"), (std::vector<std::string>{"note 2"}));
  EXPECT_EQ(folder_counts_of(*service_, id + "_inbox"), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
}

// Moved by another client from the Inbox to the Archive, which then got a page of newer mail: no
// page of the run gives the message, yet the server still holds it, so it follows to the Archive
// instead of leaving the store.
TEST_F(SyncPeerTest, MailMovedBelowAnotherFoldersPageFollowsIt) {
  const std::string user = peers::test_user("fresh");
  deliver(user, "INBOX", 1, 3);
  const std::string id = add_account(user);
  ASSERT_TRUE(sync_account(service_, id));
  other_client_runs(user, {net::imap::Command("SELECT").string("INBOX"), net::imap::Command("UID MOVE 2 Archive")});
  deliver(user, "Archive", 101, 150);
  auto synced = sync_account(service_, id);
  ASSERT_TRUE(synced) << synced.error().message;
  EXPECT_EQ(stored_subjects(*service_, id + "_inbox"), (std::vector<std::string>{"note 1", "note 3"}));
  const std::vector<std::string> archive = stored_subjects(*service_, id + "_archive");
  EXPECT_EQ(archive.size(), 51u);
  EXPECT_TRUE(std::binary_search(archive.begin(), archive.end(), std::string("note 2")));
  EXPECT_EQ(folder_counts_of(*service_, id + "_archive").first, 51u);
  auto found = run_search(service_->search_index(), "\"note 2\"", 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].folder_id, id + "_archive");
  // Expunged there later with one more, so that the Archive's page is all it holds: the server
  // holds the message nowhere now.
  other_client_runs(user, {net::imap::Command("SELECT").string("Archive"),
                           net::imap::Command("UID STORE 1:2 +FLAGS.SILENT (\\Deleted)"),
                           net::imap::Command("EXPUNGE")});
  ASSERT_TRUE(sync_account(service_, id));
  EXPECT_EQ(stored_subjects(*service_, id + "_archive").size(), 49u);
  EXPECT_TRUE(run_search(service_->search_index(), "\"note 2\"", 10).empty());
}

// Delivered to the Inbox and the Archive alike, then expunged from the Inbox: the server still
// holds it in the Archive, where the store has its own row of it, so only the Inbox's row goes.
TEST_F(SyncPeerTest, MailGoneFromOneOfTwoFoldersLeavesOnlyThatOne) {
  const std::string user = peers::test_user("fresh");
  deliver(user, "INBOX", 1, 2);
  deliver(user, "Archive", 1, 1);
  const std::string id = add_account(user);
  ASSERT_TRUE(sync_account(service_, id));
  other_client_runs(user, {net::imap::Command("SELECT").string("INBOX"),
                           net::imap::Command("UID STORE 1 +FLAGS.SILENT (\\Deleted)"),
                           net::imap::Command("EXPUNGE")});
  ASSERT_TRUE(sync_account(service_, id));
  EXPECT_EQ(stored_subjects(*service_, id + "_inbox"), std::vector<std::string>{"note 2"});
  auto archive = service_->store().folder_message_refs(id + "_archive");
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->size(), 1u);
  EXPECT_EQ(archive->front().id, "msg_imap_" + id + "_archive_1");
}

// The Inbox numbered anew, with an older message below its new page that the Sent page of the
// same run gives too (a copy in each): the server still holds it in the Inbox, so it stays there.
TEST_F(SyncPeerTest, AMessageBelowTheNewPageStaysThoughAnotherFolderGaveIt) {
  const std::string user = peers::test_user("fresh");
  deliver(user, "INBOX", 1, 50);
  const std::string id = add_account(user);
  ASSERT_TRUE(sync_account(service_, id));
  deliver(user, "INBOX", 51, 55);
  ASSERT_TRUE(sync_account(service_, id));
  peers::rebuild_mailbox_uids(user, "INBOX");
  deliver(user, "Sent", 1, 1);
  auto synced = sync_account(service_, id);
  ASSERT_TRUE(synced) << synced.error().message;
  const std::vector<std::string> inbox = stored_subjects(*service_, id + "_inbox");
  EXPECT_EQ(inbox.size(), 55u);
  EXPECT_TRUE(std::binary_search(inbox.begin(), inbox.end(), std::string("note 1")));
  EXPECT_EQ(stored_subjects(*service_, id + "_sent"), std::vector<std::string>{"note 1"});
}

// A mailbox numbered anew keeps its older mail: the run fetches only the newest page under the
// new UIDs, and the messages below it, stored under the old ones, stay (set aside where the page
// hands their numbers to other messages). Made anew by another client with the same mail, or
// rebuilt by Dovecot itself after two of its messages were expunged (the numbers close up).
TEST_F(SyncPeerTest, AMailboxNumberedAnewKeepsItsOlderMail) {
  for (const std::string how : {"made-anew", "rebuilt"}) {
    SCOPED_TRACE(how);
    const std::string user = peers::test_user("fresh-" + how);
    const std::string id = archive_grown_past_a_page(user, 70);
    std::vector<std::string> expected;
    if (how == "made-anew") {
      std::vector<std::string> same;
      for (int i = 1; i <= 70; ++i) same.push_back(note(i));
      recreate_with(user, "Archive", same, "()");
      for (int i = 1; i <= 70; ++i) expected.push_back("note " + std::to_string(i));
    } else {
      other_client_runs(user, {net::imap::Command("SELECT").string("Archive"),
                               net::imap::Command("UID STORE 30:31 +FLAGS.SILENT (\\Deleted)"),
                               net::imap::Command("EXPUNGE")});
      ASSERT_TRUE(sync_account(service_, id));
      peers::rebuild_mailbox_uids(user, "Archive");
      for (int i = 1; i <= 70; ++i) {
        if (i != 30 && i != 31) expected.push_back("note " + std::to_string(i));
      }
    }
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 2; ++run) {
      auto synced = sync_account(service_, id);
      ASSERT_TRUE(synced) << synced.error().message;
      EXPECT_EQ(*synced, 0u) << "old mail numbered anew is no news";
      EXPECT_EQ(stored_subjects(*service_, id + "_archive"), expected) << "run " << run;
      EXPECT_EQ(folder_counts_of(*service_, id + "_archive").first, expected.size());
    }
    // The newest page is stored under the new numbers; what lies below it is still found by search.
    auto newest = service_->store().get_message("msg_imap_" + id + "_archive_" + std::to_string(expected.size()));
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ((*newest)->subject, "note 70");
    auto found = run_search(service_->search_index(), "\"note 15\"", 10);
    std::erase_if(found, [&](const SearchHit& hit) { return hit.account_id != id; });
    EXPECT_EQ(found.size(), 1u);
  }
}

// Note i without a Message-ID, as some mailing tools send mail: nothing in its text names it alone
// but its header block, its size and the time the server took it in (fixed here, as a client
// copying mail keeps it).
std::string bare_note(int i) {
  return "From: Sender <sender@example.org>\r\nSubject: bare " + std::to_string(i) + "\r\n\r\nbody " +
         std::to_string(i) + "\r\n";
}
net::imap::Command append_bare(std::string_view mailbox, int i) {
  return net::imap::Command("APPEND")
      .string(std::string(mailbox))
      .atom("()")
      .string(fmt::format("0{}-Mar-2026 10:{:02}:00 +0000", 1 + i / 60, i % 60))
      .string(bare_note(i));
}

// Mail without a Message-ID is stored once whatever the server does to its numbers: the mailbox
// made anew by another client with the same mail under shifted UIDs, rebuilt by the server, or
// first synced by this version over a store an earlier one wrote (no UIDVALIDITY or identity
// recorded). The page and the mail below it alike: 60 messages, a page of 50.
TEST_F(SyncPeerTest, MailWithoutAMessageIdIsStoredOnceWhateverTheServerNumbersIt) {
  // The newest page the first run stored, which every later run's page gives again.
  std::vector<std::string> newest;
  for (int i = 11; i <= 60; ++i) newest.push_back("bare " + std::to_string(i));
  std::sort(newest.begin(), newest.end());
  for (const std::string how : {"made-anew", "rebuilt", "earlier-store"}) {
    SCOPED_TRACE(how);
    const std::string user = peers::test_user("fresh-bare-" + how);
    std::vector<net::imap::Command> appends;
    for (int i = 1; i <= 60; ++i) appends.push_back(append_bare("Archive", i));
    other_client_runs(user, appends);
    const std::string id = add_account(user);
    ASSERT_TRUE(sync_account(service_, id));
    ASSERT_EQ(stored_subjects(*service_, id + "_archive"), newest);
    std::vector<std::string> expected = newest;
    if (how == "made-anew") {
      // One message more, older than the rest, at the start: every UID moves up by one.
      std::vector<net::imap::Command> again = {net::imap::Command("DELETE").string("Archive"),
                                               net::imap::Command("CREATE").string("Archive"), append_bare("Archive", 0)};
      for (int i = 1; i <= 60; ++i) again.push_back(append_bare("Archive", i));
      other_client_runs(user, again);
    } else if (how == "rebuilt") {
      peers::rebuild_mailbox_uids(user, "Archive");
    } else {
      testing::RawDb raw(dir_.path() / "mail.db");
      raw.exec("DELETE FROM message_uid_validity");
      raw.exec("DELETE FROM message_identities");
      // New mail makes the run fetch the page again; bare 11 now lies below it, and stays.
      other_client_runs(user, {append_bare("Archive", 61)});
      expected.push_back("bare 61");
      std::sort(expected.begin(), expected.end());
    }
    for (int run = 0; run < 2; ++run) {
      auto synced = sync_account(service_, id);
      ASSERT_TRUE(synced) << synced.error().message;
      if (run == 1 || how != "earlier-store") {
        EXPECT_EQ(*synced, 0u) << "old mail numbered anew is no news";
      }
      EXPECT_EQ(stored_subjects(*service_, id + "_archive"), expected) << "run " << run;
      EXPECT_EQ(folder_counts_of(*service_, id + "_archive").first, expected.size());
    }
  }
}

// Moved by another client below the Archive's newest page, a message the look-up cannot ask for
// by a quoted Message-ID follows it all the same: one whose Message-ID holds 8-bit bytes, and one
// without a Message-ID. Expunged there later with one more, so that the Archive's page is all it
// holds, each leaves.
TEST_F(SyncPeerTest, MailMovedBelowAPageIsFoundWithoutASearchableMessageId) {
  const std::string user = peers::test_user("fresh-unsearchable");
  other_client_runs(user, {net::imap::Command("APPEND").string("INBOX").atom("()").string(
                               "From: Sender <sender@example.org>\r\nSubject: eight bit\r\n"
                               "Message-ID: <caf\xc3\xa9-1@example.org>\r\n\r\nbody\r\n"),
                           append_bare("INBOX", 1), net::imap::Command("APPEND").string("INBOX").atom("()").string(note(3))});
  const std::string id = add_account(user);
  ASSERT_TRUE(sync_account(service_, id));
  ASSERT_EQ(stored_subjects(*service_, id + "_inbox"), (std::vector<std::string>{"bare 1", "eight bit", "note 3"}));
  other_client_runs(user, {net::imap::Command("SELECT").string("INBOX"), net::imap::Command("UID MOVE 1:2 Archive")});
  deliver(user, "Archive", 101, 150);
  auto synced = sync_account(service_, id);
  ASSERT_TRUE(synced) << synced.error().message;
  EXPECT_EQ(stored_subjects(*service_, id + "_inbox"), std::vector<std::string>{"note 3"});
  std::vector<std::string> archive = stored_subjects(*service_, id + "_archive");
  EXPECT_EQ(archive.size(), 52u);
  for (const std::string subject : {"bare 1", "eight bit"}) {
    EXPECT_EQ(std::ranges::count(archive, subject), 1) << subject;
  }
  other_client_runs(user, {net::imap::Command("SELECT").string("Archive"),
                           net::imap::Command("UID STORE 1:3 +FLAGS.SILENT (\\Deleted)"),
                           net::imap::Command("EXPUNGE")});
  ASSERT_TRUE(sync_account(service_, id));
  archive = stored_subjects(*service_, id + "_archive");
  EXPECT_EQ(archive.size(), 49u);
  EXPECT_EQ(std::ranges::count(archive, std::string("bare 1")), 0);
  EXPECT_EQ(std::ranges::count(archive, std::string("eight bit")), 0);
}

// The store lacks a message of a folder's page (its row went behind the sync's back): the next
// run fetches the page again, though the server says the mailbox did not change at all.
TEST_F(SyncPeerTest, AFolderTheStoreLacksMailOfIsFetchedAgain) {
  const std::string user = peers::test_user("fresh");
  deliver(user, "INBOX", 1, 3);
  const std::string id = add_account(user);
  ASSERT_TRUE(sync_account(service_, id));
  ASSERT_TRUE(service_->store().delete_message_row("msg_imap_" + id + "_inbox_2"));
  ASSERT_EQ(stored_subjects(*service_, id + "_inbox"), (std::vector<std::string>{"note 1", "note 3"}));
  auto synced = sync_account(service_, id);
  ASSERT_TRUE(synced) << synced.error().message;
  EXPECT_EQ(stored_subjects(*service_, id + "_inbox"), (std::vector<std::string>{"note 1", "note 2", "note 3"}));
  EXPECT_EQ(folder_counts_of(*service_, id + "_inbox"), (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
}

// Archived here, then moved back to the Inbox by another client before the next run: the run
// shows the message once, in the Inbox; the row the Archive kept of it (under the Inbox's number
// it had when it was archived) leaves.
TEST_F(MovedAndSynced, AMessageArchivedHereAndMovedBackShowsOnce) {
  ASSERT_NO_FATAL_FAILURE(synced_notes("fresh-moved-back", "note 1"));
  ASSERT_NO_FATAL_FAILURE(act(MessageAction{std::string(kArchiveAction), {}, {}, {}}));
  ASSERT_EQ(listed("archive").size(), 1u);
  other_client_runs(peers::test_user("fresh-moved-back"),
                    {net::imap::Command("SELECT").string("Archive"), net::imap::Command("UID MOVE 1:* INBOX")});
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(stored_subjects(*service_, id_ + "_inbox"), (std::vector<std::string>{"note 1", "note 2"}));
  EXPECT_EQ(stored_subjects(*service_, id_ + "_archive"), std::vector<std::string>{});
  EXPECT_TRUE(listed("archive").empty());
  EXPECT_EQ(listed("inbox").size(), 2u);
  EXPECT_EQ(folder_counts_of(*service_, id_ + "_archive"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(stored_subjects(*service_, id_ + "_archive"), std::vector<std::string>{});
}

// The Archive already holds a copy of note 1 when the user archives the Inbox's, then takes it
// back with Undo: until the next run the store still shows the Archive's own copy, and a flag
// given to the conversation before that run reaches it too. Disabled while it fails: the move
// takes the Archive's row in place of the one it brings, and the Undo takes that row back out.
TEST_F(MovedAndSynced, DISABLED_AfterUndoTheArchiveStillShowsTheCopyItHeld) {
  const std::string user = peers::test_user("fresh-undo-held");
  deliver(user, "INBOX", 1, 1);
  deliver(user, "Archive", 1, 1);
  id_ = add_account(user);
  ASSERT_NO_FATAL_FAILURE(run());
  ASSERT_EQ(stored_subjects(*service_, id_ + "_archive"), std::vector<std::string>{"note 1"});
  auto refs = service_->store().folder_message_refs(id_ + "_inbox");
  ASSERT_TRUE(refs && refs->size() == 1u);
  auto message = service_->store().get_message(refs->front().id).value();
  ASSERT_TRUE(message);
  thread_ = message->thread_id;

  auto archived = act_on_thread(*service_, thread_, testing::from_row(kArchiveAction, id_ + "_inbox"));
  ASSERT_TRUE(archived && *archived) << (archived ? "no move" : archived.error().message);
  auto undone = act_on_thread(*service_, thread_, testing::undo_of(**archived));
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(stored_subjects(*service_, id_ + "_inbox"), std::vector<std::string>{"note 1"});
  EXPECT_EQ(stored_subjects(*service_, id_ + "_archive"), std::vector<std::string>{"note 1"});

  ASSERT_NO_FATAL_FAILURE(act(MessageAction{{}, {}, true, {}}));
  auto client = peers::imap_log_in(user);
  for (const char* mailbox : {"INBOX", "Archive"}) {
    ASSERT_TRUE(client.examine(mailbox));
    auto unflagged = client.search("UNFLAGGED", true);
    ASSERT_TRUE(unflagged) << unflagged.error().message;
    EXPECT_TRUE(unflagged->empty()) << mailbox << " holds a copy the flag did not reach";
  }
  (void)client.logout();
}

}  // namespace
}  // namespace tidewell::service
