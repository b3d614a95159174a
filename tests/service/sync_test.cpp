// Account sync against a real store and index, with a provider of the test's own that records
// what it was asked and can fail the folder list or single folders.
#include "service/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "search/index.h"
#include "search/search.h"
#include "service/actions.h"
#include "storage/store_fixture.h"

namespace tidewell::service {
namespace {

using testing::folder;
using testing::imap_account;
using testing::message;
using testing::TempDir;

class ScriptedProvider final : public providers::MailProvider {
 public:
  std::optional<MailError> folders_error;
  std::vector<Folder> folders;
  std::map<std::string, std::vector<Message>> pages;  // a folder without a page fails
  std::map<std::string, std::vector<providers::MarksUpdate>> marks;  // sent with the folder's page
  std::map<std::string, providers::PageCoverage> coverage;  // sent with the folder's page
  // Runs while the server carries out a move, a deletion or a change of marks.
  std::function<void()> during_action;
  std::string next_cursor = "cursor_from_page";
  // Runs once the page of the folder is taken and before the sync stores it.
  std::function<void(const std::string& folder_id)> after_fetch;
  // Folder lists being answered at this moment, and the most seen at once.
  std::atomic<int> listing{0};
  std::atomic<int> most_listing{0};
  std::chrono::milliseconds list_time{0};

  struct Call {
    std::string folder_id;
    std::optional<std::string> cursor;
  };
  std::vector<Call> calls;

  Result<bool> test_connection() override { return true; }
  Result<std::vector<Folder>> sync_folders() override {
    const int now = ++listing;
    most_listing = std::max(most_listing.load(), now);
    std::this_thread::sleep_for(list_time);
    --listing;
    if (folders_error) return std::unexpected(*folders_error);
    return folders;
  }
  Result<providers::MessagePage> sync_messages(const std::string& folder_id,
                                               const std::optional<std::string>& cursor) override {
    calls.push_back({folder_id, cursor});
    auto it = pages.find(folder_id);
    if (it == pages.end()) return fail(ErrorKind::Network, "no page for " + folder_id);
    providers::MessagePage page{it->second, next_cursor, marks[folder_id]};
    if (auto c = coverage.find(folder_id); c != coverage.end()) page.coverage = c->second;
    if (after_fetch) after_fetch(folder_id);
    return page;
  }
  Result<std::string> send_message(const providers::OutgoingMessage&) override { return "sent"; }
  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return acted(); }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return acted(); }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return acted();
  }
  Result<void> acted() {
    if (during_action) during_action();
    return {};
  }

  std::vector<std::string> called_folders() const {
    std::vector<std::string> ids;
    for (const auto& c : calls) ids.push_back(c.folder_id);
    return ids;
  }
};

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, /*memory_only=*/true));
    events_ = service_->subscribe_events();
  }

  const MailStore& store() { return service_->store(); }

  std::shared_ptr<ScriptedProvider> add_account(const std::string& id, ProviderType type = ProviderType::ImapSmtp,
                                                int created_offset = 0) {
    Account account = imap_account(id, id + "@example.org");
    account.provider_type = type;
    account.created_at.seconds += created_offset;
    EXPECT_TRUE(store().upsert_account(account));
    auto provider = std::make_shared<ScriptedProvider>();
    service_->register_provider(id, provider);
    return provider;
  }

  // Every event published since the last call, in order.
  std::vector<MailEvent> drain() {
    std::vector<MailEvent> out;
    for (;;) {
      auto next = events_.try_recv();
      if (next.status != runtime::RecvStatus::Value) break;
      out.push_back(std::move(*next.value));
    }
    return out;
  }

  static std::vector<std::string> new_mail_ids(const std::vector<MailEvent>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) {
      if (const auto* n = std::get_if<NewMailEvent>(&e)) ids.push_back(n->message.id);
    }
    return ids;
  }

  TempDir dir_;
  std::shared_ptr<MailService> service_;
  runtime::BroadcastReceiver<MailEvent> events_;
};

