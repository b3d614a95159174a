// Gmail JSON bodies: a full-format message against its expected record, the label list as
// folders, message lists, attachment look-up and the request bodies.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "providers/gmail/codec.h"
#include "providers/gmail/labels.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"
#include "storage/store_fixture.h"
#include "util/base64.h"

namespace tidewell::gmail {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TIDEWELL_TEST_DATA) + "/gmail/fixtures/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string b64url(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::UrlSafe, false); }

Timestamp at(std::string_view rfc3339) { return *parse_rfc3339(rfc3339); }

Message decoded(const std::string& json, std::string_view id = "m1") {
  auto m = decode_message(json, id, "acc1");
  EXPECT_TRUE(m) << m.error().message;
  return m ? *m : Message{};
}

TEST(GmailMessageCodec, FullMessageWithNestedPartsInlineImageAndAttachment) {
  Message expected;
  expected.id = "m-1";
  expected.thread_id = "t-100";
  expected.account_id = "acc1";
  expected.folder_id = "acc1_inbox";
  expected.message_id_header = "<m2@example.org>";
  expected.in_reply_to = "<m1@example.org>";
  expected.references = {"<m0@example.org>", "<m1@example.org>"};
  expected.from = {"Doe, John", "john@example.org"};
  expected.to = {{"Ann", "ann@example.net"}, {std::nullopt, "bob@example.net"}};
  expected.subject = "Café plans (final)";  // the last Subject line wins, whatever its case
  expected.snippet = "Caf&eacute; plans for Friday";
  expected.body_text = "Café at 8 \u2013 see you\r\n";  // read as windows-1252, 0x96 is an en dash
  expected.body_html = "<p>Café at 8 \u2013 <img src=\"cid:map@x\"></p>";
  expected.received_at = at("2023-11-15T06:13:20Z");  // the Date line outranks internalDate
  expected.is_read = false;
  expected.is_flagged = true;
  expected.is_draft = false;
  expected.has_attachments = true;
  // Only the topmost Authentication-Results counts; the forged one below it does not.
  expected.security_status = {AuthResult::Pass, AuthResult::Pass, AuthResult::Pass, TlsVersion::Tls13};
  expected.attachments = {
      {"att_m-1_1", "m-1", "map.png", "image/png", 2048, std::nullopt, std::nullopt},
      // The text part inside the PDF part belongs to the file, not to the message.
      {"att_m-1_2", "m-1", "plan.pdf", "application/pdf", 51234, std::nullopt, std::nullopt},
  };
  expected.headers = {
      {"Authentication-Results",
       "mx.google.com; dkim=pass header.i=@example.org; spf=pass smtp.mailfrom=x@example.org; dmarc=pass (p=NONE) "
       "header.from=example.org"},
      {"Received",
       "from mail.example.org (mail.example.org. [192.0.2.1]) by mx.google.com with ESMTPS id x (version=TLS1_3 "
       "cipher=TLS_AES_256_GCM_SHA384 bits=256/256); Tue, 14 Nov 2023 22:13:20 -0800 (PST)"},
      {"Authentication-Results", "forged; spf=fail; dkim=fail; dmarc=fail"},
      {"From", "\"Doe, John\" <john@example.org>"},
      {"To", "Ann <ann@example.net>, bob@example.net"},
      {"Cc", ""},
      {"Subject", "Café plans"},
      {"Date", "Wed, 15 Nov 2023 07:13:20 +0100"},
      {"Message-ID", "<m2@example.org>"},
      {"In-Reply-To", "<m1@example.org>"},
      {"References", "<m0@example.org> <m1@example.org>"},
      {"subject", "Café plans (final)"},
      {"Content-Type", "multipart/mixed; boundary=\"mixed\""},
  };
  EXPECT_EQ(decoded(fixture("full_message.json"), "m-1"), expected);
}

TEST(GmailMessageCodec, ForgedVerdictWithoutTheServersHeadersIsNotTrusted) {
  // Nothing from the receiving side: no claim of the sender makes the mail verified.
  Message m = decoded(R"({"payload":{"headers":[{"name":"X-Auth","value":"spf=pass dkim=pass"}]}})");
  EXPECT_EQ(m.security_status, SecurityStatus{});
}

