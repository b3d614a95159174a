// Graph's JSON as the Outlook provider reads and writes it.
#include <gtest/gtest.h>

#include "providers/outlook/graph_codec.h"
#include "util/time.h"

namespace tidewell::providers::outlook {
namespace {

// A display name says nothing of a folder's kind (the mailbox's language names it; a user folder
// may be called "Archive"): every listed folder is custom until the well-known ids say otherwise.
TEST(GraphFolders, ConvertsEachElementAsCustomWithCountsFromWholeNumbers) {
  // Only a JSON integer that is not negative counts: -1, 5.0, the string "7" and 1e2 all become 0.
  // A larger one keeps its low 32 bits: 4294967303 is 4294967296 + 7, so f4 has 7 messages.
  auto folders = parse_graph_folders(R"({"@odata.context":"x","value":[
      {"id":"AAMk-inbox","displayName":"Inbox","totalItemCount":12,"unreadItemCount":3,"childFolderCount":2},
      {"id":"f2","displayName":"Sent Items","totalItemCount":-1,"unreadItemCount":5.0},
      {"id":"f3","displayName":"Deleted Items","totalItemCount":"7","unreadItemCount":1e2},
      {"id":"f4","displayName":"Junk Email","totalItemCount":4294967303},
      {"id":"f5","displayName":"ARCHIVE"},
      {"id":7,"displayName":"Outbox"},
      "not an object"
    ],"@odata.nextLink":"https://graph.microsoft.com/v1.0/me/mailFolders?$skip=100"})",
                                     "acc_outlook_1");
  ASSERT_TRUE(folders) << folders.error().message;
  // Each element gives one folder, in the order listed. A numeric id or an element that is no
  // object leaves the fields it cannot supply empty and does not drop the folder or fail the list,
  // unlike a message page, which is refused for an element without an id.
  std::vector<Folder> expected{
      {"AAMk-inbox", "acc_outlook_1", "Inbox", FolderType::Custom, 12, 3, std::nullopt},
      {"f2", "acc_outlook_1", "Sent Items", FolderType::Custom, 0, 0, std::nullopt},
      {"f3", "acc_outlook_1", "Deleted Items", FolderType::Custom, 0, 0, std::nullopt},
      {"f4", "acc_outlook_1", "Junk Email", FolderType::Custom, 7, 0, std::nullopt},
      {"f5", "acc_outlook_1", "ARCHIVE", FolderType::Custom, 0, 0, std::nullopt},
      {"", "acc_outlook_1", "Outbox", FolderType::Custom, 0, 0, std::nullopt},
      {"", "acc_outlook_1", "", FolderType::Custom, 0, 0, std::nullopt},
  };
  EXPECT_EQ(*folders, expected);
}

TEST(GraphFolders, AnswersWithoutAValueArrayGiveNoFoldersAndNonJsonFails) {
  // All of these are valid JSON of the wrong shape, and each reads as an empty list.
  for (std::string_view body : {R"({})", R"({"value":{}})", R"([])", R"("x")", "null"}) {
    auto folders = parse_graph_folders(body, "a");
    ASSERT_TRUE(folders) << body;
    EXPECT_TRUE(folders->empty()) << body;
  }
  // These are not JSON at all: markup, an array cut short, or a string holding the byte FF, which
  // is never valid in UTF-8.
  for (std::string_view body : {"", "<html>", R"({"value":[)", "{\"value\":\"\xFF\"}"}) {
    auto folders = parse_graph_folders(body, "a");
    ASSERT_FALSE(folders) << body;
    EXPECT_EQ(folders.error().kind, ErrorKind::Network);
    // Only the start of the message is fixed here, as the rest differs with the way the text is
    // broken.
    EXPECT_TRUE(folders.error().message.starts_with("error decoding response body: ")) << folders.error().message;
  }
}

TEST(GraphWellKnownFolders, OneBatchAsksForEachNameAndItsIdOnly) {
  // Each request uses the folder's well-known name as its id. Graph repeats that id in the answer,
  // which is how an answer is matched to its name whatever its position. The comparison is of the
  // exact text, so the order of names and keys is fixed too.
  EXPECT_EQ(graph_well_known_batch_body(),
            R"({"requests":[)"
            R"({"id":"inbox","method":"GET","url":"/me/mailFolders/inbox?$select=id"},)"
            R"({"id":"sentitems","method":"GET","url":"/me/mailFolders/sentitems?$select=id"},)"
            R"({"id":"drafts","method":"GET","url":"/me/mailFolders/drafts?$select=id"},)"
            R"({"id":"archive","method":"GET","url":"/me/mailFolders/archive?$select=id"},)"
            R"({"id":"deleteditems","method":"GET","url":"/me/mailFolders/deleteditems?$select=id"},)"
            R"({"id":"junkemail","method":"GET","url":"/me/mailFolders/junkemail?$select=id"}]})");
}

