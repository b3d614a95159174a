// The Gmail operations against the scriptable HTTPS peer in the place of the Gmail API: what is
// requested (paths, queries, bodies, bearer tokens, concurrency) and what comes back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>

#include "auth/token_refresh.h"
#include "compose/outgoing.h"
#include "providers/gmail/gmail_provider.h"
#include "providers/gmail/labels.h"
#include "providers/gmail/operations.h"
#include "runtime/runtime.h"
#include "search/index.h"
#include "service/actions.h"
#include "service/service.h"
#include "storage/store_fixture.h"
#include "servers/gmail_answers.h"
#include "servers/gmail_upload_answers.h"
#include "servers/oauth_answers.h"
#include "servers/peers.h"
#include "servers/recorded_waits.h"
#include "servers/test_names.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/time.h"

namespace tidewell::gmail {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;
using peers::RecordedRequest;

// Gives the peer's answer Gmail's JSON content type, with success as the default status. Refusals
// use the same helper with another status, such as 404 with the body "gone", and the empty success
// of batchModify is an empty body with 204.
FakeResponse json_answer(std::string body, int status = 200) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json; charset=UTF-8"}}, std::move(body)};
}

// One peer server with a client pointed at it. The server's name is the running test's scope plus
// the suffix, so a test that builds several fixtures in a loop passes "-1", "-2" and so on to keep
// the names apart, and a new fixture per case starts with an empty request record.
struct Fixture {
  explicit Fixture(const std::string& suffix = "") : server(peers::test_scope() + suffix) {}
  FakeHttps server;
  // Counts the calls of the token supplier that make_client installs. Tests compare it with 1
  // after a page or a label sync to show that one token is taken and shared by the parallel
  // fetches. It is atomic because the supplier may be called from whichever thread needs a token.
  std::atomic<int> tokens_handed_out{0};
  // Must stay below the server and the counter: members are initialised in order of declaration,
  // and make_client reads the server's URL and hands out a lambda that writes the counter. On
  // destruction the client goes first, while both still exist.
  GmailClient client = make_client(server.url());

  // The supplier captures this fixture by pointer, so a client made here must not outlive it. It
  // hands out the same token on each call, which lets the tests look for "Bearer tok-1" in the
  // requests and for the bare token in the log.
  GmailClient make_client(const std::string& base) {
    GmailClientOptions options;
    options.api_base = base;
    options.http.extra_ca_file = peers::test_ca_file();
    auto c = GmailClient::create(options, [this]() -> Result<std::string> {
      ++tokens_handed_out;
      return std::string("tok-1");
    });
    // Runs inside a member initialiser and returns a value, where gtest's ASSERT macros cannot be
    // used since they return void. The exception fails the test before its body starts.
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }
  std::vector<RecordedRequest> requests() const { return server.requests(); }

  // A provider of `account` on this server, with the API under `path`, whose token is always "tok-1".
  Result<std::shared_ptr<GmailProvider>> provider_of(const Account& account, std::string_view path = "") const {
    // Unlike make_client, the supplier here counts nothing and captures nothing, so the provider
    // does not depend on the fixture's lifetime for its token. The null third argument is the
    // place where another test passes a runtime. The path lets a test mount the API as Gmail does,
    // under "/gmail/v1/users/me", to see how the upload address is derived from it.
    GmailClientOptions options;
    options.api_base = server.url(path);
    options.http.extra_ca_file = peers::test_ca_file();
    return GmailProvider::create(account, [] { return Result<std::string>("tok-1"); }, nullptr, options);
  }
};

// Builds a folder of account acc1 whose name is the id without its prefix: "acc1_" is five
// characters, so "acc1_Label_12" is named "Label_12". An id shorter than five characters makes
// substr throw. Tests that compare whole folders or store them set the display name, such as
// "Inbox", afterwards.
Folder folder(std::string id, FolderType type = FolderType::Custom, std::uint32_t total = 0, std::uint32_t unread = 0) {
  Folder f;
  f.account_id = "acc1";
  // The name has to be taken before the id is moved from on the next line; in the other order it
  // would be cut from an emptied string.
  f.name = id.substr(5);
  f.id = std::move(id);
  f.folder_type = type;
  f.total_count = total;
  f.unread_count = unread;
  return f;
}

// Sets just what the attachment look-up works with: the position at the end of the id and the file
// name. The size and type keep their defaults, since the answer comes from the message fetched
// anew and not from this record.
Attachment attachment(std::string id, std::string filename) {
  Attachment a;
  a.id = std::move(id);
  a.message_id = "m1";
  a.filename = std::move(filename);
  return a;
}

// A full-format message as the fetch routes return it. The subject repeats the id, and
// internalDate is written as a quoted string, because the codec does not take a bare number for a
// time and would fall back to the present, which would spoil the ordering checks.
std::string message_json(std::string_view id, std::int64_t millis) {
  return R"({"id":")" + std::string(id) + R"(","threadId":"t","labelIds":["INBOX"],"internalDate":")" +
         std::to_string(millis) + R"(","payload":{"mimeType":"text/plain","headers":[{"name":"Subject","value":")" +
         std::string(id) + R"("}],"body":{"data":"SGk"}}})";
}

TEST(GmailPeer, APageFetchesTheFirstTwentyListedWithAtMostSixAtOnce) {
  // The list offers 50 messages, more than a page takes, and routes exist for all 50. A fetch
  // beyond the first twenty would therefore be answered normally and be caught by the comparison
  // of paths below, not hidden behind an unknown route.
  Fixture f;
  std::string list = R"({"messages":[)";
  for (int i = 0; i < 50; ++i) list += (i ? "," : "") + (R"({"id":"m)" + std::to_string(i) + R"(","threadId":"t"})");
  list += R"(],"nextPageToken":"P2"})";
  std::vector<FakeRoute> routes{{"GET", "/messages", "maxResults=20&labelIds=INBOX", {json_answer(list)}}};
  for (int i = 0; i < 50; ++i) {
    std::string id = "m" + std::to_string(i);
    // Listed newest first but answered in another order of time; m3 is gone.
    FakeResponse answer = i == 3 ? json_answer(R"({"error":{"code":404}})", 404)
                                 : json_answer(message_json(id, 1'700'000'000'000 + (i * 7 % 20) * 1000));
    // Long enough that the fetches overlap on the server even on a busy machine.
    answer.delay = std::chrono::milliseconds(250);
    routes.push_back({"GET", "/messages/" + id, "format=full", {answer}});
  }
  f.server.set_routes(routes);

  // Warnings of the core pass the filter, and colour is off so that the expected line can be found
  // as plain text with no escape codes in it. The logger is set up before the capture begins.
  log::install(*log::Filter::parse("tidewell_core=warn"), /*colour=*/false);
  ::testing::internal::CaptureStdout();
  auto page = list_messages(f.client, "acc1", "acc1_inbox", std::nullopt, run_on_threads);
  // The capture has to end before the first ASSERT. A failing ASSERT leaves the function at once,
  // and gtest allows one stdout capture at a time, so an open one would break the next test that
  // starts its own.
  std::string logged = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->next_cursor, "P2");
  // The one failed fetch is a warning that names the message and the answer, not the token.
  EXPECT_NE(logged.find("WARN tidewell_core::providers::gmail: Gmail message m3 left out of the page: Network error: "
                        "Failed to fetch Gmail message m3: HTTP 404 Not Found"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("tok-1"), std::string::npos);
  // Twenty are taken from the list and m3 answers 404, which leaves 19. The gap is not filled from
  // the thirty messages listed after the first twenty.
  ASSERT_EQ(page->messages.size(), 19u);
  for (std::size_t i = 1; i < page->messages.size(); ++i) {
    EXPECT_GE(page->messages[i - 1].received_at, page->messages[i].received_at);
  }
  EXPECT_EQ(page->messages.front().account_id, "acc1");
  EXPECT_EQ(page->messages.front().folder_id, "acc1_inbox");

  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 21u);  // the list and 20 fetches
  // The fetches run side by side and arrive in any order, so their paths are compared as a set.
  // Index 0 is the list request, which has to finish before an id is known, hence the loop from 1.
  // With 20 fetches recorded and 20 different paths expected, a message fetched twice would show
  // as a missing one.
  std::set<std::string> fetched;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    fetched.insert(seen[i].path);
    EXPECT_EQ(seen[i].query, "format=full");
  }
  std::set<std::string> first_twenty;
  for (int i = 0; i < 20; ++i) first_twenty.insert("/messages/m" + std::to_string(i));
  EXPECT_EQ(fetched, first_twenty);
  for (const auto& r : seen) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  // Six is the cap on requests in flight. The lower bound asks for no more than two, because how
  // many really overlap depends on the machine; it still tells parallel fetching from one after
  // another.
  EXPECT_LE(peers::peak_in_flight(seen), 6);
  EXPECT_GE(peers::peak_in_flight(seen), 2);  // they do run side by side
  EXPECT_EQ(f.tokens_handed_out, 1);          // one token for the whole page
}

TEST(GmailPeer, ListQueriesFollowTheFolderAndCursor) {
  Fixture f;
  // The route takes any query, and its single answer serves the seven calls, so a wrong query does
  // not fail here but shows in the comparison at the end. "{}" is a page with no messages and no
  // cursor.
  f.server.set_routes({{"GET", "/messages", std::nullopt, {json_answer("{}")}}});
  // Each row pairs a folder id and cursor with the exact query. The account prefix is cut off and
  // system names become upper case, while "Label_12" keeps its case. Archive has no label, so it
  // is asked for with a search that excludes the other folders; acc1_all has no filter at all. An
  // empty cursor adds no pageToken, and one such as "T/1" is percent-encoded.
  struct Case {
    std::string folder;
    std::optional<std::string> cursor;
    std::string query;
  } cases[] = {
      {"acc1_inbox", std::nullopt, "maxResults=20&labelIds=INBOX"},
      {"acc1_Label_12", "", "maxResults=20&labelIds=Label_12"},
      {"acc1_archive", "T/1", "maxResults=20&q=-in%3Ainbox+-in%3Aspam+-in%3Atrash+-in%3Asent+-in%3Adrafts&pageToken=T%2F1"},
      {"acc1_all", std::nullopt, "maxResults=20"},
      {"sent", "T", "maxResults=20&labelIds=SENT&pageToken=T"},
      {"acc1_trash", std::nullopt, "maxResults=20&labelIds=TRASH&includeSpamTrash=true"},
      {"acc1_spam", "T", "maxResults=20&labelIds=SPAM&includeSpamTrash=true&pageToken=T"},
  };
  for (const auto& c : cases) {
    auto page = list_messages(f.client, "acc1", c.folder, c.cursor, run_on_threads);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->messages.empty());
    EXPECT_EQ(page->next_cursor, std::nullopt);
  }
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  // The calls are made one after another and each sends one request, so request i belongs to case
  // i. The size check above must come first, or the index could run past the table.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].query, cases[i].query) << cases[i].folder;
}

