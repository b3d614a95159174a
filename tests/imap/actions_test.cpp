// The provider's message actions against a scripted server: which commands go out, in which
// order, with which bytes; exact Message-ID matches only; nothing from a received header can add
// a command; the fallbacks when MOVE or UIDPLUS is missing.
#include <gtest/gtest.h>

#include "imap/fake_imap_server.h"
#include "providers/imap/actions.h"
#include "providers/imap/reading.h"
#include "providers/imap/session.h"

namespace tidewell::providers::imap {
namespace {

using testing::FakeImapServer;
using testing::ScriptStep;

const std::string kList =
    "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
    "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
    "* LIST (\\HasNoChildren \\Archive) \"/\" \"[Gmail]/All Mail\"\r\n"
    "* LIST (\\HasNoChildren) \"/\" Archive\r\n"
    "* LIST (\\HasNoChildren \\Trash) \"/\" Bin\r\n";

// LOGIN, LIST and SELECT INBOX as every action begins; the tags that follow start at A4.
std::vector<ScriptStep> opening(std::string list = kList) {
  return {
      {"A1 LOGIN \"user\" \"secret\"\r\n", "A1 OK logged in\r\n"},
      {"A2 LIST \"\" \"*\"\r\n", list + "A2 OK done\r\n"},
      {"A3 SELECT \"INBOX\"\r\n", "* 40 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\nA3 OK [READ-WRITE] selected\r\n"},
  };
}

ScriptStep logout(int tag) {
  std::string t = "A" + std::to_string(tag);
  return {t + " LOGOUT\r\n", "* BYE see you\r\n" + t + " OK done\r\n"};
}

std::string literal(std::string_view bytes) {
  return "{" + std::to_string(bytes.size()) + "}\r\n" + std::string(bytes);
}

std::string client_bytes(const std::vector<ScriptStep>& script) {
  std::string out;
  for (const auto& step : script) out += step.client;
  return out;
}

Folder inbox() {
  Folder folder;
  folder.id = "acc1_inbox";
  folder.account_id = "acc1";
  folder.name = "INBOX";
  folder.folder_type = FolderType::Inbox;
  return folder;
}

// A stored message as a fetch of the mailbox the opening selects (UIDVALIDITY 7) gave it.
Message message(std::string id, std::optional<std::string> message_id, std::optional<std::uint32_t> uid_validity = 7) {
  Message m;
  m.id = std::move(id);
  m.message_id_header = std::move(message_id);
  m.uid_validity = uid_validity;
  return m;
}

// Runs `work` in a session with a server playing `script` after its greeting; what the client
// sent goes to `transcript`.
template <typename T, typename Work>
Result<T> in_scripted_session(const std::vector<ScriptStep>& script, std::string* transcript, Work&& work) {
  FakeImapServer server("* OK [CAPABILITY IMAP4rev1] ready\r\n", script);
  ImapSmtpConfig config;
  config.imap_host = "127.0.0.1";
  config.imap_port = server.port();
  config.username = "user";
  SessionOptions options;
  options.inactivity_limit = std::chrono::seconds(5);
  Result<T> result;
  {
    auto session = imap_connect(config, "secret", options);
    if (!session) return std::unexpected(session.error());
    result = work(*session);
    imap_logout(*session);
  }
  *transcript = server.received();
  EXPECT_EQ(server.mismatch(), "");
  return result;
}

// Runs one action against a server playing `script` after its greeting.
Result<MoveReceipt> run_against(const std::vector<ScriptStep>& script, std::vector<Message> messages,
                                const ImapAction& action, std::string* transcript, Folder folder = inbox()) {
  return in_scripted_session<MoveReceipt>(
      script, transcript, [&](Session& session) { return imap_apply_action(session, messages, folder, action); });
}

TEST(ImapActions, OnlyExactMessageIdMatchesAreActedOn) {
  // "<a@b>" as a HEADER search also finds "<a@b>.evil" (substring match); only UID 9 is moved.
  auto script = opening();
  script.push_back({"A4 UID SEARCH HEADER \"Message-ID\" \"<a@b>\"\r\n", "* SEARCH 4 9\r\nA4 OK done\r\n"});
  script.push_back({"A5 UID FETCH 4,9 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                    "* 2 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <a@b>.evil\r\n\r\n") +
                        ")\r\n* 7 FETCH (UID 9 BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                        literal("message-id:\r\n\t<a@b>\r\n\r\n") + ")\r\nA5 OK done\r\n"});
  script.push_back({"A6 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 UIDPLUS\r\nA6 OK done\r\n"});
  // UIDPLUS without MOVE: copy, mark, expunge exactly these UIDs.
  script.push_back({"A7 UID COPY 9 \"[Gmail]/All Mail\"\r\n", "A7 OK copied\r\n"});
  script.push_back({"A8 UID STORE 9 +FLAGS.SILENT (\\Deleted)\r\n", "A8 OK stored\r\n"});
  script.push_back({"A9 UID EXPUNGE 9\r\n", "A9 OK expunged\r\n"});
  script.push_back(logout(10));
  std::string transcript;
  auto moved = run_against(script, {message("msg_imap_acc1_archive_3", "<a@b>")}, MoveAction{FolderType::Archive},
                           &transcript);
  EXPECT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(transcript, client_bytes(script));
}

// What a move answers of where each message's copies went: the COPYUID of a MOVE (in its
// untagged OK) or of a COPY (in its tagged OK), mapped back to the messages by their UIDs. A
// server without UIDPLUS names nothing, and the move still succeeds.
TEST(ImapActions, AMoveNamesEachMessagesCopiesAsTheServerNumberedThem) {
  // msg 17 has a second copy (UID 18) the search finds; msg 23 has no Message-ID.
  auto lookups = [] {
    auto script = opening();
    script.push_back({"A4 UID SEARCH UID 17,23 UNDELETED\r\n", "* SEARCH 17 23\r\nA4 OK\r\n"});
    script.push_back({"A5 UID FETCH 17 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                      "* 3 FETCH (UID 17 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <two@id>\r\n\r\n") +
                          ")\r\nA5 OK\r\n"});
    script.push_back({"A6 UID SEARCH UNDELETED HEADER \"Message-ID\" \"<two@id>\"\r\n", "* SEARCH 17 18\r\nA6 OK\r\n"});
    script.push_back({"A7 UID FETCH 18 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                      "* 4 FETCH (UID 18 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <two@id>\r\n\r\n") +
                          ")\r\nA7 OK\r\n"});
    return script;
  };
  const std::vector<Message> messages = {message("msg_imap_acc1_inbox_17", "<two@id>"),
                                         message("msg_imap_acc1_inbox_23", std::nullopt)};
  const MoveReceipt both = {MovedCopies{900, {301, 302}}, MovedCopies{900, {303}}};
  struct Case {
    std::string name;
    std::string capabilities;
    std::vector<ScriptStep> move;
    MoveReceipt expected;
  };
  const std::vector<Case> cases = {
      {"MOVE, named before the expunges", "MOVE UIDPLUS",
       {{"A9 UID MOVE 17,18,23 \"[Gmail]/All Mail\"\r\n",
         "* OK [COPYUID 900 17:18,23 301:303] moved\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\nA9 OK done\r\n"}},
       both},
      {"MOVE, named in the tagged answer", "MOVE UIDPLUS",
       {{"A9 UID MOVE 17,18,23 \"[Gmail]/All Mail\"\r\n", "* 1 EXPUNGE\r\nA9 OK [COPYUID 900 23,18,17 303,302,301] done\r\n"}},
       both},
      {"COPY, named in the tagged answer", "UIDPLUS",
       {{"A9 UID COPY 17,18,23 \"[Gmail]/All Mail\"\r\n", "A9 OK [COPYUID 900 17:18,23 301:303] copied\r\n"},
        {"A10 UID STORE 17,18,23 +FLAGS.SILENT (\\Deleted)\r\n", "A10 OK\r\n"},
        {"A11 UID EXPUNGE 17,18,23\r\n", "A11 OK\r\n"}},
       both},
      // A copy the answer leaves out leaves its message unnamed: Undo then looks for it.
      {"MOVE, one copy not named", "MOVE UIDPLUS",
       {{"A9 UID MOVE 17,18,23 \"[Gmail]/All Mail\"\r\n", "* OK [COPYUID 900 17,23 301,303] moved\r\nA9 OK done\r\n"}},
       {std::nullopt, MovedCopies{900, {303}}}},
      {"MOVE, an answer that does not add up", "MOVE UIDPLUS",
       {{"A9 UID MOVE 17,18,23 \"[Gmail]/All Mail\"\r\n", "* OK [COPYUID 900 17:18,23 301:302] moved\r\nA9 OK done\r\n"}},
       {std::nullopt, std::nullopt}},
      {"no UIDPLUS", "MOVE",
       {{"A9 UID MOVE 17,18,23 \"[Gmail]/All Mail\"\r\n", "* 1 EXPUNGE\r\nA9 OK done\r\n"}},
       {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = lookups();
    script.push_back({"A8 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 " + c.capabilities + "\r\nA8 OK\r\n"});
    script.insert(script.end(), c.move.begin(), c.move.end());
    script.push_back(logout(static_cast<int>(script.size()) + 1));
    std::string transcript;
    auto moved = run_against(script, messages, MoveAction{FolderType::Archive}, &transcript);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, c.expected);
    EXPECT_EQ(transcript, client_bytes(script));
  }
}

// An Undo names the copies its action moved: exactly those still there go back, and no other
// copy of the message the mailbox holds. Copies named under another UIDVALIDITY, or all gone,
// are no longer those: the message is looked for as any other.
TEST(ImapActions, AMoveGivenItsCopiesMovesExactlyThose) {
  const Message m = message("msg_imap_acc1_archive_17", "<two@id>");
  {
    auto script = opening();
    script.push_back({"A4 UID SEARCH UID 50,52 UNDELETED\r\n", "* SEARCH 52\r\nA4 OK\r\n"});
    script.push_back({"A5 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\nA5 OK\r\n"});
    script.push_back({"A6 UID MOVE 52 \"[Gmail]/All Mail\"\r\n", "* OK [COPYUID 900 52 310] moved\r\nA6 OK\r\n"});
    script.push_back(logout(7));
    std::string transcript;
    MoveAction action{FolderType::Archive, {MovedCopies{7, {50, 52}}}};
    auto moved = run_against(script, {m}, action, &transcript);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, (MoveReceipt{MovedCopies{900, {310}}}));
    EXPECT_EQ(transcript, client_bytes(script));
  }
  for (const MovedCopies& stale : {MovedCopies{6, {50}}, MovedCopies{7, {50}}}) {
    SCOPED_TRACE(stale.uid_validity);
    auto script = opening();
    if (stale.uid_validity == 7) script.push_back({"A4 UID SEARCH UID 50 UNDELETED\r\n", "A4 OK\r\n"});
    const int t = static_cast<int>(script.size()) + 1;
    auto tag = [&](int i) { return "A" + std::to_string(t + i); };
    script.push_back({tag(0) + " UID SEARCH HEADER \"Message-ID\" \"<two@id>\"\r\n", "* SEARCH 40\r\n" + tag(0) + " OK\r\n"});
    script.push_back({tag(1) + " UID FETCH 40 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                      "* 9 FETCH (UID 40 FLAGS () BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                          literal("Message-ID: <two@id>\r\n\r\n") + ")\r\n" + tag(1) + " OK\r\n"});
    script.push_back({tag(2) + " CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 MOVE\r\n" + tag(2) + " OK\r\n"});
    script.push_back({tag(3) + " UID MOVE 40 \"[Gmail]/All Mail\"\r\n", tag(3) + " OK\r\n"});
    script.push_back(logout(t + 4));
    std::string transcript;
    auto moved = run_against(script, {m}, MoveAction{FolderType::Archive, {stale}}, &transcript);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, (MoveReceipt{std::nullopt}));
    EXPECT_EQ(transcript, client_bytes(script));
  }
}

TEST(ImapActions, AMessageIdWithALineBreakNeverReachesTheServer) {
  auto script = opening();
  script.push_back(logout(4));
  std::string transcript;
  auto done = run_against(script, {message("msg_other_1", "<x@y>\r\nA4 UID EXPUNGE 1:*")},
                          MoveAction{FolderType::Trash}, &transcript);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), make_error(ErrorKind::NotFound, "The message is no longer in the INBOX folder on the mail server"));
  EXPECT_EQ(transcript, client_bytes(script));  // no SEARCH, no EXPUNGE: the message was skipped
  EXPECT_EQ(transcript.find("EXPUNGE 1:*"), std::string::npos);
}

TEST(ImapActions, OurOwnIdsGiveTheUidAndFlagsGoOutInOrder) {
  // The UIDs our ids name are confirmed first: one that is gone, or only left behind marked
  // \Deleted, is looked for by Message-ID, where a copy marked \Deleted does not count either.
  auto script = opening();
  // A named UID counts only while it still carries the message's Message-ID (one without a
  // Message-ID while the mailbox keeps the UIDVALIDITY it was fetched under).
  script.push_back({"A4 UID SEARCH UID 17,23,31 UNDELETED\r\n", "* SEARCH 17 23\r\nA4 OK\r\n"});
  script.push_back({"A5 UID FETCH 17 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                    "* 3 FETCH (UID 17 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <has@id>\r\n\r\n") +
                        ")\r\nA5 OK\r\n"});
  script.push_back({"A6 UID SEARCH HEADER \"Message-ID\" \"<back@id>\"\r\n", "* SEARCH 31 40\r\nA6 OK\r\n"});
  script.push_back({"A7 UID FETCH 31,40 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                    "* 5 FETCH (UID 31 FLAGS (\\Seen \\Deleted) BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                        literal("Message-ID: <back@id>\r\n\r\n") +
                        ")\r\n* 9 FETCH (UID 40 FLAGS () BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                        literal("Message-ID: <back@id>\r\n\r\n") + ")\r\nA7 OK\r\n"});
  // Other copies of a message found by its named UID are looked for; the search gives none here.
  script.push_back({"A8 UID SEARCH UNDELETED HEADER \"Message-ID\" \"<has@id>\"\r\n", "* SEARCH 17\r\nA8 OK\r\n"});
  script.push_back({"A9 UID STORE 17,23,40 -FLAGS.SILENT (\\Seen)\r\n", "A9 OK\r\n"});
  script.push_back({"A10 UID STORE 17,23,40 +FLAGS.SILENT (\\Flagged)\r\n", "A10 OK\r\n"});
  script.push_back(logout(11));
  std::string transcript;
  std::vector<Message> messages = {message("msg_imap_acc1_inbox_+17", "<has@id>"), message("msg_imap_acc1_inbox_23", std::nullopt),
                                   message("msg_imap_acc1_inbox_17", std::nullopt),
                                   message("msg_imap_acc1_inbox_31", "<back@id>")};
  auto done = run_against(script, messages, FlagsAction{false, true}, &transcript);
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(transcript, client_bytes(script));

  auto quiet = opening();
  quiet.push_back({"A4 UID SEARCH UID 17,23,31 UNDELETED\r\n", "* SEARCH 17 23 31\r\nA4 OK\r\n"});
  quiet.push_back({"A5 UID FETCH 17,31 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                   "* 3 FETCH (UID 17 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <has@id>\r\n\r\n") +
                       ")\r\n* 4 FETCH (UID 31 BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                       literal("Message-ID: <back@id>\r\n\r\n") + ")\r\nA5 OK\r\n"});
  quiet.push_back({"A6 UID SEARCH UNDELETED OR HEADER \"Message-ID\" \"<has@id>\" HEADER \"Message-ID\" \"<back@id>\"\r\n",
                   "* SEARCH 17 31\r\nA6 OK\r\n"});
  quiet.push_back(logout(7));
  EXPECT_TRUE(run_against(quiet, messages, FlagsAction{}, &transcript));
  EXPECT_EQ(transcript, client_bytes(quiet));
}

TEST(ImapActions, ANamedUidThatNowCarriesAnotherMessageIsLeftAlone) {
  // The mailbox was made anew: UID 5 is another message now, and ours is nowhere. A flag change
  // another client made comes in between, without the header: it confirms nothing.
  const std::string other = "* 2 FETCH (UID 5 FLAGS (\\Seen))\r\n* 2 FETCH (UID 5 BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                            literal("Message-ID: <other@id>\r\n\r\n") + ")\r\n";
  auto script = opening();
  script.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  script.push_back({"A5 UID FETCH 5 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n", other + "A5 OK\r\n"});
  script.push_back({"A6 UID SEARCH HEADER \"Message-ID\" \"<five@id>\"\r\n", "* SEARCH\r\nA6 OK\r\n"});
  script.push_back(logout(7));
  std::string transcript;
  auto done = run_against(script, {message("msg_imap_acc1_inbox_5", "<five@id>")}, DeleteAction{}, &transcript);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(transcript, client_bytes(script));  // no STORE, no EXPUNGE

  // The same answer with our Message-ID: UID 5 is still ours. A second copy of it the mailbox
  // holds (UID 9; the store keeps one row for both) is acted on with it, a mere substring (UID 12)
  // is not.
  const std::string ours = "* 2 FETCH (UID 5 FLAGS (\\Seen))\r\n* 2 FETCH (UID 5 BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                           literal("Message-ID: <five@id>\r\n\r\n") + ")\r\n";
  auto confirmed = opening();
  confirmed.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  confirmed.push_back({"A5 UID FETCH 5 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n", ours + "A5 OK\r\n"});
  confirmed.push_back({"A6 UID SEARCH UNDELETED HEADER \"Message-ID\" \"<five@id>\"\r\n", "* SEARCH 5 9 12\r\nA6 OK\r\n"});
  confirmed.push_back({"A7 UID FETCH 9,12 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                       "* 4 FETCH (UID 9 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <five@id>\r\n\r\n") +
                           ")\r\n* 6 FETCH (UID 12 BODY[HEADER.FIELDS (MESSAGE-ID)] " +
                           literal("Message-ID: <five@id>.x\r\n\r\n") + ")\r\nA7 OK\r\n"});
  confirmed.push_back({"A8 UID STORE 5,9 +FLAGS.SILENT (\\Flagged)\r\n", "A8 OK\r\n"});
  confirmed.push_back(logout(9));
  done = run_against(confirmed, {message("msg_imap_acc1_inbox_5", "<five@id>")}, FlagsAction{std::nullopt, true},
                     &transcript);
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(transcript, client_bytes(confirmed));
}

// An action that finds none of its messages has changed nothing: it fails, so that the change is
// not shown as made. When some are found those are acted on, and the action succeeds.
TEST(ImapActions, AnActionThatFindsNoneOfItsMessagesFails) {
  const std::vector<Message> messages = {message("msg_imap_acc1_inbox_5", "<five@id>"),
                                         message("msg_imap_acc1_inbox_6", "<six@id>")};
  const std::string six = "* 3 FETCH (UID 6 BODY[HEADER.FIELDS (MESSAGE-ID)] " + literal("Message-ID: <six@id>\r\n\r\n") + ")\r\n";
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::vector<ScriptStep> steps;  // after the opening
    std::optional<MailError> error;
  };
  const Case cases[] = {
      {"one message, gone",
       {messages[0]},
       {{"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH\r\nA4 OK\r\n"},
        {"A5 UID SEARCH HEADER \"Message-ID\" \"<five@id>\"\r\n", "* SEARCH\r\nA5 OK\r\n"},
        logout(6)},
       make_error(ErrorKind::NotFound, "The message is no longer in the INBOX folder on the mail server")},
      {"two messages, both gone",
       messages,
       {{"A4 UID SEARCH UID 5,6 UNDELETED\r\n", "* SEARCH\r\nA4 OK\r\n"},
        {"A5 UID SEARCH HEADER \"Message-ID\" \"<five@id>\"\r\n", "* SEARCH\r\nA5 OK\r\n"},
        {"A6 UID SEARCH HEADER \"Message-ID\" \"<six@id>\"\r\n", "* SEARCH\r\nA6 OK\r\n"},
        logout(7)},
       make_error(ErrorKind::NotFound, "None of the 2 messages is in the INBOX folder on the mail server any more")},
      {"one of two found",
       messages,
       {{"A4 UID SEARCH UID 5,6 UNDELETED\r\n", "* SEARCH 6\r\nA4 OK\r\n"},
        {"A5 UID FETCH 6 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n", six + "A5 OK\r\n"},
        {"A6 UID SEARCH HEADER \"Message-ID\" \"<five@id>\"\r\n", "* SEARCH\r\nA6 OK\r\n"},
        {"A7 UID SEARCH UNDELETED HEADER \"Message-ID\" \"<six@id>\"\r\n", "* SEARCH 6\r\nA7 OK\r\n"},
        {"A8 UID STORE 6 +FLAGS.SILENT (\\Seen)\r\n", "A8 OK\r\n"},
        logout(9)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = opening();
    script.insert(script.end(), c.steps.begin(), c.steps.end());
    std::string transcript;
    auto done = run_against(script, c.messages, FlagsAction{true, std::nullopt}, &transcript);
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.error);
    } else {
      EXPECT_TRUE(done) << done.error().message;
    }
    EXPECT_EQ(transcript, client_bytes(script));
  }
}

// A message without a Message-ID is known by its UID alone, and that only under the UIDVALIDITY
// it was fetched under: in a mailbox made anew (or with no value known) the UID may name another
// message, which is left alone.
TEST(ImapActions, AUidWithoutMessageIdCountsOnlyUnderItsUidValidity) {
  for (std::optional<std::uint32_t> fetched_under : {std::optional<std::uint32_t>(6), std::optional<std::uint32_t>()}) {
    SCOPED_TRACE(fetched_under ? "fetched under another UIDVALIDITY" : "fetched under none known");
    auto script = opening();
    script.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
    script.push_back(logout(5));
    std::string transcript;
    auto done =
        run_against(script, {message("msg_imap_acc1_inbox_5", std::nullopt, fetched_under)}, DeleteAction{}, &transcript);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(transcript, client_bytes(script));  // no STORE, no EXPUNGE
  }
}

TEST(ImapActions, UidsAreOnlyReadFromIdsOfTheFolderWorkedOn) {
  for (std::string_view id : {"msg_imap_acc1_archive_17", "msg_imap_acc1_inbox_", "msg_imap_acc1_inbox_-3",
                              "msg_imap_acc1_inbox_12x", "msg_imap_acc1_inbox_4294967296", "msg_imap_acc1_inbox_++1"}) {
    EXPECT_EQ(uid_from_message_id(id, "acc1_inbox"), std::nullopt) << id;
  }
  EXPECT_EQ(uid_from_message_id("msg_imap_acc1_inbox_4294967295", "acc1_inbox"), 4294967295u);
  EXPECT_EQ(uid_from_message_id("msg_imap_acc1_inbox_+17", "acc1_inbox"), 17u);
}

TEST(ImapActions, DeletionWithoutUidPlusStopsAtTheDeletedFlag) {
  auto script = opening();
  script.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  script.push_back({"A5 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\nA5 OK\r\n"});
  script.push_back({"A6 UID STORE 5 +FLAGS.SILENT (\\Deleted)\r\n", "A6 OK\r\n"});
  script.push_back(logout(7));
  std::string transcript;
  auto done = run_against(script, {message("msg_imap_acc1_inbox_5", std::nullopt)}, DeleteAction{}, &transcript);
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(transcript, client_bytes(script));
  EXPECT_EQ(transcript.find("EXPUNGE"), std::string::npos);
}

TEST(ImapActions, MissingMailboxesAndRefusedCommands) {
  std::string transcript;
  // No spam mailbox: NotFound, nothing created.
  auto script = opening();
  script.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  script.push_back(logout(5));
  auto spam = run_against(script, {message("msg_imap_acc1_inbox_5", std::nullopt)}, MoveAction{FolderType::Spam},
                          &transcript);
  ASSERT_FALSE(spam);
  EXPECT_EQ(spam.error(), make_error(ErrorKind::NotFound, "a spam folder on the mail server"));
  EXPECT_EQ(transcript, client_bytes(script));

  // No trash mailbox: "Trash" is created and the move goes there.
  auto create = opening("* LIST () \"/\" INBOX\r\n");
  create.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  create.push_back({"A5 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 MOVE\r\nA5 OK\r\n"});
  create.push_back({"A6 CREATE \"Trash\"\r\n", "A6 OK\r\n"});
  create.push_back({"A7 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 MOVE\r\nA7 OK\r\n"});
  create.push_back({"A8 UID MOVE 5 \"Trash\"\r\n", "A8 NO [OVERQUOTA] full\r\n"});
  create.push_back(logout(9));
  auto moved = run_against(create, {message("msg_imap_acc1_inbox_5", std::nullopt)}, MoveAction{FolderType::Trash},
                           &transcript);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), make_error(ErrorKind::Network, "IMAP MOVE failed: NO [OVERQUOTA] full"));
  EXPECT_EQ(transcript, client_bytes(create));

  // A source folder the server does not have.
  Folder drafts = inbox();
  drafts.id = "acc1_drafts";
  drafts.name = "Drafts";
  drafts.folder_type = FolderType::Drafts;
  auto no_source = opening();
  no_source.pop_back();
  no_source.push_back(logout(3));
  auto missing = run_against(no_source, {}, FlagsAction{true, std::nullopt}, &transcript, drafts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), make_error(ErrorKind::NotFound, "the Drafts folder on the mail server"));

  // Target equals source: nothing after SELECT.
  Folder trash = inbox();
  trash.id = "acc1_trash";
  trash.name = "Trash";
  trash.folder_type = FolderType::Trash;
  auto same = opening();
  same.back() = {"A3 SELECT \"Bin\"\r\n", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\nA3 OK\r\n"};
  same.push_back({"A4 UID SEARCH UID 1 UNDELETED\r\n", "* SEARCH 1\r\nA4 OK\r\n"});
  same.push_back(logout(5));
  EXPECT_TRUE(run_against(same, {message("msg_imap_acc1_trash_1", std::nullopt)}, MoveAction{FolderType::Trash},
                          &transcript, trash));
  EXPECT_EQ(transcript, client_bytes(same));
}

// Where the user's mailboxes live under "INBOX." (Cyrus, Courier), the server refuses a mailbox
// outside it: a missing Trash or Archive is made inside the personal namespace.
TEST(ImapActions, AMissingTrashOrArchiveIsMadeWhereTheUsersMailboxesLive) {
  std::string transcript;
  // No NAMESPACE offered: LIST shows the prefix, every mailbox but INBOX being under "INBOX.".
  auto listed = opening("* LIST (\\HasChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren) \".\" INBOX.Sent\r\n"
                        "* LIST (\\HasNoChildren) \".\" INBOX.Drafts\r\n");
  listed.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  listed.push_back({"A5 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\nA5 OK\r\n"});
  listed.push_back({"A6 CREATE \"INBOX.Trash\"\r\n", "A6 OK\r\n"});
  listed.push_back({"A7 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\nA7 OK\r\n"});
  listed.push_back({"A8 UID COPY 5 \"INBOX.Trash\"\r\n", "A8 OK\r\n"});
  listed.push_back({"A9 UID STORE 5 +FLAGS.SILENT (\\Deleted)\r\n", "A9 OK\r\n"});
  listed.push_back(logout(10));
  auto trashed = run_against(listed, {message("msg_imap_acc1_inbox_5", std::nullopt)}, MoveAction{FolderType::Trash},
                             &transcript);
  EXPECT_TRUE(trashed) << trashed.error().message;
  EXPECT_EQ(transcript, client_bytes(listed));

  // NAMESPACE offered (in LOGIN's answer): its first personal namespace counts, whatever LIST shows.
  auto named = opening("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Work\r\n");
  named.front().server = "A1 OK [CAPABILITY IMAP4rev1 NAMESPACE MOVE] logged in\r\n";
  named.push_back({"A4 UID SEARCH UID 5 UNDELETED\r\n", "* SEARCH 5\r\nA4 OK\r\n"});
  named.push_back({"A5 NAMESPACE\r\n", "* NAMESPACE ((\"INBOX/\" \"/\")) NIL ((\"#shared/\" \"/\"))\r\nA5 OK\r\n"});
  named.push_back({"A6 CREATE \"INBOX/Archive\"\r\n", "A6 OK\r\n"});
  named.push_back({"A7 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 NAMESPACE MOVE\r\nA7 OK\r\n"});
  named.push_back({"A8 UID MOVE 5 \"INBOX/Archive\"\r\n", "A8 OK\r\n"});
  named.push_back(logout(9));
  auto archived = run_against(named, {message("msg_imap_acc1_inbox_5", std::nullopt)},
                              MoveAction{FolderType::Archive}, &transcript);
  EXPECT_TRUE(archived) << archived.error().message;
  EXPECT_EQ(transcript, client_bytes(named));
}

// A mailbox the server opens read-only (shared folders, an ACL without write rights) answers a
// STORE with OK and keeps the flags as they were: no change is sent there, and the action fails
// so that nothing is changed locally either.
TEST(ImapActions, AReadOnlyMailboxIsNotActedOn) {
  const std::pair<const char*, ImapAction> actions[] = {
      {"flags", FlagsAction{true, true}},
      {"move", MoveAction{FolderType::Trash}},
      {"delete", DeleteAction{}},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    auto script = opening();
    script.back().server = "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\nA3 OK [READ-ONLY] Select completed\r\n";
    script.push_back(logout(4));
    std::string transcript;
    auto done = run_against(script, {message("msg_imap_acc1_inbox_5", "<five@id>")}, action, &transcript);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), make_error(ErrorKind::Network, "The INBOX folder is read-only on the mail server"));
    EXPECT_EQ(transcript, client_bytes(script));
  }
}

TEST(ImapActions, RequiredStartTlsNeverSendsTheLoginInTheClear) {
  FakeImapServer server("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n", {});
  ImapSmtpConfig config;
  config.imap_host = "127.0.0.1";
  config.imap_port = server.port();
  config.imap_starttls = true;
  config.username = "user";
  SessionOptions options;
  options.inactivity_limit = std::chrono::seconds(5);
  auto session = imap_connect(config, "secret", options);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), make_error(ErrorKind::Network, "IMAP connection to 127.0.0.1:" + std::to_string(server.port()) +
                                                                " failed: the server does not offer STARTTLS"));
  EXPECT_EQ(server.received(), "");
}