TEST(GmailMessageCodec, LabelsDecideFolderAndMarks) {
  struct Case {
    std::string labels;
    std::string folder;
    bool read, flagged, draft;
  } cases[] = {
      {R"("labelIds":["STARRED","INBOX","UNREAD"])", "acc1_inbox", false, true, false},
      {R"("labelIds":["INBOX","TRASH"])", "acc1_trash", true, false, false},
      {R"("labelIds":["INBOX","SPAM"])", "acc1_spam", true, false, false},
      {R"("labelIds":["DRAFT","SENT"])", "acc1_sent", true, false, true},
      {R"("labelIds":["Label_7","Label_3"])", "acc1_Label_7", true, false, false},
      {R"("labelIds":["IMPORTANT","CATEGORY_SOCIAL",7])", "acc1_archive", true, false, false},
      {R"("labelIds":"INBOX")", "acc1_archive", true, false, false},
      {R"("other":1)", "acc1_archive", true, false, false},
  };
  for (const auto& c : cases) {
    Message m = decoded("{" + c.labels + "}");
    EXPECT_EQ(m.folder_id, c.folder) << c.labels;
    EXPECT_EQ(m.is_read, c.read) << c.labels;
    EXPECT_EQ(m.is_flagged, c.flagged) << c.labels;
    EXPECT_EQ(m.is_draft, c.draft) << c.labels;
  }
}

TEST(GmailMessageCodec, ReceivedTimeFromInternalDateUnlessADateLineReads) {
  struct Case {
    std::string internal;
    std::string date_line;
    std::optional<std::string> expected;  // none: about now
  } cases[] = {
      {R"("1500")", "", "1970-01-01T00:00:01.5Z"},
      {R"("-1500")", "", "1969-12-31T23:59:58.5Z"},
      {R"("+2000")", "", "1970-01-01T00:00:02Z"},
      {R"("1420070402000")", "Thu, 1 Jan 2015 00:00:00 +0000", "2015-01-01T00:00:00Z"},
      // A letter is not written after it arrived: a Date line later than internalDate (a sender's
      // clock ahead, a future-dated letter) gives way to the arrival.
      {R"("1500")", "Thu, 1 Jan 2015 00:00:00 +0000", "1970-01-01T00:00:01.5Z"},
      {R"("1420070399999")", "Thu, 1 Jan 2015 00:00:00 +0000", "2014-12-31T23:59:59.999Z"},
      {R"("1500")", "not a date", "1970-01-01T00:00:01.5Z"},
      {R"("abc")", "", std::nullopt},
      {R"("+-5")", "", std::nullopt},
      {R"("99999999999999999999")", "", std::nullopt},
      {"1500", "", std::nullopt},  // a number, not a string
  };
  for (const auto& c : cases) {
    std::string headers = c.date_line.empty() ? "[]" : R"([{"name":"Date","value":")" + c.date_line + R"("}])";
    Timestamp before = now_utc();
    Message m = decoded(R"({"internalDate":)" + c.internal + R"(,"payload":{"headers":)" + headers + "}}");
    if (c.expected) {
      EXPECT_EQ(m.received_at, at(*c.expected)) << c.internal << " " << c.date_line;
    } else {
      EXPECT_GE(m.received_at, before) << c.internal;
      EXPECT_LE(m.received_at, now_utc()) << c.internal;
    }
  }
}

TEST(GmailMessageCodec, AddressHeadersGoThroughTheAddressListReader) {
  Message m = decoded(R"({"payload":{"headers":[
      {"name":"From","value":"first@x.org"},
      {"name":"FROM","value":"\"a > b\" <ab@x.org>"},
      {"name":"To","value":"\"Doe, John\" <j@x.org>,, <k@x.org>"},
      {"name":"Bcc","value":"hidden@x.org"},
      {"name":"Cc","value":""}]}})");
  EXPECT_EQ(m.from, (Recipient{"a > b", "ab@x.org"}));
  EXPECT_EQ(m.to, (std::vector<Recipient>{{"Doe, John", "j@x.org"}, {std::nullopt, "k@x.org"}}));
  EXPECT_EQ(m.bcc, (std::vector<Recipient>{{std::nullopt, "hidden@x.org"}}));
  EXPECT_TRUE(m.cc.empty());

  EXPECT_EQ(decoded(R"({"payload":{"headers":[]}})").from, (Recipient{std::nullopt, std::string(kPlaceholderSenderEmail)}));
  EXPECT_EQ(decoded(R"({})").from.email, kPlaceholderSenderEmail);
  EXPECT_EQ(decoded(R"({"payload":{"headers":[{"name":"From","value":""}]}})").from, Recipient{});
}