TEST_F(SyncTest, OnlyMessagesTheStoreDidNotHoldCountAndAreAnnounced) {
  auto provider = add_account("acc_a");
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox),
                       folder("acc_a_archive", "acc_a", "Archive", FolderType::Archive)};
  Message first = message("m1", "acc_a", "acc_a_inbox", 1);
  Message second = message("m2", "acc_a", "acc_a_inbox", 2);
  Message third = message("m3", "acc_a", "acc_a_inbox", 3);
  provider->pages["acc_a_inbox"] = {first, second, third};
  provider->pages["acc_a_archive"] = {};

  auto run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run, 3u);
  auto events = drain();
  EXPECT_EQ(new_mail_ids(events), (std::vector<std::string>{"m1", "m2", "m3"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), MailEvent(SyncedEvent{"acc_a", 3}));
  // The announced message is the stored one: it carries the conversation the store gave it.
  const auto& announced = std::get<NewMailEvent>(events.front()).message;
  auto stored = store().get_message("m1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_FALSE(announced.thread_id.empty());
  EXPECT_EQ(announced.thread_id, (*stored)->thread_id);
  EXPECT_EQ(service_->search_index().document("m1")->thread_id, (*stored)->thread_id);

  // The next run reads the same newest page again, now with the first message read and one
  // newcomer; the newcomer also sits in the archive page (one message, two labels).
  first.is_read = true;
  Message fourth = message("m4", "acc_a", "acc_a_inbox", 4);
  provider->pages["acc_a_inbox"] = {fourth, first, second, third};
  Message fourth_archived = fourth;
  fourth_archived.folder_id = "acc_a_archive";
  provider->pages["acc_a_archive"] = {fourth_archived};
  run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run, 1u);
  events = drain();
  EXPECT_EQ(new_mail_ids(events), (std::vector<std::string>{"m4"}));
  EXPECT_EQ(events.back(), MailEvent(SyncedEvent{"acc_a", 1}));
  // What was read again is still written and indexed: the read state reaches both.
  EXPECT_TRUE((*store().get_message("m1"))->is_read);
  EXPECT_FALSE(service_->search_index().document("m1")->is_unread);

  run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, 0u);
  EXPECT_EQ(drain(), (std::vector<MailEvent>{SyncedEvent{"acc_a", 0}}));
}

TEST_F(SyncTest, InboxesComeFirstThenNameOrderWithTheFolderListsCursor) {
  auto provider = add_account("acc_a");
  auto with_cursor = [](Folder f, std::string cursor) {
    f.sync_cursor = std::move(cursor);
    return f;
  };
  provider->folders = {
      with_cursor(folder("f_drafts", "acc_a", "Drafts", FolderType::Drafts), "c_drafts"),
      with_cursor(folder("f_work", "acc_a", "Work inbox", FolderType::Inbox), "c_work"),
      folder("f_archive", "acc_a", "Archive", FolderType::Archive),
      with_cursor(folder("f_inbox", "acc_a", "INBOX", FolderType::Inbox), "c_inbox"),
      folder("f_trash", "acc_a", "Trash", FolderType::Trash),
  };
  for (const auto& f : provider->folders) provider->pages[f.id] = {};

  for (int round = 0; round < 2; ++round) {
    provider->calls.clear();
    ASSERT_TRUE(sync_account(service_, "acc_a"));
    EXPECT_EQ(provider->called_folders(),
              (std::vector<std::string>{"f_inbox", "f_work", "f_archive", "f_drafts", "f_trash"}));
    // The page's own next cursor is never kept: every run asks with the folder list's.
    std::map<std::string, std::optional<std::string>> cursors;
    for (const auto& c : provider->calls) cursors[c.folder_id] = c.cursor;
    EXPECT_EQ(cursors["f_inbox"], "c_inbox");
    EXPECT_EQ(cursors["f_drafts"], "c_drafts");
    EXPECT_EQ(cursors["f_archive"], std::nullopt);
  }
}

// How the folder list's outcome shapes the rest of the run.
TEST_F(SyncTest, AFailedFolderListMarksTheAccountButStillSyncsTheStoredFolders) {
  struct Case {
    const char* name;
    bool folder_list_fails;
    ConnectionStatus status;
    bool sync_time_set;
    bool stale_folder_left;
  };
  const Case cases[] = {
      {"listed", false, ConnectionStatus::Connected, true, false},
      {"list failed", true, ConnectionStatus::Error, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "acc_" + std::to_string(n++);
    auto provider = add_account(id);
    // Stored before the run: the inbox, a folder the server no longer lists (empty) and one
    // it no longer lists that still holds mail.
    ASSERT_TRUE(store().upsert_folder(folder(id + "_inbox", id, "INBOX", FolderType::Inbox)));
    ASSERT_TRUE(store().upsert_folder(folder(id + "_old", id, "Old")));
    ASSERT_TRUE(store().upsert_folder(folder(id + "_kept", id, "Kept")));
    ASSERT_TRUE(store().store_message(message(id + "_k", id, id + "_kept", 0)));
    provider->folders = {folder(id + "_inbox", id, "INBOX", FolderType::Inbox)};
    if (c.folder_list_fails) provider->folders_error = MailError{ErrorKind::Network, "server went away"};
    provider->pages[id + "_inbox"] = {message(id + "_m1", id, id + "_inbox", 1), message(id + "_m2", id, id + "_inbox", 2)};
    provider->pages[id + "_old"] = {};
    provider->pages[id + "_kept"] = {};
    drain();

    // A run that could not list the folders is not up to date, and says so; what it stored stays.
    auto run = sync_account(service_, id);
    if (c.folder_list_fails) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error(), make_error(ErrorKind::Network, "server went away"));
    } else {
      ASSERT_TRUE(run) << run.error().message;
      EXPECT_EQ(*run, 2u);
    }
    EXPECT_EQ(provider->called_folders().size(), 3u);
    auto account = store().get_account(id);
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->connection_status, c.status);
    EXPECT_EQ((*account)->last_sync_at.has_value(), c.sync_time_set);
    EXPECT_EQ(store().get_folder(id + "_old")->has_value(), c.stale_folder_left);
    EXPECT_TRUE(store().get_folder(id + "_kept")->has_value());  // it holds a message
    auto events = drain();
    EXPECT_EQ(new_mail_ids(events).size(), 2u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), MailEvent(SyncedEvent{id, 2}));
  }
}

