// ImapSmtpProvider against Dovecot: its operations as the rest of the program calls them, each on
// the run time's blocking pool over a session of its own, with the password from the settings or
// the credential store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "net/imap/client.h"
#include "providers/imap/imap_smtp_provider.h"
#include "servers/peers.h"
#include "servers/test_names.h"

namespace tidewell::providers {
namespace {

// A run time per provider: its blocking threads end with the test (and free their TLS state).
std::shared_ptr<runtime::Runtime> shared_runtime() { return runtime::make_runtime(); }

Account account_for(const std::string& user, std::optional<std::string> password) {
  Account account;
  account.id = "acc_imapsmtp_" + user;
  account.provider_type = ProviderType::ImapSmtp;
  account.auth_config = peers::mail_account_config(user, std::move(password));
  return account;
}

ImapProviderOptions options_with(KeyringStore keyring) {
  ImapProviderOptions options;
  options.session.extra_ca_file = peers::test_ca_file();
  options.session.inactivity_limit = std::chrono::seconds(30);
  options.open_keyring = [keyring] { return keyring; };
  return options;
}

KeyringStore empty_keyring() { return KeyringStore(nullptr, true); }

std::shared_ptr<ImapSmtpProvider> provider_for(const Account& account, KeyringStore keyring = empty_keyring()) {
  auto provider = ImapSmtpProvider::create(account, shared_runtime(), options_with(std::move(keyring)));
  if (!provider) throw std::runtime_error(provider.error().message);
  return *provider;
}

// Another client of the user's mailboxes, logged in.
void seed(const std::string& user, int count, int unseen_from) {
  auto client = peers::imap_log_in(user);
  for (int i = 1; i <= count; ++i) {
    std::string message = "Subject: m" + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                          "@x>\r\n\r\nbody\r\n";
    auto done = client.run(net::imap::Command("APPEND INBOX").atom(i < unseen_from ? "(\\Seen)" : "()").string(message));
    if (!done) throw std::runtime_error(done.error().message);
  }
  (void)client.logout();
}

TEST(ImapProviderPeer, OnlyPasswordAccountsMakeAProvider) {
  Account account = account_for("x", "pw");
  account.auth_config = MockAuth{};
  auto provider = ImapSmtpProvider::create(account, shared_runtime());
  ASSERT_FALSE(provider);
  EXPECT_EQ(provider.error(),
            make_error(ErrorKind::Authentication, "IMAP/SMTP provider requires host and credential configuration"));
}

TEST(ImapProviderPeer, FoldersCarryTheInboxCounts) {
  const std::string user = peers::test_user("fresh-provider");
  seed(user, 10, 8);
  auto provider = provider_for(account_for(user, "freshpw"));
  auto folders = provider->sync_folders();
  ASSERT_TRUE(folders) << folders.error().message;
  ASSERT_EQ(folders->size(), 5u);
  const std::string id = provider->account_id();
  struct Expected {
    std::string id, name;
    FolderType type;
    std::uint32_t total, unread;
  } expected[] = {
      {id + "_inbox", "INBOX", FolderType::Inbox, 10, 3}, {id + "_sent", "Sent", FolderType::Sent, 0, 0},
      {id + "_drafts", "Drafts", FolderType::Drafts, 0, 0}, {id + "_archive", "Archive", FolderType::Archive, 0, 0},
      {id + "_trash", "Trash", FolderType::Trash, 0, 0},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const Folder& f = (*folders)[i];
    EXPECT_EQ(f.id, expected[i].id);
    EXPECT_EQ(f.account_id, id);
    EXPECT_EQ(f.name, expected[i].name);
    EXPECT_EQ(f.folder_type, expected[i].type);
    EXPECT_EQ(f.total_count, expected[i].total);
    EXPECT_EQ(f.unread_count, expected[i].unread);
    EXPECT_EQ(f.sync_cursor, std::nullopt);
  }
}

// How many messages of the mailbox are \Recent for a session that opens it now, read-only.
std::uint32_t recent_in(const std::string& user, const std::string& mailbox) {
  auto client = peers::imap_log_in(user);
  std::optional<std::uint32_t> recent;
  auto done = client.run(net::imap::Command("EXAMINE").string(mailbox), [&](net::imap::Response&& r) {
    if (r.kind == net::imap::Response::Kind::Data && r.name == "RECENT" && r.number) recent = *r.number;
  });
  if (!done || !recent) throw std::runtime_error("EXAMINE " + mailbox);
  (void)client.logout();
  return *recent;
}

// Counting and reading only look: the messages stay \Recent for the session that opens the
// mailbox next (another client's "new mail" may go by it), with ESEARCH and without.
TEST(ImapProviderPeer, FolderCountsAndPagesLeaveMessagesRecent) {
  for (const char* kind : {"fresh-recent", "basic-recent"}) {
    const std::string user = peers::test_user(kind);
    seed(user, 3, 2);
    ASSERT_EQ(recent_in(user, "INBOX"), 3u) << kind;
    auto provider = provider_for(account_for(user, "freshpw"));
    auto folders = provider->sync_folders();
    ASSERT_TRUE(folders) << folders.error().message;
    EXPECT_EQ(folders->front().total_count, 3u);
    EXPECT_EQ(folders->front().unread_count, 2u);
    EXPECT_EQ(recent_in(user, "INBOX"), 3u) << kind << ": after the folder counts";
    auto page = provider->sync_messages(provider->account_id() + "_inbox", std::nullopt);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->messages.size(), 3u);
    EXPECT_EQ(recent_in(user, "INBOX"), 3u) << kind << ": after the page";
  }
}

TEST(ImapProviderPeer, ThePasswordComesFromTheSettingsOrTheCredentialStore) {
  const std::string user = peers::test_user("fresh-provider");
  seed(user, 2, 1);
  Account stored = account_for(user, std::string(kSecretMarker));
  KeyringStore keyring = empty_keyring();
  AccountSecrets secrets;
  secrets.account_id = stored.id;
  secrets.access_token = "freshpw";
  ASSERT_TRUE(save_account_secrets(keyring, secrets));
  auto page = provider_for(stored, keyring)->sync_messages(stored.id + "_inbox", "cursor_1");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->messages.size(), 2u);
  ASSERT_TRUE(page->next_cursor);
  EXPECT_TRUE(page->next_cursor->starts_with("cursor_"));
  EXPECT_EQ(page->messages[0].id, "msg_imap_" + stored.id + "_inbox_1");