TEST(GmailMessageCodec, BodiesFromThePartTree) {
  std::string hello = b64url("Hello");
  std::string world_padded = base64_encode(" world", Base64Alphabet::UrlSafe, true);
  std::string parts = R"({"snippet":"snip","payload":{"mimeType":"multipart/alternative","parts":[)"
                      R"({"mimeType":"text/plain","body":{"data":")" + hello + R"("}},)"
                      R"({"mimeType":"text/plain; format=flowed","body":{"data":" )" + world_padded + R"(\n"}},)"
                      R"({"mimeType":"text/plain","body":{"data":"***"}},)"
                      R"({"mimeType":"text/html","body":{"data":")" + b64url("<b>1</b>") + R"("}},)"
                      R"({"mimeType":"text/html","body":{"data":""}},)"
                      R"({"mimeType":"text/plain","filename":"notes.txt","body":{"data":")" + b64url("file") + R"(","size":-4}})"
                      R"(]}})";
  Message m = decoded(parts);
  EXPECT_EQ(m.body_text, "Hello world");  // joined, the padded form read too, "***" gives nothing
  EXPECT_EQ(m.body_html, "<b>1</b>");     // an empty later HTML part does not replace it
  ASSERT_EQ(m.attachments.size(), 1u);    // a text part with a file name is a file
  EXPECT_EQ(m.attachments[0].size_bytes, 0u);

  // HTML only: the snippet stands in for the text; nothing at all: both empty.
  Message html_only = decoded(R"({"snippet":"snip","payload":{"mimeType":"text/html","body":{"data":")" +
                              b64url("<i>x</i>") + R"("}}})");
  EXPECT_EQ(html_only.body_text, "snip");
  EXPECT_EQ(html_only.body_html, "<i>x</i>");
  Message empty = decoded(R"({"payload":{"mimeType":"text/plain"}})");
  EXPECT_EQ(empty.body_text, "");
  EXPECT_EQ(empty.body_html, std::nullopt);
}

// Gmail mirrors a message's MIME tree in the payload, and a sender may nest multiparts as deep
// as it likes. Reading the message and looking up a file in it both walk any depth, and the
// file at the bottom gets the same number in both.
TEST(GmailMessageCodec, PartsNestedDeepAreReadWithoutExhaustingTheStack) {
  constexpr int kDepth = 100'000;
  std::string body = R"({"payload":)";
  body.reserve(static_cast<std::size_t>(kDepth) * 45 + 300);
  for (int i = 0; i < kDepth; ++i) body += R"({"mimeType":"multipart/mixed","parts":[)";
  body += R"({"mimeType":"text/plain","body":{"data":")" + b64url("deep") + R"("}},)"
          R"({"mimeType":"image/png","filename":"deep.png","body":{"attachmentId":"A-deep","size":3}})";
  for (int i = 0; i < kDepth; ++i) body += "]}";
  body += "}";

  Message m = decoded(body);
  EXPECT_EQ(m.body_text, "deep");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].id, "att_m1_1");
  auto part = find_attachment_part(body, 1, "deep.png");
  ASSERT_TRUE(part) << part.error().message;
  EXPECT_EQ(part->attachment_id, "A-deep");
}

// A file part's size is Gmail's to state; one beyond what the store's integers hold must not
// make the whole message one that can never be saved.
class GmailMessageStoring : public tidewell::testing::StoreTest {};

