#include "mime/parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mime/body.h"
#include "util/base64.h"

namespace tidewell {
namespace {

ParsedMessage parse_ok(const std::string& raw) {
  auto r = parse_message(raw);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : ParsedMessage{};
}

std::string attachment_bytes(const Attachment& a) {
  auto bytes = base64_decode_strict(a.data_base64.value_or(""));
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

TEST(MimeParser, ReadsTheIdentifyingHeadersAndAddresses) {
  ParsedMessage m = parse_ok(
      "Message-ID: <m1@example.com>\r\n"
      "In-Reply-To: <m0@example.com>\r\n"
      "References: <r1@x> <r2@x>\r\n <m0@example.com>\r\n"
      "From: \"Doe, John\" <john@example.com>\r\n"
      "To: Ann <ann@example.com>, bob@example.com,\r\n"
      "Cc: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.com>\r\n"
      "Subject: =?utf-8?B?SGVsbG8gd29ybGQ=?=\r\n"
      "Date: Tue, 05 Mar 2024 09:08:09 +0200\r\n"
      "\r\n"
      "Body line\r\n");
  EXPECT_EQ(m.message_id, "<m1@example.com>");
  EXPECT_EQ(m.in_reply_to, "<m0@example.com>");
  EXPECT_EQ(m.references, (std::vector<std::string>{"<r1@x>", "<r2@x>", "<m0@example.com>"}));
  EXPECT_EQ(m.from, (Recipient{"Doe, John", "john@example.com"}));
  EXPECT_EQ(m.to, (std::vector<Recipient>{{"Ann", "ann@example.com"}, {std::nullopt, "bob@example.com"}}));
  EXPECT_EQ(m.cc, (std::vector<Recipient>{{"Ren\xC3\xA9" "e", "renee@example.com"}}));
  EXPECT_TRUE(m.bcc.empty());
  EXPECT_EQ(m.subject, "Hello world");
  EXPECT_EQ(format_timestamp_json(m.date), "2024-03-05T07:08:09Z");
  EXPECT_EQ(m.body_text, "Body line\r\n");
  EXPECT_FALSE(m.body_html.has_value());
  // The header list keeps every value as written, encoded words included.
  ASSERT_EQ(m.headers.size(), 8u);
  EXPECT_EQ(m.headers[6], (HeaderPair{"Subject", "=?utf-8?B?SGVsbG8gd29ybGQ=?="}));
}

TEST(MimeParser, MissingHeadersTakeTheirDefaults) {
  Timestamp before = now_utc();
  ParsedMessage m = parse_ok("X-Other: 1\n");
  EXPECT_FALSE(m.message_id.has_value());
  EXPECT_TRUE(m.references.empty());
  EXPECT_EQ(m.from, (Recipient{std::nullopt, std::string(kPlaceholderSenderEmail)}));
  EXPECT_EQ(m.subject, "(No Subject)");
  EXPECT_GE(m.date, before);
  EXPECT_EQ(m.body_text, "");

  ParsedMessage empty = parse_ok("Subject:\nDate: not a date\n\nx");
  EXPECT_EQ(empty.subject, "");
  EXPECT_GE(empty.date, before);
}

TEST(MimeParser, WalksMixedWithNestedAlternativeAndAttachment) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
      "\r\n"
      "This is a multi-part message in MIME format.\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=inner\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "Plain body\r\n"
      "--inner\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "\r\n"
      "<p>HTML body</p>\r\n"
      "--inner--\r\n"
      "--outer\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "Footer\r\n"
      "--outer\r\n"
      "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-ID: <pdf1@x>\r\n"
      "\r\n"
      "JVBERi0x\r\nLjQK\r\n"
      "--outer--\r\n"
      "Epilogue text that must not show.\r\n";
  ParsedMessage m = parse_ok(raw);
  EXPECT_EQ(m.body_text, "Plain body\n\nFooter");
  EXPECT_EQ(m.body_html, "<p>HTML body</p>");
  ASSERT_EQ(m.attachments.size(), 1u);
  const Attachment& a = m.attachments[0];
  EXPECT_EQ(a.filename, "report.pdf");
  EXPECT_EQ(a.content_type, "application/pdf");
  EXPECT_EQ(attachment_bytes(a), "%PDF-1.4\n");
  EXPECT_EQ(a.size_bytes, 9u);
  EXPECT_EQ(a.content_id, "pdf1@x");
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.message_id, "");
}

TEST(MimeParser, NestsThreeDeepAndKeepsDocumentOrder) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=a\n\n"
      "--a\n"
      "Content-Type: multipart/related; boundary=b\n\n"
      "--b\n"
      "Content-Type: multipart/alternative; boundary=c\n\n"
      "--c\n"
      "Content-Type: text/plain\n\none\n"
      "--c\n"
      "Content-Type: text/html\n\n<b>two</b>\n"
      "--c--\n"
      "--b\n"
      "Content-Type: image/png\nContent-Disposition: inline; filename=logo.png\nContent-ID: logo\n\nPNGDATA\n"
      "--b--\n"
      "--a\n"
      "Content-Type: text/csv; name=data.csv\n\nx,y\n"
      "--a--\n";
  ParsedMessage m = parse_ok(raw);
  EXPECT_EQ(m.body_text, "one");
  EXPECT_EQ(m.body_html, "<b>two</b>");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].filename, "logo.png");
  EXPECT_EQ(m.attachments[0].content_id, "logo");
  EXPECT_EQ(attachment_bytes(m.attachments[0]), "PNGDATA");
  EXPECT_EQ(m.attachments[1].filename, "data.csv");
  EXPECT_EQ(m.attachments[1].content_type, "text/csv");
}