// The answers come in any order; a name the mailbox lacks (404 ErrorFolderNotFound) is left
// out; a busy one (429, 503) comes back on its own to be asked again; any other status inside
// the batch, or an answer missing, fails the whole lookup rather than leave a special folder
// unknown.
TEST(GraphWellKnownFolders, ReadsEachNamesIdInAnyOrder) {
  // Builds a batch answer whose other five names are always good, so each case varies only the
  // archive element. The argument brings its own trailing comma, which lets a case leave the
  // element out and still have valid JSON.
  const auto answer = [](std::string_view archive) {
    return std::string(R"({"responses":[)") + std::string(archive) +
           R"({"id":"junkemail","status":200,"body":{"id":"J"}},)"
           R"({"id":"deleteditems","status":200,"headers":{"Content-Type":"application/json"},"body":{"id":"D"}},)"
           R"({"id":"drafts","status":200,"body":{"id":"Dr"}},{"id":"sentitems","status":200,"body":{"id":"S"}},)"
           R"({"id":"inbox","status":200,"body":{"@odata.context":"x","id":"I"}}]})";
  };
  auto kinds = parse_graph_well_known_batch(answer(R"({"id":"archive","status":200,"body":{"id":"A"}},)"));
  ASSERT_TRUE(kinds) << kinds.error().message;
  EXPECT_TRUE(kinds->busy.empty());
  // The result follows the order of the requests, not of the answers: archive is answered first
  // but stands fourth, and inbox is answered last but stands first.
  const std::vector<std::pair<std::string, FolderType>> all{
      {"I", FolderType::Inbox}, {"S", FolderType::Sent},  {"Dr", FolderType::Drafts},
      {"A", FolderType::Archive}, {"D", FolderType::Trash}, {"J", FolderType::Spam}};
  ASSERT_EQ(kinds->kinds.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(kinds->kinds.at(i).id, all[i].first);
    EXPECT_EQ(kinds->kinds.at(i).kind, all[i].second);
  }

  auto no_archive = parse_graph_well_known_batch(answer(
      R"({"id":"archive","status":404,"body":{"error":{"code":"ErrorFolderNotFound","message":"The specified folder could not be found in the store."}}},)"));
  ASSERT_TRUE(no_archive) << no_archive.error().message;
  // A folder the mailbox does not have is a final result. It is neither an error nor listed as
  // busy, so nothing asks for it again.
  EXPECT_EQ(no_archive->kinds.size(), 5u);
  EXPECT_TRUE(no_archive->busy.empty());
  for (const auto& kind : no_archive->kinds) EXPECT_NE(kind.kind, FolderType::Archive);

  // One busy name does not spoil the rest: the other five ids are still delivered, and only
  // archive has to be asked for again.
  for (int status : {429, 503}) {
    auto busy = parse_graph_well_known_batch(answer(
        R"({"id":"archive","status":)" + std::to_string(status) +
        R"(,"headers":{"Retry-After":"7","Content-Type":"application/json"},"body":{"error":{"code":"TooManyRequests"}}},)"));
    ASSERT_TRUE(busy) << busy.error().message;
    EXPECT_EQ(busy->kinds.size(), 5u);
    ASSERT_EQ(busy->busy.size(), 1u);
    // The busy element is unpacked as if it had been an answer of its own, with status, headers
    // and body. Its header is found as "retry-after" although the batch spelled it "Retry-After",
    // so the wait the server asked for is not lost.
    const auto& [name, alone] = busy->busy.front();
    EXPECT_EQ(name, "archive");
    EXPECT_EQ(alone.status, status);
    EXPECT_EQ(alone.header("retry-after"), "7");
    EXPECT_EQ(alone.body, R"({"error":{"code":"TooManyRequests"}})");
  }

  // Asked again for one name, only that name is read: the others are not in the answer.
  const std::vector<std::string> archive{"archive"};
  // The second argument lists the names the answer must contain. Without it this body would fail,
  // since a name that was asked for and not answered is an error, as the "lacks archive" case
  // below shows.
  auto again = parse_graph_well_known_batch(R"({"responses":[{"id":"archive","status":200,"body":{"id":"A"}}]})", archive);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(again->kinds.size(), 1u);
  EXPECT_EQ(again->kinds.front().id, "A");
  EXPECT_EQ(again->kinds.front().kind, FolderType::Archive);

  // Four ways to fail: an error status, a 200 whose body carries no id, a name without an answer,
  // and a body without a responses list. For the first two the message names the folder and
  // repeats the status and the element's body.
  struct Failing {
    std::string body;
    std::string message;
  } failing[] = {
      {answer(R"({"id":"archive","status":500,"body":{"error":{"code":"InternalServerError"}}},)"),
       R"(Outlook well-known folder archive failed: HTTP 500 Internal Server Error - {"error":{"code":"InternalServerError"}})"},
      {answer(R"({"id":"archive","status":200,"body":{}},)"), "Outlook well-known folder archive failed: HTTP 200 OK - {}"},
      {answer(""), "Outlook well-known folders answer lacks archive"},
      {R"({"value":[]})", "Outlook well-known folders answer has no responses"},
  };
  for (const Failing& f : failing) {
    auto failed = parse_graph_well_known_batch(f.body);
    ASSERT_FALSE(failed) << f.body;
    EXPECT_EQ(failed.error(), make_error(ErrorKind::Network, f.message));
  }
}

