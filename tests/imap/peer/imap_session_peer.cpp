// The provider's IMAP sessions against Dovecot: connecting as the account's settings say, the
// INBOX counts, the newest page of a folder, and the actions with and without MOVE and UIDPLUS.
#include <gtest/gtest.h>

#include <unistd.h>

#include "net/imap/client.h"
#include "providers/imap/actions.h"
#include "providers/imap/reading.h"
#include "providers/imap/session.h"
#include "servers/peers.h"
#include "servers/test_names.h"

namespace tidewell::providers::imap {
namespace {

ImapSmtpConfig config_for(const std::string& user, bool implicit_tls = true) {
  ImapSmtpConfig config;
  config.imap_host = "localhost";
  config.imap_port = peers::port("mail", implicit_tls ? "IMAPS" : "IMAP");
  config.imap_tls = implicit_tls;
  config.imap_starttls = !implicit_tls;
  config.username = user;
  return config;
}

SessionOptions trusting() {
  SessionOptions options;
  options.extra_ca_file = peers::test_ca_file();
  options.inactivity_limit = std::chrono::seconds(30);
  return options;
}

Session open(const std::string& user) {
  auto session = imap_connect(config_for(user), "freshpw", trusting());
  if (!session) throw std::runtime_error(session.error().message);
  return std::move(*session);
}

void append(Session& session, std::string_view mailbox, std::string_view message, std::string_view flags = "()") {
  auto done = session.run(net::imap::Command("APPEND").string(mailbox).atom(flags).string(message));
  if (!done) throw std::runtime_error("APPEND: " + done.error().message);
}

std::string numbered(int n, std::string_view extra_headers = "") {
  return "From: sender@example.org\r\nTo: me@example.org\r\nSubject: message " + std::to_string(n) +
         "\r\nMessage-ID: <n" + std::to_string(n) + "@example.org>\r\n" + std::string(extra_headers) +
         "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

// UIDs and flags of a mailbox, looked at with the plain client.
std::vector<std::pair<std::uint32_t, std::vector<std::string>>> contents(const std::string& user, const std::string& mailbox) {
  Session session = open(user);
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
  auto selected = session.select(mailbox);
  if (!selected) throw std::runtime_error(selected.error().message);
  if (selected->exists.value_or(0) > 0) {
    auto done = session.fetch("1:*", "(UID FLAGS)", false, [&](net::imap::FetchItem&& item) {
      out.emplace_back(item.uid.value_or(0), item.flags.value_or(std::vector<std::string>{}));
    });
    if (!done) throw std::runtime_error(done.error().message);
  }
  imap_logout(session);
  return out;
}

// The mailbox's UIDVALIDITY: what a fetch of it gives its messages.
std::uint32_t uid_validity_of(const std::string& user, const std::string& mailbox) {
  Session session = open(user);
  auto selected = session.select(mailbox);
  imap_logout(session);
  if (!selected || !selected->uidvalidity) throw std::runtime_error("no UIDVALIDITY for " + mailbox);
  return *selected->uidvalidity;
}

Folder folder(std::string key, FolderType type, std::string name) {
  Folder f;
  f.id = "acc_t_" + key;
  f.account_id = "acc_t";
  f.name = std::move(name);
  f.folder_type = type;
  return f;
}

TEST(ImapSessionPeer, ConnectionFailuresCarryTheirTexts) {
  const std::string user = peers::test_user("fresh");
  auto wrong = imap_connect(config_for(user), "not-the-password", trusting());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), make_error(ErrorKind::Authentication,
                                      "IMAP authentication failed for " + user +
                                          ": NO [AUTHENTICATIONFAILED] Authentication failed."));

  auto empty = imap_connect(config_for(user), "", trusting());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(),
            make_error(ErrorKind::Authentication, "IMAP credentials (host, username, password) cannot be empty"));