// messages.list leaves out SPAM and TRASH unless includeSpamTrash is true, even when they are
// the labels asked for: without it Gmail answers those folders with an empty list.
TEST(GmailPeer, TrashAndSpamListTheirMessages) {
  // The peer plays Gmail both ways for each label: asked without includeSpamTrash it answers with
  // an empty list, and with it, with one message. Leaving the parameter out thus ends in an empty
  // page, as it would at Gmail, and not in an unknown route.
  Fixture f;
  std::vector<FakeRoute> routes;
  for (std::string label : {"TRASH", "SPAM"}) {
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=" + label, {json_answer(R"({"resultSizeEstimate":0})")}});
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=" + label + "&includeSpamTrash=true",
                      {json_answer(R"({"messages":[{"id":"x)" + label + R"(","threadId":"t"}],"resultSizeEstimate":1})")}});
    routes.push_back({"GET", "/messages/x" + label, "format=full", {json_answer(message_json("x" + label, 5))}});
  }
  f.server.set_routes(routes);
  for (std::string folder : {"acc1_trash", "acc1_spam"}) {
    auto page = list_messages(f.client, "acc1", folder, std::nullopt, run_on_threads);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->messages.size(), 1u) << folder;
  }
}

// One plain-text 401 is given to each kind of call, to pin how its error is put together: the
// operation's own words, the status line, then the body. The connection test alone reports
// Authentication, as it is about the sign-in itself; the others report Network. The attachment
// download leaves the body "B" out of its text.
TEST(GmailPeer, FailingAnswersGiveTheirTexts) {
  Fixture f;
  FakeResponse denied{401, std::nullopt, {{"Content-Type", "text/plain"}}, "B"};
  f.server.set_routes({{"*", "/messages", std::nullopt, {denied}},
                       {"*", "/profile", std::nullopt, {denied}},
                       {"*", "/labels", std::nullopt, {denied}},
                       {"*", "/messages/batchModify", std::nullopt, {denied}},
                       {"*", "/upload/messages/send", std::nullopt, {denied}},
                       {"*", "/messages/m1", std::nullopt, {denied}}});
  std::vector<std::string> ids{"m1"};
  std::string token = "tok-1";
  struct Case {
    std::string what;
    // Holds the outcome itself, not a function to call: the seven operations run in the order of
    // the rows while the table is being initialised, so the routes must be set before it.
    MailError error;
    MailError expected;
  } cases[] = {
      {"list", list_messages(f.client, "acc1", "acc1_inbox", std::nullopt, run_on_threads).error(),
       {ErrorKind::Network, "Gmail list messages failed: HTTP 401 Unauthorized - B"}},
      {"connection test", f.client.test_connection().error(),
       {ErrorKind::Authentication, "Gmail connection test failed: HTTP 401 Unauthorized - B"}},
      {"labels", sync_labels(f.client, "acc1").error(),
       {ErrorKind::Network, "Gmail sync labels failed: HTTP 401 Unauthorized - B"}},
      {"flags", update_flags(f.client, ids, true, std::nullopt).error(),
       {ErrorKind::Network, "Gmail messages/batchModify failed: HTTP 401 Unauthorized - B"}},
      {"send", send_raw(f.client, "x").error(), {ErrorKind::Network, "Gmail send message failed: HTTP 401 Unauthorized - B"}},
      {"fetch", fetch_message(f.client, token, "acc1", "m1").error(),
       {ErrorKind::Network, "Failed to fetch Gmail message m1: HTTP 401 Unauthorized - B"}},
      {"attachment", fetch_attachment(f.client, "m1", attachment("att_m1_1", "a.txt")).error(),
       {ErrorKind::Network, "Gmail attachment download failed: HTTP 401 Unauthorized"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
}

// The token supplier fails, so there is nothing to put in the Authorization header. The supplier's
// own error kind has to come through unchanged, and the peer must have seen no request at all,
// neither for the message list nor for the labels.
TEST(GmailPeer, ATokenFailureSendsNothing) {
  Fixture f;
  GmailClientOptions options;
  options.api_base = f.server.url();
  options.http.extra_ca_file = peers::test_ca_file();
  auto client = GmailClient::create(options, []() -> Result<std::string> {
    return fail(ErrorKind::Authentication, "Token request failed with status 400 Bad Request: {}");
  });
  ASSERT_TRUE(client);
  auto page = list_messages(*client, "acc1", "acc1_inbox", std::nullopt, run_on_threads);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, ErrorKind::Authentication);
  EXPECT_FALSE(sync_labels(*client, "acc1"));
  EXPECT_TRUE(f.requests().empty());
}

TEST(GmailPeer, IdsStayOnePathSegment) {
  Fixture f;
  // The id holds the characters that would change a URL's meaning if sent raw: a slash, a parent
  // step, a question mark, a hash and a space. Encoded, "/" becomes %2F, "?" %3F, "#" %23 and the
  // space %20, while dots inside a longer segment stay as they are.
  std::string id = "a/../b?c#d e";
  std::string encoded = "a%2F..%2Fb%3Fc%23d%20e";
  f.server.set_routes({{"GET", "/messages/" + encoded, "format=full", {json_answer(message_json("x", 5))}},
                       {"POST", "/messages/" + encoded + "/trash", std::nullopt, {json_answer("{}")}},
                       {"POST", "/messages/%2E%2E/trash", std::nullopt, {json_answer("{}")}}});
  std::string token = "tok-1";
  auto m = fetch_message(f.client, token, "acc1", id);
  ASSERT_TRUE(m) << m.error().message;
  // The answer names its message "x", yet the record carries the id that was asked for. The id of
  // the request decides, so that later calls about the message go to the same address.
  EXPECT_EQ(m->id, id);
  Folder inbox = folder("acc1_inbox", FolderType::Inbox);
  Folder trash = folder("acc1_trash", FolderType::Trash);
  // An id of just ".." is the special case: sent as it stands, it would be a dot segment, which
  // URL handling resolves by dropping the segment before it. Its dots are therefore encoded too,
  // giving %2E%2E.
  std::vector<std::string> ids{id, ".."};
  EXPECT_TRUE(move_messages(f.client, ids, inbox, trash));
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/messages/" + encoded);
  EXPECT_EQ(seen[1].path, "/messages/" + encoded + "/trash");
  EXPECT_EQ(seen[2].path, "/messages/%2E%2E/trash");  // not folded away as a parent step
}

struct Sent {
  // The path field holds the method as well, as in "POST /messages/m1/trash", so one string
  // comparison covers both.
  std::string path, body;
};

// Flattens the recorded requests, in order of arrival, into the form the tables are written in. It
// reads a snapshot of the record, so it has to be called after the operation under test is done.
std::vector<Sent> sent(const Fixture& f) {
  std::vector<Sent> out;
  for (const auto& r : f.requests()) out.push_back({r.method + " " + r.path, r.body});
  return out;
}

// The table spells out one label change per pair of folders: the source's label comes off and the
// target's goes on. Archive has no label, so it adds nothing. Trash is reached and left by its own
// request per message, never by a label. Leaving Trash or Spam, or going to Archive, for a folder
// other than the Inbox takes INBOX off too, since a message that kept it would be filed in the
// Inbox.
TEST(GmailPeer, MovesFollowTheLabelsOfTheFolders) {
  Folder inbox = folder("acc1_inbox", FolderType::Inbox);
  Folder trash = folder("acc1_trash", FolderType::Trash);
  Folder archive = folder("acc1_archive", FolderType::Archive);
  Folder receipts = folder("acc1_Label_12", FolderType::Custom);
  // User labels whose names make them look like Trash or Archive are still only labels.
  Folder bin = folder("acc1_Label_13", FolderType::Trash);
  Folder old = folder("acc1_Label_14", FolderType::Archive);
  // Starred is a label like the others here: moving into it adds STARRED and removes the source's
  // INBOX.
  Folder starred = folder("acc1_starred", FolderType::Starred);
  Folder spam = folder("acc1_spam", FolderType::Spam);
  std::string ids_json = R"("ids":["m1","m2"])";
  struct Case {
    std::string what;
    const Folder& source;
    const Folder& target;
    // Compared whole and in order, so the table fixes both what is sent and its sequence, for
    // instance the label change before the two untrash calls. An empty list means the move is
    // accepted with no request, as for Archive to Archive.
    std::vector<std::string> requests;  // "METHOD path body"
  } cases[] = {
      {"inbox to archive", inbox, archive,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":[],"removeLabelIds":["INBOX"]})"}},
      {"archive to inbox", archive, inbox,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["INBOX"],"removeLabelIds":[]})"}},
      {"inbox to trash", inbox, trash, {"POST /messages/m1/trash {}", "POST /messages/m2/trash {}"}},
      // Out of Trash the labels change first: an untrash that fails leaves the rest in Trash.
      {"trash to inbox", trash, inbox,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["INBOX"],"removeLabelIds":[]})",
        "POST /messages/m1/untrash {}", "POST /messages/m2/untrash {}"}},
      // A trashed message may keep INBOX: archived, it loses it, or untrash brings it to the Inbox.
      {"trash to archive", trash, archive,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":[],"removeLabelIds":["INBOX"]})",
        "POST /messages/m1/untrash {}", "POST /messages/m2/untrash {}"}},
      {"trash to a label", trash, receipts,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["Label_12"],"removeLabelIds":["INBOX"]})",
        "POST /messages/m1/untrash {}", "POST /messages/m2/untrash {}"}},
      {"spam to a label", spam, receipts,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["Label_12"],"removeLabelIds":["SPAM","INBOX"]})"}},
      {"spam to archive", spam, archive,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":[],"removeLabelIds":["SPAM","INBOX"]})"}},
      {"label to archive", receipts, archive,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":[],"removeLabelIds":["Label_12","INBOX"]})"}},
      {"archive to archive", archive, archive, {}},
      {"label to label", receipts, inbox,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["INBOX"],"removeLabelIds":["Label_12"]})"}},
      {"into a user label named Trash", inbox, bin,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["Label_13"],"removeLabelIds":["INBOX"]})"}},
      {"out of a user label named archive", old, receipts,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["Label_12"],"removeLabelIds":["Label_14"]})"}},
      {"into starred", inbox, starred,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["STARRED"],"removeLabelIds":["INBOX"]})"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    Fixture f("-" + std::to_string(++n));
    // batchModify answers 204 with an empty body, so success there must not depend on finding
    // JSON. The trash routes answer "{}"; the ids in the paths show that those calls name one
    // message each.
    f.server.set_routes({{"POST", "/messages/batchModify", std::nullopt, {json_answer("", 204)}},
                         {"POST", "/messages/m1/trash", std::nullopt, {json_answer("{}")}},
                         {"POST", "/messages/m2/trash", std::nullopt, {json_answer("{}")}},
                         {"POST", "/messages/m1/untrash", std::nullopt, {json_answer("{}")}},
                         {"POST", "/messages/m2/untrash", std::nullopt, {json_answer("{}")}}});
    std::vector<std::string> ids{"m1", "m2"};
    auto moved = move_messages(f.client, ids, c.source, c.target);
    EXPECT_TRUE(moved) << c.what << ": " << moved.error().message;
    std::vector<std::string> got;
    for (const auto& s : sent(f)) got.push_back(s.path + " " + s.body);
    EXPECT_EQ(got, c.requests) << c.what;
  }
}