TEST_F(GmailMessageStoring, EverySizeGmailStatesLeavesTheMessageStorable) {
  ASSERT_TRUE(store().upsert_account(tidewell::testing::imap_account("acc1", "me@example.org")));
  ASSERT_TRUE(store().upsert_folder(tidewell::testing::folder("acc1_archive", "acc1", "Archive", FolderType::Archive)));
  struct Case {
    std::string size;
    std::uint64_t expected;
  } cases[] = {
      {"2048", 2048},
      {"9223372036854775807", 9223372036854775807u},
      {"9223372036854775808", 0},  // past the largest signed 64-bit integer: unknown
      {"18446744073709551615", 0},
      {"-1", 0},
      {"1e3", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "m" + std::to_string(++n);
    auto m = decode_message(R"({"payload":{"mimeType":"application/octet-stream","filename":"f.bin",)"
                            R"("body":{"attachmentId":"A","size":)" + c.size + "}}}",
                            id, "acc1");
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->attachments.size(), 1u);
    EXPECT_EQ(m->attachments[0].size_bytes, c.expected) << c.size;
    auto stored = store().store_message(*m);
    EXPECT_TRUE(stored) << c.size << ": " << stored.error().message;
  }
}

TEST(GmailMessageCodec, BodyDataUsesThePartsCharset) {
  struct Case {
    std::string bytes, charset, text;
  } cases[] = {
      {"\x93quoted\x94", "windows-1252", "\u201Cquoted\u201D"},
      {"\x83\x65\x83\x58\x83\x67", "Shift_JIS", "テスト"},
      {"caf\xc3\xa9", "", "café"},
      {"caf\xe9", "", "caf\uFFFD"},  // no charset: UTF-8, bad bytes replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_data(b64url(c.bytes), c.charset), c.text) << c.charset;
  }
  EXPECT_EQ(decode_body_data(base64_encode("ab?>", Base64Alphabet::Standard), ""), "");  // "+" and "/" are not base64url
}

TEST(GmailMessageCodec, NotJsonFailsAsNetwork) {
  auto m = decode_message("<html>", "m1", "acc1");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ErrorKind::Network);
  // A body that is JSON but no object is an empty message, not an error.
  auto array = decode_message("[1,2]", "m1", "acc1");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->thread_id, "m1");
  EXPECT_EQ(array->folder_id, "acc1_archive");
}

// Google's answers come from UTF-16 text too: a snippet cut inside an emoji ends on half a
// surrogate pair, escaped on its own. That half reads as U+FFFD; the rest of the answer stands.
TEST(GmailMessageCodec, HalfASurrogatePairEscapedOnItsOwnReadsAsAReplacementCharacter) {
  Message m = decoded(R"({"snippet":"cut \ud83d","payload":{"headers":[
      {"name":"Subject","value":"Hi \udc00 there \ud83d\ude00"}]}})");
  EXPECT_EQ(m.snippet, "cut \xEF\xBF\xBD");
  EXPECT_EQ(m.subject, "Hi \xEF\xBF\xBD there \xF0\x9F\x98\x80");

  auto folders = decode_label_list(R"({"labels":[{"id":"Label_1","name":"Trips \ud83c"}]})", "acc1");
  ASSERT_TRUE(folders) << folders.error().message;
  ASSERT_FALSE(folders->empty());
  EXPECT_EQ(folders->front().name, "Trips \xEF\xBF\xBD");
}