  SessionOptions untrusted = trusting();
  untrusted.extra_ca_file = peers::unrelated_ca_file();
  for (bool implicit_tls : {true, false}) {
    ImapSmtpConfig config = config_for(user, implicit_tls);
    auto refused = imap_connect(config, "freshpw", untrusted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Network);
    EXPECT_TRUE(refused.error().message.starts_with("IMAP connection to localhost:" + std::to_string(config.imap_port) +
                                                    " failed: "))
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("certificate verify failed"), std::string::npos);
  }

  // STARTTLS asked for: the session is encrypted before LOGIN.
  auto upgraded = imap_connect(config_for(user, false), "freshpw", trusting());
  ASSERT_TRUE(upgraded) << upgraded.error().message;
  EXPECT_TRUE(upgraded->encrypted());
  imap_logout(*upgraded);
}

// An IMAP account takes TLS from the first byte. On the server's plain port (the STARTTLS one)
// the server greets in the clear, and the error says that in words, not as OpenSSL's "wrong
// version number (SSL routines)".
TEST(ImapSessionPeer, TlsFromTheFirstByteAtAStartTlsPortIsExplained) {
  ImapSmtpConfig config = config_for(peers::test_user("fresh"));
  config.imap_port = peers::port("mail", "IMAP");
  auto refused = imap_connect(config, "freshpw", trusting());
  ASSERT_FALSE(refused);
  const std::string where = "localhost:" + std::to_string(config.imap_port);
  EXPECT_EQ(refused.error().kind, ErrorKind::Network);
  EXPECT_EQ(refused.error().message, "IMAP connection to " + where + " failed: TLS handshake with " + where +
                                         " failed: the server answered without TLS, as on a STARTTLS port; "
                                         "Tidewell expects TLS from the first byte, usually port 993");
}

TEST(ImapSessionPeer, InboxCountsAndNoselectMailboxes) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  for (int i = 1; i <= 10; ++i) append(session, "INBOX", numbered(i), i <= 7 ? "(\\Seen)" : "()");
  // Left behind by a move on a server without MOVE: not counted.
  append(session, "INBOX", numbered(11), "(\\Deleted)");
  ASSERT_TRUE(session.create("nosel/child"));
  auto status = imap_inbox_status(session);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->total, 10u);
  EXPECT_EQ(status->unread, 3u);
  auto mailboxes = imap_list_mailboxes(session);
  ASSERT_TRUE(mailboxes);
  std::vector<std::string> names;
  for (const auto& m : *mailboxes) names.push_back(m.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "nosel"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "nosel/child"), 1);
  for (const auto& m : *mailboxes) {
    if (m.name == "Sent") {
      EXPECT_EQ(m.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
    }
  }
  imap_logout(session);
}

// Without ESEARCH the counts come from SEARCH answers, which list every matching message on one
// line: on a big INBOX that line is longer than a line may be. Shown here with a shorter line
// limit and a smaller INBOX; the counts must come out all the same.
TEST(ImapSessionPeer, InboxCountsOfAnInboxWhoseSearchAnswerPassesTheLineLimit) {
  const std::string user = peers::test_user("basic");
  net::imap::ClientOptions options;
  options.stream.extra_ca_file = peers::test_ca_file();
  options.stream.io_timeout = std::chrono::seconds(30);
  options.stream.max_line = 1024;
  auto connected = net::imap::Client::connect("localhost", peers::port("mail", "IMAPS"),
                                              net::imap::Security::ImplicitTls, options);
  ASSERT_TRUE(connected) << connected.error().message;
  Session& session = *connected;
  ASSERT_TRUE(session.login(user, "freshpw"));
  // "* SEARCH 1 2 ... 300" alone is longer than 1024 bytes.
  for (int i = 1; i <= 301; ++i) append(session, "INBOX", numbered(i), i == 150 ? "(\\Deleted)" : i % 3 ? "(\\Seen)" : "()");
  auto status = imap_inbox_status(session);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->total, 300u);
  EXPECT_EQ(status->unread, 99u);  // every third, but for the one marked \Deleted
  imap_logout(session);
}