// Gmail's label changes as the service answers them: users cannot add or remove SENT or DRAFT
// (400 "Invalid label: SENT"); any other change succeeds with 204.
std::vector<FakeRoute> gmail_label_changes() {
  // Builds routes that judge a label change by its body. The two refusing routes come before the
  // general 204 for the same path, so that a body naming SENT or DRAFT is matched by its refusal
  // first; with the general route in front, the 400 would not be reached.
  std::vector<FakeRoute> routes;
  for (std::string label : {"SENT", "DRAFT"}) {
    std::string refusal = R"({"error":{"code":400,"message":"Invalid label: )" + label +
                          R"(","errors":[{"message":"Invalid label: )" + label +
                          R"(","domain":"global","reason":"invalidArgument"}],"status":"INVALID_ARGUMENT"}})";
    // The last field is a pattern for the request body. The part [^\]]* cannot cross a closing
    // bracket, so the label must stand inside the add or remove list itself:
    // "addLabelIds":["INBOX","SENT"] matches, while a message id that happens to read SENT does
    // not. The raw string has its own delimiter because the pattern contains a bracket followed by
    // a quote.
    routes.push_back({"POST", "/messages/batchModify", std::nullopt, {json_answer(refusal, 400)},
                      R"re("(addLabelIds|removeLabelIds)":\[[^\]]*")re" + label + "\""});
  }
  routes.push_back({"POST", "/messages/batchModify", std::nullopt, {json_answer("", 204)}});
  for (std::string id : {"m1", "m2"}) {
    routes.push_back({"POST", "/messages/" + id + "/trash", std::nullopt, {json_answer("{}")}});
    routes.push_back({"POST", "/messages/" + id + "/untrash", std::nullopt, {json_answer("{}")}});
  }
  return routes;
}

// Gmail keeps SENT and DRAFT to itself: no request can put a message into Sent or Drafts or take
// it out of them, and a message that keeps SENT or DRAFT is filed there unless Inbox, Spam or
// Trash outrank it. A move that Gmail can carry out is made; any other fails before a request
// is sent, so that the message stays where it was on the server as in the store.
TEST(GmailPeer, MovesIntoOrOutOfSentOrDraftsAreMadeOnlyWhereGmailCanMakeThem) {
  // Where the move is allowed, the source's label is not in the remove list: Sent to Inbox adds
  // INBOX and removes nothing, because asking Gmail to remove SENT would have the whole change
  // refused with 400. The added label outranks SENT, and that is enough to file the message
  // elsewhere.
  Folder inbox = folder("acc1_inbox", FolderType::Inbox);
  Folder sent = folder("acc1_sent", FolderType::Sent);
  Folder drafts = folder("acc1_draft", FolderType::Drafts);
  Folder archive = folder("acc1_archive", FolderType::Archive);
  Folder receipts = folder("acc1_Label_12");
  std::string ids_json = R"("ids":["m1","m2"])";
  const std::string into_sent = "Gmail files messages in Sent itself: a message can't be moved there";
  const std::string out_of_sent = "Gmail keeps this message in Sent: it can only be moved to Inbox, Spam or Trash";
  struct Case {
    std::string what;
    const Folder& source;
    Folder target;
    std::vector<std::string> requests;  // "METHOD path body"
    // Defaults to empty so that the rows for allowed moves can leave it out. A row with a refusal
    // has an empty request list, which is what shows that the decision is made before Gmail is
    // asked.
    std::string refusal = {};           // empty: the move is made
  } cases[] = {
      {"sent to inbox", sent, inbox,
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["INBOX"],"removeLabelIds":[]})"}},
      {"sent to trash", sent, folder("acc1_trash", FolderType::Trash),
       {"POST /messages/m1/trash {}", "POST /messages/m2/trash {}"}},
      {"drafts to spam", drafts, folder("acc1_spam", FolderType::Spam),
       {"POST /messages/batchModify {" + ids_json + R"(,"addLabelIds":["SPAM"],"removeLabelIds":[]})"}},
      {"sent to archive", sent, archive, {}, out_of_sent},
      {"sent to a label", sent, receipts, {}, out_of_sent},
      {"drafts to archive", drafts, archive, {},
       "Gmail keeps this message in Drafts: it can only be moved to Inbox, Spam or Trash"},
      {"inbox to sent", inbox, sent, {}, into_sent},
      {"archive to sent", archive, sent, {}, into_sent},
      {"a label to drafts", receipts, drafts, {}, "Gmail files messages in Drafts itself: a message can't be moved there"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f("-system-" + std::to_string(++n));
    f.server.set_routes(gmail_label_changes());
    std::vector<std::string> ids{"m1", "m2"};
    auto moved = move_messages(f.client, ids, c.source, c.target);
    // Three outcomes are kept apart: a move that should work, one that went through though it
    // should not, and a refusal whose kind and words are compared. The middle branch is needed
    // because error() may be read only when the move has failed.
    if (c.refusal.empty()) {
      EXPECT_TRUE(moved) << moved.error().message;
    } else if (moved) {
      ADD_FAILURE() << "made, though Gmail cannot make it";
    } else {
      EXPECT_EQ(moved.error(), make_error(ErrorKind::Validation, c.refusal));
    }
    std::vector<std::string> got;
    // The strings are built here by hand because the local folder named sent hides the helper
    // function of that name in this scope.
    for (const auto& r : f.requests()) got.push_back(r.method + " " + r.path + " " + r.body);
    EXPECT_EQ(got, c.requests);
  }
}

// The same through the conversation actions: a refused move leaves the message in its folder in
// the store too, and one that Gmail makes moves it there.
TEST(GmailProviderPeer, AConversationInSentMovesOnlyWhereGmailCanTakeIt) {
  Fixture f;
  f.server.set_routes(gmail_label_changes());
  // Declared before the store and the service, so it is destroyed after them and the database
  // file's directory outlives the code that has the file open.
  testing::TempDir dir;
  auto store = open_mail_store(dir.path() / "mail.db");
  ASSERT_TRUE(store) << store.error().message;
  auto service = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), nullptr);
  Account account = account_new("acc1", "Me", "me@example.org", ProviderType::Gmail, OAuthTokenData{});
  ASSERT_TRUE(service->store().upsert_account(account));
  auto provider = f.provider_of(account);
  ASSERT_TRUE(provider) << provider.error().message;
  // Actions on messages of this account go to the provider registered under its id, so this has to
  // be done before the first act_on_messages below. The provider talks to the peer of the fixture.
  service->register_provider(account.id, *provider);
  Folder inbox = folder("acc1_inbox", FolderType::Inbox);
  // The helper names a folder after its id, which gives "inbox"; the stored folders carry their
  // display names instead.
  inbox.name = "Inbox";
  Folder sent = folder("acc1_sent", FolderType::Sent);
  sent.name = "Sent";
  for (const Folder& each : {inbox, sent}) ASSERT_TRUE(service->store().upsert_folder(each));
  // Writes a message to the store and returns the same record, which the actions take as their
  // input. Each message gets its own thread and Message-ID derived from its id, so that m1 and m2
  // are two conversations and an action on one does not take in the other.
  auto stored = [&](std::string id, const Folder& in) {
    Message m;
    m.id = std::move(id);
    m.account_id = "acc1";
    m.folder_id = in.id;
    m.thread_id = "th_" + m.id;
    m.message_id_header = "<" + m.id + "@example.org>";
    m.subject = m.id;
    m.received_at = now_utc();
    EXPECT_TRUE(service->store().store_message(m));
    return m;
  };
  Message m1 = stored("m1", sent);
  Message m2 = stored("m2", inbox);
  // Reads the folder back from the store and not from the record at hand, which an action would
  // not update. The look-up has two ways to give nothing, an error and no such message, and both
  // read as "(gone)" so that a comparison fails with a clear text.
  auto folder_of = [&](const std::string& id) {
    auto m = service->store().get_message(id);
    return m && *m ? (*m)->folder_id : "(gone)";
  };

  // Archiving is named by its action and has no target folder id, unlike the two moves below. No
  // Archive folder is in the store here, and the refusal is still the one about Sent.
  MessageAction archive;
  archive.action = std::string(service::kArchiveAction);
  auto archived = service::act_on_messages(*service, {m1}, sent.id, archive);
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error().message, "Gmail keeps this message in Sent: it can only be moved to Inbox, Spam or Trash");
  EXPECT_EQ(folder_of("m1"), "acc1_sent");

  MessageAction into_sent;
  into_sent.target_folder_id = sent.id;
  auto filed = service::act_on_messages(*service, {m2}, inbox.id, into_sent);
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().message, "Gmail files messages in Sent itself: a message can't be moved there");
  EXPECT_EQ(folder_of("m2"), "acc1_inbox");
  // Covers both refusals above: neither the archiving nor the move into Sent has reached the peer.
  // It has to stand before the allowed move, which does send a request.
  EXPECT_TRUE(f.requests().empty());

  MessageAction to_inbox;
  to_inbox.target_folder_id = inbox.id;
  auto moved = service::act_on_messages(*service, {m1}, sent.id, to_inbox);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(folder_of("m1"), "acc1_inbox");
  auto seen = f.requests();
  // The allowed move is a single label change that adds INBOX and removes nothing. On the server
  // the message keeps SENT; in the store its folder is now the Inbox.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"ids":["m1"],"addLabelIds":["INBOX"],"removeLabelIds":[]})");
}

// Undo of a trashed conversation from Sent or Drafts takes it out of Trash, and the label it
// never lost brings it back there: nothing more is asked, so the Undo does not fail halfway.
TEST(GmailPeer, UndoIntoSentOrDraftsIsUntrashAlone) {
  Folder trash = folder("acc1_trash", FolderType::Trash);
  // The label is there to name the case in failure messages. The routes would answer a change that
  // adds SENT or DRAFT with 400, so an Undo that tried to put the label back would fail here as it
  // would at Gmail.
  struct Case {
    Folder target;
    std::string label;
  } cases[] = {{folder("acc1_sent", FolderType::Sent), "SENT"}, {folder("acc1_draft", FolderType::Drafts), "DRAFT"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f("-undo-" + std::to_string(++n));
    f.server.set_routes(gmail_label_changes());
    std::vector<std::string> ids{"m1", "m2"};
    auto moved = move_messages(f.client, ids, trash, c.target);
    EXPECT_TRUE(moved) << moved.error().message;
    std::vector<std::string> got;
    // Exactly two untrash requests and no batchModify are expected: one per message, in the order
    // of the ids.
    for (const auto& s : sent(f)) got.push_back(s.path);
    EXPECT_EQ(got, (std::vector<std::string>{"POST /messages/m1/untrash", "POST /messages/m2/untrash"}));
  }
}

// Trashing goes message by message, so it can stop halfway. m2 fails and m3 has a route that would
// succeed, which makes the two recorded requests proof that nothing is tried after the failure.
// Both folders have the type Custom here: the trash request follows from the folder id, not from
// the type.
TEST(GmailPeer, AFailedTrashStopsTheMove) {
  Fixture f;
  f.server.set_routes({{"POST", "/messages/m1/trash", std::nullopt, {json_answer("{}")}},
                       {"POST", "/messages/m2/trash", std::nullopt, {json_answer("gone", 404)}},
                       {"POST", "/messages/m3/trash", std::nullopt, {json_answer("{}")}}});
  std::vector<std::string> ids{"m1", "m2", "m3"};
  auto moved = move_messages(f.client, ids, folder("acc1_inbox"), folder("acc1_trash"));
  ASSERT_FALSE(moved);
  MailError second = make_error(ErrorKind::Network, "Gmail messages/m2/trash failed: HTTP 404 Not Found - gone");
  // The error carries how many messages were changed before it, so the caller can tell the part
  // that took effect from the part that did not. Here m1 was trashed, hence 1.
  second.done_before = 1;  // m1 stays in Trash
  EXPECT_EQ(moved.error(), second);
  EXPECT_EQ(f.requests().size(), 2u);
}

// The read mark is stored at Gmail the other way round, as the label UNREAD, while the star is a
// label of its own. Read true and flagged false thus both become removals, and read false with
// flagged true both become additions. The two flags travel in one request, which is why four calls
// leave two requests.
TEST(GmailPeer, FlagsBecomeOneLabelChange) {
  Fixture f;
  f.server.set_routes({{"POST", "/messages/batchModify", std::nullopt, {json_answer("", 204)}}});
  std::vector<std::string> ids{"m1"};
  ASSERT_TRUE(update_flags(f.client, ids, true, false));
  ASSERT_TRUE(update_flags(f.client, ids, false, true));
  ASSERT_TRUE(update_flags(f.client, ids, std::nullopt, std::nullopt));  // nothing to change: no request
  ASSERT_TRUE(update_flags(f.client, {}, true, true));                   // no messages: no request
  auto s = sent(f);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].body, R"({"ids":["m1"],"addLabelIds":[],"removeLabelIds":["UNREAD","STARRED"]})");
  EXPECT_EQ(s[1].body, R"({"ids":["m1"],"addLabelIds":["UNREAD","STARRED"],"removeLabelIds":[]})");
}