// The look-up before stored mail is taken for gone, run against a server playing `script` after
// LOGIN, LIST and EXAMINE INBOX (the only kind looked in); the tags that follow start at A4.
Result<std::map<std::string, std::vector<FolderType>>> locate_against(std::vector<ScriptStep> steps,
                                                                      const std::vector<std::string>& wanted) {
  std::vector<ScriptStep> script = {
      {"A1 LOGIN \"user\" \"secret\"\r\n", "A1 OK logged in\r\n"},
      {"A2 LIST \"\" \"*\"\r\n", kList + "A2 OK done\r\n"},
      {"A3 EXAMINE \"INBOX\"\r\n", "* 9 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\nA3 OK [READ-ONLY] examined\r\n"},
  };
  script.insert(script.end(), steps.begin(), steps.end());
  script.push_back(logout(4 + static_cast<int>(steps.size())));
  std::string transcript;
  return in_scripted_session<std::map<std::string, std::vector<FolderType>>>(script, &transcript, [&](Session& session) {
    const FolderType kinds[] = {FolderType::Inbox};
    return imap_locate_message_ids(session, wanted, kinds);
  });
}

std::string header_item(std::uint32_t seq, std::uint32_t uid, std::string_view message_id) {
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER.FIELDS (MESSAGE-ID)] " +
         literal("Message-ID: " + std::string(message_id) + "\r\n\r\n") + ")\r\n";
}