// The parts of a multipart/alternative are one content in several forms: the plain text and the
// HTML are shown, and any other form (a calendar invitation, AMP or Apple Watch HTML, enriched
// text) is not read as more text of the message. It is kept as an attachment, so nothing is lost.
TEST(MimeParser, AlternativesOtherThanPlainAndHtmlAreNoBodyText) {
  struct Case {
    const char* name;
    std::string type;
    std::string content;
  };
  const Case cases[] = {
      {"calendar invitation", "text/calendar; charset=utf-8; method=REQUEST",
       "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR"},
      {"AMP for e-mail", "text/x-amp-html; charset=utf-8",
       "<!doctype html><html amp4email><head><script async src=\"https://cdn.ampproject.org/v0.js\"></script>"
       "</head><body>AMP</body></html>"},
      {"Apple Watch HTML", "text/watch-html; charset=us-ascii", "<b>watch</b>"},
      {"enriched text", "text/enriched", "<bold>rich</bold>"},
  };
  for (const Case& c : cases) {
    ParsedMessage m = parse_ok(
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nLet us meet.\r\n"
        "--alt\r\nContent-Type: " + c.type + "\r\n\r\n" + c.content + "\r\n"
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Let us meet.</p>\r\n"
        "--alt--\r\n");
    EXPECT_EQ(m.body_text, "Let us meet.") << c.name;
    EXPECT_EQ(m.body_html, "<p>Let us meet.</p>") << c.name;
    ASSERT_EQ(m.attachments.size(), 1u) << c.name;
    EXPECT_EQ(m.attachments[0].content_type, c.type.substr(0, c.type.find(';'))) << c.name;
    EXPECT_EQ(attachment_bytes(m.attachments[0]), c.content) << c.name;
  }

  // An invitation without HTML: the plain text alone is the body.
  ParsedMessage plain_only = parse_ok(
      "Content-Type: multipart/alternative; boundary=a\n\n"
      "--a\nContent-Type: text/plain\n\nLunch at noon\n"
      "--a\nContent-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\nEND:VCALENDAR\n"
      "--a--\n");
  EXPECT_EQ(plain_only.body_text, "Lunch at noon");
  EXPECT_FALSE(plain_only.body_html);
  ASSERT_EQ(plain_only.attachments.size(), 1u);
  EXPECT_EQ(plain_only.attachments[0].content_type, "text/calendar");

  // Outside an alternative such a part is still read as text, as before.
  ParsedMessage mixed = parse_ok(
      "Content-Type: multipart/mixed; boundary=m\n\n"
      "--m\nContent-Type: text/plain\n\nSee the log\n"
      "--m\nContent-Type: text/x-log\n\nline 1\n"
      "--m--\n");
  EXPECT_EQ(mixed.body_text, "See the log\n\nline 1");
  EXPECT_TRUE(mixed.attachments.empty());
}

