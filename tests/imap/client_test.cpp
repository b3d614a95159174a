// The IMAP client against a scripted server: the exact bytes it sends (quoting, literals, tags),
// what it makes of the answers, and that no outside value can add a line of its own.
#include <gtest/gtest.h>

#include <functional>

#include "imap/fake_imap_server.h"
#include "net/imap/client.h"

namespace tidewell::net::imap {
namespace {

using testing::FakeImapServer;
using testing::ScriptStep;

// It lists neither LITERAL+ nor ESEARCH, so a client starts with literals that wait for the server
// and with plain SEARCH; a test that needs more has the script announce it in a CAPABILITY answer.
// Because the greeting already carries capabilities, a plain connection sends nothing of its own
// and the test's first command gets tag A1.
constexpr std::string_view kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";

// Five seconds bounds how long a test can hang when client and script wait for each other. All
// other limits keep their defaults, and tests that need small ones change the returned copy.
ClientOptions quick() {
  ClientOptions options;
  options.stream.connect_timeout = std::chrono::seconds(5);
  options.stream.io_timeout = std::chrono::seconds(5);
  return options;
}

// Throws instead of using ASSERT_, which cannot be used in a function that returns a value; gtest
// reports the exception as a failure of the calling test. The server must outlive the returned
// client's use of it, so tests declare the server first.
Client connected(FakeImapServer& server, ClientOptions options = quick()) {
  auto client = Client::connect("127.0.0.1", server.port(), Security::Plain, std::move(options));
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

// Joins the client side of the steps in order. Comparing this with server.received() catches extra
// bytes as well as wrong ones, provided the script is the complete conversation.
std::string all_client_bytes(const std::vector<ScriptStep>& script) {
  std::string out;
  for (const auto& step : script) out += step.client;
  return out;
}

// The announced 20 is the length of the user name: "bob" is 3 bytes, CRLF 2 and "A2 DELETE INBOX"
// 15. The quoted password follows directly after those 20 bytes on the same command, which is why
// the next command, SELECT, is the one that gets tag A2.
TEST(ImapClient, ValuesAreQuotedOrSentAsLiteralsNeverAsBareText) {
  // A password with quotes and a backslash is quoted; a user name with CRLF goes as a
  // synchronising literal (the server has no LITERAL+), so "A2 DELETE INBOX" stays data.
  std::vector<ScriptStep> script = {
      {"A1 LOGIN {20}\r\n", "+ go\r\n"},
      {"bob\r\nA2 DELETE INBOX \"c \\\"quoted\\\" \\\\pw\"\r\n", "A1 OK logged in\r\n"},
      {"A2 SELECT \"Caf\\\\\\\"e\"\r\n", "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\nA2 OK [READ-WRITE] done\r\n"},
      {"A3 LOGOUT\r\n", "* BYE bye\r\nA3 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  {
    // The client lives in an inner scope so that it is destroyed, and its connection with it,
    // before the server's record is compared.
    Client client = connected(server);
    auto login = client.login("bob\r\nA2 DELETE INBOX", "c \"quoted\" \\pw");
    ASSERT_TRUE(login) << login.error().message;
    // The name holds one backslash and one quote; each gets a backslash in front, so Caf\"e goes
    // out as "Caf\\\"e".
    auto selected = client.select("Caf\\\"e");
    ASSERT_TRUE(selected) << selected.error().message;
    // The two values come from different kinds of untagged answer: exists from the data line "* 3
    // EXISTS", uidvalidity from the bracketed code inside an OK status line.
    EXPECT_EQ(selected->exists, 3u);
    EXPECT_EQ(selected->uidvalidity, 77u);
    EXPECT_TRUE(client.logout());
  }
  EXPECT_EQ(server.mismatch(), "");
  EXPECT_EQ(server.received(), all_client_bytes(script));
}

// With LITERAL+ announced, the "+" in {9+} tells the server that the bytes follow at once. The
// script therefore has command and literal in one step, with no "+ go" answer between them; a
// client that waited would run into its time-out. Lengths count bytes, not characters: "Résumés"
// has 7 letters but 9 bytes in UTF-8.
TEST(ImapClient, LiteralPlusSendsLiteralsWithoutWaiting) {
  std::vector<ScriptStep> script = {
      {"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 LITERAL+ MOVE\r\nA1 OK done\r\n"},
      {"A2 CREATE {9+}\r\nR\xC3\xA9sum\xC3\xA9s\r\n", "A2 OK created\r\n"},
      {"A3 UID MOVE 4,9 {6+}\r\nA\r\nB\"C\r\n", "A3 OK moved\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  {
    Client client = connected(server);
    auto caps = client.capability();
    ASSERT_TRUE(caps);
    // Capability names compare without regard to case: the server sent MOVE, the test asks for
    // "move".
    EXPECT_TRUE(client.has_capability("move"));
    EXPECT_FALSE(client.has_capability("UIDPLUS"));
    ASSERT_TRUE(client.create("R\xC3\xA9sum\xC3\xA9s"));  // 8-bit text goes as a literal
    // number_set sorts and drops the duplicate, so {9, 4, 9} becomes "4,9". The mailbox name is 6
    // bytes including its CRLF, hence {6+}; the line break rules out quoting it.
    ASSERT_TRUE(client.uid_move(number_set({9, 4, 9}), "A\r\nB\"C"));
  }
  EXPECT_EQ(server.mismatch(), "");
  EXPECT_EQ(server.received(), all_client_bytes(script));
}

// A NUL can go neither in a quoted string nor in an ordinary literal, so there is no form to fall
// back on and the value is refused as a Validation error, not a Network one.
TEST(ImapClient, NulBytesAreRefusedBeforeAnythingIsSent) {
  std::vector<ScriptStep> script = {{"A1 NOOP\r\n", "A1 OK fine\r\n"}};
  FakeImapServer server(std::string(kGreeting), script);
  {
    Client client = connected(server);
    // The explicit length 12 is needed: built from the pointer alone, the string would stop at the
    // NUL and hold just "pw", which is a valid password.
    auto login = client.login("alice", std::string("pw\0A2 LOGOUT", 12));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().kind, ErrorKind::Validation);
    // NOOP goes out as A1, so the refused login used up no tag and left no half-sent command
    // behind.
    EXPECT_TRUE(client.run(Command("NOOP")));  // the connection is still usable
  }
  EXPECT_EQ(server.received(), "A1 NOOP\r\n");
}

// In the first step the server answers the announced {3} with a tagged NO instead of "+". The
// client must take that as the end of the command and keep the three bytes back; sent anyway, they
// would stand in front of A2 and be read as a command line.
TEST(ImapClient, ARefusedLiteralOrCommandReportsTheServersText) {
  std::vector<ScriptStep> script = {
      {"A1 LOGIN \"alice\" {3}\r\n", "A1 NO [AUTHENTICATIONFAILED] no literals here\r\n"},
      {"A2 LOGIN \"alice\" \"wrong\"\r\n", "A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
      {"A3 SELECT \"Nope\"\r\n", "A3 NO Mailbox doesn't exist: Nope\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  {
    Client client = connected(server);
    auto literal = client.login("alice", "\r\n!");
    ASSERT_FALSE(literal);
    // The error text is the server's line without its tag, with the status word and the bracketed
    // code kept.
    EXPECT_EQ(literal.error(), make_error(ErrorKind::Network, "NO [AUTHENTICATIONFAILED] no literals here"));
    auto login = client.login("alice", "wrong");
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), make_error(ErrorKind::Network, "NO [AUTHENTICATIONFAILED] Authentication failed."));
    auto select = client.select("Nope");
    ASSERT_FALSE(select);
    EXPECT_EQ(select.error().message, "NO Mailbox doesn't exist: Nope");
  }
  EXPECT_EQ(server.mismatch(), "");
}

// One answer mixes the three forms a name can take: bare atom, quoted string and literal. The
// literal's 16 bytes are "[Gmail]/All Mail", and the CRLF after them ends the LIST line, not the
// name.
TEST(ImapClient, ListAnswersWithLiteralAndQuotedNames) {
  std::vector<ScriptStep> script = {
      {"A1 LIST \"\" \"*\"\r\n",
       "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
       "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
       "* LIST (\\HasNoChildren \\All) \"/\" {16}\r\n[Gmail]/All Mail\r\n"
       "* LIST (\\Sent) NIL \"Sent \\\"x\\\"\"\r\n"
       "A1 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  Client client = connected(server);
  auto list = client.list("", "*");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].name, "INBOX");
  EXPECT_EQ((*list)[0].delimiter, '/');
  EXPECT_EQ((*list)[1].attributes, (std::vector<std::string>{"\\Noselect", "\\HasChildren"}));
  EXPECT_EQ((*list)[2].name, "[Gmail]/All Mail");
  EXPECT_EQ((*list)[2].attributes, (std::vector<std::string>{"\\HasNoChildren", "\\All"}));
  // The escapes of the quoted form are undone: \"x\" on the wire becomes "x" in the name.
  EXPECT_EQ((*list)[3].name, "Sent \"x\"");
  // NIL where the delimiter is due means that the mailbox has no hierarchy, which is kept apart
  // from any real character by an empty optional.
  EXPECT_EQ((*list)[3].delimiter, std::nullopt);
}

TEST(ImapClient, AMailboxOrKeywordNamedNilKeepsItsName) {
  // Where a name is due, a bare NIL is the name "NIL" (in any case), not the absence of one.
  std::vector<ScriptStep> script = {
      {"A1 LIST \"\" \"*\"\r\n",
       "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
       "* LIST (\\HasNoChildren) \"/\" NIL\r\n"
       "* LIST (\\HasNoChildren) NIL nil\r\n"
       "A1 OK done\r\n"},
      {"A2 FETCH 1 (UID FLAGS)\r\n", "* 1 FETCH (UID 4 FLAGS (\\Seen NIL))\r\nA2 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  Client client = connected(server);
  auto list = client.list("", "*");
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::pair<std::string, std::optional<char>>> names;
  for (const auto& entry : *list) names.emplace_back(entry.name, entry.delimiter);
  // The third entry has both meanings in one line: the first NIL is a missing delimiter, the
  // second, "nil", is a name and keeps its lower case.
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::optional<char>>>{
                       {"INBOX", '/'}, {"NIL", '/'}, {"nil", std::nullopt}}));

  std::vector<FetchItem> items;
  // With false as the third argument the command goes out as FETCH, so "1" is a message position
  // and not a UID.
  auto fetched = client.fetch("1", "(UID FLAGS)", false, [&](FetchItem&& item) { items.push_back(std::move(item)); });
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].flags, (std::vector<std::string>{"\\Seen", "NIL"}));
  EXPECT_EQ(server.mismatch(), "");
}

// The small body is 17 bytes and fits the limit of 100; the big one of 300 does not. An oversized
// body must still be read off the connection to its last byte, since otherwise its x's would be
// parsed as the next answer.
TEST(ImapClient, FetchHandsOverItemsOneByOneAndSkipsOversizedLiterals) {
  const std::string small = "Subject: a\r\n\r\nA\r\n";
  const std::string big(300, 'x');
  std::vector<ScriptStep> script = {
      {"A1 FETCH 1:3 (UID FLAGS BODY.PEEK[])\r\n",
       "* 1 FETCH (UID 10 FLAGS (\\Seen) BODY[] {" + std::to_string(small.size()) + "}\r\n" + small + ")\r\n"
       "* 2 FETCH (UID 11 FLAGS () BODY[] {300}\r\n" + big + ")\r\n"
       "* 2 EXISTS\r\n"
       "* 3 FETCH (FLAGS (\\Deleted) UID 12 BODY[] {" + std::to_string(small.size()) + "}\r\n" + small + ")\r\n"
       "A1 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  ClientOptions options = quick();
  options.max_literal = 100;
  Client client = connected(server, options);
  std::vector<FetchItem> items;
  // The "* 2 EXISTS" between the items is no FETCH answer and does not reach this callback, so
  // three items arrive from four untagged answers.
  auto fetched = client.fetch("1:3", "(UID FLAGS BODY.PEEK[])", false, [&](FetchItem&& item) { items.push_back(std::move(item)); });
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].uid, 10u);
  EXPECT_EQ(items[0].bodies.at(0).data, small);
  EXPECT_EQ(items[1].uid, 11u);
  EXPECT_EQ(items[1].bodies.at(0).data, std::nullopt);
  // The announced size survives the skip, so a caller can tell a body that was too big from one
  // that was not sent.
  EXPECT_EQ(items[1].bodies.at(0).skipped_size, 300u);
  // This answer lists FLAGS before UID, unlike the other two: items are read by name, not by
  // place.
  EXPECT_EQ(items[2].uid, 12u);
  EXPECT_EQ(items[2].flags, std::vector<std::string>{"\\Deleted"});
  EXPECT_EQ(items[2].bodies.at(0).data, small);  // the stream stayed in step after the skip
}

TEST(ImapClient, OneAnswerHoldsNoMoreThanTheLimitsHowEverManyLiteralsItAnnounces) {
  // Each literal below is within max_literal, but together they are not: only what fits stays in
  // memory, the rest is read past like an oversized literal, and the stream stays in step.
  const std::string part(40, 'p');
  std::string three;
  for (int i = 1; i <= 3; ++i) three += " BODY[" + std::to_string(i) + "] {40}\r\n" + part;
  // Lines without end: announcing empty literals lets one answer go on for ever.
  std::string endless;
  // Each piece is 14 or 15 bytes with its line end, far below max_line, but the 40 together come
  // to 590. The literals are empty and add nothing towards max_literal, so the limit of 256 has to
  // hold for the sum of all the line parts of one answer.
  for (int i = 0; i < 40; ++i) endless += " BODY[" + std::to_string(i) + "] {0}\r\n";
  std::vector<ScriptStep> script = {
      {"A1 FETCH 1 (BODY.PEEK[1] BODY.PEEK[2] BODY.PEEK[3])\r\n",
       "* 1 FETCH (UID 5" + three + ")\r\n* 2 FETCH (UID 6 BODY[1] {40}\r\n" + part + ")\r\nA1 OK done\r\n"},
      {"A2 FETCH 1 (BODY.PEEK[])\r\n", "* 1 FETCH (UID 5" + endless + ")\r\nA2 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  ClientOptions options = quick();
  options.max_literal = 100;
  options.stream.max_line = 256;
  Client client = connected(server, options);

  std::vector<FetchItem> items;
  // Shared by both fetches, so items must be emptied in between for the last check to speak of the
  // second one alone.
  auto keep = [&](FetchItem&& item) { items.push_back(std::move(item)); };
  auto fetched = client.fetch("1", "(BODY.PEEK[1] BODY.PEEK[2] BODY.PEEK[3])", false, keep);
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0].bodies.size(), 3u);
  EXPECT_EQ(items[0].bodies[0].data, part);
  EXPECT_EQ(items[0].bodies[1].data, part);
  // The first two parts use 80 of the 100 bytes; a third would make 120, so it is skipped although
  // its own 40 bytes are within the limit.
  EXPECT_EQ(items[0].bodies[2].data, std::nullopt);
  EXPECT_EQ(items[0].bodies[2].skipped_size, 40u);
  ASSERT_EQ(items[1].bodies.size(), 1u);
  EXPECT_EQ(items[1].bodies[0].data, part);  // the next answer has the whole limit again

  items.clear();
  auto endless_fetch = client.fetch("1", "(BODY.PEEK[])", false, keep);
  ASSERT_FALSE(endless_fetch) << items.size() << " items";
  EXPECT_EQ(endless_fetch.error(),
            make_error(ErrorKind::Network, "the IMAP server sent an answer longer than 256 bytes outside its literals"));
  // An item is handed over once its answer is complete; the one cut off midway does not reach the
  // callback.
  EXPECT_TRUE(items.empty());
}

TEST(ImapClient, SearchesAndCounts) {
  std::vector<ScriptStep> script = {
      {"A1 UID SEARCH HEADER \"Message-ID\" \"<a@b>\"\r\n", "* SEARCH 7 3\r\nA1 OK done\r\n"},
      {"A2 SEARCH UNSEEN\r\n", "* SEARCH 1 2 5\r\nA2 OK done\r\n"},
      {"A3 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 ESEARCH\r\nA3 OK done\r\n"},
      {"A4 SEARCH RETURN (COUNT) UNSEEN\r\n", "* ESEARCH (TAG \"A4\") COUNT 42\r\nA4 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  {
    Client client = connected(server);
    // The numbers stay in the order the server sent them, 7 before 3.
    EXPECT_EQ(client.uid_search_header("Message-ID", "<a@b>").value(), (std::vector<std::uint32_t>{7, 3}));
    // No mailbox has been selected through this client, so it has no message total to divide into
    // windows and sends one SEARCH without a range; the count is how many numbers come back.
    EXPECT_EQ(client.count("UNSEEN").value(), 3u);
    // From this answer on the client knows of ESEARCH, and the same count() call asks for RETURN
    // (COUNT) instead of a list of numbers.
    ASSERT_TRUE(client.capability());
    EXPECT_EQ(client.count("UNSEEN").value(), 42u);
  }
  EXPECT_EQ(server.mismatch(), "");
}

// The windows give 2 + 1 + 1 = 4. SELECT reports 8 messages, the EXPUNGE in the first answer
// leaves 7, and so the last window is 7:7 and not 7:8. The later "* 9 EXISTS" does not stretch it.
TEST(ImapClient, CountsWithoutEsearchAskForAWindowOfPositionsAtATime) {
  // A line may hold 97 bytes here: three message numbers per answer at most. The windows follow
  // the mailbox as EXPUNGE answers shrink it; messages that arrive meanwhile (EXISTS) are counted
  // next time.
  std::vector<ScriptStep> script = {
      {"A1 SELECT \"INBOX\"\r\n", "* 8 EXISTS\r\nA1 OK [READ-WRITE] done\r\n"},
      {"A2 SEARCH 1:3 UNSEEN\r\n", "* SEARCH 1 3\r\n* 2 EXPUNGE\r\nA2 OK done\r\n"},
      {"A3 SEARCH 4:6 UNSEEN\r\n", "* SEARCH 5\r\n* 9 EXISTS\r\nA3 OK done\r\n"},
      {"A4 SEARCH 7:7 UNSEEN\r\n", "* SEARCH 7\r\nA4 OK done\r\n"},
      {"A5 SELECT \"Empty\"\r\n", "* 0 EXISTS\r\nA5 OK done\r\n"},
      {"A6 NOOP\r\n", "A6 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  ClientOptions options = quick();
  options.stream.max_line = 97;
  Client client = connected(server, options);
  ASSERT_TRUE(client.select("INBOX"));
  auto unseen = client.count("UNSEEN");
  ASSERT_TRUE(unseen) << unseen.error().message;
  EXPECT_EQ(*unseen, 4u);
  ASSERT_TRUE(client.select("Empty"));
  EXPECT_EQ(client.count("UNSEEN").value(), 0u);  // nothing to ask
  // NOOP is expected as A6, straight after the second SELECT's A5, which shows that counting the
  // empty mailbox sent no command.
  EXPECT_TRUE(client.run(Command("NOOP")));
  EXPECT_EQ(server.mismatch(), "");
}

// In INBOX, 23000000 lies outside 1:3 and is dropped, which leaves 1. The EXISTS of 23000000 must
// not add windows either: at a few positions each, it would mean a very long run of commands. In
// the second mailbox, position 2 comes in two answers and counts once.
TEST(ImapClient, ACountWithoutEsearchTakesOnlyWhatTheWindowsCanHold) {
  // A server that answers with numbers of positions not asked for, names one position twice, or
  // announces more messages while they are counted: the count holds the positions asked for that
  // were there when it began, each at most once.
  std::vector<ScriptStep> script = {
      {"A1 SELECT \"INBOX\"\r\n", "* 3 EXISTS\r\nA1 OK [READ-WRITE] done\r\n"},
      {"A2 SEARCH 1:3 UNSEEN\r\n", "* SEARCH 23000000 1\r\n* 23000000 EXISTS\r\nA2 OK done\r\n"},
      {"A3 SELECT \"Two\"\r\n", "* 2 EXISTS\r\nA3 OK [READ-WRITE] done\r\n"},
      {"A4 SEARCH 1:2 ALL\r\n", "* SEARCH 2\r\n* SEARCH 2\r\nA4 OK done\r\n"},
      {"A5 NOOP\r\n", "A5 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  Client client = connected(server);
  ASSERT_TRUE(client.select("INBOX"));
  auto unseen = client.count("UNSEEN");
  ASSERT_TRUE(unseen) << unseen.error().message;
  EXPECT_EQ(*unseen, 1u);
  ASSERT_TRUE(client.select("Two"));
  auto all = client.count("ALL");
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(*all, 1u);
  EXPECT_TRUE(client.run(Command("NOOP")));
  EXPECT_EQ(server.mismatch(), "");
}

// The first line already fills the window's three places, so the next number ends the command,
// even though it repeats a position. The limit applies to numbers read, not to distinct ones;
// without it, a server repeating itself could keep the client reading for ever.
TEST(ImapClient, ACountAnswerLongerThanItsWindowEndsTheConnection) {
  // However long the server goes on answering one window, the count reads no more numbers than
  // the window has positions.
  std::string endless;
  for (int i = 0; i < 5'000; ++i) endless += "* SEARCH 1 2 3\r\n";
  std::vector<ScriptStep> script = {
      {"A1 SELECT \"INBOX\"\r\n", "* 3 EXISTS\r\nA1 OK [READ-WRITE] done\r\n"},
      {"A2 SEARCH 1:3 UNSEEN\r\n", endless + "A2 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  Client client = connected(server);
  ASSERT_TRUE(client.select("INBOX"));
  auto unseen = client.count("UNSEEN");
  ASSERT_FALSE(unseen);
  EXPECT_EQ(unseen.error(), make_error(ErrorKind::Network, "the IMAP server's answer holds more than 3 entries"));
  // Thousands of lines of the old answer are still unread, so the connection cannot serve another
  // command.
  EXPECT_FALSE(client.run(Command("NOOP")));
}

TEST(ImapClient, AnEsearchCountIsNoMoreThanTheMailboxHolds) {
  std::vector<ScriptStep> script = {
      {"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 ESEARCH\r\nA1 OK done\r\n"},
      {"A2 SELECT \"INBOX\"\r\n", "* 1 EXISTS\r\nA2 OK [READ-WRITE] done\r\n"},
      {"A3 SEARCH RETURN (COUNT) UNSEEN\r\n", "* ESEARCH (TAG \"A3\") COUNT 23000001\r\nA3 OK done\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  Client client = connected(server);
  ASSERT_TRUE(client.capability());
  ASSERT_TRUE(client.select("INBOX"));
  // The server claims 23000001, but SELECT reported one message, so the result is capped at 1.
  // Without a selected mailbox there is no such cap, as with the 42 in SearchesAndCounts.
  EXPECT_EQ(client.count("UNSEEN").value(), 1u);
  EXPECT_EQ(server.mismatch(), "");
}

// Each of the three failures happens inside connect(), so the caller gets no client on which a
// login could be sent in clear text. The first greeting carries no capabilities, so connect() has
// to ask for them before it can tell that STARTTLS is missing.
TEST(ImapClient, RequiredStartTlsWithoutTheOfferNeverLogsIn) {
  std::vector<ScriptStep> script = {{"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 LOGINDISABLED\r\nA1 OK done\r\n"}};
  FakeImapServer server("* OK ready\r\n", script);
  auto client = Client::connect("127.0.0.1", server.port(), Security::StartTls, quick());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), make_error(ErrorKind::Network, "the server does not offer STARTTLS"));
  EXPECT_EQ(server.received(), "A1 CAPABILITY\r\n");

  // STARTTLS is allowed only before authentication, and PREAUTH means the session is past that
  // point. The offer in this greeting is therefore of no use, and the connection is given up
  // without a byte sent.
  FakeImapServer preauth("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n", {});
  auto early = Client::connect("127.0.0.1", preauth.port(), Security::StartTls, quick());
  ASSERT_FALSE(early);
  EXPECT_EQ(preauth.received(), "");

  // Here the greeting makes the offer itself, so STARTTLS is the first command, without a
  // CAPABILITY before it. After the BAD nothing more may follow.
  FakeImapServer refusing("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
                          {{"A1 STARTTLS\r\n", "A1 BAD not now\r\n"}});
  auto refused = Client::connect("127.0.0.1", refusing.port(), Security::StartTls, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "STARTTLS refused: BAD not now");
  EXPECT_EQ(refusing.received(), "A1 STARTTLS\r\n");
}

TEST(ImapClient, BrokenOrForeignAnswersEndTheConnection) {
  FakeImapServer bye("* BYE too busy\r\n", {});
  auto refused = Client::connect("127.0.0.1", bye.port(), Security::Plain, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the server refused the session: too busy");

  // The second step would answer a further NOOP properly, so the later failure comes from the
  // client having closed, not from a server that stays silent.
  FakeImapServer wrong_tag(std::string(kGreeting), {{"A1 NOOP\r\n", "B9 OK what\r\n"}, {"A2 NOOP\r\n", "A2 OK\r\n"}});
  Client client = connected(wrong_tag);
  auto noop = client.run(Command("NOOP"));
  ASSERT_FALSE(noop);
  EXPECT_EQ(noop.error().kind, ErrorKind::Network);
  EXPECT_FALSE(client.run(Command("NOOP")));  // closed: nothing more goes out
  EXPECT_EQ(wrong_tag.received(), "A1 NOOP\r\n");
}

// If "{5}" were taken for a literal, the client would swallow the first five bytes of the next
// line, "* NO ", and lose its place in the stream.
TEST(ImapClient, StatusTextsEndingInBracedDigitsAreNoLiterals) {
  // Status lines carry text, never a literal: "{2}" at the end of one is just text, and the answer
  // after it is read as the next line.
  std::vector<ScriptStep> script = {
      {"A1 SELECT \"INBOX\"\r\n",
       "* OK [ALERT] Maintenance at noon {5}\r\n* NO Quota almost full {3+}\r\nA1 NO Mailbox is locked {2}\r\n"},
      {"A2 NOOP\r\n", "* 4 EXISTS\r\nA2 OK fine {0}\r\n"},
  };
  FakeImapServer server(std::string(kGreeting), script);
  Client client = connected(server);
  std::vector<std::string> untagged;
  // Records both halves of a response: a status line has text and an empty name, while a data
  // answer such as "* 4 EXISTS" has a name and a bare "OK" as its status text.
  auto note = [&](Response&& response) { untagged.push_back(response.status_text() + "|" + response.name); };
  // The command is built by hand because run() passes the untagged answers to note, and they are
  // what this test compares.
  auto select = client.run(Command("SELECT").string("INBOX"), note);
  ASSERT_FALSE(select);
  EXPECT_EQ(select.error().message, "NO Mailbox is locked {2}");
  auto noop = client.run(Command("NOOP"), note);
  ASSERT_TRUE(noop) << noop.error().message;
  EXPECT_EQ(noop->text, "fine {0}");
  EXPECT_EQ(untagged, (std::vector<std::string>{"OK [ALERT] Maintenance at noon {5}|", "NO Quota almost full {3+}|",
                                                "OK|EXISTS"}));
  EXPECT_EQ(server.mismatch(), "");
}

TEST(ImapClient, ASessionEndedByTheServerNamesItsReason) {
  // BYE in the middle of a command, and BYE sent between two commands (an autologout): the
  // command fails with the server's words, not with a closed connection or a time-out.
  FakeImapServer midway(std::string(kGreeting), {{"A1 SELECT \"INBOX\"\r\n", "* BYE Server shutting down.\r\n"}});
  Client client = connected(midway);
  auto select = client.select("INBOX");
  ASSERT_FALSE(select);
  EXPECT_EQ(select.error().kind, ErrorKind::Network);
  EXPECT_EQ(select.error().message, "the IMAP server ended the session: BYE Server shutting down.");

  // The BYE arrives right behind the tagged OK, so the first NOOP still succeeds. The second step
  // answers nothing, so the words in the error can come only from that earlier BYE.
  FakeImapServer idle(std::string(kGreeting),
                      {{"A1 NOOP\r\n", "A1 OK done\r\n* BYE [UNAVAILABLE] Autologout; idle for too long\r\n"},
                       {"A2 NOOP\r\n", ""}});
  Client idler = connected(idle);
  ASSERT_TRUE(idler.run(Command("NOOP")));
  auto late = idler.run(Command("NOOP"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message,
            "the IMAP server ended the session: BYE [UNAVAILABLE] Autologout; idle for too long");
  EXPECT_EQ(idle.mismatch(), "");

  // The BYE that answers LOGOUT is no failure.
  FakeImapServer leaving(std::string(kGreeting), {{"A1 LOGOUT\r\n", "* BYE see you\r\nA1 OK done\r\n"}});
  Client leaver = connected(leaving);
  EXPECT_TRUE(leaver.logout());
}

// No single line or literal here is out of bounds; it is the sum over many answers to one command
// that must be limited. The lists have 150,000 entries against a limit of 100,000, and the 20
// names of 1 MiB make 20,971,520 bytes against 16,777,216.
TEST(ImapClient, AnAnswerThatKeepsGrowingIsCutOff) {
  // A server that answers one command with ever more entries, numbers or bytes: the command fails
  // once its answer passes the limits, instead of holding it all in memory.
  std::string many_mailboxes;
  for (int i = 0; i < 150'000; ++i) many_mailboxes += "* LIST () \"/\" m" + std::to_string(i) + "\r\n";
  std::string many_numbers;
  for (int line = 0; line < 1'500; ++line) {
    many_numbers += "* SEARCH";
    for (int i = 0; i < 100; ++i) many_numbers += " " + std::to_string(line * 100 + i + 1);
    many_numbers += "\r\n";
  }
  const std::string big_name(1024 * 1024, 'n');
  std::string big_mailboxes;
  for (int i = 0; i < 20; ++i) big_mailboxes += "* LIST () \"/\" {1048576}\r\n" + big_name + "\r\n";
  // What became of the command: its error's text, or how much of the answer it took.
  auto outcome = [](const auto& result) -> std::string {
    if (result) return "took " + std::to_string(result->size()) + " entries";
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    return result.error().message;
  };
  struct Case {
    std::string command;
    std::string answer;
    std::function<std::string(Client&)> run;
    std::string error;
  } cases[] = {
      {"A1 LIST \"\" \"*\"\r\n", many_mailboxes, [&](Client& c) { return outcome(c.list("", "*")); },
       "the IMAP server's answer holds more than 100000 entries"},
      {"A1 UID SEARCH ALL\r\n", many_numbers, [&](Client& c) { return outcome(c.search("ALL", true)); },
       "the IMAP server's answer holds more than 100000 entries"},
      {"A1 LIST \"\" \"*\"\r\n", big_mailboxes, [&](Client& c) { return outcome(c.list("", "*")); },
       "the IMAP server's answer holds more than 16777216 bytes"},
  };
  // Every case needs its own server and client, as each failure closes the connection; that is
  // also why every command has tag A1.
  for (const auto& c : cases) {
    FakeImapServer server(std::string(kGreeting), {{c.command, c.answer + "A1 OK done\r\n"}});
    Client client = connected(server);
    EXPECT_EQ(c.run(client), c.error) << c.command;
    EXPECT_FALSE(client.run(Command("NOOP")));  // the rest of the answer is not read: closed
  }
}

TEST(ImapClient, QuotingDoublesBackslashesAndEscapesQuotes) {
  EXPECT_EQ(quoted("a\\b\"c"), "\"a\\\\b\\\"c\"");
  // An empty value still yields a pair of quotes, so it keeps its place as an argument, as in LIST
  // "" "*".
  EXPECT_EQ(quoted(""), "\"\"");
  EXPECT_TRUE(quotable("Sent Items [x]"));
  // The view with the NUL needs its length of 3, or it would end after "a" and be quotable. The
  // last value is refused for its 8-bit bytes.
  for (std::string_view bad : {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3),
                                std::string_view("caf\xC3\xA9")}) {
    EXPECT_FALSE(quotable(bad)) << bad;
  }
  // The largest 32-bit number comes through unchanged, so the values are handled as unsigned
  // throughout.
  EXPECT_EQ(number_set({17, 3, 3, 4294967295u}), "3,17,4294967295");
  EXPECT_EQ(number_set({}), "");
}

}  // namespace
}  // namespace tidewell::net::imap