TEST_F(SyncTest, FailuresOfOneFolderOrOneMessageAreSkipped) {
  auto provider = add_account("acc_a");
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox),
                       folder("acc_a_broken", "acc_a", "Broken"), folder("acc_a_zz", "acc_a", "Zz")};
  // A message for a folder the store does not have cannot be saved; the others around it are.
  provider->pages["acc_a_inbox"] = {message("m1", "acc_a", "acc_a_inbox", 1),
                                    message("orphan", "acc_a", "no_such_folder", 2),
                                    message("m3", "acc_a", "acc_a_inbox", 3)};
  provider->pages["acc_a_zz"] = {message("z1", "acc_a", "acc_a_zz", 4)};  // "acc_a_broken" has no page

  // The folder whose page failed makes the run report it, naming the folder, once every folder
  // was tried; what the others gave is stored and announced all the same.
  auto run = sync_account(service_, "acc_a");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), make_error(ErrorKind::Network, "Broken: no page for acc_a_broken"));
  EXPECT_EQ(provider->called_folders(), (std::vector<std::string>{"acc_a_inbox", "acc_a_broken", "acc_a_zz"}));
  const auto events = drain();
  EXPECT_EQ(new_mail_ids(events), (std::vector<std::string>{"m1", "m3", "z1"}));
  EXPECT_EQ(events.back(), MailEvent(SyncedEvent{"acc_a", 3}));
  EXPECT_FALSE(store().get_message("orphan")->has_value());
  EXPECT_FALSE(service_->search_index().document("orphan").has_value());
  EXPECT_TRUE(service_->search_index().document("z1").has_value());
  EXPECT_EQ((*store().get_account("acc_a"))->connection_status, ConnectionStatus::Connected);
}

// A folder whose page could not be fetched (a server that stayed busy, a message it would not
// give) is not up to date: a sync of every account says so for its account, naming the folder,
// while the mail of the other folders still counts.
TEST_F(SyncTest, AFolderWhosePageFailedLeavesItsAccountUnfinished) {
  auto provider = add_account("acc_a");
  auto fine = add_account("acc_b", ProviderType::ImapSmtp, 10);
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox),
                       folder("acc_a_broken", "acc_a", "Broken"), folder("acc_a_zz", "acc_a", "Zz")};
  provider->pages["acc_a_inbox"] = {message("m1", "acc_a", "acc_a_inbox", 1)};
  provider->pages["acc_a_zz"] = {message("z1", "acc_a", "acc_a_zz", 2)};  // "acc_a_broken" has no page
  fine->folders = {folder("acc_b_inbox", "acc_b", "INBOX", FolderType::Inbox)};
  fine->pages["acc_b_inbox"] = {message("b1", "acc_b", "acc_b_inbox", 3)};

  auto outcome = sync_every_account(service_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->new_count, 3u);
  EXPECT_EQ(outcome->accounts, 2u);
  ASSERT_EQ(outcome->failed.size(), 1u);
  EXPECT_EQ(outcome->failed[0].account_id, "acc_a");
  EXPECT_EQ(outcome->failed[0].error, make_error(ErrorKind::Network, "Broken: no page for acc_a_broken"));
  EXPECT_EQ(provider->calls.size(), 3u) << "the folders after it still sync";
}

// A server that answers with a page entry that has no id (Graph's element without "id", a
// Gmail list entry of "") gives a message the store can only key by the empty text: each such
// message would land on the one row of that key, the later ones moving the first between
// folders, and no action on it could ever reach the server. It is left out; the rest is stored.
TEST_F(SyncTest, MessagesWithoutAnIdAreLeftOutOfThePage) {
  auto provider = add_account("acc_a", ProviderType::Outlook);
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox),
                       folder("acc_a_zz", "acc_a", "Zz")};
  Message blank_inbox = message("", "acc_a", "acc_a_inbox", 2);
  Message blank_zz = message("", "acc_a", "acc_a_zz", 3);
  blank_zz.subject = "Another one";
  provider->pages["acc_a_inbox"] = {message("m1", "acc_a", "acc_a_inbox", 1), blank_inbox,
                                    message("m3", "acc_a", "acc_a_inbox", 4)};
  provider->pages["acc_a_zz"] = {blank_zz};

  auto run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run, 2u);
  EXPECT_EQ(new_mail_ids(drain()), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_FALSE(*store().get_message(""));
  EXPECT_FALSE(service_->search_index().document("").has_value());
  for (const auto& [id, total] : {std::pair{"acc_a_inbox", 2u}, std::pair{"acc_a_zz", 0u}}) {
    auto stored = store().get_folder(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->total_count, total) << id;
  }
}