// Gmail refuses a batchModify naming more than 1000 ids outright, so marking or moving a large
// selection must reach it in slices that together name every id once, in order.
TEST(GmailPeer, LargeSelectionsGoInSlicesGmailAccepts) {
  // 2001 ids make two full slices of 1000 and a last one of a single id, so both the exact
  // boundary and a short remainder are covered.
  std::vector<std::string> ids;
  for (int i = 0; i < 2001; ++i) ids.push_back("m" + std::to_string(i));
  // Reads the ids out of a batchModify body without a JSON parser. It cuts the text at the first
  // closing bracket, which ends the ids because they are the first list in the body. This works
  // for ids like "m17", which hold neither brackets nor escaped characters.
  auto ids_in = [](const std::string& body) {
    std::vector<std::string> out;
    std::string_view rest = body;
    rest = rest.substr(0, rest.find(']'));
    // Starts at the first quote after the opening bracket. For ["m0","m1" it takes the text
    // between that quote and the next one, m0, then steps past the closing quote, so the next
    // search lands on the opening quote of m1. It ends when no quote is left.
    for (std::size_t q = rest.find('"', rest.find('[')); q != std::string_view::npos; q = rest.find('"', q)) {
      std::size_t end = rest.find('"', q + 1);
      out.emplace_back(rest.substr(q + 1, end - q - 1));
      q = end + 1;
    }
    return out;
  };
  struct Case {
    std::string what;
    std::function<Result<void>(const GmailClient&)> run;
    // The label part has to be the same in each slice, since a slice with different labels would
    // treat part of the selection differently.
    std::string labels;  // what follows the ids in every body
  } cases[] = {
      {"mark read", [&](const GmailClient& c) { return update_flags(c, ids, true, std::nullopt); },
       R"(,"addLabelIds":[],"removeLabelIds":["UNREAD"]})"},
      {"inbox to archive",
       [&](const GmailClient& c) { return move_messages(c, ids, folder("acc1_inbox"), folder("acc1_archive")); },
       R"(,"addLabelIds":[],"removeLabelIds":["INBOX"]})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Fixture f("-" + std::to_string(++n));
    f.server.set_routes({{"POST", "/messages/batchModify", std::nullopt, {json_answer("", 204)}}});
    auto done = c.run(f.client);
    ASSERT_TRUE(done) << c.what << ": " << done.error().message;
    auto s = sent(f);
    std::vector<std::size_t> sizes;
    std::vector<std::string> all;
    for (const auto& r : s) {
      EXPECT_EQ(r.path, "POST /messages/batchModify") << c.what;
      EXPECT_TRUE(r.body.ends_with("]" + c.labels)) << c.what << ": " << r.body.substr(r.body.rfind(']'));
      auto got = ids_in(r.body);
      sizes.push_back(got.size());
      all.insert(all.end(), got.begin(), got.end());
    }
    // The sizes show the slicing, and the joined ids compared with the input show that none is
    // lost, repeated or out of order. Sizes alone would not reveal a slice that starts one id too
    // early.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 1})) << c.what;
    EXPECT_EQ(all, ids) << c.what;
  }

  // A refused slice ends the run: the slices after it are not sent, and the refusal is the result,
  // counting the messages of the slices before it, which stay changed.
  Fixture f("-refused");
  // The three answers are given in turn: the first slice succeeds, the second meets a 503, and a
  // third would succeed. Two recorded requests therefore show both that the failed slice was not
  // repeated and that the run ended there.
  f.server.set_routes({{"POST", "/messages/batchModify", std::nullopt,
                        {json_answer("", 204), json_answer("busy", 503), json_answer("", 204)}}});
  auto marked = update_flags(f.client, ids, std::nullopt, true);
  ASSERT_FALSE(marked);
  MailError refused = make_error(ErrorKind::Network, "Gmail messages/batchModify failed: HTTP 503 Service Unavailable - busy");
  // The first slice of 1000 ids was accepted and stays starred. Nothing of the refused slice is
  // counted.
  refused.done_before = 1000;
  EXPECT_EQ(marked.error(), refused);
  EXPECT_EQ(f.requests().size(), 2u);
}

TEST(GmailPeer, AttachmentsByAttachmentIdOrInline) {
  Fixture f;
  // The first part has no file name, so it is the message's text and has no number. The files
  // count from there: plan.pdf is 1, note.txt 2, bad.txt 3 and empty.txt 4. They stand for the
  // different ways a file arrives: by attachment id, inline with padding, inline in the wrong
  // alphabet, and with no data at all.
  std::string payload = R"({"payload":{"mimeType":"multipart/mixed","parts":[
      {"mimeType":"text/plain","body":{"data":"SGk"}},
      {"mimeType":"application/pdf","filename":"plan.pdf","body":{"attachmentId":"A/1","size":4}},
      {"mimeType":"text/plain","filename":"note.txt","body":{"data":"bm90ZQ=="}},
      {"mimeType":"text/plain","filename":"bad.txt","body":{"data":"a+b/"}},
      {"mimeType":"text/plain","filename":"empty.txt","body":{}}]}})";
  // The attachment id "A/1" has to reach the server as A%2F1, one segment. The file's content ends
  // in the byte 0xff, which is not valid UTF-8, so treating the bytes as text on the way would
  // change them.
  f.server.set_routes({{"GET", "/messages/m1", "format=full", {json_answer(payload)}},
                       {"GET", "/messages/m1/attachments/A%2F1", std::nullopt,
                        {json_answer(R"({"size":4,"data":")" + base64_encode("%PDF\xff", Base64Alphabet::UrlSafe, false) + "\"}")}}});
  auto pdf = fetch_attachment(f.client, "m1", attachment("att_m1_1", "plan.pdf"));
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_EQ(*pdf, "%PDF\xff");
  // Two requests: the message is fetched first, because the stored record knows just the position
  // and name, and the attachment id found there is then used for the download. The inline files
  // below need no second request.
  EXPECT_EQ(f.requests().size(), 2u);
  EXPECT_EQ(fetch_attachment(f.client, "m1", attachment("att_m1_+2", "note.txt")), "note");  // padded, inline
  EXPECT_EQ(fetch_attachment(f.client, "m1", attachment("att_m1_4", "empty.txt")), "");
  // "+" and "/" belong to the standard base64 alphabet, not to the URL-safe one Gmail uses, so the
  // data is reported as malformed and not decoded to something else.
  EXPECT_EQ(fetch_attachment(f.client, "m1", attachment("att_m1_3", "bad.txt")).error().kind, ErrorKind::Mime);
  // The first three ids give no usable position. The fourth does, but number 2 is note.txt while
  // the record says plan.pdf, and the name has to agree as well. The four end in the same words,
  // because to the user they mean the same thing.
  for (std::string id : {"att_m1_0", "att_m1_x", "att", "att_m1_2"}) {
    EXPECT_EQ(fetch_attachment(f.client, "m1", attachment(id, "plan.pdf")).error(),
              make_error(ErrorKind::NotFound, "plan.pdf is no longer in that message"))
        << id;
  }
}

// A multipart/related upload as the request carried it: each part's header block and content.
struct UploadPart {
  // The header block is without the blank line that ends it, and the content without the line
  // break that belongs to the next boundary, so both can be compared exactly.
  std::string headers, content;
};
// Splits the body at the boundary named in its Content-Type. With boundary b, "--b", a line break,
// "H", a blank line, "C", a line break and "--b--" give one part with headers H and content C.
// Something malformed adds a failure and returns the parts read so far, so callers must check the
// number of parts before they index them.
std::vector<UploadPart> upload_parts(const RecordedRequest& request) {
  std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/related; boundary=";
  if (!type.starts_with(prefix)) {
    ADD_FAILURE() << "not a multipart/related upload: " << type;
    return {};
  }
  const std::string delimiter = "--" + type.substr(prefix.size());
  const std::string& body = request.body;
  std::vector<UploadPart> parts;
  if (!body.starts_with(delimiter + "\r\n")) {
    ADD_FAILURE() << "the body does not open with its boundary: " << body.substr(0, 80);
    return {};
  }
  // Steps over the opening boundary and its line break of two bytes, to the first byte of the
  // first part's headers. The check above has made sure that both are there.
  std::size_t at = delimiter.size() + 2;
  while (true) {
    // The line break before a boundary belongs to the boundary, not to the content, and is
    // therefore part of what is searched for. Content that itself ends in a line break keeps it.
    std::size_t next = body.find("\r\n" + delimiter, at);
    if (next == std::string::npos) {
      ADD_FAILURE() << "a part without its closing boundary";
      return parts;
    }
    std::string part = body.substr(at, next - at);
    std::size_t blank = part.find("\r\n\r\n");
    // If a part has no blank line, the search gives npos, so substr takes the whole part as
    // headers and the content is left empty.
    parts.push_back({part.substr(0, blank), blank == std::string::npos ? "" : part.substr(blank + 4)});
    at = next + 2 + delimiter.size();
    // Two hyphens directly after a boundary close the upload. They may be followed by a line break
    // or by the end of the body, and both are accepted.
    if (body.compare(at, 4, "--\r\n") == 0 || body.substr(at) == "--") return parts;
    at += 2;  // the line break after a boundary between parts
  }
}

