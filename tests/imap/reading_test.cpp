// The provider's reading side without a server: which mailbox serves a folder kind, the
// newest-messages range, and how one FETCH item becomes a Message.
#include <gtest/gtest.h>

#include <tuple>

#include "imap/fake_imap_server.h"
#include "providers/imap/mailboxes.h"
#include "providers/imap/reading.h"

namespace tidewell::providers::imap {
namespace {

using net::imap::FetchBody;
using net::imap::FetchItem;

// A FETCH answer's BODY[] literal: a small message with this subject (and a Message-ID from it).
std::string literal_message(std::string_view subject) {
  std::string text = "Subject: " + std::string(subject) + "\r\nMessage-ID: <" + std::string(subject) + "@x>\r\n\r\nhi\r\n";
  return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

// What `imap_fetch_recent` makes of a scripted server whose INBOX answers the EXAMINE with
// `examined` and what follows with `steps`; the script must be played to its end.
Result<std::vector<Message>> fetch_result(const std::string& examined, const std::vector<testing::ScriptStep>& steps,
                                          std::uint32_t limit) {
  std::vector<testing::ScriptStep> script = {
      {"A1 LIST \"\" \"*\"\r\n", "* LIST (\\HasNoChildren) \"/\" INBOX\r\nA1 OK done\r\n"},
      {"A2 EXAMINE \"INBOX\"\r\n", examined},
  };
  script.insert(script.end(), steps.begin(), steps.end());
  testing::FakeImapServer server("* OK ready\r\n", script);
  net::imap::ClientOptions options;
  options.stream.io_timeout = std::chrono::seconds(5);
  auto session = net::imap::Client::connect("127.0.0.1", server.port(), net::imap::Security::Plain, options);
  EXPECT_TRUE(session) << session.error().message;
  if (!session) return fail(ErrorKind::Internal, "no session");
  auto messages = imap_fetch_recent(*session, "acc1", "acc1_inbox", limit);
  session->close();
  EXPECT_EQ(server.mismatch(), "");
  return messages;
}

std::string examined_with(std::uint32_t exists) {
  return "* " + std::to_string(exists) + " EXISTS\r\nA2 OK [READ-WRITE] done\r\n";
}

// The page `imap_fetch_recent` reads from a scripted server whose INBOX holds `exists` messages
// and answers what follows the EXAMINE with `steps`.
std::vector<Message> page_from(std::uint32_t exists, const std::vector<testing::ScriptStep>& steps, std::uint32_t limit) {
  auto messages = fetch_result(examined_with(exists), steps, limit);
  EXPECT_TRUE(messages) << messages.error().message;
  return messages ? std::move(*messages) : std::vector<Message>{};
}

// The same for a mailbox whose messages `first` to `exists` are none of them marked \Deleted:
// its FETCH of them (tag A4) is answered with `fetch_answer`.
std::vector<Message> fetch_recent_from(std::uint32_t exists, const std::string& fetch_command,
                                       const std::string& fetch_answer, std::uint32_t limit) {
  const std::uint32_t first = exists > limit ? exists - limit + 1 : 1;
  std::string live = "* SEARCH";
  for (std::uint32_t n = first; n <= exists; ++n) live += " " + std::to_string(n);
  return page_from(exists,
                   {{"A3 SEARCH " + std::to_string(first) + ":" + std::to_string(exists) + " UNDELETED\r\n",
                     live + "\r\nA3 OK\r\n"},
                    {"A4 FETCH " + fetch_command + " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n", fetch_answer}},
                   limit);
}

TEST(ImapReading, SpecialUseAttributesComeBeforeNames) {
  const std::vector<ListedMailbox> gmail = {
      {"INBOX", {}, '/'},
      {"Archive", {"\\HasNoChildren"}, '/'},
      {"[Gmail]/All Mail", {"\\HasNoChildren", "\\All"}, '/'},
      {"sent items", {}, '/'},
      {"Old Archive", {"\\archive"}, '/'},
      {"Junk E-mail", {}, '/'},
  };
  struct Case {
    FolderType type;
    std::optional<std::string> mailbox;
  } cases[] = {
      {FolderType::Inbox, "INBOX"},
      {FolderType::Archive, "Old Archive"},  // \Archive anywhere beats \All, case ignored
      {FolderType::Sent, "sent items"},      // a known name, ASCII case ignored, kept as listed
      {FolderType::Drafts, std::nullopt},
      {FolderType::Spam, std::nullopt},
      {FolderType::Starred, std::nullopt},
      {FolderType::Custom, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_special_mailbox(gmail, c.type), c.mailbox) << to_text(c.type);

  // Under INBOX and its delimiter (Cyrus, Courier): found by the known names too, after every
  // name at the top and never under another delimiter than the mailbox's own.
  const std::vector<ListedMailbox> prefixed = {
      {"INBOX", {}, '.'},
      {"INBOX.Sent Items", {}, '.'},
      {"Sent", {}, '.'},
      {"INBOX.Deleted Messages", {}, '.'},
      {"inbox.junk", {}, '.'},
      {"INBOX/Drafts", {}, '.'},
  };
  EXPECT_EQ(find_special_mailbox(prefixed, FolderType::Sent), "Sent");
  EXPECT_EQ(find_special_mailbox(prefixed, FolderType::Trash), "INBOX.Deleted Messages");
  EXPECT_EQ(find_special_mailbox(prefixed, FolderType::Spam), "inbox.junk");
  EXPECT_EQ(find_special_mailbox(prefixed, FolderType::Drafts), std::nullopt);

  const std::vector<ListedMailbox> all_only = {{"Archive", {}, '/'}, {"[Gmail]/All Mail", {"\\All"}, '/'}};
  EXPECT_EQ(find_special_mailbox(all_only, FolderType::Archive), "[Gmail]/All Mail");
  EXPECT_EQ(find_special_mailbox({}, FolderType::Trash), std::nullopt);
  EXPECT_EQ(find_special_mailbox({}, FolderType::Inbox), "INBOX");
  EXPECT_EQ(folder_key("acc_imap_1_trash"), "trash");
  EXPECT_EQ(folder_key("plain"), "plain");
}

FetchItem item(std::optional<std::uint32_t> uid, std::vector<std::string> flags, std::optional<std::string> text,
               std::optional<std::size_t> skipped = std::nullopt) {
  FetchItem out;
  out.sequence = 1;
  out.uid = uid;
  out.flags = std::move(flags);
  out.bodies.push_back(FetchBody{"BODY[]", std::move(text), skipped});
  return out;
}

const std::string kWithAttachments =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: =?ISO-8859-1?Q?caf=E9?=\r\n"
    "Message-ID: <m1@example.org>\r\nDate: Tue, 02 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\nna\xEFve \x80 text\r\n"
    "--b\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nA\r\n"
    "--b\r\nContent-Type: image/png; name=b.png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
    "--b\r\nContent-Type: application/pdf; name=c.pdf\r\n\r\n%PDF\r\n"
    "--b--\r\n";

TEST(ImapReading, AFetchedItemBecomesAMessage) {
  auto message = message_from_fetch(item(812, {"\\Seen", "\\Flagged", "\\Draft"}, kWithAttachments), "acc1", "acc1_inbox");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, "msg_imap_acc1_inbox_812");
  EXPECT_EQ(message->account_id, "acc1");
  EXPECT_EQ(message->folder_id, "acc1_inbox");
  EXPECT_EQ(message->thread_id, "");
  EXPECT_EQ(message->message_id_header, "<m1@example.org>");
  EXPECT_EQ(message->subject, "caf\xC3\xA9");
  // The raw bytes reached the parser: the part's charset decoded them.
  EXPECT_TRUE(message->body_text.starts_with("na\xC3\xAFve \xE2\x82\xAC text")) << message->body_text;
  EXPECT_TRUE(message->snippet.starts_with("na\xC3\xAFve \xE2\x82\xAC text")) << message->snippet;
  EXPECT_TRUE(message->is_read);
  EXPECT_TRUE(message->is_flagged);
  EXPECT_FALSE(message->is_draft);
  EXPECT_TRUE(message->has_attachments);
  ASSERT_EQ(message->attachments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(message->attachments[i].id, "att_imap_acc1_inbox_812_" + std::to_string(i));
  }
  EXPECT_EQ(message->attachments[0].filename, "a.txt");

  auto unread = message_from_fetch(item(5, {"\\Draft"}, "Subject: x\r\n\r\nhi\r\n"), "acc1", "acc1_inbox");
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->is_read);
  EXPECT_FALSE(unread->is_flagged);
  EXPECT_FALSE(unread->is_draft);
  EXPECT_FALSE(unread->has_attachments);
}

// A Date that cannot be read leaves the date to the server's INTERNALDATE, so that it is the
// same at every sync; a readable Date wins over it.
TEST(ImapReading, AMessageWithoutAReadableDateIsDatedByTheServer) {
  struct Case {
    const char* date_line;
    std::optional<std::string> internal_date;
    Timestamp expected;
  } cases[] = {
      {"Date: sometime\r\n", "05-Mar-2024 07:08:09 +0200", {1'709'615'289, 0}},
      {"", " 5-Mar-2024 07:08:09 +0200", {1'709'615'289, 0}},
      {"Date: Tue, 02 Jan 2024 10:00:00 +0000\r\n", "05-Mar-2024 07:08:09 +0200", {1'704'189'600, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date_line);
    FetchItem fetched = item(7, {}, "Subject: x\r\n" + std::string(c.date_line) + "\r\nhi\r\n");
    fetched.internal_date = c.internal_date;
    auto message = message_from_fetch(std::move(fetched), "a", "a_inbox");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->received_at, c.expected);
  }
}

TEST(ImapReading, ItemsThatCannotBecomeMessagesAreLeftOut) {
  const std::string plain = "Subject: x\r\n\r\nhi\r\n";
  EXPECT_FALSE(message_from_fetch(item(1, {"\\Seen", "\\Deleted"}, plain), "a", "a_inbox"));
  EXPECT_FALSE(message_from_fetch(item(std::nullopt, {}, plain), "a", "a_inbox"));
  EXPECT_FALSE(message_from_fetch(item(2, {}, std::nullopt), "a", "a_inbox"));
  EXPECT_FALSE(message_from_fetch(item(3, {}, std::nullopt, 70u * 1024 * 1024), "a", "a_inbox"));
  // A multipart body without a boundary is kept, read as one plain-text part: the parser no
  // longer refuses it, so the message is not lost from the mailbox.
  auto no_boundary = message_from_fetch(item(4, {}, "Content-Type: multipart/mixed\r\n\r\nx\r\n"), "a", "a_inbox");
  ASSERT_TRUE(no_boundary);
  EXPECT_EQ(no_boundary->body_text, "x\r\n");
  // The RFC822 item serves when BODY[] is absent.
  FetchItem rfc822;
  rfc822.uid = 6;
  rfc822.bodies.push_back(FetchBody{"RFC822", plain, std::nullopt});
  EXPECT_TRUE(message_from_fetch(std::move(rfc822), "a", "a_inbox"));
}

TEST(ImapReading, AMessageExpungedDuringTheFetchIsNoEmptyMessage) {
  // Another client expunged positions 2 and 3 after our EXAMINE. Some servers still answer for
  // them, with an empty text (as a quoted string or a zero-length literal): no message has no
  // bytes at all, so nothing is stored for them.
  auto messages = fetch_recent_from(3, "1:3",
                                    "* 1 FETCH (UID 10 FLAGS (\\Seen) BODY[] " + literal_message("one") + ")\r\n"
                                    "* 2 FETCH (UID 11 FLAGS () BODY[] \"\")\r\n"
                                    "* 3 FETCH (UID 12 FLAGS () BODY[] {0}\r\n)\r\n"
                                    "A4 OK [EXPUNGEISSUED] done\r\n",
                                    50);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& message : messages) got.emplace_back(message.id, message.subject);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"msg_imap_acc1_inbox_10", "one"}}));
}

TEST(ImapReading, FlagsSentApartFromTheTextStillCount) {
  // A server may split one message's items over several answers (flags before or after the
  // text), and sends the flags another client changes while the page is fetched: the page keeps
  // the flags the server last gave for each message, and leaves out one marked \Deleted.
  auto messages = fetch_recent_from(4, "1:4",
                                    "* 1 FETCH (FLAGS (\\Seen))\r\n"
                                    "* 1 FETCH (UID 10 BODY[] " + literal_message("before") + ")\r\n"
                                    "* 2 FETCH (UID 11 FLAGS () BODY[] " + literal_message("changed") + ")\r\n"
                                    "* 2 FETCH (UID 11 FLAGS (\\Seen \\Flagged))\r\n"
                                    "* 3 FETCH (UID 12 BODY[] " + literal_message("after") + ")\r\n"
                                    "* 3 FETCH (FLAGS (\\Flagged))\r\n"
                                    "* 4 FETCH (UID 13 FLAGS () BODY[] " + literal_message("deleted") + ")\r\n"
                                    "* 4 FETCH (UID 13 FLAGS (\\Deleted))\r\n"
                                    "A4 OK done\r\n",
                                    50);
  std::vector<std::tuple<std::string, bool, bool>> got;
  for (const auto& m : messages) got.emplace_back(m.subject, m.is_read, m.is_flagged);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, bool, bool>>{
                     {"before", true, false}, {"changed", true, true}, {"after", false, true}}));
}