// In a multipart/related only the root (the part its start parameter names, else the first) is
// content; the other parts are what the root refers to, such as its style sheet, and are never
// read as text of the message.
TEST(MimeParser, ResourcesOfARelatedBodyAreNoBodyText) {
  ParsedMessage m = parse_ok(
      "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html\r\n\r\n<link rel=stylesheet href=\"cid:css1\"><p>html</p>\r\n"
      "--r\r\nContent-Type: text/css\r\nContent-ID: <css1>\r\n\r\np { color: red }\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <img1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "iVBORw0KGgo=\r\n"
      "--r--\r\n--a--\r\n");
  EXPECT_EQ(m.body_text, "plain");
  EXPECT_EQ(m.body_html, "<link rel=stylesheet href=\"cid:css1\"><p>html</p>");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].content_type, "text/css");
  EXPECT_EQ(m.attachments[0].content_id, "css1");
  EXPECT_EQ(attachment_bytes(m.attachments[0]), "p { color: red }");
  EXPECT_EQ(m.attachments[1].content_id, "img1");

  // A root named by start that is not the first part; the style sheet before it is one of its
  // resources.
  ParsedMessage started = parse_ok(
      "Content-Type: multipart/related; boundary=r; type=\"text/html\"; start=\"<root@x>\"\n\n"
      "--r\nContent-Type: text/css\nContent-ID: <style@x>\n\nb { color: red }\n"
      "--r\nContent-Type: text/html\nContent-ID: <root@x>\n\n<p>root</p>\n"
      "--r--\n");
  EXPECT_EQ(started.body_html, "<p>root</p>");
  EXPECT_EQ(started.body_text, "root");  // the HTML's text, as for any message without plain text
  ASSERT_EQ(started.attachments.size(), 1u);
  EXPECT_EQ(started.attachments[0].content_id, "style@x");

  // A plain-text root is the body as before.
  ParsedMessage plain_root = parse_ok(
      "Content-Type: multipart/related; boundary=r\n\n"
      "--r\nContent-Type: text/plain\n\nroot text\n"
      "--r\nContent-Type: image/gif\nContent-ID: <g>\n\nGIF89a\n"
      "--r--\n");
  EXPECT_EQ(plain_root.body_text, "root text");
  ASSERT_EQ(plain_root.attachments.size(), 1u);
}

// The HTML parts of a multipart/mixed are pieces of one message in order, as Apple Mail sends the
// text before and after a file put in the middle of a letter, or as a list server adds its
// footer: all of them are shown. Of the forms of an alternative the last still wins.
TEST(MimeParser, HtmlPiecesOfAMixedBodyAreAllShown) {
  ParsedMessage apple = parse_ok(
      "Content-Type: multipart/alternative; boundary=\"Apple-Mail=_A\"\r\n\r\n"
      "--Apple-Mail=_A\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the plan.\r\n\r\nThanks\r\n"
      "--Apple-Mail=_A\r\nContent-Type: multipart/mixed; boundary=\"Apple-Mail=_B\"\r\n\r\n"
      "--Apple-Mail=_B\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
      "<html><body>See the plan.</body></html>\r\n"
      "--Apple-Mail=_B\r\nContent-Disposition: inline; filename=plan.pdf\r\n"
      "Content-Type: application/pdf; name=\"plan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0xLjQK\r\n"
      "--Apple-Mail=_B\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
      "<html><body><div>Thanks</div></body></html>\r\n"
      "--Apple-Mail=_B--\r\n--Apple-Mail=_A--\r\n");
  EXPECT_EQ(apple.body_text, "See the plan.\r\n\r\nThanks");
  EXPECT_EQ(apple.body_html,
            "<html><body>See the plan.</body></html><html><body><div>Thanks</div></body></html>");
  ASSERT_EQ(apple.attachments.size(), 1u);
  EXPECT_EQ(apple.attachments[0].filename, "plan.pdf");

  // A list footer after an alternative; a later alternative of the outer kind replaces nothing
  // of it.
  ParsedMessage footer = parse_ok(
      "Content-Type: multipart/mixed; boundary=m\n\n"
      "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
      "--a\nContent-Type: text/plain\n\nHello\n--a\nContent-Type: text/html\n\n<p>Old</p>\n"
      "--a\nContent-Type: text/html\n\n<p>Hello</p>\n--a--\n"
      "--m\nContent-Type: text/html\n\n<p>List footer</p>\n"
      "--m--\n");
  EXPECT_EQ(footer.body_html, "<p>Hello</p><p>List footer</p>");
  EXPECT_EQ(footer.body_text, "Hello");
}

TEST(MimeParser, MultipartWithoutBoundaryIsReadAsOnePlainTextPart) {
  struct Case {
    const char* name;
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"top level", "Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\nhi\r\n--x--\r\n",
       "--x\r\n\r\nhi\r\n--x--\r\n"},
      {"nested, beside other parts",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nfirst\n"
       "--o\nContent-Type: multipart/alternative; charset=x\n\n--i\n\nhi\n--o\n\nlast\n--o--\n",
       "first\n\n--i\n\nhi\n\nlast"},
      {"transfer encoding and charset still apply",
       "Content-Type: multipart/related; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
       "caf=E9\n",
       "caf\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    auto r = parse_message(c.raw);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->body_text, c.text) << c.name;
    EXPECT_FALSE(r->body_html) << c.name;
    EXPECT_TRUE(r->attachments.empty()) << c.name;
  }
}