// Only an answer that gives every UID the search found says where each message is: one that
// leaves UIDs out, or gives one without its UID or its header, fails the look-up, so that none of
// the messages it left out is taken for held nowhere.
TEST(ImapLocate, OnlyAWholeAnswerSaysAMessageIsHeldNowhere) {
  const std::vector<std::string> wanted = {"<a@x>", "<b@x>", "<c@x>"};
  const ScriptStep search = {
      "A4 UID SEARCH UNDELETED OR HEADER \"Message-ID\" \"<a@x>\" OR HEADER \"Message-ID\" \"<b@x>\" HEADER "
      "\"Message-ID\" \"<c@x>\"\r\n",
      "* SEARCH 4 5 6\r\nA4 OK done\r\n"};
  const std::string fetch = "A5 UID FETCH 4,5,6 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n";
  struct Case {
    std::string name;
    std::string answer;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"whole", header_item(1, 4, "<a@x>") + header_item(2, 5, "<b@x>") + header_item(3, 6, "<c@x>"), true},
      {"two of three", header_item(1, 4, "<a@x>") + header_item(2, 5, "<b@x>"), false},
      {"one without its UID",
       header_item(1, 4, "<a@x>") + header_item(2, 5, "<b@x>") + "* 3 FETCH (BODY[HEADER.FIELDS (MESSAGE-ID)] " +
           literal("Message-ID: <c@x>\r\n\r\n") + ")\r\n",
       false},
      {"one with its flags alone",
       header_item(1, 4, "<a@x>") + header_item(2, 5, "<b@x>") + "* 3 FETCH (UID 6 FLAGS (\\Seen))\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = locate_against({search, {fetch, c.answer + "A5 OK done\r\n"}}, wanted);
    if (!c.whole) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind, ErrorKind::Network);
      continue;
    }
    ASSERT_TRUE(found) << found.error().message;
    for (const std::string& id : wanted) EXPECT_EQ((*found)[id], std::vector<FolderType>{FolderType::Inbox}) << id;
  }
}