  // Texts that only resemble the marker are passwords themselves.
  for (std::string near : {std::string(kSecretMarker) + " ", std::string("x") + std::string(kSecretMarker)}) {
    auto refused = provider_for(account_for(user, near), keyring)->sync_folders();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Authentication);
    EXPECT_TRUE(refused.error().message.starts_with("IMAP authentication failed for " + user + ": NO "));
  }
  // Nothing anywhere: refused before any connection.
  auto none = provider_for(account_for(user, std::string(kSecretMarker)))->sync_folders();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), make_error(ErrorKind::Authentication, "IMAP credentials (host, username, password) cannot be empty"));
}

TEST(ImapProviderPeer, ActionsAndTheImapHalfOfTheConnectionTest) {
  const std::string user = peers::test_user("fresh-provider");
  seed(user, 3, 1);
  Account account = account_for(user, "freshpw");
  auto provider = provider_for(account);
  EXPECT_EQ(provider->test_imap_connection(), true);

  auto page = provider->sync_messages(account.id + "_inbox", std::nullopt);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->messages.size(), 3u);
  auto folders = provider->sync_folders().value();
  // A flag change and a move of other messages at the same time, on two sessions.
  std::vector<Message> first(page->messages.begin(), page->messages.begin() + 1);
  std::vector<Message> rest(page->messages.begin() + 1, page->messages.end());
  Result<void> flagged;
  std::thread flagger([&] { flagged = provider->update_flags(first, folders[0], false, true); });
  auto moved = provider->move_messages(rest, folders[0], folders[4]);
  flagger.join();
  ASSERT_TRUE(flagged) << flagged.error().message;
  ASSERT_TRUE(moved) << moved.error().message;
  auto inbox = provider->sync_messages(account.id + "_inbox", std::nullopt).value();
  ASSERT_EQ(inbox.messages.size(), 1u);
  EXPECT_FALSE(inbox.messages[0].is_read);
  EXPECT_TRUE(inbox.messages[0].is_flagged);
  auto trash = provider->sync_messages(account.id + "_trash", std::nullopt).value();
  ASSERT_EQ(trash.messages.size(), 2u);
  ASSERT_TRUE(provider->delete_messages(trash.messages, folders[4]));
  EXPECT_TRUE(provider->sync_messages(account.id + "_trash", std::nullopt).value().messages.empty());
  auto attachment = provider->fetch_attachment(inbox.messages[0], Attachment{});
  ASSERT_FALSE(attachment);
  EXPECT_EQ(attachment.error(), make_error(ErrorKind::NotFound, "This attachment is not available offline"));
}