TEST(ImapReading, ThePageIsTheNewestMessagesNotMarkedDeleted) {
  // Of 8 messages the newest three are marked \Deleted (left behind by moves on a server without
  // UIDPLUS), and so is position 3: they take no place of the page. The live ones are looked for
  // from the end, in windows that grow, and only they are fetched.
  // Each window whose answer leaves positions out is asked for the marked ones, which must make
  // up the rest.
  auto messages = page_from(8,
                            {{"A3 SEARCH 6:8 UNDELETED\r\n", "* SEARCH\r\nA3 OK\r\n"},
                             {"A4 SEARCH 6:8 DELETED\r\n", "* SEARCH 6 7 8\r\nA4 OK\r\n"},
                             {"A5 SEARCH 1:5 UNDELETED\r\n", "* SEARCH 1 2 4 5\r\nA5 OK\r\n"},
                             {"A6 SEARCH 1:5 DELETED\r\n", "* SEARCH 3\r\nA6 OK\r\n"},
                             {"A7 FETCH 2,4:5 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n",
                              "* 2 FETCH (UID 20 FLAGS () BODY[] " + literal_message("two") + ")\r\n"
                              "* 3 FETCH (UID 30 FLAGS (\\Deleted) BODY[] " + literal_message("three") + ")\r\n"
                              "* 4 FETCH (UID 40 FLAGS () BODY[] " + literal_message("four") + ")\r\n"
                              "* 5 FETCH (UID 50 FLAGS () BODY[] " + literal_message("five") + ")\r\n"
                              "A7 OK done\r\n"}},
                            3);
  std::vector<std::string> got;
  for (const auto& message : messages) got.push_back(message.subject);
  EXPECT_EQ(got, (std::vector<std::string>{"two", "four", "five"}));

  // A mailbox whose every message is marked gives an empty page and fetches nothing.
  EXPECT_TRUE(page_from(2,
                        {{"A3 SEARCH 1:2 UNDELETED\r\n", "* SEARCH\r\nA3 OK\r\n"},
                         {"A4 SEARCH 1:2 DELETED\r\n", "* SEARCH 1 2\r\nA4 OK\r\n"}},
                        3)
                  .empty());
}