TEST(ImapSessionPeer, TheNewestFiftyOfAHundredTwentyWithoutDeletedOnes) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  for (int i = 1; i <= 120; ++i) append(session, "INBOX", numbered(i), i == 100 ? "(\\Deleted)" : i % 2 ? "(\\Seen)" : "()");
  auto page = imap_fetch_recent(session, "acc_t", "acc_t_inbox", 50);
  ASSERT_TRUE(page) << page.error().message;
  // The message marked \Deleted takes no place: the page reaches back to message 70.
  ASSERT_EQ(page->size(), 50u);
  EXPECT_EQ(page->front().id, "msg_imap_acc_t_inbox_70");
  EXPECT_EQ(page->front().subject, "message 70");
  EXPECT_FALSE(page->front().is_read);
  EXPECT_EQ(page->back().id, "msg_imap_acc_t_inbox_120");
  EXPECT_FALSE(page->back().is_read);
  for (const auto& m : *page) EXPECT_NE(m.id, "msg_imap_acc_t_inbox_100");

  // A folder kind without a mailbox on the server gives an empty page.
  auto starred = imap_fetch_recent(session, "acc_t", "acc_t_starred", 50);
  ASSERT_TRUE(starred);
  EXPECT_TRUE(starred->empty());
  imap_logout(session);
}

// On a server without MOVE and UIDPLUS a message moved away stays behind marked \Deleted: the page
// is still the newest 50 of the messages that are there, however many of the newest were moved.
TEST(ImapSessionPeer, MessagesMovedAwayTakeNoPlaceOfThePage) {
  const std::string user = peers::test_user("basic");
  Session session = open(user);
  for (int i = 1; i <= 60; ++i) append(session, "INBOX", numbered(i));
  auto page = imap_fetch_recent(session, "acc_t", "acc_t_inbox", 50);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->size(), 50u);
  const std::vector<Message> newest(page->end() - 20, page->end());
  auto moved = imap_apply_action(session, newest, folder("inbox", FolderType::Inbox, "INBOX"),
                                 MoveAction{FolderType::Trash});
  ASSERT_TRUE(moved) << moved.error().message;
  auto after = imap_fetch_recent(session, "acc_t", "acc_t_inbox", 50);
  imap_logout(session);
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(after->size(), 40u);
  EXPECT_EQ(after->front().id, "msg_imap_acc_t_inbox_1");
  EXPECT_EQ(after->back().id, "msg_imap_acc_t_inbox_40");
}

// A message whose Date cannot be read (or that has none) takes the time the server received it,
// the same at every fetch, instead of the time of each fetch.
TEST(ImapSessionPeer, AMessageWithoutAReadableDateTakesTheServersDate) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  const std::string received = "05-Mar-2024 07:08:09 +0200";
  for (std::string_view date : {"Date: sometime last week\r\n", ""}) {
    const std::string text = "From: a@example.org\r\nSubject: undated\r\n" + std::string(date) + "\r\nbody\r\n";
    ASSERT_TRUE(session.run(net::imap::Command("APPEND").string("INBOX").atom("()").string(received).string(text)));
  }
  for (int fetch = 0; fetch < 2; ++fetch) {
    auto page = imap_fetch_recent(session, "acc_t", "acc_t_inbox", 50);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->size(), 2u);
    for (const Message& m : *page) EXPECT_EQ(m.received_at, (Timestamp{1'709'615'289, 0})) << m.id;
  }
  imap_logout(session);
}

TEST(ImapSessionPeer, AMailboxAndAKeywordWithABracketDoNotStopTheSync) {
  // Another client made a mailbox "x[y" and tagged a message "tag[1"; Dovecot sends both as atoms.
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  ASSERT_TRUE(session.create("x[y"));
  append(session, "INBOX", numbered(1), "(\\Seen tag[1)");
  append(session, "INBOX", numbered(2));
  auto mailboxes = imap_list_mailboxes(session);
  ASSERT_TRUE(mailboxes) << mailboxes.error().message;
  EXPECT_EQ(std::count_if(mailboxes->begin(), mailboxes->end(), [](const auto& m) { return m.name == "x[y"; }), 1);
  auto page = imap_fetch_recent(session, "acc_t", "acc_t_inbox", 50);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ(page->front().subject, "message 1");
  EXPECT_TRUE(page->front().is_read);
  imap_logout(session);
}

TEST(ImapSessionPeer, AttachmentsAndAFiveMegabyteMessageArrive) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  std::string big = numbered(1, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n");
  big = big.substr(0, big.find("\r\n\r\n") + 4);
  big += "--zz\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--zz\r\nContent-Type: application/octet-stream; "
         "name=big.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  for (int i = 0; i < 5 * 1024 * 1024 / 76; ++i) big += std::string(76, 'A') + "\r\n";
  big += "--zz\r\nContent-Type: text/plain; name=small.txt\r\nContent-Disposition: attachment\r\n\r\nsmall\r\n--zz--\r\n";
  append(session, "Archive", big, "(\\Flagged)");
  auto page = imap_fetch_recent(session, "acc_t", "acc_t_archive", 50);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->size(), 1u);
  const Message& m = page->front();
  EXPECT_EQ(m.id, "msg_imap_acc_t_archive_1");
  EXPECT_TRUE(m.is_flagged);
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].id, "att_imap_acc_t_archive_1_0");
  EXPECT_EQ(m.attachments[0].size_bytes, 5u * 1024 * 1024 / 76 * 57);
  EXPECT_EQ(m.attachments[1].id, "att_imap_acc_t_archive_1_1");
  imap_logout(session);
}