// The label list carries no counts (labels.get does, see GmailLabelCodec.CountsOfOneLabel); any
// it held anyway are not taken from it.
TEST(GmailLabelCodec, LabelsBecomeFoldersWithArchiveLast) {
  std::string body = R"({"labels":[
    {"id":"INBOX","name":"INBOX","messageListVisibility":"hide","labelListVisibility":"labelShow","type":"system"},
    {"id":"DRAFT","name":"DRAFT","messagesTotal":1},
    {"id":"UNREAD"},{"id":"IMPORTANT"},{"id":"CHAT"},{"id":"CATEGORY_SOCIAL"},
    {"id":"CATEGORY","name":"CATEGORY"},
    {"id":"YELLOW_STAR","name":"YELLOW_STAR"},
    {"id":"Label_12","name":"Receipts","type":"user"},
    {"id":"Label_13","name":"Archive"},
    {"id":"Label_14","name":"INBOX"},
    {"name":"nameless"}
  ]})";
  auto folders = decode_label_list(body, "acc1");
  ASSERT_TRUE(folders) << folders.error().message;
  struct Expect {
    std::string id, name;
    FolderType type;
    std::uint32_t total, unread;
  } expected[] = {
      {"acc1_inbox", "Inbox", FolderType::Inbox, 0, 0},
      {"acc1_draft", "Drafts", FolderType::Drafts, 0, 0},
      {"acc1_category", "CATEGORY", FolderType::Custom, 0, 0},
      {"acc1_yellow_star", "YELLOW_STAR", FolderType::Custom, 0, 0},
      {"acc1_Label_12", "Receipts", FolderType::Custom, 0, 0},
      {"acc1_Label_13", "Archive", FolderType::Archive, 0, 0},
      {"acc1_Label_14", "INBOX", FolderType::Inbox, 0, 0},
      {"acc1_", "nameless", FolderType::Custom, 0, 0},
      {"acc1_archive", "Archive", FolderType::Archive, 0, 0},
  };
  ASSERT_EQ(folders->size(), std::size(expected));
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const Folder& f = (*folders)[i];
    EXPECT_EQ(f.id, expected[i].id);
    EXPECT_EQ(f.account_id, "acc1");
    EXPECT_EQ(f.name, expected[i].name) << f.id;
    EXPECT_EQ(f.folder_type, expected[i].type) << f.id;
    EXPECT_EQ(f.total_count, expected[i].total) << f.id;
    EXPECT_EQ(f.unread_count, expected[i].unread) << f.id;
    EXPECT_EQ(f.sync_cursor, std::nullopt);
  }
  for (std::string empty : {"{}", R"({"labels":{}})"}) {
    auto only_archive = decode_label_list(empty, "acc1");
    ASSERT_TRUE(only_archive);
    EXPECT_EQ(*only_archive, std::vector<Folder>{archive_folder("acc1")});
  }
}

// messagesTotal and messagesUnread of labels.get: non-negative integers, kept to their low 32
// bits; anything else counts 0.
TEST(GmailLabelCodec, CountsOfOneLabel) {
  struct Case {
    std::string body;
    LabelCounts counts;
  } cases[] = {
      {R"({"id":"INBOX","messagesTotal":12,"messagesUnread":3,"threadsTotal":9,"threadsUnread":2})", {12, 3}},
      {R"({"id":"Label_1","messagesTotal":-3,"messagesUnread":12.5})", {0, 0}},
      {R"({"id":"Label_2","messagesTotal":"12","messagesUnread":4294967297})", {0, 1}},
      {R"({"id":"Label_3"})", {0, 0}},
      {"[]", {0, 0}},
  };
  for (const auto& c : cases) {
    auto counts = decode_label_counts(c.body);
    ASSERT_TRUE(counts) << c.body;
    EXPECT_EQ(*counts, c.counts) << c.body;
  }
  EXPECT_EQ(decode_label_counts("<html>").error().kind, ErrorKind::Network);
}

TEST(GmailLabels, FolderIdsMapBackToLabels) {
  struct Case {
    std::string folder_id, label;
  } cases[] = {
      {"acc1_inbox", "INBOX"},     {"acc1_draft", "DRAFT"},       {"acc1_starred", "STARRED"},
      {"acc1_archive", "ARCHIVE"}, {"acc1_Label_12", "Label_12"}, {"acc1_yellow_star", "YELLOW_STAR"},
      {"sent", "SENT"},            {"Label_5", "Label_5"},        {"acc2_inbox", "ACC2_INBOX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_for_folder_id("acc1", c.folder_id), c.label) << c.folder_id;
    Folder f;
    f.id = c.folder_id;
    f.account_id = "acc1";
    EXPECT_EQ(label_for_folder(f), c.label);
  }
}

TEST(GmailListCodec, TakesTheFirstEntriesAndTheCursor) {
  std::string body =
      R"({"messages":[{"threadId":"x"},{"id":"a"},{"id":""},{"id":"b"},{"id":"c"}],"nextPageToken":"T"})";
  auto page = decode_message_list(body, 4);
  ASSERT_TRUE(page);
  // The entries without an id are not replaced. An empty id counts as none: its fetch would ask
  // for "messages/", the list itself, and read that answer as a blank message.
  EXPECT_EQ(page->ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(page->next_cursor, "T");
  auto empty = decode_message_list(R"({"resultSizeEstimate":0,"nextPageToken":""})", 20);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ids.empty());
  EXPECT_EQ(empty->next_cursor, "");
  EXPECT_EQ(decode_message_list("[]", 20)->next_cursor, std::nullopt);
  EXPECT_FALSE(decode_message_list("nope", 20));
}

TEST(GmailAttachmentCodec, FindsTheNthFilePartByName) {
  std::string body = fixture("full_message.json");
  auto map = find_attachment_part(body, 1, "map.png");
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->attachment_id, "ANGjdJ-map");
  auto pdf = find_attachment_part(body, 2, "plan.pdf");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->attachment_id, "ANGjdJ-pdf");
  struct Miss {
    std::size_t n;
    std::string name;
  } misses[] = {{0, "map.png"}, {3, "map.png"}, {2, "map.png"}, {1, "MAP.png"}};
  for (const auto& miss : misses) {
    auto r = find_attachment_part(body, miss.n, miss.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), make_error(ErrorKind::NotFound, miss.name + " is no longer in that message"));
  }
  auto inline_data = find_attachment_part(R"({"payload":{"filename":"a.txt","body":{"data":"YWJj"}}})", 1, "a.txt");
  ASSERT_TRUE(inline_data);
  EXPECT_EQ(inline_data->attachment_id, std::nullopt);
  EXPECT_EQ(inline_data->inline_data, "YWJj");
}

