// Sending and conversation actions of the mail service through the IMAP/SMTP provider, against
// the Dovecot and SMTP peers: what the servers hold afterwards, and what the store and the
// search index hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include "net/imap/client.h"
#include "providers/imap/imap_smtp_provider.h"
#include "search/index.h"
#include "servers/peers.h"
#include "service/actions.h"
#include "service/send.h"
#include "service/sync.h"
#include "service/service.h"
#include "storage/store_fixture.h"

namespace tidewell::service {
namespace {

Account imap_account_of(const std::string& id, const std::string& email, const std::string& user,
                        const std::string& password) {
  Account account;
  account.id = id;
  account.name = "Peer " + user;
  account.email = email;
  account.provider_type = ProviderType::ImapSmtp;
  account.auth_config = peers::mail_account_config(user, password);
  return account;
}

class MailServicePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
  }

  std::shared_ptr<providers::ImapSmtpProvider> connect(const Account& account) {
    EXPECT_TRUE(service_->store().upsert_account(account));
    auto provider = unregistered(account);
    service_->register_provider(account.id, provider);
    return provider;
  }

  // A provider of its own, with nothing remembered of earlier syncs: its sync of a folder lists
  // the page as the server has it now (the service's provider sends only what changed).
  std::shared_ptr<providers::ImapSmtpProvider> unregistered(const Account& account) {
    providers::ImapProviderOptions options;
    options.session.extra_ca_file = peers::test_ca_file();
    options.session.inactivity_limit = std::chrono::seconds(30);
    auto provider = providers::ImapSmtpProvider::create(account, runtime_, options);
    if (!provider) throw std::runtime_error(provider.error().message);
    return *provider;
  }

  // The account's folders as a sync writes them.
  void store_folders(providers::MailProvider& provider) {
    auto folders = provider.sync_folders();
    ASSERT_TRUE(folders) << folders.error().message;
    for (const Folder& f : *folders) ASSERT_TRUE(service_->store().upsert_folder(f));
  }

  // A two-message conversation appended to the user's INBOX, then fetched, stored and indexed
  // as a sync would; `thread` names its conversation.
  void seed_conversation(const std::string& user, providers::ImapSmtpProvider& provider, const std::string& inbox,
                         std::vector<Message>& fetched, std::string& thread) {
    {
      auto seeding = peers::imap_log_in(user, "freshpw");
      for (int i = 1; i <= 2; ++i) {
        std::string text = "Subject: plans\r\nMessage-ID: <plans-" + std::to_string(i) + "@peer>\r\n" +
                           (i == 2 ? "In-Reply-To: <plans-1@peer>\r\n" : "") + "\r\nbody " + std::to_string(i) +
                           "\r\n";
        auto appended = seeding.run(net::imap::Command("APPEND INBOX").atom("()").string(text));
        ASSERT_TRUE(appended) << appended.error().message;
      }
      (void)seeding.logout();
    }
    auto page = provider.sync_messages(inbox, std::nullopt);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->messages.size(), 2u);
    for (const Message& m : page->messages) {
      auto stored = service_->store().store_message(m);
      ASSERT_TRUE(stored) << stored.error().message;
      thread = stored->thread_id;
      Message indexed = m;
      indexed.thread_id = thread;
      index_message(service_->search_index(), indexed);
    }
    fetched = std::move(page->messages);
  }

  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
};