// The whole connection test and a send through the provider, as adding an account and the send
// command use them: the SMTP server's check first, then the IMAP log-in; the message arrives
// with the Message-ID the provider returns.
TEST(ImapProviderPeer, ConnectionTestAndSendGoThroughBothServers) {
  Account account = account_for("alice", "alicepw");
  auto provider = provider_for(account);
  EXPECT_EQ(provider->test_connection(), true);

  OutgoingMessage message;
  message.account_id = account.id;
  message.from_email = "provider-send-" + std::to_string(::getpid()) + "@localhost";
  message.to = {Recipient{std::nullopt, "bob@localhost"}};
  message.subject = "through the provider";
  message.body_text = "hello\r\n";
  auto id = provider->send_message(message);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(id->starts_with("<") && id->ends_with("@localhost>")) << *id;
  bool found = false;
  for (const auto& record : peers::smtp_received()) {
    if (record.mail_from != message.from_email) continue;
    found = true;
    EXPECT_NE(record.data.find("Message-ID: " + *id), std::string::npos) << record.data;
  }
  EXPECT_TRUE(found);

  // A wrong SMTP password fails the test before any IMAP connection; empty host names fail first.
  Account wrong = account_for("alice", "not-alicepw");
  auto refused = provider_for(wrong)->test_connection();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Network);
  Account no_host = account_for("alice", "alicepw");
  std::get<ImapSmtpConfig>(no_host.auth_config).imap_host.clear();
  EXPECT_EQ(provider_for(no_host)->test_connection().error(),
            make_error(ErrorKind::Validation, "Hostnames cannot be empty"));
}

// A sync of a folder that did not change since the provider's last one fetches no message; what
// another client changes arrives all the same: marks alone, a new message with the page. On a
// server with CONDSTORE ("fresh" users) and on one without ("basic" users).
TEST(ImapProviderPeer, ASyncOfAnUnchangedFolderFetchesNoMessageYetTakesOtherClientsChanges) {
  for (const char* kind : {"fresh-provider", "basic"}) {
    SCOPED_TRACE(kind);
    const std::string user = peers::test_user(kind);
    seed(user, 3, 4);
    Account account = account_for(user, "freshpw");
    auto provider = provider_for(account);
    const std::string inbox = account.id + "_inbox";
    auto first = provider->sync_messages(inbox, std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->messages.size(), 3u);
    auto again = provider->sync_messages(inbox, std::nullopt);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->messages.empty());
    EXPECT_TRUE(again->marks.empty());

    auto other = peers::imap_log_in(user);
    ASSERT_TRUE(other.select("INBOX"));
    ASSERT_TRUE(other.uid_store("2", "-FLAGS.SILENT (\\Seen)"));
    ASSERT_TRUE(other.uid_store("2", "+FLAGS.SILENT (\\Flagged)"));
    auto marked = provider->sync_messages(inbox, std::nullopt);
    ASSERT_TRUE(marked) << marked.error().message;
    EXPECT_TRUE(marked->messages.empty());
    EXPECT_EQ(marked->marks, (std::vector<MarksUpdate>{{"msg_imap_" + inbox + "_2", false, true}}));

    ASSERT_TRUE(other.run(net::imap::Command("APPEND INBOX").atom("()").string("Subject: m4\r\n\r\nbody\r\n")));
    (void)other.logout();
    auto arrived = provider->sync_messages(inbox, std::nullopt);
    ASSERT_TRUE(arrived) << arrived.error().message;
    ASSERT_EQ(arrived->messages.size(), 4u);
    EXPECT_EQ(arrived->messages.back().subject, "m4");
    EXPECT_TRUE(arrived->messages[1].is_flagged);
  }
}

// One sync of the account in the order the service runs it: the folder list, then each listed
// folder's page. The pages by folder key ("inbox", "trash", ...).
std::map<std::string, MessagePage> sync_account_pages(ImapSmtpProvider& provider) {
  auto folders = provider.sync_folders();
  if (!folders) throw std::runtime_error(folders.error().message);
  std::map<std::string, MessagePage> pages;
  for (const Folder& folder : *folders) {
    auto page = provider.sync_messages(folder.id, folder.sync_cursor);
    if (!page) throw std::runtime_error(folder.id + ": " + page.error().message);
    pages.emplace(folder.id.substr(folder.id.rfind('_') + 1), std::move(*page));
  }
  return pages;
}