TEST(ImapSessionPeer, MoveUsesMoveWhereTheServerHasIt) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  for (int i = 1; i <= 3; ++i) append(session, "INBOX", numbered(i));
  // A Message-ID that holds the wanted one: a HEADER search finds it too, yet it must stay.
  append(session, "INBOX", "Message-ID: <n3@example.org>.x\r\nSubject: near miss\r\n\r\nx\r\n");
  Folder inbox = folder("inbox", FolderType::Inbox, "INBOX");
  // One by our own id, one by its Message-ID only (as a locally moved message would be).
  std::vector<Message> messages(2);
  messages[0].id = "msg_imap_acc_t_inbox_1";
  messages[0].uid_validity = uid_validity_of(user, "INBOX");
  messages[1].id = "msg_imap_acc_t_archive_77";
  messages[1].message_id_header = "<n3@example.org>";
  auto moved = imap_apply_action(session, messages, inbox, MoveAction{FolderType::Archive});
  ASSERT_TRUE(moved) << moved.error().message;
  imap_logout(session);
  auto left = contents(user, "INBOX");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, 2u);
  EXPECT_EQ(left[1].first, 4u);
  EXPECT_EQ(contents(user, "Archive").size(), 2u);
}

// Archived and brought back, a message holds a new UID in INBOX while our id still names the
// old one: a flag set afterwards must reach the message, not the UID that is gone.
TEST(ImapSessionPeer, AMessageMovedOutAndBackIsFoundAgainByItsMessageId) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  for (int i = 1; i <= 2; ++i) append(session, "INBOX", numbered(i));
  Folder inbox = folder("inbox", FolderType::Inbox, "INBOX");
  Folder archive = folder("archive", FolderType::Archive, "Archive");
  std::vector<Message> messages(1);
  messages[0].id = "msg_imap_acc_t_inbox_1";
  messages[0].message_id_header = "<n1@example.org>";
  ASSERT_TRUE(imap_apply_action(session, messages, inbox, MoveAction{FolderType::Archive}));
  ASSERT_TRUE(imap_apply_action(session, messages, archive, MoveAction{FolderType::Inbox}));
  auto flagged = imap_apply_action(session, messages, inbox, FlagsAction{std::nullopt, true});
  ASSERT_TRUE(flagged) << flagged.error().message;
  imap_logout(session);

  auto left = contents(user, "INBOX");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, 2u);
  EXPECT_EQ(left[0].second, std::vector<std::string>{});
  EXPECT_EQ(left[1].first, 3u);
  EXPECT_EQ(left[1].second, std::vector<std::string>{"\\Flagged"});
  EXPECT_TRUE(contents(user, "Archive").empty());
}