TEST_F(MailServicePeer, ASentMessageReachesTheRecipientAndStaysInSent) {
  const std::string pid = std::to_string(::getpid());
  Account alice = imap_account_of("acc_imapsmtp_alice_" + pid, "send-peer-" + pid + "@localhost", "alice", "alicepw");
  alice.name = "Alice (local)";  // as compose shows the sender
  auto provider = connect(alice);
  store_folders(*provider);

  SendRequest request;
  request.account_id = alice.id;
  request.to = {Recipient{"Bob", "bob@localhost"}};
  request.subject = "Peer send " + pid;
  request.body_text = "Hello Bob,\nthe minutes are attached.\n";
  request.attachments = {Attachment{"att-1", "", "minutes.txt", "text/plain", 6, std::nullopt, "bWludXRlcw=="}};
  auto sent = send_mail(*service_, request);
  ASSERT_TRUE(sent) << sent.error().message;

  // The SMTP provider answers with the Message-ID the message went out with.
  const std::string message_id = *sent;
  ASSERT_TRUE(message_id.starts_with("<") && message_id.ends_with("@localhost>")) << message_id;
  auto copy = service_->store().get_message("msg_" + message_id).value();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->folder_id, alice.id + "_sent");
  EXPECT_EQ(copy->message_id_header, message_id);
  EXPECT_EQ(copy->thread_id, "th_" + message_id);
  EXPECT_EQ(copy->attachments.size(), 1u);
  EXPECT_TRUE(service_->search_index().document(copy->id));

  // It went out under the account's name.
  std::vector<std::string> from_lines;
  for (const peers::SmtpRecord& record : peers::smtp_received()) {
    if (record.data.find("Message-ID: " + message_id + "\r\n") == std::string::npos) continue;
    const auto start = record.data.starts_with("From: ") ? 0 : record.data.find("\r\nFrom: ") + 2;
    from_lines.push_back(record.data.substr(start, record.data.find("\r\n", start) - start));
  }
  EXPECT_EQ(from_lines, std::vector<std::string>{"From: \"Alice (local)\" <" + alice.email + ">"});

  auto bob = peers::imap_log_in("bob", "bobpw");
  ASSERT_TRUE(bob.select("INBOX"));
  auto delivered = bob.uid_search_header("Message-ID", message_id);
  ASSERT_TRUE(delivered) << delivered.error().message;
  EXPECT_EQ(delivered->size(), 1u);
  (void)bob.logout();
}

// Archive, then Deleted, then deleted for good: each step on the server and in the store, with
// the Archive folder unknown to the store until the first move.
TEST_F(MailServicePeer, ArchiveTrashAndDeleteForGood) {
  const std::string user = "fresh-service-actions-" + std::to_string(::getpid());
  Account account = imap_account_of("acc_imapsmtp_" + user, user + "@localhost", user, "freshpw");
  auto provider = connect(account);
  const std::string inbox = account.id + "_inbox", archive = account.id + "_archive", trash = account.id + "_trash";
  ASSERT_TRUE(service_->store().upsert_folder(testing::folder(inbox, account.id, "INBOX", FolderType::Inbox)));
  std::vector<Message> fetched;
  std::string thread;
  ASSERT_NO_FATAL_FAILURE(seed_conversation(user, *provider, inbox, fetched, thread));

  auto on_server = [&](const std::string& folder) {
    auto listed = unregistered(account)->sync_messages(folder, std::nullopt);
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? listed->messages.size() : 0u;
  };
  auto expect_local = [&](const std::string& folder) {
    for (const Message& m : fetched) {
      auto row = service_->store().get_message(m.id).value();
      ASSERT_TRUE(row) << m.id;
      EXPECT_EQ(row->folder_id, folder);
      EXPECT_EQ(service_->search_index().document(m.id)->folder_id, folder);
    }
    EXPECT_EQ(service_->store().get_thread(thread).value()->folder_id, folder);
  };

  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"archive", {}, {}, {}}));
  EXPECT_EQ(on_server(inbox), 0u);
  EXPECT_EQ(on_server(archive), 2u);
  expect_local(archive);
  auto archive_folder = service_->store().get_folder(archive).value();
  ASSERT_TRUE(archive_folder);
  EXPECT_EQ(archive_folder->folder_type, FolderType::Archive);

  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"delete", {}, {}, {}}));
  EXPECT_EQ(on_server(archive), 0u);
  EXPECT_EQ(on_server(trash), 2u);
  expect_local(trash);

  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"permanent_delete", {}, {}, {}}));
  EXPECT_EQ(on_server(trash), 0u);
  EXPECT_FALSE(service_->store().get_thread(thread).value());
  EXPECT_EQ(service_->search_index().document_count(), 0u);
}