// Whatever counts a provider lists for a folder (none known, 0/0; or the server's own figure), a
// run that stores no page of it leaves its counts what its stored messages say; so does one
// whose folder list comes before the page stores anything.
TEST_F(SyncTest, AFoldersCountsAreWhatItsStoredMessagesSay) {
  struct Case {
    ProviderType type;
    std::uint32_t listed_total, listed_unread;
  };
  const Case cases[] = {{ProviderType::Gmail, 0, 0},     {ProviderType::Gmail, 120, 3},
                        {ProviderType::Outlook, 0, 0},   {ProviderType::Outlook, 500, 40},
                        {ProviderType::ImapSmtp, 0, 0},  {ProviderType::ImapSmtp, 9, 9}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "acc_" + std::to_string(n++);
    auto provider = add_account(id, c.type);
    ASSERT_TRUE(store().upsert_folder(folder(id + "_label", id, "Label")));
    for (int i = 0; i < 3; ++i) {
      Message m = message(id + "_m" + std::to_string(i), id, id + "_label", i);
      m.is_read = i == 0;
      ASSERT_TRUE(store().store_message(m));
    }
    Folder listed = folder(id + "_label", id, "Label");
    listed.total_count = c.listed_total;
    listed.unread_count = c.listed_unread;
    provider->folders = {listed};
    provider->pages[id + "_label"] = {};
    ASSERT_TRUE(sync_account(service_, id));
    auto after = store().get_folder(id + "_label");
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->total_count, 3u) << to_text(c.type) << " " << c.listed_total;
    EXPECT_EQ((*after)->unread_count, 2u) << to_text(c.type) << " " << c.listed_total;
    auto account = store().get_account(id);
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->unread_count, 2u) << to_text(c.type);
  }
}

// The user reads, flags, archives and deletes while a run has fetched the inbox but not stored
// it yet: the fetched page predates those changes and must not undo them.
TEST_F(SyncTest, AFetchedPageNeverUndoesWhatTheUserChangedMeanwhile) {
  auto provider = add_account("acc_a");
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox),
                       folder("acc_a_archive", "acc_a", "Archive", FolderType::Archive),
                       folder("acc_a_trash", "acc_a", "Trash", FolderType::Trash)};
  const std::vector<Message> inbox = {message("archived", "acc_a", "acc_a_inbox", 1),
                                      message("read", "acc_a", "acc_a_inbox", 2),
                                      message("deleted", "acc_a", "acc_a_trash", 3),
                                      message("untouched", "acc_a", "acc_a_inbox", 4)};
  provider->pages["acc_a_inbox"] = {inbox[0], inbox[1], inbox[3]};
  provider->pages["acc_a_archive"] = {};
  provider->pages["acc_a_trash"] = {inbox[2]};
  ASSERT_TRUE(sync_account(service_, "acc_a"));

  auto act = [&](const std::string& message_id, MessageAction action) {
    auto thread = (*store().get_message(message_id))->thread_id;
    auto done = act_on_thread(*service_, thread, action);
    ASSERT_TRUE(done) << done.error().message;
  };
  // The server answers the next run as before the changes; the changes land in between.
  Message changed_on_server = inbox[3];
  changed_on_server.is_flagged = true;
  provider->pages["acc_a_inbox"] = {inbox[0], inbox[1], changed_on_server};
  MessageAction archive, mark_read, delete_for_good;
  archive.action = std::string(kArchiveAction);
  mark_read.is_read = true;
  delete_for_good.action = std::string(kPermanentDeleteAction);
  provider->after_fetch = [&](const std::string& folder_id) {
    if (folder_id == "acc_a_inbox") {
      act("archived", archive);
      act("read", mark_read);
    }
    if (folder_id == "acc_a_trash") act("deleted", delete_for_good);
  };
  auto run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run, 0u);

  EXPECT_EQ((*store().get_message("archived"))->folder_id, "acc_a_archive");
  EXPECT_EQ(service_->search_index().document("archived")->folder_id, "acc_a_archive");
  EXPECT_TRUE((*store().get_message("read"))->is_read);
  EXPECT_FALSE(service_->search_index().document("read")->is_unread);
  EXPECT_EQ((*store().get_folder("acc_a_inbox"))->unread_count, 1u);
  EXPECT_FALSE(store().get_message("deleted")->has_value());
  EXPECT_FALSE(service_->search_index().document("deleted").has_value());
  // What the user did not touch still takes the server's state.
  EXPECT_TRUE((*store().get_message("untouched"))->is_flagged);

  // A run that starts after the changes stores what the server says again.
  provider->after_fetch = nullptr;
  Message unread_again = inbox[1];
  provider->pages["acc_a_inbox"] = {unread_again, changed_on_server};
  ASSERT_TRUE(sync_account(service_, "acc_a"));
  EXPECT_FALSE((*store().get_message("read"))->is_read);
}