// The commands of all `sessions` that begin with `start`, sorted.
std::vector<std::string> commands_starting(const std::vector<std::vector<std::string>>& sessions,
                                           std::string_view start) {
  std::vector<std::string> out;
  for (const auto& session : sessions) {
    for (const auto& command : session) {
      if (command.starts_with(start)) out.push_back(command);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A sync that finds nothing new learns so in the session that lists the folders and opens no
// other; a folder whose mailbox another client changed (a mark set, a message added, one expunged)
// gets a session of its own and brings the change, the unchanged folders none. Without CONDSTORE
// ("basic" users) the state of the mailbox cannot show a changed mark: each folder's flags are
// read, never its messages again.
TEST(ImapProviderPeer, ASyncThatFindsNothingNewOpensOneSessionAndOnlyChangedFoldersAreFetched) {
  for (const char* kind : {"fresh-provider", "basic"}) {
    SCOPED_TRACE(kind);
    const bool condstore = std::string_view(kind) != "basic";
    const std::string user = peers::test_user(kind);
    seed(user, 3, 4);
    auto other = peers::imap_log_in(user);
    ASSERT_TRUE(other.run(net::imap::Command("APPEND Trash").atom("()").string("Subject: t1\r\n\r\nbody\r\n")));
    Account account = account_for(user, "freshpw");
    auto provider = provider_for(account);
    auto first = sync_account_pages(*provider);
    ASSERT_EQ(first["inbox"].messages.size(), 3u);
    ASSERT_EQ(first["trash"].messages.size(), 1u);

    peers::start_imap_log(user);
    auto quiet = sync_account_pages(*provider);
    ASSERT_EQ(quiet.size(), 5u);
    for (const auto& [key, page] : quiet) {
      EXPECT_TRUE(page.messages.empty()) << key;
      EXPECT_TRUE(page.marks.empty()) << key;
    }
    auto sessions = peers::imap_sessions(user);
    for (const std::string& fetch : commands_starting(sessions, "UID FETCH")) {
      EXPECT_EQ(fetch.find("BODY"), std::string::npos) << fetch;
    }
    EXPECT_EQ(commands_starting(sessions, "FETCH"), std::vector<std::string>{});
    if (condstore) {
      EXPECT_EQ(sessions.size(), 1u);
    }

    // Another client flags the Trash message and adds one to INBOX.
    ASSERT_TRUE(other.select("Trash"));
    ASSERT_TRUE(other.uid_store("1", "+FLAGS.SILENT (\\Flagged)"));
    ASSERT_TRUE(other.run(net::imap::Command("APPEND INBOX").atom("()").string("Subject: m4\r\n\r\nbody\r\n")));
    peers::start_imap_log(user);
    auto changed = sync_account_pages(*provider);
    ASSERT_EQ(changed["inbox"].messages.size(), 4u);
    EXPECT_EQ(changed["inbox"].messages.back().subject, "m4");
    EXPECT_TRUE(changed["trash"].messages.empty());
    EXPECT_EQ(changed["trash"].marks,
              (std::vector<MarksUpdate>{{"msg_imap_" + account.id + "_trash_1", false, true}}));
    for (const char* key : {"sent", "drafts", "archive"}) {
      EXPECT_TRUE(changed[key].messages.empty()) << key;
      EXPECT_TRUE(changed[key].marks.empty()) << key;
    }
    if (condstore) {
      sessions = peers::imap_sessions(user);
      EXPECT_EQ(sessions.size(), 3u);  // the folder list's, INBOX's and Trash's
      EXPECT_EQ(commands_starting(sessions, "EXAMINE"),
                (std::vector<std::string>{"EXAMINE \"INBOX\"", "EXAMINE \"INBOX\" (CONDSTORE)",
                                          "EXAMINE \"Trash\" (CONDSTORE)"}));
      EXPECT_EQ(commands_starting(sessions, "SELECT"), std::vector<std::string>{});
    }

    // Expunged by another client: gone from the next page.
    ASSERT_TRUE(other.select("INBOX"));
    ASSERT_TRUE(other.uid_store("1", "+FLAGS.SILENT (\\Deleted)"));
    ASSERT_TRUE(other.expunge());
    (void)other.logout();
    auto expunged = sync_account_pages(*provider);
    ASSERT_EQ(expunged["inbox"].messages.size(), 3u);
    EXPECT_EQ(expunged["inbox"].messages.front().id, "msg_imap_" + account.id + "_inbox_2");
    EXPECT_TRUE(expunged["trash"].marks.empty());
  }
}

TEST(ImapProviderPeer, AWrongPasswordGivesTheAuthenticationText) {
  const std::string user = peers::test_user("fresh-provider");
  auto failed = provider_for(account_for(user, "wrong"))->sync_messages("acc_inbox", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), make_error(ErrorKind::Authentication, "IMAP authentication failed for " + user +
                                                                     ": NO [AUTHENTICATIONFAILED] Authentication failed."));
}

}  // namespace
}  // namespace tidewell::providers