TEST(ImapSessionPeer, ABareServerGetsCopyAndDeletedFlagsAndAnArchiveCreated) {
  const std::string user = peers::test_user("basic");
  Session session = open(user);
  for (int i = 1; i <= 3; ++i) append(session, "INBOX", numbered(i));
  Folder inbox = folder("inbox", FolderType::Inbox, "INBOX");
  std::vector<Message> messages(1);
  messages[0].id = "msg_imap_acc_t_inbox_2";
  messages[0].uid_validity = uid_validity_of(user, "INBOX");
  auto moved = imap_apply_action(session, messages, inbox, MoveAction{FolderType::Archive});
  ASSERT_TRUE(moved) << moved.error().message;
  // Deletion without UIDPLUS: marked \Deleted, nothing expunged.
  messages[0].id = "msg_imap_acc_t_inbox_3";
  ASSERT_TRUE(imap_apply_action(session, messages, inbox, DeleteAction{}));
  imap_logout(session);

  auto archive = contents(user, "Archive");  // created by the move
  ASSERT_EQ(archive.size(), 1u);
  auto left = contents(user, "INBOX");
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].second, std::vector<std::string>{});
  EXPECT_EQ(left[1].second, std::vector<std::string>{"\\Deleted"});
  EXPECT_EQ(left[2].second, std::vector<std::string>{"\\Deleted"});
}

TEST(ImapSessionPeer, DeleteAndFlagsWithUidPlus) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  for (int i = 1; i <= 3; ++i) append(session, "Trash", numbered(i), "(\\Seen)");
  Folder trash = folder("trash", FolderType::Trash, "Trash");
  std::vector<Message> messages(2);
  messages[0].id = "msg_imap_acc_t_trash_1";
  messages[1].id = "msg_imap_acc_t_trash_2";
  for (Message& m : messages) m.uid_validity = uid_validity_of(user, "Trash");
  ASSERT_TRUE(imap_apply_action(session, messages, trash, FlagsAction{false, true}));
  messages.pop_back();
  ASSERT_TRUE(imap_apply_action(session, messages, trash, DeleteAction{}));
  imap_logout(session);
  auto left = contents(user, "Trash");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, 2u);
  EXPECT_EQ(left[0].second, std::vector<std::string>{"\\Flagged"});
  EXPECT_EQ(left[1].second, std::vector<std::string>{"\\Seen"});
}

// Another client deletes Trash and makes it anew: the server numbers from 1 again (a new
// UIDVALIDITY), so the UIDs our stored ids name now belong to other messages. A mark or a delete
// for good must reach the message the user acted on (found again by its Message-ID) or nothing.
TEST(ImapSessionPeer, ActionsNeverReachAnotherMessageUnderAReusedUid) {
  const std::string user = peers::test_user("fresh");
  Session session = open(user);
  for (int i = 1; i <= 2; ++i) append(session, "Trash", numbered(i), "(\\Seen)");
  imap_logout(session);
  Folder trash = folder("trash", FolderType::Trash, "Trash");
  // As the store holds them after a sync of the old Trash.
  std::vector<Message> stored(2);
  for (int i = 0; i < 2; ++i) {
    stored[i].id = "msg_imap_acc_t_trash_" + std::to_string(i + 1);
    stored[i].message_id_header = "<n" + std::to_string(i + 1) + "@example.org>";
  }

  Session other = open(user);
  ASSERT_TRUE(other.run(net::imap::Command("DELETE").string("Trash")));
  ASSERT_TRUE(other.create("Trash"));
  append(other, "Trash", numbered(7), "(\\Seen)");  // UID 1
  append(other, "Trash", numbered(8), "(\\Seen)");  // UID 2
  append(other, "Trash", numbered(2), "(\\Seen)");  // UID 3: the second message, put back
  imap_logout(other);

  Session acting = open(user);
  auto marked = imap_apply_action(acting, stored, trash, FlagsAction{false, std::nullopt});
  ASSERT_TRUE(marked) << marked.error().message;
  auto deleted = imap_apply_action(acting, stored, trash, DeleteAction{});
  ASSERT_TRUE(deleted) << deleted.error().message;
  imap_logout(acting);

  // UIDs 1 and 2 (the other messages) untouched; the second message, at UID 3, marked and gone.
  using Left = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
  EXPECT_EQ(contents(user, "Trash"), (Left{{1u, {"\\Seen"}}, {2u, {"\\Seen"}}}));
}

