// A folder's sync against a scripted server: a mailbox that still looks as the last sync saw it
// gives no message, only the marks that changed (by CHANGEDSINCE with CONDSTORE, by reading the
// flags without it); one whose page changed is fetched whole again. The look at every folder's
// mailbox that the folder list's session takes, and when it spares a folder its own session.
#include <gtest/gtest.h>

#include "imap/fake_imap_server.h"
#include "providers/imap/folder_sync.h"

namespace tidewell::providers::imap {
namespace {

using testing::ScriptStep;

const std::string kCondstore = "* OK [CAPABILITY IMAP4rev1 CONDSTORE] ready\r\n";
const std::string kPlain = "* OK [CAPABILITY IMAP4rev1] ready\r\n";

// What the last sync saw: UIDs 10 to 12, the last one read, and HIGHESTMODSEQ 5.
MailboxSnapshot last_seen() {
  return MailboxSnapshot{"INBOX", 7, 13, 3, 5, {{10, {false, false, true}}, {11, {false, false, true}}, {12, {true, false, true}}}};
}

std::string selected(std::uint32_t exists, std::uint32_t uid_next, std::optional<std::uint64_t> modseq) {
  std::string out = "* " + std::to_string(exists) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT " +
                    std::to_string(uid_next) + "] ok\r\n";
  if (modseq) out += "* OK [HIGHESTMODSEQ " + std::to_string(*modseq) + "] ok\r\n";
  return out + "A2 OK [READ-WRITE] done\r\n";
}

std::string literal_message(std::string_view subject) {
  std::string text = "Subject: " + std::string(subject) + "\r\n\r\nhi\r\n";
  return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

FolderSync sync_with(const std::string& greeting, std::vector<ScriptStep> steps, const MailboxSnapshot& last) {
  steps.insert(steps.begin(), {"A1 LIST \"\" \"*\"\r\n", "* LIST (\\HasNoChildren) \"/\" INBOX\r\nA1 OK done\r\n"});
  testing::FakeImapServer server(greeting, steps);
  net::imap::ClientOptions options;
  options.stream.io_timeout = std::chrono::seconds(5);
  auto session = net::imap::Client::connect("127.0.0.1", server.port(), net::imap::Security::Plain, options);
  EXPECT_TRUE(session) << session.error().message;
  if (!session) return {};
  auto sync = imap_sync_folder(*session, "acc1", "acc1_inbox", 50, &last);
  EXPECT_TRUE(sync) << sync.error().message;
  session->close();
  EXPECT_EQ(server.mismatch(), "");
  return sync ? std::move(*sync) : FolderSync{};
}

TEST(ImapFolderSync, AMailboxThatDidNotChangeIsNotFetched) {
  const std::string select_condstore = "A2 EXAMINE \"INBOX\" (CONDSTORE)\r\n";
  // Not even a flag changed: nothing after the EXAMINE.
  auto quiet = sync_with(kCondstore, {{select_condstore, selected(3, 13, 5)}}, last_seen());
  EXPECT_TRUE(quiet.messages.empty());
  EXPECT_TRUE(quiet.marks.empty());
  EXPECT_EQ(quiet.snapshot, last_seen());

  // Another client read and flagged UID 11: only the changes since the last look are asked for.
  auto changed = sync_with(kCondstore,
                           {{select_condstore, selected(3, 13, 6)},
                            {"A3 UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 5)\r\n",
                             "* 2 FETCH (UID 11 FLAGS (\\Seen \\Flagged) MODSEQ (6))\r\nA3 OK\r\n"}},
                           last_seen());
  EXPECT_TRUE(changed.messages.empty());
  EXPECT_EQ(changed.marks, (std::vector<MarksUpdate>{{"msg_imap_acc1_inbox_11", true, true}}));
  ASSERT_TRUE(changed.snapshot);
  EXPECT_EQ(changed.snapshot->highest_modseq, 6u);
  EXPECT_EQ(changed.snapshot->page.at(11), (PageEntry{true, true, true}));

  // Without CONDSTORE the page's flags are read every time; only those that changed are sent.
  auto plain = sync_with(kPlain,
                         {{"A2 EXAMINE \"INBOX\"\r\n", selected(3, 13, std::nullopt)},
                          {"A3 UID FETCH 1:* (UID FLAGS)\r\n",
                           "* 1 FETCH (UID 10 FLAGS ())\r\n* 2 FETCH (UID 11 FLAGS ())\r\n"
                           "* 3 FETCH (UID 12 FLAGS ())\r\nA3 OK\r\n"}},
                         last_seen());
  EXPECT_TRUE(plain.messages.empty());
  EXPECT_EQ(plain.marks, (std::vector<MarksUpdate>{{"msg_imap_acc1_inbox_12", false, false}}));
}

TEST(ImapFolderSync, AChangedPageIsFetchedWhole) {
  // UID 12 was marked \Deleted by another client (a move on a server without UIDPLUS): the page
  // is looked for again.
  auto moved = sync_with(kCondstore,
                         {{"A2 EXAMINE \"INBOX\" (CONDSTORE)\r\n", selected(3, 13, 6)},
                          {"A3 UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 5)\r\n",
                           "* 3 FETCH (UID 12 FLAGS (\\Seen \\Deleted) MODSEQ (6))\r\nA3 OK\r\n"},
                          {"A4 SEARCH 1:3 UNDELETED\r\n", "* SEARCH 1 2\r\nA4 OK\r\n"},
                          {"A5 SEARCH 1:3 DELETED\r\n", "* SEARCH 3\r\nA5 OK\r\n"},
                          {"A6 FETCH 1:2 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n",
                           "* 1 FETCH (UID 10 FLAGS () BODY[] " + literal_message("ten") + ")\r\n"
                           "* 2 FETCH (UID 11 FLAGS () BODY[] " + literal_message("eleven") + ")\r\nA6 OK\r\n"}},
                         last_seen());
  ASSERT_EQ(moved.messages.size(), 2u);
  EXPECT_TRUE(moved.marks.empty());
  ASSERT_TRUE(moved.snapshot);
  EXPECT_EQ(moved.snapshot->page, (PageMarks{{10, {false, false, true}}, {11, {false, false, true}}}));

  // A new message (UIDNEXT moved): the page is fetched again.
  auto arrived = sync_with(kPlain,
                           {{"A2 EXAMINE \"INBOX\"\r\n", selected(4, 14, std::nullopt)},
                            {"A3 SEARCH 1:4 UNDELETED\r\n", "* SEARCH 4\r\nA3 OK\r\n"},
                            {"A4 SEARCH 1:4 DELETED\r\n", "* SEARCH 1 2 3\r\nA4 OK\r\n"},
                            {"A5 FETCH 4 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n",
                             "* 4 FETCH (UID 13 FLAGS () BODY[] " + literal_message("new") + ")\r\nA5 OK\r\n"}},
                           last_seen());
  ASSERT_EQ(arrived.messages.size(), 1u);
  EXPECT_EQ(arrived.messages[0].id, "msg_imap_acc1_inbox_13");
  EXPECT_EQ(arrived.messages[0].uid_validity, 7u);
}

// The folder list's session asks each known folder's mailbox for its state in one command: only
// the answer for that mailbox counts, and a refused STATUS ends the look without failing it.
TEST(ImapFolderSync, TheFolderListsSessionAsksEachMailboxItsState) {
  testing::FakeImapServer server(
      kCondstore,
      {{"A1 LIST \"\" \"*\"\r\n",
        "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Sent) \"/\" Sent\r\n"
        "* LIST (\\Trash) \"/\" Trash\r\nA1 OK done\r\n"},
       {"A2 STATUS \"INBOX\" (UIDNEXT UIDVALIDITY MESSAGES HIGHESTMODSEQ)\r\n",
        "* STATUS Sent (MESSAGES 9 UIDNEXT 99)\r\n"
        "* STATUS inbox (MESSAGES 3 UIDNEXT 13 UIDVALIDITY 7 HIGHESTMODSEQ 5)\r\nA2 OK\r\n"},
       {"A3 STATUS \"Sent\" (UIDNEXT UIDVALIDITY MESSAGES HIGHESTMODSEQ)\r\n", "A3 NO [SERVERBUG] not now\r\n"}});
  net::imap::ClientOptions options;
  options.stream.io_timeout = std::chrono::seconds(5);
  auto session = net::imap::Client::connect("127.0.0.1", server.port(), net::imap::Security::Plain, options);
  ASSERT_TRUE(session) << session.error().message;
  // No mailbox stands for the archive; Trash is never asked once Sent's STATUS was refused.
  const std::vector<std::string> folders = {"acc1_inbox", "acc1_archive", "acc1_sent", "acc1_trash"};
  auto probes = imap_probe_folders(*session, folders);
  session->close();
  EXPECT_EQ(server.mismatch(), "");
  ASSERT_EQ(probes.size(), 1u);
  const MailboxProbe& inbox = probes.at("acc1_inbox");
  EXPECT_EQ(inbox.mailbox, "INBOX");
  EXPECT_EQ(inbox.status.messages, 3u);
  EXPECT_EQ(inbox.status.uidnext, 13u);
  EXPECT_EQ(inbox.status.uidvalidity, 7u);
  EXPECT_EQ(inbox.status.highest_modseq, 5u);
  EXPECT_TRUE(unchanged_since(last_seen(), inbox));
}

TEST(ImapFolderSync, OnlyAMailboxSeenWhollyUnchangedNeedsNoSession) {
  const net::imap::MailboxStatus same{3, 13, 7, std::nullopt, 5};
  struct Case {
    const char* what;
    std::string mailbox;
    net::imap::MailboxStatus now;
    std::optional<std::uint64_t> last_modseq;
    bool unchanged;
  } cases[] = {
      {"as the last sync left it", "INBOX", same, 5, true},
      {"a mark changed", "INBOX", {3, 13, 7, std::nullopt, 6}, 5, false},
      {"a message expunged", "INBOX", {2, 13, 7, std::nullopt, 5}, 5, false},
      {"a message added", "INBOX", {4, 14, 7, std::nullopt, 5}, 5, false},
      {"the mailbox made anew", "INBOX", {3, 13, 8, std::nullopt, 5}, 5, false},
      {"another mailbox stands for the folder", "Other", same, 5, false},
      {"no HIGHESTMODSEQ in the answer", "INBOX", {3, 13, 7, std::nullopt, std::nullopt}, 5, false},
      {"none at the last sync either", "INBOX", {3, 13, 7, std::nullopt, std::nullopt}, std::nullopt, false},
      {"a mailbox that keeps no mod-sequences", "INBOX", {3, 13, 7, std::nullopt, 0}, 0, false},
      {"UIDNEXT left out", "INBOX", {3, std::nullopt, 7, std::nullopt, 5}, 5, false},
  };
  for (const Case& c : cases) {
    MailboxSnapshot last = last_seen();
    last.highest_modseq = c.last_modseq;
    EXPECT_EQ(unchanged_since(last, MailboxProbe{c.mailbox, c.now}), c.unchanged) << c.what;
  }
}

}  // namespace
}  // namespace tidewell::providers::imap