TEST(GraphMessages, ConvertsAFullMessageWithNoSecurityVerdicts) {
  auto page = parse_graph_message_page(R"({"value":[{
      "id":"AAkALgImmutable=","conversationId":"conv-1","subject":"Quarterly numbers",
      "bodyPreview":"See the attached","body":{"contentType":"html","content":"<p>See the attached</p>"},
      "from":{"emailAddress":{"name":" Ann Smith ","address":" ann@example.com "}},
      "toRecipients":[{"emailAddress":{"name":"  Bob  ","address":"  bob@example.com\t"}},
                      {"emailAddress":{"name":"Nobody","address":"   "}},
                      {"emailAddress":{"name":" \u3000 ","address":"carl@example.com"}},
                      {"emailAddress":{"address":"dee@example.com"}},
                      {"noAddress":true}, 5],
      "ccRecipients":[{"emailAddress":{"name":"","address":"cc@example.com"}}],
      "bccRecipients":{"emailAddress":{"address":"not-a-list@example.com"}},
      "receivedDateTime":"2024-05-06T10:00:00+02:00","isRead":true,"flag":{"flagStatus":"flagged"},
      "hasAttachments":true,"internetMessageId":"<m1@example.com>"}]})",
                                       "acc_outlook_1", "folder-A");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_FALSE(page->next_link);
  ASSERT_EQ(page->messages.size(), 1u);
  // The whole message is compared, so a field not set here must come out of the parser at its
  // default. The bccRecipients value is an object and not a list, and adds nothing to what is
  // expected.
  Message expected;
  expected.id = "AAkALgImmutable=";
  expected.thread_id = "conv-1";
  expected.account_id = "acc_outlook_1";
  expected.folder_id = "folder-A";
  expected.message_id_header = "<m1@example.com>";
  // The sender is kept exactly as sent, spaces included, while the recipients below are trimmed.
  expected.from = {" Ann Smith ", " ann@example.com "};
  // Six entries give three recipients. Bob loses the blanks around name and address; the entry
  // with a blank address, the one without an address and the number 5 are dropped; a name that is
  // only white space, U+3000 included, counts as no name.
  expected.to = {{"Bob", "bob@example.com"}, {std::nullopt, "carl@example.com"}, {std::nullopt, "dee@example.com"}};
  expected.cc = {{std::nullopt, "cc@example.com"}};
  expected.subject = "Quarterly numbers";
  expected.snippet = "See the attached";
  // An HTML body does not yield the text: the text comes from bodyPreview, and the HTML is stored
  // beside it unchanged.
  expected.body_text = "See the attached";
  expected.body_html = "<p>See the attached</p>";
  // The time is converted to UTC: 10:00 at +02:00 is 08:00.
  expected.received_at = timestamp_from_civil({2024, 5, 6, 8, 0, 0, 0});
  expected.is_read = true;
  expected.is_flagged = true;
  expected.has_attachments = true;
  expected.security_status = {AuthResult::None, AuthResult::None, AuthResult::None, TlsVersion::None};
  EXPECT_EQ(page->messages[0], expected);
}