TEST(MimeParser, HeaderBlockEndsAtTheFirstLineThatIsNoHeader) {
  ParsedMessage glued = parse_ok("From: a@x\nSubject: x\nThis line is the body\n");
  EXPECT_EQ(glued.subject, "x");
  EXPECT_EQ(glued.from.email, "a@x");
  EXPECT_EQ(glued.body_text, "This line is the body\n");
  EXPECT_EQ(glued.headers.size(), 2u);

  // No header at the top: nothing is a header and nothing of the text is lost.
  ParsedMessage bare = parse_ok("Hello Bob,\r\n\r\nSubject: not a header here\r\n");
  EXPECT_TRUE(bare.headers.empty());
  EXPECT_EQ(bare.subject, "(No Subject)");
  EXPECT_EQ(bare.body_text, "Hello Bob,\r\n\r\nSubject: not a header here\r\n");
}

// Some mailers leave the comma of a "Last, First" display name unquoted. The sender is still the
// one address in angle brackets, not the piece before the comma.
TEST(MimeParser, SenderNameWithAnUnquotedComma) {
  struct Case {
    std::string from;
    Recipient expected;
  };
  const Case cases[] = {
      {"Doe, John <john@example.com>", {"Doe, John", "john@example.com"}},
      {"Doe, John Q. <john@example.com>, other@example.com", {"Doe, John Q.", "john@example.com"}},
      {"=?utf-8?Q?M=C3=BCller?=, Hans <hans@example.com>", {"M\xC3\xBCller, Hans", "hans@example.com"}},
      // Well-formed values read as before.
      {"\"Doe, John\" <john@example.com>", {"Doe, John", "john@example.com"}},
      {"a@example.com, b@example.com", {std::nullopt, "a@example.com"}},
      {"root", {std::nullopt, "root"}},
  };
  for (const Case& c : cases) {
    ParsedMessage m = parse_ok("From: " + c.from + "\r\nSubject: s\r\n\r\nbody");
    EXPECT_EQ(m.from.email, c.expected.email) << c.from;
    EXPECT_EQ(m.from.name, c.expected.name) << c.from;
  }
}

TEST(MimeParser, RepeatedRecipientHeadersAddUp) {
  ParsedMessage m = parse_ok(
      "To: a@x\r\nCc: Bee <b@x>\r\ncc: c@x, d@x\r\nTO: e@x\r\nBcc: f@x\r\nBCC: g@x\r\nSubject: s\r\n\r\nbody");
  auto emails = [](const std::vector<Recipient>& list) {
    std::vector<std::string> out;
    for (const Recipient& r : list) out.push_back(r.email);
    return out;
  };
  EXPECT_EQ(emails(m.to), (std::vector<std::string>{"a@x", "e@x"}));
  EXPECT_EQ(emails(m.cc), (std::vector<std::string>{"b@x", "c@x", "d@x"}));
  EXPECT_EQ(m.cc[0].name, "Bee");
  EXPECT_EQ(emails(m.bcc), (std::vector<std::string>{"f@x", "g@x"}));
}

TEST(MimeParser, DigestPartsWithoutContentTypeAreAttachedMessages) {
  ParsedMessage m = parse_ok(
      "Content-Type: multipart/mixed; boundary=m\n\n"
      "--m\nContent-Type: text/plain\n\nIntro\n"
      "--m\nContent-Type: multipart/digest; boundary=d\n\n"
      "--d\n\nFrom: a@x\nSubject: one\n\nfirst\n"
      "--d\nContent-Type: text/plain\n\nA note\n"
      "--d\n\nSubject: two\n\nsecond\n"
      "--d--\n"
      // Outside a digest a part without Content-Type is still plain text.
      "--m\n\nTail\n--m--\n");
  EXPECT_EQ(m.body_text, "Intro\n\nA note\n\nTail");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].content_type, "message/rfc822");
  EXPECT_EQ(attachment_bytes(m.attachments[0]), "From: a@x\nSubject: one\n\nfirst");
  EXPECT_EQ(m.attachments[1].content_type, "message/rfc822");
  EXPECT_EQ(attachment_bytes(m.attachments[1]), "Subject: two\n\nsecond");
}

TEST(MimeParser, AdjacentEncodedWordsInAStatefulCharset) {
  ParsedMessage m = parse_ok(
      "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\r\n =?ISO-2022-JP?B?GyRCJCQbKEI=?=\r\n\r\nx");
  EXPECT_EQ(m.subject, "\xE3\x81\x82\xE3\x81\x84");
}

TEST(MimeParser, BoundaryCountsOnlyAtTheStartOfALine) {
  const std::string raw =
      "Content-Type: multipart/alternative; boundary=\"simple boundary\"\n\n"
      "--simple boundary\n"
      "Content-Type: text/plain\n\n"
      "The text mentions --simple boundary in the middle of a line.\n"
      "--simple boundary-not really\n"
      "--simple boundary--   \n"
      "--simple boundary\n\nepilogue part\n";
  ParsedMessage m = parse_ok(raw);
  EXPECT_EQ(m.body_text,
            "The text mentions --simple boundary in the middle of a line.\n--simple boundary-not really");
  EXPECT_TRUE(m.attachments.empty());
}