// Gmail's plain messages.send path takes a request of at most 1 MiB, so every message goes to the
// media-upload URI as multipart/related: the metadata (the conversation to join) as JSON, then
// the message itself as message/rfc822, as built and with its Bcc line. The 25 MiB budget fits.
TEST(GmailProviderPeer, EveryMessageGoesThroughTheUploadUri) {
  Fixture f;
  f.server.set_routes(peers::gmail_send_routes(json_answer(R"({"id":"sent-1","threadId":"t9","labelIds":["SENT"]})")));
  // The provider accepts an account whose sign-in is of the OAuth kind; empty token data will do
  // here, because the access token comes from the supplier passed by provider_of.
  Account account;
  account.id = "acc1";
  account.auth_config = OAuthTokenData{};
  // The API is mounted under its usual path so that the upload address can be checked in full:
  // "/upload" goes in front of that path, not after it, giving
  // /upload/gmail/v1/users/me/messages/send.
  auto provider = f.provider_of(account, "/gmail/v1/users/me");
  ASSERT_TRUE(provider) << provider.error().message;

  providers::OutgoingMessage out;
  out.account_id = "acc1";
  out.from_email = "me@example.org";
  out.to = {{"Ann", "ann@example.net"}};
  // The first name contains a comma and must be quoted in the header, or it would read as two
  // recipients. The second has no name and appears as a bare address.
  out.bcc = {{"Doe, John", "john@example.net"}, {std::nullopt, "hidden@example.net"}};
  out.subject = "Hello";
  out.body_text = "Body line";
  out.message_id = "<m-1@example.org>";
  // Bytes of every value, so that the message carries whatever a file holds.
  std::string bytes;
  // 131 is odd and so shares no factor with 256, which means that each run of 256 steps yields
  // every byte value once. The product stays near 210 million at the last step, well within an
  // int.
  for (int i = 0; bytes.size() < 1'600'000; ++i) bytes.push_back(static_cast<char>(i * 131 % 256));
  struct Case {
    std::string what;
    std::size_t attachment_bytes;
    std::optional<std::string> thread_of_reply;
  } cases[] = {
      {"a message of 1.5 MB, over the plain path's limit", 1'600'000, std::nullopt},
      {"a short message", 0, std::nullopt},
      {"a reply of 1.5 MB into its conversation", 1'600'000, "18c2e99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message object is reused from case to case, so the previous file has to go. The reply
    // mark set further down is not taken back, which is harmless as long as the reply is the last
    // row.
    out.attachments.clear();
    if (c.attachment_bytes > 0) {
      out.attachments.push_back({"a1", "", "plan.bin", "application/octet-stream", c.attachment_bytes, std::nullopt,
                                 base64_encode(bytes.substr(0, c.attachment_bytes))});
    }
    // The record of requests grows over the whole test and is kept when the routes are replaced,
    // so each case counts from where the one before left off. A reply adds one for its look-up,
    // and the upload is then the one request after that.
    std::size_t before = f.requests().size();
    if (c.thread_of_reply) {
      f.server.set_routes([&] {
        auto routes = peers::gmail_send_routes(json_answer(R"({"id":"sent-1","threadId":"18c2e99"})"));
        routes.push_back({"GET", "/gmail/v1/users/me/messages/m0", "format=minimal",
                          {json_answer(R"({"id":"m0","threadId":")" + *c.thread_of_reply + R"("})")}});
        return routes;
      }());
      out.replied_message_id = "m0";
      ++before;  // the look-up of the conversation
    }
    auto id = (*provider)->send_message(out);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, "sent-1");

    auto seen = f.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const RecordedRequest& upload = seen.back();
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.path, "/upload/gmail/v1/users/me/messages/send");
    EXPECT_EQ(upload.query, "uploadType=multipart");
    EXPECT_EQ(upload.header("Authorization"), "Bearer tok-1");
    auto parts = upload_parts(upload);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].headers, "Content-Type: application/json; charset=UTF-8");
    // The metadata part is sent even when there is no conversation to join; it is then the empty
    // object, and the upload still has two parts.
    EXPECT_EQ(parts[0].content, c.thread_of_reply ? R"({"threadId":")" + *c.thread_of_reply + R"("})" : "{}");
    EXPECT_EQ(parts[1].headers, "Content-Type: message/rfc822");
    const std::string& message = parts[1].content;
    std::string headers = message.substr(0, message.find("\r\n\r\n"));
    // The search begins with a line break so that it matches a header line of that name and not
    // text within another one. Gmail takes the recipients of an upload from the message itself, so
    // without this line the hidden recipients would get nothing.
    EXPECT_NE(headers.find("\r\nBcc: \"Doe, John\" <john@example.net>, hidden@example.net"), std::string::npos) << headers;
    EXPECT_NE(headers.find("To: Ann <ann@example.net>"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Message-ID: <m-1@example.org>"), std::string::npos) << headers;
    if (c.attachment_bytes > 0) {
      // The file comes back whole from the message's attachment part.
      std::size_t file = message.find("filename=\"plan.bin\"");
      ASSERT_NE(file, std::string::npos);
      // The data starts after the blank line that ends this part's headers and runs to the next
      // boundary. Looking for a line break and two hyphens is enough to find its end, because the
      // standard base64 alphabet has no hyphen. The line breaks inside the data are then dropped
      // for the strict decoder.
      std::size_t data = message.find("\r\n\r\n", file) + 4;
      std::string encoded = message.substr(data, message.find("\r\n--", data) - data);
      std::erase(encoded, '\r');
      std::erase(encoded, '\n');
      EXPECT_EQ(base64_decode_strict(encoded, Base64Alphabet::Standard, true), bytes.substr(0, c.attachment_bytes));
    } else {
      EXPECT_TRUE(message.ends_with("Body line")) << message.substr(message.size() > 80 ? message.size() - 80 : 0);
    }
  }
}

// The label list answers only each label's id, name, visibility and type; a label's counts come
// from labels.get alone. The folders' counts are read that way, several labels at once.
TEST(GmailPeer, FolderCountsComeFromEachLabel) {
  Fixture f;
  // Writes a label as the list gives it, with no counts. Any number that turns up in a folder
  // below must therefore come from the look-up of the single label.
  auto listed = [](std::string id, std::string name, std::string type) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","messageListVisibility":"hide",)"
           R"("labelListVisibility":"labelShow","type":")" + type + R"("})";
  };
  std::string list = R"({"labels":[)" + listed("INBOX", "INBOX", "system") + "," + listed("UNREAD", "UNREAD", "system") +
                     "," + listed("CATEGORY_SOCIAL", "CATEGORY_SOCIAL", "system") + "," +
                     listed("SENT", "SENT", "system");
  std::vector<std::string> user_labels;
  for (int i = 1; i <= 8; ++i) {
    user_labels.push_back("Label_" + std::to_string(i));
    list += "," + listed(user_labels.back(), "Project " + std::to_string(i), "user");
  }
  list += "]}";
  // The thread counts are set to 1 throughout while the message counts differ, so taking the wrong
  // pair of fields would show at once.
  auto got_label = [](std::string id, std::uint32_t total, std::uint32_t unread) {
    FakeResponse answer = json_answer(R"({"id":")" + id + R"(","name":")" + id + R"(","messagesTotal":)" +
                                      std::to_string(total) + R"(,"messagesUnread":)" + std::to_string(unread) +
                                      R"(,"threadsTotal":1,"threadsUnread":1,"type":"user"})");
    // Long enough that the look-ups overlap on the server even on a busy machine.
    answer.delay = std::chrono::milliseconds(250);
    return answer;
  };
  std::vector<FakeRoute> routes{{"GET", "/labels", std::nullopt, {json_answer(list)}},
                                {"GET", "/labels/INBOX", std::nullopt, {got_label("INBOX", 40, 3)}},
                                {"GET", "/labels/SENT", std::nullopt, {got_label("SENT", 7, 0)}},
                                {"GET", "/profile", std::nullopt, {json_answer(R"({"emailAddress":"me@example.org"})")}}};
  // Labels 1 to 7 get totals 101 to 107 and unread counts 1 to 7, all different, so that an answer
  // filed under the wrong folder cannot go unnoticed when look-ups finish out of order.
  for (int i = 1; i <= 7; ++i) {
    routes.push_back({"GET", "/labels/" + user_labels[i - 1], std::nullopt,
                      {got_label(user_labels[i - 1], 100u + static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i))}});
  }
  // The last label was deleted between the list and its look-up: its folder stays, without counts.
  routes.push_back({"GET", "/labels/Label_8", std::nullopt,
                    {json_answer(R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})", 404)}});
  f.server.set_routes(routes);

  auto folders = sync_labels(f.client, "acc1");
  ASSERT_TRUE(folders) << folders.error().message;
  // UNREAD and CATEGORY_SOCIAL are in the list but do not become folders, and Archive is added
  // though Gmail does not list it: 2 system labels, 8 user labels and Archive make 11.
  ASSERT_EQ(folders->size(), 11u);  // Inbox, Sent, eight labels, Archive
  Folder inbox = folder("acc1_inbox", FolderType::Inbox, 40, 3);
  inbox.name = "Inbox";
  EXPECT_EQ((*folders)[0], inbox);
  EXPECT_EQ((*folders)[1].total_count, 7u);
  for (int i = 1; i <= 8; ++i) {
    // Inbox and Sent take places 0 and 1, so Project i is at i + 1. Label_8 answered 404: it keeps
    // its place and name with both counts at 0, and the sync as a whole succeeds.
    const Folder& label = (*folders)[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(label.name, "Project " + std::to_string(i));
    EXPECT_EQ(label.total_count, i < 8 ? 100u + static_cast<std::uint32_t>(i) : 0u) << label.id;
    EXPECT_EQ(label.unread_count, i < 8 ? static_cast<std::uint32_t>(i) : 0u) << label.id;
  }
  EXPECT_EQ((*folders)[10], archive_folder("acc1"));

  auto seen = f.requests();
  std::set<std::string> asked;
  for (const auto& r : seen) asked.insert(r.path);
  std::set<std::string> expected{"/labels", "/labels/INBOX", "/labels/SENT"};
  for (const auto& id : user_labels) expected.insert("/labels/" + id);
  EXPECT_EQ(asked, expected);  // hidden labels and the Archive folder are never asked for
  // The set of paths alone would hide a label asked for twice. Equal sizes rule that out: one list
  // and ten look-ups, 11 requests.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_LE(peers::peak_in_flight(seen), 6);
  EXPECT_GE(peers::peak_in_flight(seen), 2);
  EXPECT_EQ(f.tokens_handed_out, 1);
  // Comes last on purpose: it requests /profile and may take another token, which would upset the
  // request and token counts above if it ran earlier.
  EXPECT_EQ(f.client.test_connection(), true);
}

// A reply of the account's to Ann's "Lunch?".
providers::OutgoingMessage lunch_reply() {
  providers::OutgoingMessage reply;
  reply.account_id = "acc1";
  reply.from_email = "me@example.org";
  reply.to = {{std::nullopt, "ann@example.net"}};
  reply.subject = "Re: Lunch?";
  reply.body_text = "Yes";
  reply.in_reply_to = "<lunch@example.net>";
  reply.references = {"<lunch@example.net>"};
  return reply;
}

// Gmail puts a sent message into a conversation only when the send names the conversation's
// threadId (besides In-Reply-To, References and the subject). A reply takes the threadId of the
// message it answers; when that message cannot be looked up the reply still goes, unthreaded.
TEST(GmailProviderPeer, AReplyGoesIntoTheConversationOfTheMessageItAnswers) {
  Fixture f;
  f.server.set_routes({
      {"GET", "/messages/18c2f0a", "format=minimal",
       {json_answer(R"({"id":"18c2f0a","threadId":"18c2e99","labelIds":["INBOX"],"snippet":"Lunch?",)"
                    R"("sizeEstimate":1200,"historyId":"4711","internalDate":"1700000000000"})")}},
      {"GET", "/messages/gone1", "format=minimal",
       {json_answer(R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})", 404)}},
      {"POST", "/upload/messages/send", "uploadType=multipart",
       {json_answer(R"({"id":"18c3001","threadId":"18c2e99","labelIds":["SENT"]})")}},
  });
  Account account;
  account.id = "acc1";
  account.auth_config = OAuthTokenData{};
  auto provider = f.provider_of(account);
  ASSERT_TRUE(provider) << provider.error().message;

  providers::OutgoingMessage reply = lunch_reply();
  // Each row gives the stored id of the answered message, the requests that must follow and the
  // conversation named in the upload. Without an id there is no look-up at all; with one that
  // Gmail no longer knows there is a look-up, and the reply is sent on its own.
  struct Case {
    std::optional<std::string> replied;
    std::vector<std::string> paths;
    std::optional<std::string> thread_id;
  } cases[] = {
      {"18c2f0a", {"/messages/18c2f0a", "/upload/messages/send"}, "18c2e99"},
      {"gone1", {"/messages/gone1", "/upload/messages/send"}, std::nullopt},
      {std::nullopt, {"/upload/messages/send"}, std::nullopt},
  };
  // Marks how much of the growing request record earlier cases account for. The slice from here to
  // the end is this case's own requests, and the mark moves up after each one.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replied.value_or("not a reply to a held message"));
    reply.replied_message_id = c.replied;
    EXPECT_EQ((*provider)->send_message(reply), "18c3001");
    auto requests = f.requests();
    std::vector<std::string> paths;
    for (std::size_t i = seen; i < requests.size(); ++i) paths.push_back(requests[i].path);
    seen = requests.size();
    EXPECT_EQ(paths, c.paths);
    auto parts = upload_parts(requests.back());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].content, c.thread_id ? R"({"threadId":")" + *c.thread_id + R"("})" : "{}");
  }
}