// A page that shows part of its folder whole: the stored messages of that part that the page does
// not give leave the store, its counts and the index; those older than the part, those the
// server still holds but the page left out, a kept copy of a sent message, and any of another
// folder stay.
TEST_F(SyncTest, StoredMessagesThePageShowsGoneLeaveTheStore) {
  struct Case {
    std::string name;
    providers::PageCoverage coverage;
    std::vector<std::string> page;  // of m1 (oldest) .. m5
    std::vector<std::string> kept;  // of m1 .. m5 and msg_copy
  };
  providers::PageCoverage by_time;
  providers::PageCoverage whole;
  whole.whole_folder = true;
  providers::PageCoverage held = by_time;
  held.held_ids = {"m4"};
  const Case cases[] = {
      {"from the oldest of the page on", by_time, {"m3", "m5"}, {"m1", "m2", "m3", "m5", "msg_copy"}},
      {"the whole folder", whole, {"m3", "m5"}, {"m3", "m5", "msg_copy"}},
      {"an empty folder", whole, {}, {"msg_copy"}},
      {"one the server holds", held, {"m2", "m5"}, {"m1", "m2", "m4", "m5", "msg_copy"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string account = "acc_" + std::to_string(n++);
    auto provider = add_account(account, ProviderType::Outlook);
    const std::string inbox = account + "_inbox";
    provider->folders = {folder(inbox, account, "INBOX", FolderType::Inbox),
                         folder(account + "_other", account, "Other")};
    std::map<std::string, Message> all;
    for (int i = 1; i <= 5; ++i) all["m" + std::to_string(i)] = message("m" + std::to_string(i), account, inbox, i);
    all["msg_copy"] = message("msg_copy", account, inbox, 9);
    provider->pages[inbox] = {};
    for (const auto& [id, m] : all) provider->pages[inbox].push_back(m);
    provider->pages[account + "_other"] = {message("elsewhere", account, account + "_other", 7)};
    ASSERT_TRUE(sync_account(service_, account));

    provider->pages[inbox].clear();
    for (const std::string& id : c.page) provider->pages[inbox].push_back(all[id]);
    provider->pages[account + "_other"] = {};
    provider->coverage[inbox] = c.coverage;
    ASSERT_TRUE(sync_account(service_, account)) << c.name;
    std::vector<std::string> kept;
    for (const auto& [id, m] : all) {
      const bool stored = store().get_message(id)->has_value();
      EXPECT_EQ(stored, service_->search_index().document(id).has_value()) << c.name << " " << id;
      if (stored) kept.push_back(id);
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ((*store().get_folder(inbox))->total_count, c.kept.size()) << c.name;
    EXPECT_TRUE(store().get_message("elsewhere")->has_value()) << c.name;
  }
}

// The user archives and flags while the server carries it out, and a run reads the Inbox the
// server already shows without the archived message and with the flagged one under another id:
// the archived message is not taken for gone, and both actions are reported done with the
// store in step.
TEST_F(SyncTest, AnActionUnderWayIsNeverUndoneByARunMeanwhile) {
  auto provider = add_account("acc_a");
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox),
                       folder("acc_a_archive", "acc_a", "Archive", FolderType::Archive)};
  const Message archived = message("archived", "acc_a", "acc_a_inbox", 1);
  const Message flagged = message("flagged", "acc_a", "acc_a_inbox", 2);
  provider->pages["acc_a_inbox"] = {archived, flagged};
  provider->pages["acc_a_archive"] = {};
  ASSERT_TRUE(sync_account(service_, "acc_a"));

  providers::PageCoverage whole;
  whole.whole_folder = true;
  provider->pages["acc_a_inbox"] = {flagged};
  provider->coverage["acc_a_inbox"] = whole;
  provider->during_action = [&] {
    provider->during_action = nullptr;
    ASSERT_TRUE(sync_account(service_, "acc_a"));
  };
  MessageAction archive;
  archive.action = std::string(kArchiveAction);
  auto done = act_on_thread(*service_, (*store().get_message("archived"))->thread_id, archive);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ((*store().get_message("archived"))->folder_id, "acc_a_archive");
  EXPECT_EQ(service_->search_index().document("archived")->folder_id, "acc_a_archive");

  // The server numbered the flagged message anew (the same message under another id).
  Message renumbered = flagged;
  renumbered.id = "flagged_again";
  provider->pages["acc_a_inbox"] = {renumbered};
  provider->during_action = [&] {
    provider->during_action = nullptr;
    ASSERT_TRUE(sync_account(service_, "acc_a"));
  };
  MessageAction flag;
  flag.is_flagged = true;
  done = act_on_thread(*service_, (*store().get_message("flagged"))->thread_id, flag);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(store().get_message("flagged")->has_value());
  auto now = store().get_message("flagged_again");
  ASSERT_TRUE(now && *now);
  EXPECT_TRUE((*now)->is_flagged);
  EXPECT_TRUE(service_->search_index().document("flagged_again")->is_flagged);
}

// A provider that found nothing new in a folder sends only the marks other clients changed there:
// they reach the store, its counts and the index, except on a message the user changed here since
// the fetch began; one the store does not hold is passed over.
TEST_F(SyncTest, MarksSentWithoutTheirMessagesReachTheStoreAndTheIndex) {
  auto provider = add_account("acc_a");
  provider->folders = {folder("acc_a_inbox", "acc_a", "INBOX", FolderType::Inbox)};
  provider->pages["acc_a_inbox"] = {message("a", "acc_a", "acc_a_inbox", 1), message("b", "acc_a", "acc_a_inbox", 2),
                                    message("c", "acc_a", "acc_a_inbox", 3)};
  ASSERT_TRUE(sync_account(service_, "acc_a"));

  provider->pages["acc_a_inbox"] = {};
  provider->marks["acc_a_inbox"] = {{"a", true, true}, {"b", true, false}, {"gone", true, false}};
  MessageAction flag;
  flag.is_flagged = true;
  provider->after_fetch = [&](const std::string&) {
    auto done = act_on_thread(*service_, (*store().get_message("b"))->thread_id, flag);
    ASSERT_TRUE(done) << done.error().message;
  };
  auto run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run, 0u);

  const Message a = *store().get_message("a").value();
  EXPECT_TRUE(a.is_read);
  EXPECT_TRUE(a.is_flagged);
  EXPECT_FALSE(service_->search_index().document("a")->is_unread);
  EXPECT_TRUE(service_->search_index().document("a")->is_flagged);
  const Message b = *store().get_message("b").value();
  EXPECT_FALSE(b.is_read);  // the user's change came after the fetch began: the page's marks wait
  EXPECT_TRUE(b.is_flagged);
  EXPECT_EQ((*store().get_folder("acc_a_inbox"))->unread_count, 2u);
  EXPECT_EQ(store().get_message("gone"), Result<std::optional<Message>>(std::nullopt));
}