TEST(MimeParser, MultipartEdgeShapes) {
  // Delimiter never occurs: no parts at all.
  ParsedMessage none = parse_ok("Content-Type: multipart/mixed; boundary=zz\n\njust text\n");
  EXPECT_EQ(none.body_text, "");
  EXPECT_TRUE(none.attachments.empty());

  // A truncated message without its closing delimiter keeps its last part.
  ParsedMessage open = parse_ok("Content-Type: multipart/mixed; BOUNDARY=zz\n\n--zz\n\nfirst\n--zz\n\nsecond\n");
  EXPECT_EQ(open.body_text, "first\n\nsecond");

  // Two HTML forms of an alternative: the last wins; an empty part is skipped.
  ParsedMessage html = parse_ok(
      "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<i>1</i>\n--b\n\n--b\n"
      "Content-Type: text/html\n\n<i>2</i>\n--b--\n");
  EXPECT_EQ(html.body_html, "<i>2</i>");
  EXPECT_EQ(html.body_text, "2");  // the HTML's text stands in for an empty plain body
}

TEST(MimeParser, DecidesWhatIsAnAttachment) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\nnotes\n"
      "--b\nContent-Type: image/jpeg; name=photo.jpg\nContent-Transfer-Encoding: base64\n\n/9j/\n"
      "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nAAEC\n"
      "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\nforwarded\n"
      "--b\nContent-Disposition: attachment; filename=\"  \"\n\nx\n"
      "--b\nContent-Type: text/plain; charset=us-ascii\nContent-Disposition: inline\n\nvisible\n"
      "--b--\n";
  ParsedMessage m = parse_ok(raw);
  EXPECT_EQ(m.body_text, "visible");
  ASSERT_EQ(m.attachments.size(), 5u);
  EXPECT_EQ(m.attachments[0].filename, "unnamed_attachment");
  EXPECT_EQ(m.attachments[0].content_type, "text/plain");
  EXPECT_EQ(m.attachments[1].filename, "photo.jpg");
  EXPECT_EQ(attachment_bytes(m.attachments[1]), "\xFF\xD8\xFF");
  EXPECT_EQ(m.attachments[2].filename, "unnamed_attachment");
  EXPECT_EQ(attachment_bytes(m.attachments[2]), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(m.attachments[3].content_type, "message/rfc822");
  EXPECT_EQ(attachment_bytes(m.attachments[3]), "Subject: inner\n\nforwarded");
  EXPECT_EQ(m.attachments[4].filename, "unnamed_attachment");  // a blank name is no name
  EXPECT_EQ(m.attachments[4].content_type, "text/plain");      // no Content-Type header
}

TEST(MimeParser, KeepsAttachmentBytesExactly) {
  // Trailing blank lines of an unencoded attachment are content; only the line break before the
  // delimiter is framing. The named text is the only text there is, so it is the body as well.
  ParsedMessage m = parse_ok(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain; name=a.txt\r\n\r\nline\r\n\r\n\r\n--b--\r\n");
  EXPECT_EQ(m.body_text, "line");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(attachment_bytes(m.attachments[0]), "line\r\n\r\n");
  EXPECT_EQ(m.attachments[0].size_bytes, 8u);
}

// A text part that only a name in its Content-Type makes a file is the body when no other part
// is, and it stays offered as the file it was named; a body of its own, or a disposition that
// says "attachment", keeps it a file only.
TEST(MimeParser, NamedTextIsTheBodyWhenNothingElseIs) {
  struct Case {
    const char* name;
    std::string parts;
    std::string text;
    std::optional<std::string> html;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"only part", "--b\nContent-Type: text/plain; name=\"msg.txt\"\n\nhello\n", "hello", std::nullopt,
       {"msg.txt"}},
      {"HTML", "--b\nContent-Type: text/html; name=page.html\n\n<p>hello</p>\n", "hello", "<p>hello</p>",
       {"page.html"}},
      {"first of two, beside a file",
       "--b\nContent-Type: application/pdf; name=a.pdf\n\n%PDF\n"
       "--b\nContent-Type: text/plain; name=one.txt\n\none\n"
       "--b\nContent-Type: text/plain; name=two.txt\n\ntwo\n",
       "one", std::nullopt, {"a.pdf", "one.txt", "two.txt"}},
      {"inside an alternative",
       "--b\nContent-Type: multipart/alternative; boundary=c\n\n"
       "--c\nContent-Type: text/plain; name=x.txt\n\nhello\n--c--\n",
       "hello", std::nullopt, {"x.txt"}},
      {"a body of its own", "--b\n\nbody\n--b\nContent-Type: text/plain; name=msg.txt\n\nfile\n", "body",
       std::nullopt, {"msg.txt"}},
      {"sent as an attachment",
       "--b\nContent-Type: text/plain; name=msg.txt\nContent-Disposition: attachment\n\nfile\n", "",
       std::nullopt, {"msg.txt"}},
      {"not plain text or HTML", "--b\nContent-Type: text/csv; name=data.csv\n\nx,y\n", "", std::nullopt,
       {"data.csv"}},
  };
  for (const Case& c : cases) {
    ParsedMessage m = parse_ok("Content-Type: multipart/mixed; boundary=b\n\n" + c.parts + "--b--\n");
    EXPECT_EQ(m.body_text, c.text) << c.name;
    EXPECT_EQ(m.body_html, c.html) << c.name;
    std::vector<std::string> files;
    for (const Attachment& a : m.attachments) files.push_back(a.filename);
    EXPECT_EQ(files, c.files) << c.name;
  }
}