TEST(GmailProviderPeer, TheProviderOverTheRunTime) {
  // Exercises the provider through the general MailProvider interface with a real runtime in place
  // of the null one used elsewhere, for another account. The folder ids start with "acc9_", and
  // the label is found by cutting off that account's own prefix.
  Fixture f;
  std::string list = R"({"messages":[)";
  for (int i = 0; i < 30; ++i) list += (i ? "," : "") + (R"({"id":"p)" + std::to_string(i) + R"("})");
  list += "]}";
  std::vector<FakeRoute> routes{{"GET", "/messages", "maxResults=20&labelIds=Label_4", {json_answer(list)}},
                                {"GET", "/labels", std::nullopt, {json_answer(R"({"labels":[]})")}},
                                {"POST", "/upload/messages/send", "uploadType=multipart", {json_answer(R"({"id":"s9"})")}}};
  for (int i = 0; i < 30; ++i) {
    // Message p0 is dated at 0 ms, p1 at 1000 ms and so on, so the list runs from oldest to
    // newest. The page takes the first twenty listed, p0 to p19, and has to turn them round.
    FakeResponse answer = json_answer(message_json("p" + std::to_string(i), 1000 * i));
    answer.delay = std::chrono::milliseconds(30);
    routes.push_back({"GET", "/messages/p" + std::to_string(i), "format=full", {answer}});
  }
  f.server.set_routes(routes);

  Account account;
  account.id = "acc9";
  account.auth_config = OAuthTokenData{};
  GmailClientOptions options;
  options.api_base = f.server.url();
  options.http.extra_ca_file = peers::test_ca_file();
  auto runtime = runtime::make_runtime();
  auto provider = GmailProvider::create(account, [] { return Result<std::string>("tok-9"); }, runtime, options);
  ASSERT_TRUE(provider) << provider.error().message;
  std::shared_ptr<providers::MailProvider> mail = *provider;

  auto page = mail->sync_messages("acc9_Label_4", std::nullopt);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->messages.size(), 20u);
  EXPECT_EQ(page->messages.front().id, "p19");  // newest first
  EXPECT_EQ(page->messages.back().id, "p0");
  EXPECT_EQ(page->next_cursor, std::nullopt);
  auto seen = f.requests();
  EXPECT_EQ(seen.size(), 21u);
  EXPECT_LE(peers::peak_in_flight(seen), 6);

  auto folders = mail->sync_folders();
  ASSERT_TRUE(folders);
  // Even an account without labels gets its Archive folder, because that folder is made by the
  // program and does not stand for a label.
  EXPECT_EQ(*folders, std::vector<Folder>{archive_folder("acc9")});

  providers::OutgoingMessage out;
  out.account_id = "acc9";
  out.from_email = "me@example.org";
  out.bcc = {{std::nullopt, "hidden@example.net"}};
  out.subject = "s";
  out.body_text = "b";
  EXPECT_EQ(mail->send_message(out), "s9");
  auto parts = upload_parts(f.requests().back());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(parts[1].content.find("\r\nBcc: hidden@example.net\r\n"), std::string::npos) << parts[1].content;

  std::vector<Message> messages(1);
  messages[0].id = "p1";
  // Deleting is refused in the provider with fixed words as a Validation error; there is no route
  // for a delete on this peer.
  EXPECT_EQ(mail->delete_messages(messages, folder("acc9_trash", FolderType::Trash)).error(),
            make_error(ErrorKind::Validation, std::string(kDeleteRefusal)));
  std::size_t before = f.requests().size();
  EXPECT_TRUE(mail->update_flags(messages, folder("acc9_inbox"), std::nullopt, std::nullopt));
  EXPECT_EQ(f.requests().size(), before);  // nothing to change, nothing sent

  // An account with IMAP settings has no OAuth data to work with, so creation itself fails. The
  // error comes from create, before there is a provider that could fail later.
  Account imap;
  imap.id = "acc10";
  imap.auth_config = ImapSmtpConfig{};
  auto refused = GmailProvider::create(imap, [] { return Result<std::string>("t"); }, runtime, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), make_error(ErrorKind::Authentication, "Gmail provider requires OAuth2 credentials"));
}

}  // namespace
}  // namespace tidewell::gmail