// An IMAP server names a message by its UID in the folder, and a message that left a folder and
// came back (Undo) holds a new one: until the next run the store keeps it under the old id. A
// page fetched before the user's change names it by the new id, and must not put it back either.
TEST_F(SyncTest, AFetchedPageNamingAMessageByItsNewIdNeverUndoesTheUsersChange) {
  struct Case {
    const char* account;
    MessageAction action;
    const char* folder_after;  // of the stored message: inbox or archive
    bool read_after;
  };
  MessageAction archive;
  archive.action = std::string(kArchiveAction);
  MessageAction mark_read;
  mark_read.is_read = true;
  const Case cases[] = {{"acc_archives", archive, "archive", false}, {"acc_reads", mark_read, "inbox", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    const std::string account = c.account, inbox = account + "_inbox", archive_id = account + "_archive";
    auto provider = add_account(account);
    provider->folders = {folder(inbox, account, "INBOX", FolderType::Inbox),
                         folder(archive_id, account, "Archive", FolderType::Archive)};
    Message stored_copy = message(inbox + "_1", account, inbox, 1);
    provider->pages[inbox] = {stored_copy};
    provider->pages[archive_id] = {};
    ASSERT_TRUE(sync_account(service_, account));

    Message renamed = stored_copy;
    renamed.id = inbox + "_3";
    provider->pages[inbox] = {renamed};
    provider->after_fetch = [&](const std::string& folder_id) {
      if (folder_id != inbox) return;
      auto thread = (*store().get_message(stored_copy.id))->thread_id;
      auto done = act_on_thread(*service_, thread, c.action);
      ASSERT_TRUE(done) << done.error().message;
    };
    ASSERT_TRUE(sync_account(service_, account));

    auto kept = store().get_message(stored_copy.id);
    ASSERT_TRUE(kept && *kept) << "the changed message was replaced by the page's copy";
    EXPECT_EQ((*kept)->folder_id, account + "_" + c.folder_after);
    EXPECT_EQ((*kept)->is_read, c.read_after);
    EXPECT_FALSE(store().get_message(renamed.id)->has_value()) << "the page's copy was stored";
    EXPECT_EQ((*store().get_folder(inbox))->unread_count, 0u);
  }
}

// A sender may reuse a Message-ID. The store keeps one message per Message-ID in a folder, so
// the one stored later replaces the other; the replaced one must not stay searchable.
TEST_F(SyncTest, AMessageTheStoreReplacesLeavesTheIndex) {
  struct Case {
    const char* name;
    bool one_page;  // both in one page, or the second in the next run's page
  };
  const Case cases[] = {{"in one page", true}, {"in the next run", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "acc_" + std::to_string(n++);
    const std::string inbox = id + "_inbox";
    auto provider = add_account(id);
    provider->folders = {folder(inbox, id, "INBOX", FolderType::Inbox)};
    Message first = message(id + "_first", id, inbox, 1);
    first.message_id_header = "<reused@example.org>";
    first.subject = "Invoice march";
    Message second = message(id + "_second", id, inbox, 2);
    second.message_id_header = first.message_id_header;
    second.subject = "Invoice april";
    if (c.one_page) {
      provider->pages[inbox] = {first, second};
    } else {
      provider->pages[inbox] = {first};
      ASSERT_TRUE(sync_account(service_, id));
      ASSERT_TRUE(service_->search_index().document(first.id).has_value());
      provider->pages[inbox] = {second};
    }
    ASSERT_TRUE(sync_account(service_, id));

    EXPECT_FALSE(store().get_message(first.id)->has_value());
    EXPECT_TRUE(store().get_message(second.id)->has_value());
    EXPECT_FALSE(service_->search_index().document(first.id).has_value());
    std::vector<std::string> found;
    for (const SearchHit& hit : run_search(service_->search_index(), "account:" + id + " invoice", 10)) {
      found.push_back(hit.message_id);
    }
    EXPECT_EQ(found, std::vector<std::string>{second.id});
  }
}

// A server that numbers its copies per folder (IMAP, Graph) hands out a new id for mail this
// account holds already: the copy of a sent message in Sent, a message moved to another folder
// (here or by another program), one message filed in two folders. Two copies of one Message-ID
// in a folder, of which the store keeps one, would otherwise bring the other back at every run.
// None of them is new mail; the run's genuinely new message still is.
TEST_F(SyncTest, MailHeldUnderAnotherIdIsNotAnnouncedAgain) {
  struct Case {
    const char* name;
    // Before the second run: what this account does meanwhile; the second run's pages by
    // folder key ("inbox", "archive", "sent", "label"). The first run has only "held" in the inbox.
    std::function<void(const Message& held)> meanwhile;
    std::function<std::map<std::string, std::vector<Message>>(const Message& held)> second_pages;
  };
  // A copy of `m` the server keeps in `folder_key` under an id of its own.
  auto copy_in = [](const Message& m, const std::string& folder_key, const std::string& server_id) {
    Message copy = m;
    copy.id = m.account_id + "_" + folder_key + "_" + server_id;
    copy.folder_id = m.account_id + "_" + folder_key;
    return copy;
  };
  // The copy the send command keeps in Sent, under an id of this program's making.
  auto sent_here = [](const std::string& account_id) {
    Message sent = message("msg_sent_here_" + account_id, account_id, account_id + "_sent", 10);
    sent.message_id_header = "<sent-here-" + account_id + "@example.org>";
    return sent;
  };
  const Case cases[] = {
      {"the copy kept when sending comes back from the server's Sent folder",
       [&](const Message& held) {
         auto stored = store().store_message(sent_here(held.account_id));
         ASSERT_TRUE(stored) << stored.error().message;
       },
       [&](const Message& held) {
         return std::map<std::string, std::vector<Message>>{
             {"inbox", {held}}, {"sent", {copy_in(sent_here(held.account_id), "sent", "7")}}};
       }},
      {"a message archived here comes back from the Archive folder",
       [&](const Message& held) {
         MessageAction archive;
         archive.action = std::string(kArchiveAction);
         auto done = act_on_thread(*service_, (*store().get_message(held.id))->thread_id, archive);
         ASSERT_TRUE(done) << done.error().message;
       },
       [&](const Message& held) {
         return std::map<std::string, std::vector<Message>>{{"archive", {copy_in(held, "archive", "3")}}};
       }},
      {"a message another program moved to the Archive folder",
       [](const Message&) {},
       [&](const Message& held) {
         return std::map<std::string, std::vector<Message>>{{"archive", {copy_in(held, "archive", "3")}}};
       }},
      {"two messages of one folder share a Message-ID, and the store keeps one of them",
       [&](const Message& held) {
         ScriptedProvider& server = *std::static_pointer_cast<ScriptedProvider>(service_->provider_for(held.account_id));
         server.pages[held.folder_id] = {held, copy_in(held, "inbox", "twin")};
         ASSERT_TRUE(sync_account(service_, held.account_id));
       },
       [&](const Message& held) {
         return std::map<std::string, std::vector<Message>>{{"inbox", {held, copy_in(held, "inbox", "twin")}}};
       }},
      {"a message filed in two folders, met in one run",
       [](const Message&) {},
       [&](const Message& held) {
         return std::map<std::string, std::vector<Message>>{{"inbox", {held}},
                                                            {"label", {copy_in(held, "label", "4")}}};
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "acc_moved_" + std::to_string(n++);
    auto provider = add_account(id);
    const std::vector<std::string> keys = {"inbox", "archive", "sent", "label"};
    provider->folders = {folder(id + "_inbox", id, "INBOX", FolderType::Inbox),
                         folder(id + "_archive", id, "Archive", FolderType::Archive),
                         folder(id + "_sent", id, "Sent", FolderType::Sent),
                         folder(id + "_label", id, "Receipts", FolderType::Custom)};
    for (const auto& key : keys) provider->pages[id + "_" + key] = {};
    const Message held = message(id + "_inbox_1", id, id + "_inbox", 1);
    provider->pages[id + "_inbox"] = {held};
    ASSERT_TRUE(sync_account(service_, id));
    ASSERT_EQ(new_mail_ids(drain()), std::vector<std::string>{held.id});

    c.meanwhile(held);
    for (const auto& key : keys) provider->pages[id + "_" + key] = {};
    for (auto& [key, page] : c.second_pages(held)) provider->pages[id + "_" + key] = page;
    // One message the account never saw arrives in the same run.
    const Message fresh = message(id + "_inbox_2", id, id + "_inbox", 20);
    provider->pages[id + "_inbox"].push_back(fresh);
    drain();

    auto run = sync_account(service_, id);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(*run, 1u);
    auto events = drain();
    EXPECT_EQ(new_mail_ids(events), std::vector<std::string>{fresh.id});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), MailEvent(SyncedEvent{id, 1}));
  }
}

// Mail the user wrote (sent from another program, or a draft saved there) turns up in Sent and
// Drafts under ids this account never saw; it is stored, yet it is no new mail to announce.
TEST_F(SyncTest, OnlyMailThatArrivedCountsAsNew) {
  struct Case {
    FolderType type;
    bool announced;
  };
  const Case cases[] = {{FolderType::Inbox, true},
                        {FolderType::Archive, true},
                        {FolderType::Custom, true},
                        {FolderType::Sent, false},
                        {FolderType::Drafts, false}};
  auto provider = add_account("acc_a");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string kind(to_text(c.type));
    const std::string folder_id = "acc_a_" + kind;
    provider->folders.push_back(folder(folder_id, "acc_a", kind, c.type));
    // The server may hand a message out in the page of another folder than its own (a Gmail
    // message in the Starred page keeps the folder its labels give it).
    const Message in_own_page = message("m_" + kind, "acc_a", folder_id, 1);
    const Message in_starred_page = message("s_" + kind, "acc_a", folder_id, 2);
    provider->pages[folder_id] = {in_own_page};
    provider->pages["acc_a_starred"].push_back(in_starred_page);
    if (c.announced) expected.insert(expected.end(), {in_own_page.id, in_starred_page.id});
  }
  provider->folders.push_back(folder("acc_a_starred", "acc_a", "Starred", FolderType::Starred));

  auto run = sync_account(service_, "acc_a");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run, expected.size());
  auto events = drain();
  auto announced = new_mail_ids(events);
  std::sort(announced.begin(), announced.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(announced, expected);
  // Stored all the same.
  for (const Case& c : cases) {
    for (const char* prefix : {"m_", "s_"}) {
      EXPECT_TRUE(*store().has_message(prefix + std::string(to_text(c.type)))) << prefix << to_text(c.type);
    }
  }
}

TEST_F(SyncTest, TwoRunsOfOneAccountNeverOverlap) {
  auto first = add_account("acc_a");
  auto second = add_account("acc_b");
  for (auto* provider : {first.get(), second.get()}) provider->list_time = std::chrono::milliseconds(100);
  std::vector<std::thread> runs;
  for (const char* account : {"acc_a", "acc_a", "acc_a", "acc_b", "acc_b"}) {
    runs.emplace_back([&, account] { EXPECT_TRUE(sync_account(service_, account)); });
  }
  for (auto& run : runs) run.join();
  EXPECT_EQ(first->most_listing, 1);
  EXPECT_EQ(second->most_listing, 1);
}

TEST_F(SyncTest, AnAccountWithoutProviderFailsAloneAndTheOthersAddUp) {
  // No accounts: nothing to do, nothing said.
  auto none = sync_all_accounts(service_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(drain().empty());

  auto first = add_account("acc_first", ProviderType::ImapSmtp, 0);
  ASSERT_TRUE(store().upsert_account(imap_account("acc_lost", "lost@example.org")));
  auto third = add_account("acc_third", ProviderType::ImapSmtp, 20);
  first->folders = {folder("f1", "acc_first", "INBOX", FolderType::Inbox)};
  first->pages["f1"] = {message("a1", "acc_first", "f1", 1), message("a2", "acc_first", "f1", 2)};
  third->folders = {folder("f3", "acc_third", "INBOX", FolderType::Inbox)};
  third->pages["f3"] = {message("c1", "acc_third", "f3", 1)};

  auto lost = sync_account(service_, "acc_lost");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), make_error(ErrorKind::NotFound, "This account is not connected"));
  EXPECT_TRUE(drain().empty());

  auto total = sync_all_accounts(service_);
  ASSERT_TRUE(total) << total.error().message;
  EXPECT_EQ(*total, 3u);
  std::vector<MailEvent> synced;
  for (auto& e : drain()) {
    if (std::holds_alternative<SyncedEvent>(e)) synced.push_back(e);
  }
  EXPECT_EQ(synced, (std::vector<MailEvent>{SyncedEvent{"acc_first", 2}, SyncedEvent{"acc_third", 1}}));
}

}  // namespace
}  // namespace tidewell::service