TEST(GmailSendCodec, BodiesAndAnswers) {
  EXPECT_EQ(encode_send_metadata(std::nullopt), "{}");
  EXPECT_EQ(encode_send_metadata("t\"1"), R"({"threadId":"t\"1"})");
  std::vector<std::string> ids{"a", "b\"c"}, add{}, remove{"UNREAD", "STARRED"};
  EXPECT_EQ(encode_batch_modify(ids, add, remove),
            R"({"ids":["a","b\"c"],"addLabelIds":[],"removeLabelIds":["UNREAD","STARRED"]})");
  EXPECT_EQ(decode_send_answer(R"({"id":"s1","threadId":"t"})"), "s1");
  EXPECT_EQ(decode_send_answer(R"({"id":5})").error(),
            make_error(ErrorKind::Internal, "Missing id in Gmail send response"));
  EXPECT_EQ(decode_send_answer("oops").error().kind, ErrorKind::Network);
  EXPECT_EQ(decode_attachment_data(R"({"size":3,"data":"YWJj"})"), "YWJj");
  EXPECT_EQ(decode_attachment_data(R"({"data":null})"), "");
}

// Gmail's 35 MB is the page's MB: a message one byte over reads as over it, not as "35.0 MB".
TEST(GmailSendCodec, TheUploadLimitRefusalReadsAsOverTheLimit) {
  EXPECT_TRUE(check_upload_size(kGmailUploadLimit));
  const auto over = check_upload_size(kGmailUploadLimit + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), make_error(ErrorKind::Validation,
                                     "This message comes to 35.000001 MB once encoded for sending, and Gmail takes "
                                     "up to 35 MB. Remove an attachment or shorten the text, then send it again."));
}

TEST(GmailPaths, IdsAreOneSegmentAndAttachmentIdsGiveTheirPosition) {
  EXPECT_EQ(message_path("18c2f0a9"), "messages/18c2f0a9?format=full");
  EXPECT_EQ(message_path("a/b?c#d%e f"), "messages/a%2Fb%3Fc%23d%25e%20f?format=full");
  EXPECT_EQ(attachment_path("m", "AN-_.~x/y"), "messages/m/attachments/AN-_.~x%2Fy");
  EXPECT_EQ(trash_path(".."), "messages/%2E%2E/trash");
  EXPECT_EQ(untrash_path("."), "messages/%2E/untrash");
  EXPECT_EQ(encode_path_segment("\xc3\xa9"), "%C3%A9");
  struct Case {
    std::string id;
    std::size_t n;
  } cases[] = {{"att_m1_2", 2},  {"att_m_1_12", 12}, {"att_m1_+3", 3}, {"att_m1_0", 0},
               {"att_m1_x", 0}, {"att_m1_", 0},     {"att", 0},       {"att_m1_-1", 0},
               {"att_m1_99999999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(attachment_position(c.id), c.n) << c.id;
}

}  // namespace
}  // namespace tidewell::gmail