TEST(MimeParser, SinglePartBodies) {
  ParsedMessage html = parse_ok(
      "Content-Type: text/html; charset=utf-8\n\n<style>p{}</style><p>Only &amp; HTML</p>\n");
  EXPECT_EQ(html.body_html, "<style>p{}</style><p>Only &amp; HTML</p>\n");
  EXPECT_EQ(html.body_text, "Only & HTML");

  std::string long_html = "<p>" + std::string(1500, 'x') + "</p>";
  ParsedMessage cut = parse_ok("Content-Type: text/html\n\n" + long_html);
  EXPECT_EQ(cut.body_text, std::string(1000, 'x') + "...");

  // A single text part is the message's text whatever name or disposition it carries.
  for (const std::string& head : {std::string("Content-Type: text/plain; name=note.txt\n"),
                                  std::string("Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n"),
                                  std::string("Content-Disposition: inline; filename=\"b.txt\"\n")}) {
    ParsedMessage named = parse_ok(head + "\nHello there\n");
    EXPECT_EQ(named.body_text, "Hello there\n") << head;
    EXPECT_TRUE(named.attachments.empty()) << head;
  }
  ParsedMessage named_html = parse_ok("Content-Type: text/html; name=page.html\n\n<p>Hi</p>");
  EXPECT_EQ(named_html.body_html, "<p>Hi</p>");
  EXPECT_TRUE(named_html.attachments.empty());

  // A message that is nothing but a file (not text) is an attachment, not text.
  ParsedMessage pdf = parse_ok(
      "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n");
  EXPECT_EQ(pdf.body_text, "");
  ASSERT_EQ(pdf.attachments.size(), 1u);
  EXPECT_EQ(attachment_bytes(pdf.attachments[0]), "%PDF-1.4\n");

  ParsedMessage qp = parse_ok(
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "caf=C3=A9 soft=\nbreak\n");
  EXPECT_EQ(qp.body_text, "caf\xC3\xA9 softbreak\n");
}