// A server without MOVE and UIDPLUS keeps what it copied away in the old mailbox, marked
// \Deleted, and its UID there stays valid. Archive, Undo, a read mark and a second archive must
// each reach the copy the user sees, never a leftover.
TEST_F(MailServicePeer, ActionsAfterUndoOnAServerWithoutMoveReachTheLiveCopies) {
  const std::string user = "basic-service-actions-" + std::to_string(::getpid());
  Account account = imap_account_of("acc_imapsmtp_" + user, user + "@localhost", user, "freshpw");
  auto provider = connect(account);
  const std::string inbox = account.id + "_inbox", archive = account.id + "_archive";
  ASSERT_TRUE(service_->store().upsert_folder(testing::folder(inbox, account.id, "INBOX", FolderType::Inbox)));
  std::vector<Message> fetched;
  std::string thread;
  ASSERT_NO_FATAL_FAILURE(seed_conversation(user, *provider, inbox, fetched, thread));

  // The messages a sync of the folder would show, with their read marks.
  auto on_server = [&](const std::string& folder) {
    auto listed = unregistered(account)->sync_messages(folder, std::nullopt);
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? listed->messages : std::vector<Message>{};
  };

  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"archive", {}, {}, {}}));
  EXPECT_EQ(on_server(inbox).size(), 0u);
  EXPECT_EQ(on_server(archive).size(), 2u);

  auto undone = act_on_thread(*service_, thread, MessageAction{{}, {}, {}, inbox});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(on_server(inbox).size(), 2u);
  EXPECT_EQ(on_server(archive).size(), 0u);

  auto read = act_on_thread(*service_, thread, MessageAction{{}, true, {}, {}});
  ASSERT_TRUE(read) << read.error().message;
  auto marked = on_server(inbox);
  EXPECT_EQ(marked.size(), 2u);
  for (const Message& m : marked) EXPECT_TRUE(m.is_read) << m.id << " is unread on the server";

  auto again = act_on_thread(*service_, thread, MessageAction{"archive", {}, {}, {}});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(on_server(inbox).size(), 0u);
  EXPECT_EQ(on_server(archive).size(), 2u);
  for (const Message& m : fetched) {
    EXPECT_EQ(service_->store().get_message(m.id).value()->folder_id, archive) << m.id;
  }
}

// What a move leaves behind on a server without MOVE and UIDPLUS is no mail of the Inbox: after
// the conversation is archived, a sync counts the Inbox empty.
TEST_F(MailServicePeer, LeftoversOfAMoveDoNotCountInTheInbox) {
  const std::string user = "basic-service-counts-" + std::to_string(::getpid());
  Account account = imap_account_of("acc_imapsmtp_" + user, user + "@localhost", user, "freshpw");
  auto provider = connect(account);
  const std::string inbox = account.id + "_inbox";
  ASSERT_TRUE(service_->store().upsert_folder(testing::folder(inbox, account.id, "INBOX", FolderType::Inbox)));
  std::vector<Message> fetched;
  std::string thread;
  ASSERT_NO_FATAL_FAILURE(seed_conversation(user, *provider, inbox, fetched, thread));

  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"archive", {}, {}, {}}));
  auto synced = sync_account(service_, account.id);
  ASSERT_TRUE(synced) << synced.error().message;
  auto counted = service_->store().get_folder(inbox).value();
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->total_count, 0u);
  EXPECT_EQ(counted->unread_count, 0u);
}

// A mailbox the user may only read (an ACL without write rights) is opened read-only; the
// server answers a flag change there with OK and keeps the flags as they were. Marking the
// conversation read must fail and leave it unread here as it stays on the server.
TEST_F(MailServicePeer, AReadOnlyMailboxRefusesTheReadMark) {
  const std::string user = "fresh-service-readonly-" + std::to_string(::getpid());
  Account account = imap_account_of("acc_imapsmtp_" + user, user + "@localhost", user, "freshpw");
  auto provider = connect(account);
  const std::string inbox = account.id + "_inbox";
  ASSERT_TRUE(service_->store().upsert_folder(testing::folder(inbox, account.id, "INBOX", FolderType::Inbox)));
  std::vector<Message> fetched;
  std::string thread;
  ASSERT_NO_FATAL_FAILURE(seed_conversation(user, *provider, inbox, fetched, thread));
  {
    auto owner = peers::imap_log_in(user, "freshpw");
    auto taken = owner.run(net::imap::Command("SETACL").string("INBOX").string(user).string("lr"));
    ASSERT_TRUE(taken) << taken.error().message;
    (void)owner.logout();
  }

  auto read = act_on_thread(*service_, thread, MessageAction{{}, true, {}, {}});
  ASSERT_FALSE(read) << "reported done";
  EXPECT_EQ(read.error(), make_error(ErrorKind::Network, "The INBOX folder is read-only on the mail server"));
  for (const Message& m : fetched) EXPECT_FALSE(service_->store().get_message(m.id).value()->is_read) << m.id;
  auto listed = unregistered(account)->sync_messages(inbox, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->messages.size(), 2u);
  for (const Message& m : listed->messages) EXPECT_FALSE(m.is_read) << m.id;
}

}  // namespace
}  // namespace tidewell::service