namespace tidewell::gmail {
namespace {

using peers::gmail_unauthenticated;

// A token that Gmail refuses before its time (revoked, a clock running ahead, no expiry known) is
// refreshed at once and the call repeated once; a second refusal or a failed refresh ends it.
TEST(GmailProviderPeer, ARefusedTokenIsRenewedOnceWithinTheCall) {
  const std::string list = R"({"messages":[{"id":"r1","threadId":"t"}],"resultSizeEstimate":1})";
  const FakeResponse fresh_token =
      json_answer(R"({"access_token":"fresh","expires_in":3599,"scope":"https://mail.google.com/","token_type":"Bearer"})");
  const FakeResponse revoked_grant = peers::google_revoked_grant();
  const std::string kNoLongerValid =
      "Authentication error: The Google sign-in of this account is no longer valid: access was revoked or has expired. "
      "Sign in again with Add account, then Google, choosing the same account; its mail stays here.";
  // Each row sets what the stored token looks like and how Gmail and the token endpoint answer,
  // then lists the requests in order with the token each one bore. A list of answers with a single
  // refusal repeats it, so that row is refused before and after the refresh.
  struct Case {
    std::string what;
    std::optional<std::int64_t> expires_in;  // seconds from now; none: no expiry stored
    std::optional<std::string> refresh_token;
    std::vector<FakeResponse> list_answers;
    FakeResponse token_answer;
    std::string failure;  // empty: the page comes back with its message
    // A dash stands for a request without an Authorization header, as the one to the token
    // endpoint. The last entry of the successful rows shows that the message fetch after the list
    // already uses the fresh token.
    std::vector<std::string> requests;  // "path bearer"
  } cases[] = {
      {"no expiry stored", std::nullopt, "refresh-1", {gmail_unauthenticated(), json_answer(list)}, fresh_token, "",
       {"/messages stored", "/token -", "/messages fresh", "/messages/r1 fresh"}},
      {"refused an hour early", 3600, "refresh-1", {gmail_unauthenticated(), json_answer(list)}, fresh_token, "",
       {"/messages stored", "/token -", "/messages fresh", "/messages/r1 fresh"}},
      {"refused twice", 3600, "refresh-1", {gmail_unauthenticated()}, fresh_token,
       "Network error: Gmail list messages failed: HTTP 401 Unauthorized - ",
       {"/messages stored", "/token -", "/messages fresh"}},
      // A revoked sign-in, or none to renew with: the words say so and what to do.
      {"refresh refused", std::nullopt, "refresh-1", {gmail_unauthenticated()}, revoked_grant, kNoLongerValid,
       {"/messages stored", "/token -"}},
      {"nothing to refresh with", std::nullopt, std::nullopt, {gmail_unauthenticated()}, fresh_token, kNoLongerValid,
       {"/messages stored"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    // The token endpoint is on the same server as the API, so both kinds of request fall into one
    // record and their order can be compared.
    server.set_routes({{"POST", "/token", std::nullopt, {c.token_answer}},
                       {"GET", "/messages", std::nullopt, c.list_answers},
                       {"GET", "/messages/r1", "format=full", {json_answer(message_json("r1", 5))}}});
    OAuthTokenData token;
    token.client_id = "client-1";
    token.access_token = "stored";
    token.refresh_token = c.refresh_token;
    // With 3600 the token claims another hour of life, so nothing but Gmail's refusal can prompt
    // the refresh. Left unset, there is no expiry to go by, and the stored token is still tried
    // first.
    if (c.expires_in) {
      token.expires_at = now_utc();
      token.expires_at->seconds += *c.expires_in;
    }
    net::HttpClientOptions http;
    http.extra_ca_file = peers::test_ca_file();
    auth::OAuthEndpoints endpoints;
    // Sends the refresh to the peer in place of Google's own token address. The same HTTP options,
    // with the tests' CA file, serve both the refresh and the API calls.
    endpoints.google_token_url = server.url("/token");
    auto supply =
        auth::make_oauth_token_supply(auth::OAuthProvider::Google, "acc5", token, std::nullopt, endpoints, http);
    GmailClientOptions options;
    options.api_base = server.url();
    options.http = http;
    Account account;
    account.id = "acc5";
    account.auth_config = token;
    auto provider = GmailProvider::create(account, supply.access_token, nullptr, options);
    ASSERT_TRUE(provider) << provider.error().message;

    auto page = (*provider)->sync_messages("acc5_inbox", std::nullopt);
    if (c.failure.empty()) {
      ASSERT_TRUE(page) << page.error().message;
      ASSERT_EQ(page->messages.size(), 1u);
    } else {
      ASSERT_FALSE(page);
      // Compares the beginning only, because the text of the double refusal goes on with the body
      // of Gmail's answer.
      EXPECT_TRUE(mail_error_display(page.error()).starts_with(c.failure)) << mail_error_display(page.error());
    }
    std::vector<std::string> got;
    for (const auto& r : server.requests()) {
      std::string bearer = r.header("Authorization").value_or("-");
      // Cuts the seven characters of "Bearer " off, so "Bearer fresh" is noted as "fresh". A
      // missing header has already become "-" and passes unchanged.
      got.push_back(r.path + " " + (bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer));
    }
    EXPECT_EQ(got, c.requests);
  }
}

}  // namespace
}  // namespace tidewell::gmail

namespace tidewell::gmail {
namespace {

using peers::gmail_backend_error;
using peers::gmail_forbidden;
using peers::gmail_rate_limited;
using peers::gmail_server_error;
using std::chrono::milliseconds;

// A client whose waits are recorded instead of slept, so that a wait of seconds costs nothing.
struct BusyFixture {
  explicit BusyFixture(const std::string& suffix) : server(peers::test_scope() + suffix) {
    GmailClientOptions options;
    options.api_base = server.url();
    options.http.extra_ca_file = peers::test_ca_file();
    // The recorder takes the place of the real wait: it notes the length asked for and lets the
    // call go on. It belongs to waits, which is declared before the client and so is destroyed
    // after it.
    options.retry.wait = waits.recorder();
    auto made = GmailClient::create(options, []() -> Result<std::string> { return std::string("tok-1"); });
    if (!made) throw std::runtime_error(made.error().message);
    // The client is optional because it cannot be made until the options have been filled in by
    // the constructor's body. Once construction has succeeded it holds a value, so the tests
    // dereference it without asking.
    client.emplace(std::move(*made));
  }
  std::vector<milliseconds> recorded() const { return waits.all(); }
  // A provider of account acc1 on this server, with the API under `path`, that waits as `client` does.
  std::shared_ptr<GmailProvider> provider(std::string_view path = "") {
    GmailClientOptions options;
    options.api_base = server.url(path);
    options.http.extra_ca_file = peers::test_ca_file();
    // Uses the same recorder as the client, so recorded() shows the waits of whichever of the two
    // a test drives.
    options.retry.wait = waits.recorder();
    Account account;
    account.id = "acc1";
    account.auth_config = OAuthTokenData{};
    auto made = GmailProvider::create(account, [] { return Result<std::string>("tok-1"); }, nullptr, options);
    if (!made) throw std::runtime_error(made.error().message);
    return *made;
  }
  FakeHttps server;
  peers::RecordedWaits waits;
  std::optional<GmailClient> client;
};

// Gmail's busy answers are passing ("Resolve errors": 429, 403 rateLimitExceeded and
// userRateLimitExceeded, 500, 502, 503 and 504 with exponential back-off): each read waits as
// long as the answer asks (Retry-After in seconds or as an HTTP-date), else 1 s, 2 s, 4 s, and
// gives up after four tries or when the wait asked for is longer than a minute, with the last
// answer's text. A daily limit is not such an answer.
TEST(GmailPeer, ReadsWaitOutABusyGmailAsItAsks) {
  const FakeResponse ok = json_answer(message_json("m1", 5));
  struct Case {
    std::string what;
    std::vector<FakeResponse> answers;
    std::size_t requests;
    // A range is needed for the wait that is named by a date: an HTTP-date has whole seconds and
    // some time passes before it is read, so 3 s ahead may come out as anything from 1 to 3 s. The
    // other waits are exact, with both ends equal.
    std::vector<std::pair<milliseconds, milliseconds>> waits;  // each between first and second
    std::string failure;                                       // empty: the message comes
  } cases[] = {
      {"429 asking for 2 s", {gmail_rate_limited("2"), ok}, 2, {{milliseconds(2000), milliseconds(2000)}}, ""},
      {"429 naming a date 3 s ahead",
       {gmail_rate_limited(std::nullopt, std::chrono::seconds(3)), ok},
       2,
       {{milliseconds(1000), milliseconds(3000)}},
       ""},
      {"429 naming no wait, twice",
       {gmail_rate_limited(), gmail_rate_limited(), ok},
       3,
       {{milliseconds(1000), milliseconds(1000)}, {milliseconds(2000), milliseconds(2000)}},
       ""},
      {"503", {gmail_backend_error(), ok}, 2, {{milliseconds(1000), milliseconds(1000)}}, ""},
      {"busy throughout",
       {gmail_backend_error()},
       4,
       {{milliseconds(1000), milliseconds(1000)},
        {milliseconds(2000), milliseconds(2000)},
        {milliseconds(4000), milliseconds(4000)}},
       "Failed to fetch Gmail message m1: HTTP 503 Service Unavailable - {\"error\":{\"code\":503,"},
      {"asking for an hour", {gmail_rate_limited("3600"), ok}, 1, {},
       "Failed to fetch Gmail message m1: HTTP 429 Too Many Requests - {\"error\":{\"code\":429,"},
      // The guide's other answers to retry with exponential back-off.
      {"403 rateLimitExceeded", {gmail_forbidden("rateLimitExceeded"), ok}, 2, {{milliseconds(1000), milliseconds(1000)}}, ""},
      {"403 userRateLimitExceeded, twice",
       {gmail_forbidden("userRateLimitExceeded"), gmail_forbidden("userRateLimitExceeded"), ok},
       3,
       {{milliseconds(1000), milliseconds(1000)}, {milliseconds(2000), milliseconds(2000)}},
       ""},
      {"500 backendError", {gmail_server_error(500), ok}, 2, {{milliseconds(1000), milliseconds(1000)}}, ""},
      {"502 then 504", {gmail_server_error(502), gmail_server_error(504), ok}, 3,
       {{milliseconds(1000), milliseconds(1000)}, {milliseconds(2000), milliseconds(2000)}}, ""},
      // A daily limit is not lifted by waiting seconds.
      {"403 dailyLimitExceeded", {gmail_forbidden("dailyLimitExceeded"), ok}, 1, {},
       "Failed to fetch Gmail message m1: HTTP 403 Forbidden - {\"error\":{\"errors\":[{\"domain\":\"usageLimits\","
       "\"reason\":\"dailyLimitExceeded\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusyFixture f("-" + std::to_string(++n));
    // Answers are given in turn, and the last one repeats. A single 503 therefore lasts through
    // all four tries, with waits of 1, 2 and 4 s between them; four requests have three waits. A
    // request for 3600 s is over a minute, so that row ends after one request with no wait.
    f.server.set_routes({{"GET", "/messages/m1", "format=full", c.answers}});
    std::string token = "tok-1";
    auto message = fetch_message(*f.client, token, "acc1", "m1");
    if (c.failure.empty()) {
      ASSERT_TRUE(message) << message.error().message;
      EXPECT_EQ(message->id, "m1");
    } else {
      ASSERT_FALSE(message);
      EXPECT_TRUE(message.error().message.starts_with(c.failure)) << message.error().message;
    }
    EXPECT_EQ(f.server.requests().size(), c.requests);
    auto waits = f.recorded();
    // Stops the test when the number of waits is wrong, since the loop below indexes the expected
    // ones by the recorded ones.
    ASSERT_EQ(waits.size(), c.waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], c.waits[i].first) << i;
      EXPECT_LE(waits[i], c.waits[i].second) << i;
    }
  }
}

// Every read of the provider goes through the same waiting: the list, the labels and their
// counts, and an attachment's download.
TEST(GmailPeer, EveryReadWaitsOutABusyGmail) {
  BusyFixture f("");
  const std::string message_with_file =
      R"({"id":"m1","threadId":"t","internalDate":"5","payload":{"mimeType":"multipart/mixed","parts":[)"
      R"({"mimeType":"text/plain","body":{"data":"SGk"}},)"
      R"({"mimeType":"text/plain","filename":"a.txt","body":{"attachmentId":"A1","size":2}}]}})";
  // Each of the five paths first answers busy and then properly. Any read that skipped the waiting
  // would fail at its first answer, and the totals at the end, 5 waits and 10 requests, are one
  // wait and two requests per path.
  f.server.set_routes({
      {"GET", "/messages", std::nullopt, {gmail_rate_limited("1"), json_answer(R"({"resultSizeEstimate":0})")}},
      {"GET", "/labels", std::nullopt,
       {gmail_backend_error(), json_answer(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})")}},
      {"GET", "/labels/INBOX", std::nullopt,
       {gmail_rate_limited(), json_answer(R"({"id":"INBOX","messagesTotal":3,"messagesUnread":1})")}},
      {"GET", "/messages/m1", std::nullopt, {gmail_rate_limited("1"), json_answer(message_with_file)}},
      {"GET", "/messages/m1/attachments/A1", std::nullopt, {gmail_backend_error(), json_answer(R"({"data":"T0s"})")}},
  });
  auto page = list_messages(*f.client, "acc1", "acc1_inbox", std::nullopt, run_on_threads);
  ASSERT_TRUE(page) << page.error().message;
  auto folders = sync_labels(*f.client, "acc1");
  ASSERT_TRUE(folders) << folders.error().message;
  ASSERT_FALSE(folders->empty());
  // The count of 3 comes from the second answer of the label's own look-up. A count of 0 would
  // mean that the busy answer had been taken for a label without counts.
  EXPECT_EQ(folders->front().total_count, 3u);
  auto bytes = fetch_attachment(*f.client, "m1", attachment("att_m1_1", "a.txt"));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, "OK");
  EXPECT_EQ(f.recorded().size(), 5u);
  EXPECT_EQ(f.server.requests().size(), 10u);
}

// A change is tried again only after an answer that turned it away undone (429, a 403 rate
// limit); after a server error it may have been carried out, and it is the caller's failure.
TEST(GmailPeer, ChangesWaitOutOnlyTheAnswersThatTurnedThemAwayUndone) {
  BusyFixture f("");
  // Each change has a path of its own, so its answers are not used up by another. The second
  // answer is a success in all three, including m3: a repeat after the 500 would go through, and
  // the list of paths would show it.
  f.server.set_routes({
      {"POST", "/messages/batchModify", std::nullopt, {gmail_forbidden("rateLimitExceeded"), json_answer("{}")}},
      {"POST", "/messages/m2/trash", std::nullopt, {gmail_rate_limited(), json_answer(R"({"id":"m2"})")}},
      {"POST", "/messages/m3/trash", std::nullopt, {gmail_server_error(500), json_answer(R"({"id":"m3"})")}},
  });
  const std::vector<std::string> m1{"m1"}, m2{"m2"}, m3{"m3"};
  EXPECT_TRUE(update_flags(*f.client, m1, true, std::nullopt));
  EXPECT_TRUE(move_messages(*f.client, m2, folder("acc1_inbox", FolderType::Inbox), folder("acc1_trash", FolderType::Trash)));
  auto failed = move_messages(*f.client, m3, folder("acc1_inbox", FolderType::Inbox), folder("acc1_trash", FolderType::Trash));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Gmail messages/m3/trash failed: HTTP 500 Internal Server Error - "))
      << failed.error().message;
  std::vector<std::string> paths;
  for (const auto& r : f.server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/messages/batchModify", "/messages/batchModify", "/messages/m2/trash",
                                             "/messages/m2/trash", "/messages/m3/trash"}));
  // Two waits, one for the rate-limited label change and one for m2. Neither answer names a wait,
  // so each is the first step of 1 s; the steps start again with a new call. The 500 adds none.
  EXPECT_EQ(f.recorded(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
}

// A reply goes into its conversation or not at all: a look-up of the conversation that meets a
// busy Gmail waits it out, and one that Gmail keeps refusing holds the reply back with words
// (only a message that is gone lets the reply go on its own).
TEST(GmailProviderPeer, AReplyWaitsForItsConversation) {
  BusyFixture f("");
  const FakeResponse found = json_answer(R"({"id":"m0","threadId":"18c2e99"})");
  // The three messages cover a look-up that clears after one refusal, one that stays at 502, and
  // one stopped by the daily limit. The send route is there throughout, so a reply sent in spite
  // of a failed look-up would be accepted and show up in the paths.
  f.server.set_routes({
      {"GET", "/messages/m0", "format=minimal", {gmail_forbidden("userRateLimitExceeded"), found}},
      {"GET", "/messages/busy", "format=minimal", {gmail_server_error(502)}},
      {"GET", "/messages/daily", "format=minimal", {gmail_forbidden("dailyLimitExceeded")}},
      {"POST", "/upload/messages/send", "uploadType=multipart", {json_answer(R"({"id":"s1","threadId":"18c2e99"})")}},
  });
  auto provider = f.provider();
  providers::OutgoingMessage reply = lunch_reply();
  struct Case {
    std::string replied;
    std::string failure;  // empty: sent into the conversation
    // The busy row has four look-ups, the full number of tries, and the daily row a single one, as
    // that limit is not waited out. Neither has an upload, which is the point: the reply is held
    // back and not sent outside its conversation.
    std::vector<std::string> paths;
  } cases[] = {
      {"m0", "", {"/messages/m0", "/messages/m0", "/upload/messages/send"}},
      {"busy", std::string(kReplyThreadUnknown), {"/messages/busy", "/messages/busy", "/messages/busy", "/messages/busy"}},
      {"daily", std::string(kReplyThreadUnknown), {"/messages/daily"}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replied);
    reply.replied_message_id = c.replied;
    auto id = provider->send_message(reply);
    if (c.failure.empty()) {
      ASSERT_TRUE(id) << id.error().message;
      // Read only after a successful send, when the last request is the upload. In the failing
      // rows the last request is a look-up and has no parts.
      auto parts = upload_parts(f.server.requests().back());
      ASSERT_EQ(parts.size(), 2u);
      EXPECT_EQ(parts[0].content, R"({"threadId":"18c2e99"})");
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message, c.failure);
    }
    auto requests = f.server.requests();
    std::vector<std::string> paths;
    for (std::size_t i = seen; i < requests.size(); ++i) paths.push_back(requests[i].path);
    seen = requests.size();
    EXPECT_EQ(paths, c.paths);
  }
}

// The send of a message goes out once: a connection that breaks after Gmail has read it, or a
// server error, which Gmail may give after it has sent the message, is not sent on again (the
// words say the message may have gone), and only an answer that turned it away undone is
// waited out and the send tried again.
TEST(GmailProviderPeer, ASendIsRepeatedOnlyWhenGmailTurnedItAwayUndone) {
  // The status and body are never seen. With drop set, the sender cannot tell whether Gmail acted
  // on the message, which is why this row must end in words about that doubt and not in a second
  // upload.
  FakeResponse dropped{200, std::nullopt, {}, ""};
  dropped.drop = true;  // the request has been read whole; no answer comes
  const FakeResponse sent = json_answer(R"({"id":"s1","threadId":"t1","labelIds":["SENT"]})");
  struct Case {
    std::string what;
    // The second answer is a success in every row. A send that is wrongly repeated would therefore
    // look fine to the caller, and the number of arrivals is what gives it away.
    std::vector<FakeResponse> answers;
    std::string failure;  // empty: sent
    std::size_t arrivals;
    std::size_t waits;
  } cases[] = {
      {"the connection broke after the message went out", {dropped, sent}, std::string(kSendUnanswered), 1, 0},
      {"429", {gmail_rate_limited(), sent}, "", 2, 1},
      {"403 userRateLimitExceeded", {gmail_forbidden("userRateLimitExceeded"), sent}, "", 2, 1},
      {"500, which may follow a send", {gmail_server_error(500), sent},
       "Gmail answered the send with a server error (HTTP 500 Internal Server Error), so the message may have been "
       "sent. Look in Sent before sending it again.", 1, 0},
      {"502", {gmail_server_error(502), sent},
       "Gmail answered the send with a server error (HTTP 502 Bad Gateway), so the message may have been sent.", 1, 0},
      {"503 backendError", {gmail_backend_error(), sent},
       "Gmail answered the send with a server error (HTTP 503 Service Unavailable), so the message may have been "
       "sent.", 1, 0},
      {"504", {gmail_server_error(504), sent},
       "Gmail answered the send with a server error (HTTP 504 Gateway Timeout), so the message may have been sent.",
       1, 0},
      {"403 dailyLimitExceeded, a refusal", {gmail_forbidden("dailyLimitExceeded"), sent}, "Gmail send message failed: HTTP 403", 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusyFixture f("-" + std::to_string(++n));
    f.server.set_routes({
        {"GET", "/profile", std::nullopt, {json_answer(R"({"emailAddress":"me@example.org"})")}},
        {"POST", "/upload/messages/send", "uploadType=multipart", c.answers},
    });
    auto provider = f.provider();
    // Leaves an open connection behind for the send to take up. HTTP clients commonly repeat a
    // request when a kept connection turns out to be closed, and for a send that would mean a
    // second copy.
    ASSERT_TRUE(provider->test_connection());  // the connection the send would reuse
    providers::OutgoingMessage out = lunch_reply();
    out.in_reply_to.reset();
    auto id = provider->send_message(out);
    if (c.failure.empty()) {
      EXPECT_EQ(id, "s1");
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().kind, ErrorKind::Network);
      EXPECT_TRUE(id.error().message.starts_with(c.failure)) << id.error().message;
    }
    std::size_t arrivals = 0;
    // Counts the uploads alone, as the connection test has put a request for /profile into the
    // same record.
    for (const auto& r : f.server.requests()) arrivals += r.path == "/upload/messages/send" ? 1 : 0;
    EXPECT_EQ(arrivals, c.arrivals);
    EXPECT_EQ(f.recorded().size(), c.waits);
  }
}

// A message over what the upload takes (35 MiB, the discovery document's maxSize), such as
// 25 MiB of files and a long text, which the compose budget lets through, is refused in words
// before anything goes to Gmail.
TEST(GmailProviderPeer, AMessageOverTheUploadLimitIsRefusedBeforeAnythingIsSent) {
  BusyFixture f("");
  // The routes would accept the upload, so the refusal can only come from the check of the size
  // before sending.
  f.server.set_routes(peers::gmail_send_routes(json_answer(R"({"id":"s1"})")));
  auto provider = f.provider("/gmail/v1/users/me");
  providers::OutgoingMessage out = lunch_reply();
  while (out.body_text.size() < 900'000) out.body_text += "A line of the long text that goes with the files.\r\n";
  // 25 MiB becomes 34,952,536 characters of base64, which on its own is below the 36,700,160 bytes
  // of 35 MiB. The text of at least 900,000 bytes and the line breaks that MIME needs after at
  // most 76 characters take the message just over, so the size that counts is that of the finished
  // message.
  const std::string file(25u * 1024 * 1024, 'z');
  out.attachments.push_back({"a1", "", "all.bin", "application/octet-stream", file.size(), std::nullopt,
                             base64_encode(file)});
  out.replied_message_id = "m0";  // not even the conversation is looked up
  auto id = provider->send_message(out);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, ErrorKind::Validation);
  // The exact figure depends on how the message is built, so the text is checked at both ends and
  // the decimals between them are left open.
  EXPECT_TRUE(id.error().message.starts_with("This message comes to 35.") &&
              id.error().message.ends_with("MB once encoded for sending, and Gmail takes up to 35 MB. Remove an "
                                           "attachment or shorten the text, then send it again."))
      << id.error().message;
  EXPECT_TRUE(f.server.requests().empty());
}

// A listed message that Gmail keeps turning away is not left out of the page without a word:
// the page fails, so the sync does not take the folder for done. One that is gone since the
// list was made (404) is still only left out.
TEST(GmailPeer, AMessageThatCannotBeFetchedFailsThePage) {
  BusyFixture f("");
  // Three fates on one page: m1 is served, m2 is turned away as often as it is asked for, and m3
  // is gone. The error must be that of m2; the 404 of m3 may not become the page's failure
  // whichever of the two is finished first.
  f.server.set_routes({
      {"GET", "/messages", std::nullopt,
       {json_answer(R"({"messages":[{"id":"m1","threadId":"t"},{"id":"m2","threadId":"t"},{"id":"m3","threadId":"t"}]})")}},
      {"GET", "/messages/m1", "format=full", {json_answer(message_json("m1", 5))}},
      {"GET", "/messages/m2", "format=full", {gmail_rate_limited()}},
      {"GET", "/messages/m3", "format=full", {json_answer(R"({"error":{"code":404}})", 404)}},
  });
  auto page = list_messages(*f.client, "acc1", "acc1_inbox", std::nullopt, run_on_threads);
  ASSERT_FALSE(page) << page->messages.size() << " messages came back";
  EXPECT_EQ(page.error().kind, ErrorKind::Network);
  EXPECT_TRUE(page.error().message.starts_with("Failed to fetch Gmail message m2: HTTP 429 Too Many Requests - "))
      << page.error().message;

  // The fetches after the failed one are not sent: the page cannot be whole any more, and a busy
  // Gmail counts every request against the quota. (One worker takes the ids in order here.)
  {
    BusyFixture g("-in-order");
    std::string list = R"({"messages":[)";
    std::vector<FakeRoute> routes;
    for (int i = 0; i < 5; ++i) {
      list += (i ? "," : "") + (R"({"id":"q)" + std::to_string(i) + R"(","threadId":"t"})");
      // q1 is turned away for good while the others would be served, so any request for q2, q3 or
      // q4 would be answered normally and stand out in the list of paths.
      routes.push_back({"GET", "/messages/q" + std::to_string(i), "format=full",
                        {i == 1 ? gmail_rate_limited() : json_answer(message_json("q" + std::to_string(i), i))}});
    }
    routes.push_back({"GET", "/messages", std::nullopt, {json_answer(list + "]}")}});
    g.server.set_routes(routes);
    // Takes the place of run_on_threads and runs the tasks one after another on the calling
    // thread. With threads, other fetches could already be under way when q1 fails, and the list
    // of requests would differ from run to run.
    auto in_order = [](std::vector<std::function<void()>> tasks) {
      for (auto& task : tasks) task();
    };
    auto failed = list_messages(*g.client, "acc1", "acc1_inbox", std::nullopt, in_order);
    ASSERT_FALSE(failed);
    std::vector<std::string> paths;
    for (const auto& r : g.server.requests()) paths.push_back(r.path);
    // After the list come q0, which succeeds, and q1 four times, the full number of tries. Then
    // the page is given up with three messages not asked for.
    EXPECT_EQ(paths, (std::vector<std::string>{"/messages", "/messages/q0", "/messages/q1", "/messages/q1",
                                               "/messages/q1", "/messages/q1"}));
  }

  // Once Gmail serves it, the page is whole but for the message that is gone.
  f.server.set_routes({
      {"GET", "/messages", std::nullopt,
       {json_answer(R"({"messages":[{"id":"m1","threadId":"t"},{"id":"m2","threadId":"t"},{"id":"m3","threadId":"t"}]})")}},
      {"GET", "/messages/m1", "format=full", {json_answer(message_json("m1", 5))}},
      {"GET", "/messages/m2", "format=full", {json_answer(message_json("m2", 6))}},
      {"GET", "/messages/m3", "format=full", {json_answer(R"({"error":{"code":404}})", 404)}},
  });
  // A new call starts again from the list, since the failed one returned no messages. m1 and m2
  // are now served and m3 is still gone, which leaves two.
  page = list_messages(*f.client, "acc1", "acc1_inbox", std::nullopt, run_on_threads);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->messages.size(), 2u);
}

}  // namespace
}  // namespace tidewell::gmail