TEST(MimeParser, DecodesBodiesFromTheirDeclaredCharset) {
  struct Case {
    const char* name;
    std::string charset;
    std::string encoding;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"latin-1 read as windows-1252", "iso-8859-1", "8bit", "caf\xE9 \x80 5", "caf\xC3\xA9 \xE2\x82\xAC 5"},
      {"latin-1 in quoted-printable", "ISO-8859-1", "quoted-printable", "Gr=FC=DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"koi8-r", "koi8-r", "8bit", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"shift_jis", "Shift_JIS", "8bit", "\x82\xA0", "\xE3\x81\x82"},
      {"iso-2022-jp", "iso-2022-jp", "7bit", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
      {"gb2312 read as gbk", "gb2312", "8bit", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"unknown charset is lossy UTF-8", "x-unknown", "8bit", "ok \xC3\xA9 \xFF", "ok \xC3\xA9 \xEF\xBF\xBD"},
      {"absent charset is lossy UTF-8", "", "8bit", "\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      // US-ASCII has no 8-bit characters: 8-bit text under that label was written in another
      // charset. UTF-8 when it reads as UTF-8, else the windows-1252 of Outlook's quotes.
      {"UTF-8 labelled us-ascii", "us-ascii", "8bit", "Ren\xC3\xA9" "e \xE2\x82\xAC", "Ren\xC3\xA9" "e \xE2\x82\xAC"},
      {"UTF-8 labelled ascii in quoted-printable", "ASCII", "quoted-printable", "caf=C3=A9", "caf\xC3\xA9"},
      {"windows-1252 labelled us-ascii", "us-ascii", "8bit", "it\x92s \xE9t\xE9", "it\xE2\x80\x99s \xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string ct = "Content-Type: text/plain" + (c.charset.empty() ? std::string() : "; charset=\"" + c.charset + "\"");
    ParsedMessage m = parse_ok(ct + "\nContent-Transfer-Encoding: " + c.encoding + "\n\n" + c.body);
    EXPECT_EQ(m.body_text, c.text) << c.name;
  }
}

TEST(MimeParser, DecodesSubjectsAndFileNamesInTheirCharsets) {
  const std::string raw =
      "Subject: =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=\r\n"
      "From: =?iso-8859-1?q?Andr=E9?= <andre@example.com>\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment;\r\n filename*0*=UTF-8''%E6%97%A5%E6%9C%AC;\r\n filename*1=\".txt\"\r\n\r\nx\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream; name=\"=?UTF-8?B?w6l0w6kucGRm?=\"\r\n\r\ny\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename*=iso-8859-1'fr'r%E9sum%E9.doc; filename=\"fallback.doc\"\r\n\r\nz\r\n"
      "--b--\r\n";
  ParsedMessage m = parse_ok(raw);
  EXPECT_EQ(m.subject, "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF");  // konnichiwa
  EXPECT_EQ(m.from.name, "Andr\xC3\xA9");
  EXPECT_EQ(parse_ok("Subject: =?us-ascii?Q?Ren=C3=A9e?=\n\nx").subject, "Ren\xC3\xA9" "e");
  ASSERT_EQ(m.attachments.size(), 3u);
  EXPECT_EQ(m.attachments[0].filename, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(m.attachments[1].filename, "\xC3\xA9t\xC3\xA9.pdf");
  EXPECT_EQ(m.attachments[2].filename, "r\xC3\xA9sum\xC3\xA9.doc");
}

TEST(MimeParser, NestingBeyondTheBoundStaysOpaque) {
  std::string raw = "Content-Type: multipart/mixed; boundary=b0\n\n";
  std::string tail;
  const int levels = kMaxMultipartDepth + 6;
  for (int i = 0; i < levels; ++i) {
    raw += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) + "\n\n";
    tail = "--b" + std::to_string(i) + "--\n" + tail;
  }
  raw += "--b" + std::to_string(levels) + "\nContent-Type: text/plain\n\ndeep text\n--b" + std::to_string(levels) +
         "--\n" + tail;
  ParsedMessage m = parse_ok(raw);
  EXPECT_EQ(m.body_text, "");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_TRUE(m.attachments[0].content_type.starts_with("multipart/mixed"));
  EXPECT_NE(attachment_bytes(m.attachments[0]).find("deep text"), std::string::npos);
}

TEST(MimeParser, RecipientNamesWithAnUnquotedComma) {
  ParsedMessage m = parse_ok("From: a@x\r\nTo: Doe, John <j@x>\r\nCc: Roe, Jane <r@x>, c@x\r\n\r\nbody");
  EXPECT_EQ(m.to, (std::vector<Recipient>{{"Doe, John", "j@x"}}));
  EXPECT_EQ(m.cc, (std::vector<Recipient>{{"Roe, Jane", "r@x"}, {std::nullopt, "c@x"}}));
}

// A sender given only as a name, in encoded words, has no address to show or answer.
TEST(MimeParser, SenderOfEncodedWordsAloneIsANameWithThePlaceholderAddress) {
  struct Case {
    std::string from;
    Recipient expected;
  };
  const std::string placeholder(kPlaceholderSenderEmail);
  const Case cases[] = {
      {"=?utf-8?q?Service_Desk?=", {"Service Desk", placeholder}},
      {"=?utf-8?B?SsO2cmc=?= =?utf-8?Q?_M=C3=BCller?=", {"J\xC3\xB6rg M\xC3\xBCller", placeholder}},
      {"\"=?utf-8?q?Service_Desk?=\"", {"Service Desk", placeholder}},
      // With an address, or without any encoded word, the value reads as before.
      {"=?utf-8?q?Desk?= <desk@x>", {"Desk", "desk@x"}},
      {"root", {std::nullopt, "root"}},
  };
  for (const Case& c : cases) {
    ParsedMessage m = parse_ok("From: " + c.from + "\r\n\r\nbody");
    EXPECT_EQ(m.from, c.expected) << c.from;
  }
}

// Messages saved from an mbox file start with its envelope line "From sender date".
TEST(MimeParser, LeadingMboxEnvelopeLineIsSkipped) {
  struct Case {
    const char* name;
    std::string raw;
  };
  const std::string headers = "From: Ann <ann@x>\nMessage-ID: <m@x>\nDate: Tue, 01 Jan 2002 10:00:00 +0000\nSubject: hi\n\nbody\n";
  const Case cases[] = {
      {"LF", "From ann@x Tue Jan  1 10:00:00 2002\n" + headers},
      {"CRLF", "From MAILER-DAEMON Tue Jan  1 10:00:00 2002\r\n" + headers},
  };
  for (const Case& c : cases) {
    ParsedMessage m = parse_ok(c.raw);
    EXPECT_EQ(m.from, (Recipient{"Ann", "ann@x"})) << c.name;
    EXPECT_EQ(m.message_id, "<m@x>") << c.name;
    EXPECT_EQ(format_timestamp_json(m.date), "2002-01-01T10:00:00Z") << c.name;
    EXPECT_EQ(m.subject, "hi") << c.name;
    EXPECT_EQ(m.headers.size(), 4u) << c.name;
    EXPECT_EQ(m.body_text, "body\n") << c.name;
  }
  // A first line that only looks like one, with no header after it, is text.
  ParsedMessage text = parse_ok("From the desk of Bob\n\nHello\n");
  EXPECT_EQ(text.body_text, "From the desk of Bob\n\nHello\n");
}

// A top-level multipart is the message, whatever name or disposition its sender gave it.
TEST(MimeParser, TopLevelMultipartIsAlwaysTheBody) {
  const std::string parts =
      "\n--b\nContent-Type: text/plain\n\nhello\n--b\nContent-Type: text/html\n\n<p>hello</p>\n--b--\n";
  for (const std::string& head :
       {std::string("Content-Type: multipart/alternative; boundary=b; name=\"message.eml\"\n"),
        std::string("Content-Type: multipart/alternative; boundary=b\nContent-Disposition: attachment\n"),
        std::string("Content-Type: multipart/alternative; boundary=b\nContent-Disposition: inline; filename=x\n")}) {
    ParsedMessage m = parse_ok(head + parts);
    EXPECT_EQ(m.body_text, "hello") << head;
    EXPECT_EQ(m.body_html, "<p>hello</p>") << head;
    EXPECT_TRUE(m.attachments.empty()) << head;
  }
  // Below the top a multipart sent as an attachment stays one.
  ParsedMessage nested = parse_ok(
      "Content-Type: multipart/mixed; boundary=o\n\n--o\n\nouter\n"
      "--o\nContent-Type: multipart/alternative; boundary=b\nContent-Disposition: attachment\n" + parts + "--o--\n");
  EXPECT_EQ(nested.body_text, "outer");
  EXPECT_EQ(nested.attachments.size(), 1u);
}

// Clients that attach a text inline give it a file name; the reader shows it and offers the file.
TEST(MimeParser, InlineTextWithAFileNameIsShownAndAttached) {
  struct Case {
    const char* name;
    std::string parts;
    std::string text;
    std::optional<std::string> html;
  };
  const Case cases[] = {
      {"only text", "--b\nContent-Type: text/plain\nContent-Disposition: inline; filename=\"note.txt\"\n\nnote text\n",
       "note text", std::nullopt},
      {"beside other text",
       "--b\nContent-Type: text/plain\n\nSee below.\n"
       "--b\nContent-Type: text/plain; name=note.txt\nContent-Disposition: inline; filename=note.txt\n\nnote text\n",
       "See below.\n\nnote text", std::nullopt},
      {"HTML", "--b\nContent-Type: text/html\nContent-Disposition: inline; filename=note.html\n\n<p>note text</p>\n",
       "note text", "<p>note text</p>"},
  };
  for (const Case& c : cases) {
    ParsedMessage m = parse_ok("Content-Type: multipart/mixed; boundary=b\n\n" + c.parts + "--b--\n");
    EXPECT_EQ(m.body_text, c.text) << c.name;
    EXPECT_EQ(m.body_html, c.html) << c.name;
    ASSERT_EQ(m.attachments.size(), 1u) << c.name;
    EXPECT_TRUE(m.attachments[0].filename.starts_with("note.")) << c.name;
    EXPECT_NE(attachment_bytes(m.attachments[0]).find("note text"), std::string::npos) << c.name;
  }
  // A text sent as an attachment is still only offered as a file.
  ParsedMessage attached = parse_ok(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n"
      "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nfile\n--b--\n");
  EXPECT_EQ(attached.body_text, "body");
  EXPECT_EQ(attached.attachments.size(), 1u);
}

// A caller with a better time than the parse time (the server's) must be able to tell when the
// message's own date could not be read.
TEST(MimeParser, SaysWhetherTheDateCameFromTheMessage) {
  struct Case {
    std::string header;
    const char* utc;  // nullptr: not read
  };
  const Case cases[] = {
      {"Date: Wednesday, April 03, 2002 5:56 PM\n", "2002-04-03T17:56:00Z"},
      {"Date: Tue, 05 Mar 2024 09:08:09 +0200\n", "2024-03-05T07:08:09Z"},
      {"Date: sometime last week\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    Timestamp before = now_utc();
    ParsedMessage m = parse_ok(c.header + "Subject: s\n\nbody");
    EXPECT_EQ(m.date_from_header, c.utc != nullptr) << c.header;
    if (c.utc) EXPECT_EQ(format_timestamp_json(m.date), c.utc) << c.header;
    else EXPECT_GE(m.date, before) << c.header;
  }
}

}  // namespace
}  // namespace tidewell