// The content is HTML only if contentType equals "html" in any letter case; then the text is the
// preview. With "htm", "html " with a trailing space, or no type, the content is taken as plain
// text and there is no HTML. A body that is no object leaves just the preview.
TEST(GraphMessages, BodyRuleFollowsTheContentType) {
  struct Case {
    std::string body_json;
    std::string text;
    std::optional<std::string> html;
  } cases[] = {
      {R"({"contentType":"HTML","content":"<b>x</b>"})", "preview", "<b>x</b>"},
      {R"({"contentType":"hTmL","content":""})", "preview", ""},
      {R"({"contentType":"text","content":"full text"})", "full text", std::nullopt},
      {R"({"contentType":"text","content":""})", "preview", std::nullopt},
      {R"({"contentType":"htm","content":"<i>a</i>"})", "<i>a</i>", std::nullopt},
      {R"({"contentType":"html ","content":"<i>b</i>"})", "<i>b</i>", std::nullopt},
      {R"({"content":"no type"})", "no type", std::nullopt},
      {R"({"contentType":"html","content":7})", "preview", ""},
      {R"("just a string")", "preview", std::nullopt},
  };
  for (const auto& c : cases) {
    // The body is spliced in without quotes, so a case can be any JSON value, even a bare string.
    auto page = parse_graph_message_page(R"({"value":[{"id":"m","bodyPreview":"preview","body":)" + c.body_json + "}]}",
                                         "a", "f");
    ASSERT_TRUE(page) << c.body_json;
    EXPECT_EQ(page->messages.at(0).body_text, c.text) << c.body_json;
    EXPECT_EQ(page->messages.at(0).body_html, c.html) << c.body_json;
  }
}

TEST(GraphMessages, FlagsThreadsAndTimesTakeTheirDefaults) {
  // A time that is missing or cannot be read becomes the moment of parsing. That moment is not
  // known exactly, so the clock is read on both sides of the call and the result must lie between.
  Timestamp before = now_utc();
  // The values are near misses. Unlike contentType, flagStatus is matched by exact case, so
  // "Flagged" does not flag the message; a flag that is a string, an isRead of "true" and a
  // hasAttachments of 1 have the wrong JSON type and count as false.
  auto page = parse_graph_message_page(R"({"value":[
      {"id":"m1","flag":{"flagStatus":"Flagged"},"receivedDateTime":"yesterday"},
      {"id":"m2","flag":{"flagStatus":"notFlagged"},"conversationId":""},
      {"id":"m3","flag":"flagged","isRead":"true","hasAttachments":1}
    ],"@odata.nextLink":""})",
                                       "a", "f");
  Timestamp after = now_utc();
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->next_link, "");
  ASSERT_EQ(page->messages.size(), 3u);
  for (const Message& m : page->messages) {
    EXPECT_FALSE(m.is_flagged) << m.id;
    EXPECT_FALSE(m.is_read) << m.id;
    EXPECT_FALSE(m.has_attachments) << m.id;
    EXPECT_FALSE(m.is_draft) << m.id;
    EXPECT_GE(m.received_at, before) << m.id;
    EXPECT_LE(m.received_at, after) << m.id;
    EXPECT_EQ(m.folder_id, "f");
    EXPECT_FALSE(m.message_id_header);
  }
  // Without a conversationId the message's own id serves as the thread id, so the message forms a
  // thread by itself.
  EXPECT_EQ(page->messages[0].thread_id, "m1");
  EXPECT_EQ(page->messages[1].thread_id, "");
  // A missing sender gives a recipient with no name and an empty address; it does not make the
  // page fail.
  EXPECT_EQ(page->messages[2].from, (Recipient{std::nullopt, ""}));
}

// A page must prove itself whole: without its list, or with an element that names no message, it
// could make messages the folder still holds look gone, so it is refused as a failed answer.
TEST(GraphMessages, APageThatIsNotWholeIsRefused) {
  // Two texts tell the cases apart: value is missing or is not an array, or one element has no
  // usable id. A single bad element refuses the whole page, even when m1 before it was readable.
  const std::string no_list = "Outlook sync messages failed: the answer holds no message list";
  const std::string no_id = "Outlook sync messages failed: the answer holds a message without an id";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", no_list},
      {R"({"value":null})", no_list},
      {R"({"value":{"id":"m1"}})", no_list},
      {R"({"@odata.nextLink":"https://graph.microsoft.com/v1.0/next"})", no_list},
      {R"({"value":[{"id":"m1"},{"subject":"no id"}]})", no_id},
      {R"({"value":[{"id":"m1"},{"id":""}]})", no_id},
      {R"({"value":[{"id":7}]})", no_id},
      {R"({"value":["not an object"]})", no_id},
  };
  for (const auto& [body, error] : cases) {
    auto page = parse_graph_message_page(body, "a", "f");
    // A page that is wrongly accepted is reported and skipped, so the remaining cases still run
    // and error() is not asked of a success.
    if (page) {
      ADD_FAILURE() << body << " read as " << page->messages.size() << " messages";
      continue;
    }
    EXPECT_EQ(page.error(), make_error(ErrorKind::Network, error)) << body;
  }
}