// A Message-ID a quoted string cannot carry (8-bit bytes) and a message without one (known by its
// content identity) are found among the identities read from every header block of the mailbox,
// and again only a whole answer says they are held nowhere.
TEST(ImapLocate, ValuesNoSearchCarriesAreFoundInTheMailboxsHeaders) {
  const std::string eight_bit = "<caf\xc3\xa9@x>";
  const std::string bare = "From: a@x\r\nSubject: bare\r\n\r\n";
  const std::string date = "01-Mar-2026 10:00:00 +0000";
  const std::string identity = content_identity(bare, 120, date);
  const std::vector<std::string> wanted = {eight_bit, identity};
  const ScriptStep search = {"A4 UID SEARCH UNDELETED\r\n", "* SEARCH 4 5\r\nA4 OK done\r\n"};
  const std::string fetch = "A5 UID FETCH 4,5 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])\r\n";
  const std::string first = "* 1 FETCH (UID 4 FLAGS () RFC822.SIZE 80 INTERNALDATE \"" + date + "\" BODY[HEADER] " +
                            literal("Subject: eight\r\nMessage-ID: " + eight_bit + "\r\n\r\n") + ")\r\n";
  const std::string second = "* 2 FETCH (UID 5 FLAGS () RFC822.SIZE 120 INTERNALDATE \"" + date + "\" BODY[HEADER] " +
                             literal(bare) + ")\r\n";
  auto found = locate_against({search, {fetch, first + second + "A5 OK done\r\n"}}, wanted);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)[eight_bit], std::vector<FolderType>{FolderType::Inbox});
  EXPECT_EQ((*found)[identity], std::vector<FolderType>{FolderType::Inbox});

  auto short_answer = locate_against({search, {fetch, first + "A5 OK done\r\n"}}, wanted);
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error().kind, ErrorKind::Network);
}

}  // namespace
}  // namespace tidewell::providers::imap