// A server whose mailboxes all live under "INBOX." (as Cyrus and Courier keep them) refuses a
// mailbox outside it: a missing Trash or Archive is made there, and mailboxes there are found by
// their known names as well.
TEST(ImapSessionPeer, MailboxesUnderTheInboxPrefixAreFoundAndMade) {
  const std::string user = peers::test_user("inboxns");
  Session session = open(user);
  ASSERT_TRUE(session.create("INBOX.Sent Items"));
  append(session, "INBOX.Sent Items", numbered(9));
  auto sent = imap_fetch_recent(session, "acc_t", "acc_t_sent", 50);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->size(), 1u);
  if (!sent->empty()) {
    EXPECT_EQ(sent->front().subject, "message 9");
  }

  for (int i = 1; i <= 3; ++i) append(session, "INBOX", numbered(i));
  Folder inbox = folder("inbox", FolderType::Inbox, "INBOX");
  auto fetched = imap_fetch_recent(session, "acc_t", "acc_t_inbox", 50);
  ASSERT_TRUE(fetched) << fetched.error().message;
  auto one = [&](std::string_view id) {
    for (const Message& m : *fetched) {
      if (m.id == id) return std::vector<Message>{m};
    }
    ADD_FAILURE() << id << " was not fetched";
    return std::vector<Message>{};
  };
  auto trashed = imap_apply_action(session, one("msg_imap_acc_t_inbox_1"), inbox, MoveAction{FolderType::Trash});
  ASSERT_TRUE(trashed) << trashed.error().message;
  auto archived = imap_apply_action(session, one("msg_imap_acc_t_inbox_2"), inbox, MoveAction{FolderType::Archive});
  ASSERT_TRUE(archived) << archived.error().message;
  imap_logout(session);

  EXPECT_EQ(contents(user, "INBOX.Trash").size(), 1u);
  EXPECT_EQ(contents(user, "INBOX.Archive").size(), 1u);
  EXPECT_EQ(contents(user, "INBOX").size(), 1u);
}

// A message without a Message-ID is known by its UID alone. Once another client deleted the
// mailbox and made it anew (a new UIDVALIDITY), that UID names another message: the action
// leaves it alone and fails. In the mailbox the message was fetched from it is acted on.
TEST(ImapSessionPeer, AMessageWithoutMessageIdIsNotActedOnInAMailboxMadeAnew) {
  const std::string user = peers::test_user("fresh");
  Folder trash = folder("trash", FolderType::Trash, "Trash");
  Session session = open(user);
  append(session, "Trash", "From: a@example.org\r\nSubject: no id\r\n\r\nold\r\n");
  auto stored = imap_fetch_recent(session, "acc_t", "acc_t_trash", 50);
  imap_logout(session);
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_EQ(stored->size(), 1u);
  ASSERT_EQ(stored->front().message_id_header, std::nullopt);

  Session other = open(user);
  ASSERT_TRUE(other.run(net::imap::Command("DELETE").string("Trash")));
  ASSERT_TRUE(other.create("Trash"));
  append(other, "Trash", "From: b@example.org\r\nSubject: another\r\n\r\nnew\r\n");  // UID 1 again
  imap_logout(other);

  Session acting = open(user);
  auto deleted = imap_apply_action(acting, *stored, trash, DeleteAction{});
  imap_logout(acting);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind, ErrorKind::NotFound);
  using Left = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
  EXPECT_EQ(contents(user, "Trash"), (Left{{1u, {}}}));

  Session again = open(user);
  auto fresh = imap_fetch_recent(again, "acc_t", "acc_t_trash", 50);
  ASSERT_TRUE(fresh) << fresh.error().message;
  auto flagged = imap_apply_action(again, *fresh, trash, FlagsAction{std::nullopt, true});
  imap_logout(again);
  ASSERT_TRUE(flagged) << flagged.error().message;
  EXPECT_EQ(contents(user, "Trash"), (Left{{1u, {"\\Flagged"}}}));
}

}  // namespace
}  // namespace tidewell::providers::imap