TEST(GraphMessages, NextLinkComesBackEvenWithoutMessages) {
  // An empty page can still be followed by others, so it is the link and not the number of
  // messages that tells whether more is to come.
  auto page = parse_graph_message_page(R"({"value":[],"@odata.nextLink":"https://graph.microsoft.com/v1.0/next"})",
                                       "a", "f");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->messages.empty());
  EXPECT_EQ(page->next_link, "https://graph.microsoft.com/v1.0/next");
  auto not_json = parse_graph_message_page("{\"value\": [}", "a", "f");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind, ErrorKind::Network);
}

// JSON allows a \u escape of half a surrogate pair on its own (a sender's subject or name can
// carry one); it stands for a character that cannot be shown, not for an unreadable page.
TEST(GraphMessages, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    std::string json_text;
    std::string text;
  } cases[] = {
      {R"(a\ud800b)", "a\xEF\xBF\xBD" "b"},
      {R"(\udc00)", "\xEF\xBF\xBD"},
      {R"(x\uD83D)", "x\xEF\xBF\xBD"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ud83d\u0041)", "\xEF\xBF\xBD" "A"},
      {R"(\ud83d\ude00 ok)", "\xF0\x9F\x98\x80 ok"},
      // An escaped backslash before "u" is text, not an escape.
      {R"(\\ud800)", "\\ud800"},
      {R"(q\"\ud800\"\\)", "q\"\xEF\xBF\xBD\"\\"},
  };
  for (const auto& c : cases) {
    // The same text goes into the subject and the sender's name. The plain second message shows
    // that the replacement does not disturb what follows it on the page.
    const std::string page_json = R"({"value":[{"id":"m1","subject":")" + c.json_text +
                                  R"(","from":{"emailAddress":{"name":")" + c.json_text +
                                  R"(","address":"a@example.com"}}},{"id":"m2","subject":"plain"}]})";
    auto page = parse_graph_message_page(page_json, "a", "f");
    ASSERT_TRUE(page) << c.json_text << ": " << page.error().message;
    ASSERT_EQ(page->messages.size(), 2u) << c.json_text;
    EXPECT_EQ(page->messages[0].subject, c.text) << c.json_text;
    EXPECT_EQ(page->messages[0].from.name, c.text) << c.json_text;
    EXPECT_EQ(page->messages[1].subject, "plain") << c.json_text;

    // Folder names must get the same treatment, since one bad name would otherwise make the whole
    // folder list unreadable.
    auto folders = parse_graph_folders(R"({"value":[{"id":"f1","displayName":")" + c.json_text + R"("}]})", "a");
    ASSERT_TRUE(folders) << c.json_text << ": " << folders.error().message;
    ASSERT_EQ(folders->size(), 1u) << c.json_text;
    EXPECT_EQ(folders->at(0).name, c.text) << c.json_text;
  }
  // Outside a string the same six characters are no JSON at all.
  EXPECT_FALSE(parse_graph_message_page(R"({"value":\ud800})", "a", "f"));
}

TEST(GraphActionBodies, FlagAndMoveBodies) {
  // The first argument is the read state and the second the flag. One without a value is left out
  // of the body, so the update does not touch that property on the server; with neither set the
  // body is an empty object.
  EXPECT_EQ(graph_flag_body(false, true), R"({"flag":{"flagStatus":"flagged"},"isRead":false})");
  EXPECT_EQ(graph_flag_body(true, std::nullopt), R"({"isRead":true})");
  EXPECT_EQ(graph_flag_body(std::nullopt, false), R"({"flag":{"flagStatus":"notFlagged"}})");
  EXPECT_EQ(graph_flag_body(std::nullopt, std::nullopt), "{}");
  // Graph accepts a well-known name where a folder id is expected, so a move to the trash needs no
  // lookup of the id first.
  EXPECT_EQ(graph_move_body("deleteditems"), R"({"destinationId":"deleteditems"})");
}

}  // namespace
}  // namespace tidewell::providers::outlook