// An answer that does not prove itself whole by its own numbers (cut short by the server or by
// something between) fails the page: taken as it is, it would make the messages it leaves out
// look gone from the folder.
TEST(ImapReading, AnAnswerThatIsNotWholeFailsThePage) {
  auto full_search = [](const std::string& tag, std::uint32_t n) {
    std::string live = "* SEARCH";
    for (std::uint32_t i = 1; i <= n; ++i) live += " " + std::to_string(i);
    return testing::ScriptStep{tag + " SEARCH 1:" + std::to_string(n) + " UNDELETED\r\n", live + "\r\n" + tag + " OK\r\n"};
  };
  auto items = [](std::uint32_t from, std::uint32_t to) {
    std::string out;
    for (std::uint32_t i = from; i <= to; ++i) {
      out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(100 + i) + " FLAGS () BODY[] " +
             literal_message("m" + std::to_string(i)) + ")\r\n";
    }
    return out;
  };
  const std::string fetch_11 = "A4 FETCH 1:11 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n";
  struct Case {
    const char* name;
    std::string examined;
    std::vector<testing::ScriptStep> steps;
    std::string error;
  };
  const Case cases[] = {
      {"EXAMINE without EXISTS",
       "* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 112] ok\r\nA2 OK [READ-ONLY] done\r\n",
       {},
       "IMAP SELECT failed: the answer for INBOX gave no EXISTS"},
      {"SEARCH gives 3 of 11",
       examined_with(11),
       {{"A3 SEARCH 1:11 UNDELETED\r\n", "* SEARCH 9 10 11\r\nA3 OK\r\n"},
        {"A4 SEARCH 1:11 DELETED\r\n", "* SEARCH\r\nA4 OK\r\n"}},
       "IMAP SEARCH failed: the answer for 1:11 is not whole (3 live, 0 deleted)"},
      {"FETCH gives 3 of 11", examined_with(11), {full_search("A3", 11), {fetch_11, items(9, 11) + "A4 OK\r\n"}},
       "IMAP FETCH failed: the answer left out 8 of the 11 messages asked for"},
      {"a FETCH item without its UID",
       examined_with(11),
       {full_search("A3", 11),
        {fetch_11, items(1, 10) + "* 11 FETCH (FLAGS () BODY[] " + literal_message("m11") + ")\r\nA4 OK\r\n"}},
       "IMAP FETCH failed: the answer left out 1 of the 11 messages asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = fetch_result(c.examined, c.steps, 50);
    if (page) {
      ADD_FAILURE() << "a page of " << page->size() << " messages";
      continue;
    }
    EXPECT_EQ(page.error(), make_error(ErrorKind::Network, c.error));
  }
}

TEST(ImapReading, ARecentFetchKeepsOneMessagePerRequestedPosition) {
  // Asked for positions 4 and 5, the server also answers for position 1 and repeats position 5,
  // once under a UID of its own: only one message per asked-for position and UID comes back, so
  // neither the page nor the memory it takes can grow past the limit.
  auto messages = fetch_recent_from(5, "4:5",
                                    "* 4 FETCH (UID 40 FLAGS () BODY[] " + literal_message("four") + ")\r\n"
                                    "* 5 FETCH (UID 50 FLAGS (\\Seen) BODY[] " + literal_message("five") + ")\r\n"
                                    "* 5 FETCH (UID 50 FLAGS () BODY[] " + literal_message("five again") + ")\r\n"
                                    "* 5 FETCH (UID 51 FLAGS () BODY[] " + literal_message("five as another") + ")\r\n"
                                    "* 1 FETCH (UID 10 FLAGS () BODY[] " + literal_message("one") + ")\r\n"
                                    "* 6 EXISTS\r\n"
                                    "* 6 FETCH (UID 60 FLAGS () BODY[] " + literal_message("six") + ")\r\n"
                                    "A4 OK done\r\n",
                                    2);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& message : messages) got.emplace_back(message.id, message.subject);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"msg_imap_acc1_inbox_40", "four"},
                                                                   {"msg_imap_acc1_inbox_50", "five"}}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].is_read);
}

}  // namespace
}  // namespace tidewell::providers::imap
