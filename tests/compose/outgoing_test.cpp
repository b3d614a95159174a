/*
 * Builds messages with build_outgoing_message and checks the result from two sides: the returned
 * headers, text and envelope directly, and the text again through an independent Python reader.
 * Most tests start from basic_message, change a few fields, and pass the message through build_ok
 * or build_error, which record a failure when the outcome is the wrong one. The rows cover body
 * structure, line lengths, reply ids, the order in which errors are reported, attachments and
 * recipients. Error texts and header order are compared exactly, so a change to either in the
 * builder shows up here.
 */
#include <gtest/gtest.h>

#include "compose/python_reader.h"
#include "compose/fixtures.h"
#include "compose/outgoing.h"
#include "util/base64.h"

namespace tidewell {
namespace {

using testing::basic_message;
using testing::file;
using testing::item;
using testing::items;
using testing::read_with_python;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// caller goes on with an empty BuiltMessage, so later checks in the same test may fail as well;
// the first failure is the one to read.
BuiltMessage build_ok(const OutgoingMessage& m) {
  auto built = build_outgoing_message(m);
  EXPECT_TRUE(built) << (built ? "" : built.error().message);
  return built ? *built : BuiltMessage{};
}

// The mirror of build_ok: a message that builds after all is recorded as a failure and yields a
// default MailError.
MailError build_error(const OutgoingMessage& m) {
  auto built = build_outgoing_message(m);
  EXPECT_FALSE(built);
  return built ? MailError{} : built.error();
}

// The names of the message's own header lines, read straight from the text.
std::vector<std::string> top_header_names(const std::string& text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    // An empty line (end == pos) closes the header block, so headers of inner MIME parts are not
    // collected.
    if (end == std::string::npos || end == pos) break;
    // A line that starts with a blank or tab continues the folded header above it and has no name
    // of its own.
    if (text[pos] != ' ' && text[pos] != '\t') names.push_back(text.substr(pos, text.find(':', pos) - pos));
    pos = end + 2;
  }
  return names;
}

// Gives the first header with exactly this name, case included. An absent header is nullopt and a
// header with no text is "", a difference the empty-subject and reply tests depend on.
std::optional<std::string> header(const BuiltMessage& built, std::string_view name) {
  for (const auto& h : built.headers) {
    if (h.key == name) return h.value;
  }
  return std::nullopt;
}

// Every line break is CRLF and no line is longer than the 998 characters RFC 5322 allows.
void expect_sound_lines(const std::string& text) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ADD_FAILURE() << "bare LF at " << i;
    if (text[i] == '\r') {
      if (i + 1 == text.size() || text[i + 1] != '\n') ADD_FAILURE() << "bare CR at " << i;
      // Steps over the LF of the pair, which the check above would otherwise report as bare.
      ++i;
      // The count restarts at the CR, so the line break itself is not part of the 998.
      line = 0;
    } else if (++line > 998) {
      ADD_FAILURE() << "line longer than 998 at " << i;
      return;
    }
  }
}

// The order counts, because the lists are compared as whole vectors. It fits a message with a To
// and no Cc; tests with other recipients spell out their own list.
const std::vector<std::string> kCommonHeaders = {"From", "Subject", "To", "MIME-Version", "Date", "Content-Type"};

TEST(BuilderOutgoing, BodyShapeFollowsHtmlAndAttachments) {
  struct Case {
    std::optional<std::string> html;
    std::vector<Attachment> attachments;
    std::string structure;
  };
  // An empty HTML body still counts as a body: "" gives multipart/alternative, while nullopt gives
  // plain text alone. With both HTML and files, the alternative pair is nested as the first part
  // of the mixed one.
  const std::vector<Case> cases = {
      {std::nullopt, {}, "text/plain"},
      {"", {}, "multipart/alternative[text/plain,text/html]"},
      {"<p>Hi <b>there</b></p>", {}, "multipart/alternative[text/plain,text/html]"},
      {std::nullopt, {file("a.pdf", "application/pdf", "%PDF")}, "multipart/mixed[text/plain,application/pdf]"},
      {"<p>x</p>",
       {file("a.pdf", "application/pdf", "%PDF"), file("b.png", "image/png", "\x89PNG")},
       "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf,image/png]"},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic_message();
    m.body_html = c.html;
    m.attachments = c.attachments;
    BuiltMessage built = build_ok(m);
    expect_sound_lines(built.text);
    auto view = read_with_python(built.text);
    EXPECT_EQ(item(view, "structure"), c.structure);
    EXPECT_EQ(items(view, "defect"), std::vector<std::string>{});
    EXPECT_EQ(item(view, "plain"), "Hi there");
    EXPECT_EQ(item(view, "html"), c.html.value_or("<none>"));
    std::vector<std::string> names;
    for (const auto& a : c.attachments) names.push_back(a.filename + "|" + a.content_type);
    EXPECT_EQ(items(view, "attachment"), names);
    std::vector<std::string> names_expected = kCommonHeaders;
    // The transfer encoding stands at the top only when the message is a single part; in a
    // multipart message it belongs to the parts.
    if (c.structure == "text/plain") names_expected.push_back("Content-Transfer-Encoding");
    EXPECT_EQ(top_header_names(built.text), names_expected);
  }
}

// A subject of plain ASCII can only be folded at a single blank between two words; one whose
// words are kept apart by runs of blanks has nowhere to fold, yet its line must stay within 998
// characters and it must still read back exactly as typed.
TEST(BuilderOutgoing, SubjectsWithoutSingleBlanksStillFitTheLineLimit) {
  std::string spaced;
  for (int i = 0; i < 200; ++i) spaced += "word  ";
  // The first subject has 500 + 2 + 500 = 1002 characters, over the limit even before "Subject: "
  // is added. The second has 200 * 6 = 1200 and also ends in two blanks, which must survive. The
  // third can fold after "Re:" and "Fwd:", but that still leaves a stretch of 600 + 3 + 600 = 1203
  // with no single blank.
  const std::vector<std::string> subjects = {
      std::string(500, 'a') + "  " + std::string(500, 'b'),
      spaced,
      "Re: Fwd: " + std::string(600, 'c') + "   " + std::string(600, 'd'),
  };
  for (const auto& subject : subjects) {
    OutgoingMessage m = basic_message();
    m.subject = subject;
    BuiltMessage built = build_ok(m);
    expect_sound_lines(built.text);
    auto view = read_with_python(built.text);
    EXPECT_EQ(items(view, "defect"), std::vector<std::string>{});
    EXPECT_EQ(item(view, "subject"), subject);
  }
}

TEST(BuilderOutgoing, HeadersOfAPlainMessage) {
  BuiltMessage built = build_ok(basic_message());
  EXPECT_EQ(header(built, "From"), "me@example.org");
  EXPECT_EQ(header(built, "Subject"), "Hello");
  EXPECT_EQ(header(built, "To"), "you@example.org");
  EXPECT_EQ(header(built, "MIME-Version"), "1.0");
  EXPECT_EQ(header(built, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(built, "Content-Transfer-Encoding"), "7bit");
  EXPECT_EQ(header(built, "Message-ID"), std::nullopt);
  // Comparing from the first empty line to the end of the text also shows that no line break is
  // added after the body.
  EXPECT_EQ(built.text.substr(built.text.find("\r\n\r\n")), "\r\n\r\nHi there");
  auto view = read_with_python(built.text);
  EXPECT_EQ(items(view, "from"), std::vector<std::string>{"|me@example.org"});
  EXPECT_FALSE(items(view, "date").empty()) << "the Date header must be readable";

  // An empty subject is still written.
  OutgoingMessage m = basic_message();
  m.subject.clear();
  EXPECT_EQ(header(build_ok(m), "Subject"), "");
  // The line must end right after the colon, with no trailing blank.
  EXPECT_NE(build_ok(m).text.find("\r\nSubject:\r\n"), std::string::npos);
}

TEST(BuilderOutgoing, ReplyHeaders) {
  struct Case {
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> expected_in_reply_to;
    std::optional<std::string> expected_references;
  };
  // The ids come from the message answered, and its sender chooses them. One that fits a header
  // line of its own (997 octets in brackets, after the folding blank) is kept; a longer one could
  // only be written on a line over the 998-octet limit, so it is left out.
  const std::string fits = std::string(990, 'k') + "@host";
  const std::string too_long = std::string(1200, 'a') + "@host";
  // Ids follow the rule of angle_bracket_ids, so an empty one becomes "<>" and one with a leading
  // blank is wrapped again. Ids that are too long drop out one by one and the rest keep their
  // order; when none is left, the header is absent, not empty. The limit applies whether or not
  // the id came with its own brackets.
  const std::vector<Case> cases = {
      {std::nullopt, {}, std::nullopt, std::nullopt},
      {"one@host", {}, "<one@host>", std::nullopt},
      {"<one@host>", {"one@host", "<two@host>"}, "<one@host>", "<one@host> <two@host>"},
      {"", {""}, "<>", "<>"},
      {" <one@host>", {}, "< <one@host>>", std::nullopt},
      {fits, {"one@host", fits}, "<" + fits + ">", "<one@host> <" + fits + ">"},
      {too_long, {"one@host", too_long, "<" + too_long + ">", "<two@host>"}, std::nullopt, "<one@host> <two@host>"},
      {"<" + too_long + ">", {too_long}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic_message();
    m.in_reply_to = c.in_reply_to;
    m.references = c.references;
    BuiltMessage built = build_ok(m);
    EXPECT_EQ(header(built, "In-Reply-To"), c.expected_in_reply_to);
    EXPECT_EQ(header(built, "References"), c.expected_references);
    expect_sound_lines(built.text);
  }

  // A long conversation folds its References between ids and reads back whole.
  OutgoingMessage m = basic_message();
  std::string joined;
  for (int i = 0; i < 30; ++i) {
    m.references.push_back("message-" + std::to_string(i) + "@mail.example.org");
    // The ids are stored bare, so the expected value adds the brackets and puts one blank between
    // neighbours.
    joined += (i ? " <" : "<") + m.references.back() + ">";
  }
  BuiltMessage built = build_ok(m);
  EXPECT_EQ(header(built, "References"), joined);
  auto view = read_with_python(built.text);
  EXPECT_EQ(item(view, "references"), joined);
  EXPECT_EQ(items(view, "defect"), std::vector<std::string>{});
}

TEST(BuilderOutgoing, MessageIdsWithLineBreaksOrNulAreRefused) {
  // The last value gives its length because the literal would otherwise end at the NUL.
  for (const std::string& bad : {std::string("one@host>\r\nBcc: evil@x"), std::string("a\nb"), std::string("a\rb"),
                                 std::string("a\0b", 3)}) {
    OutgoingMessage m = basic_message();
    m.in_reply_to = bad;
    MailError error = build_error(m);
    EXPECT_EQ(error.kind, ErrorKind::Validation);
    EXPECT_EQ(error.message, "Invalid message id in In-Reply-To: line breaks and NUL characters are not allowed");

    // Starting again from a fresh message leaves one bad field at a time, so the error has to name
    // that field.
    m = basic_message();
    // The good id in front shows that the check goes beyond the first entry of the list.
    m.references = {"fine@host", bad};
    error = build_error(m);
    EXPECT_EQ(error.kind, ErrorKind::Validation);
    EXPECT_EQ(error.message, "Invalid message id in References: line breaks and NUL characters are not allowed");

    m = basic_message();
    m.message_id = bad;
    error = build_error(m);
    EXPECT_EQ(error.kind, ErrorKind::Validation);
    EXPECT_EQ(error.message, "Invalid message id in Message-ID: line breaks and NUL characters are not allowed");
  }
}

TEST(BuilderOutgoing, MessageIdIsWrittenWhenGiven) {
  // An id that already has brackets is not wrapped twice; both forms end up the same in the header
  // and in what Python reads.
  for (const auto& [given, written] : {std::pair{"<b7e1@example.org>", "<b7e1@example.org>"},
                                       std::pair{"b7e1@example.org", "<b7e1@example.org>"}}) {
    OutgoingMessage m = basic_message();
    m.message_id = given;
    BuiltMessage built = build_ok(m);
    EXPECT_EQ(header(built, "Message-ID"), written);
    EXPECT_EQ(item(read_with_python(built.text), "message-id"), written);
  }
}

TEST(BuilderOutgoing, FirstInvalidAddressIsReportedInFromToCcBccOrder) {
  const Recipient good{std::nullopt, "ok@example.org"};
  const Recipient bad_from{std::nullopt, "sender"};
  const Recipient bad_to{"To", "to@"};
  const Recipient bad_cc{std::nullopt, "<cc@example.org"};
  const Recipient bad_bcc{std::nullopt, "bcc@-x.org"};
  struct Case {
    Recipient from;
    std::vector<Recipient> to, cc, bcc;
    std::string message;
  };
  // The first row has a bad address in all four fields and must report From. The next rows fix the
  // earlier fields step by step, and a good recipient placed before the bad one shows that whole
  // lists are checked. The quoted address is the one given, brackets included.
  const std::vector<Case> cases = {
      {bad_from, {bad_to}, {bad_cc}, {bad_bcc}, "Invalid email address 'sender': Missing domain or user"},
      {bad_from, {}, {}, {}, "Invalid email address 'sender': Missing domain or user"},
      {good, {good, bad_to}, {bad_cc}, {bad_bcc}, "Invalid email address 'to@': Missing domain or user"},
      {good, {good}, {good, bad_cc}, {bad_bcc}, "Invalid email address '<cc@example.org': Unbalanced angle bracket"},
      {good, {}, {}, {good, bad_bcc}, "Invalid email address 'bcc@-x.org': Invalid email domain"},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic_message();
    m.from = c.from;
    m.to = c.to;
    m.cc = c.cc;
    m.bcc = c.bcc;
    // The second attachment claims 3 bytes but has no data, which is an error of its own. The
    // expected messages therefore also show that addresses are checked before attachments are
    // read.
    m.attachments = {file("x.bin", "application/octet-stream", ""), Attachment{}};
    m.attachments.back().filename = "broken.bin";
    m.attachments.back().size_bytes = 3;
    MailError error = build_error(m);
    EXPECT_EQ(error.kind, ErrorKind::Validation);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(BuilderOutgoing, UnreadableAttachmentsNameTheFile) {
  struct Case {
    std::optional<std::string> data;
    std::uint64_t size;
    bool readable;
  };
  // Absent or empty data is accepted when the claimed size is 0 and refused when it is not, since
  // the content is then missing. Data that is present must be strict base64: line breaks inside or
  // at the end, missing padding, the URL-safe characters '-' and '_', and leftover bits that are
  // not zero are refused.
  const std::vector<Case> cases = {
      {std::nullopt, 0, true},
      {"", 0, true},
      {"Zm9vYmFy", 6, true},
      {"Zm9vYmFy", 0, true},  // the size is only a claim; real bytes are sent as they are
      {std::nullopt, 12, false},
      {"", 5, false},
      {"Zm9v\r\nYmFy", 6, false},
      {"Zm9vYmE", 5, false},
      {"Zm9vYmE=\n", 5, false},
      {"-_8=", 2, false},
      {"Zm9=", 2, false},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic_message();
    Attachment a;
    a.filename = "report \"Q3\".pdf";
    a.content_type = "application/pdf";
    a.size_bytes = c.size;
    a.data_base64 = c.data;
    // The file under test sits between a good one and one that can't be read, so a failing row
    // must name the first unreadable file and not the last.
    m.attachments = {file("first.txt", "text/plain", "ok"), a, Attachment{}};
    m.attachments.back().filename = "later.bin";
    m.attachments.back().size_bytes = 1;
    // later.bin claims one byte without data and would fail the build, so a row that is expected
    // to succeed drops it.
    if (c.readable) m.attachments.pop_back();
    auto built = build_outgoing_message(m);
    if (c.readable) {
      ASSERT_TRUE(built) << c.data.value_or("<absent>");
      auto view = read_with_python(built->text);
      EXPECT_EQ(items(view, "attachment-data"),
                (std::vector<std::string>{"ok", base64_decode_strict(c.data.value_or("")).value()}));
    } else {
      ASSERT_FALSE(built) << c.data.value_or("<absent>");
      EXPECT_EQ(built.error().kind, ErrorKind::Validation);
      EXPECT_EQ(built.error().message, "report \"Q3\".pdf could not be read; attach it again");
    }
  }
}

TEST(BuilderOutgoing, NoRecipientAtAllIsAMimeError) {
  OutgoingMessage m = basic_message();
  m.to.clear();
  MailError error = build_error(m);
  // This is the Mime kind, unlike the Validation errors for bad addresses, so callers can tell the
  // two apart.
  EXPECT_EQ(error.kind, ErrorKind::Mime);
  EXPECT_EQ(error.message, "Missing destination address");

  // Attachments are read before the builder sees the message.
  m.attachments = {Attachment{}};
  m.attachments.back().filename = "gone.pdf";
  m.attachments.back().size_bytes = 9;
  // The message now has two faults, no recipient and an unreadable file, and the file is the one
  // reported.
  EXPECT_EQ(build_error(m).message, "gone.pdf could not be read; attach it again");
}

TEST(BuilderOutgoing, EnvelopeCarriesBccButTheTextDoesNot) {
  OutgoingMessage m = basic_message();
  m.to = {Recipient{"Ann", "ann@example.org"}, Recipient{std::nullopt, "<bob@example.org>"}};
  m.cc = {Recipient{"Cy", "cy@example.org"}};
  m.bcc = {Recipient{"Secret Sam", "sam@example.org"}, Recipient{std::nullopt, "ann@example.org"}};
  BuiltMessage built = build_ok(m);
  EXPECT_EQ(built.envelope.from, "me@example.org");
  // Ann, in To and again in Bcc, is one recipient of the envelope.
  EXPECT_EQ(built.envelope.to,
            (std::vector<std::string>{"ann@example.org", "bob@example.org", "cy@example.org", "sam@example.org"}));
  EXPECT_EQ(built.text.find("sam@example.org"), std::string::npos);
  EXPECT_EQ(built.text.find("Secret Sam"), std::string::npos);
  EXPECT_EQ(header(built, "Bcc"), std::nullopt);
  auto view = read_with_python(built.text);
  EXPECT_EQ(items(view, "to"), (std::vector<std::string>{"Ann|ann@example.org", "|bob@example.org"}));
  EXPECT_EQ(items(view, "cc"), std::vector<std::string>{"Cy|cy@example.org"});
  EXPECT_EQ(items(view, "bcc"), std::vector<std::string>{});

  // Recipients only in Bcc: the message builds with no recipient line at all.
  m.to.clear();
  m.cc.clear();
  built = build_ok(m);
  // With To empty, Ann's entry in Bcc is no longer a duplicate, so she now follows Sam in Bcc
  // order.
  EXPECT_EQ(built.envelope.to, (std::vector<std::string>{"sam@example.org", "ann@example.org"}));
  EXPECT_EQ(top_header_names(built.text),
            (std::vector<std::string>{"From", "Subject", "MIME-Version", "Date", "Content-Type",
                                      "Content-Transfer-Encoding"}));
}

TEST(BuilderOutgoing, InjectionAttemptsAddNoHeader) {
  // Line breaks are placed in each kind of value that ends up in a header: subject, display names,
  // file names and content types. The build must succeed with those breaks gone, rather than
  // refuse the message as it does for ids.
  OutgoingMessage m = basic_message();
  m.subject = "x\r\nBcc: evil@x";
  m.to = {Recipient{"Ann\r\nBcc: evil@x", "ann@example.org"}, Recipient{"Bob\nX-Evil: 1", "bob@example.org"}};
  m.cc = {Recipient{"Zo\xc3\xab\r\nCc: evil@x", "zoe@example.org"}};
  m.attachments = {
      file("a\"b\r\nX-Evil: 1\r\n\r\n.txt", "text/plain", "one"),
      file("plain.txt", "text/plain; charset=\"utf-8\r\nBcc: evil@x\"", "two"),
      file("c.txt", "text/plain; name=\"x\"\r\nX-Evil: 1", "three"),
  };
  BuiltMessage built = build_ok(m);
  expect_sound_lines(built.text);
  EXPECT_EQ(top_header_names(built.text),
            (std::vector<std::string>{"From", "Subject", "To", "Cc", "MIME-Version", "Date", "Content-Type"}));
  // These searches cover the part headers too, which top_header_names does not reach. They match
  // at the start of a line only, because the same words may remain inside a value.
  EXPECT_EQ(built.text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(built.text.find("\r\nX-Evil"), std::string::npos);
  EXPECT_EQ(built.text.find("\r\nCc: evil"), std::string::npos);
  EXPECT_EQ(built.envelope.to,
            (std::vector<std::string>{"ann@example.org", "bob@example.org", "zoe@example.org"}));

  auto view = read_with_python(built.text);
  EXPECT_EQ(items(view, "header"),
            (std::vector<std::string>{"From", "Subject", "To", "Cc", "MIME-Version", "Date", "Content-Type"}));
  EXPECT_EQ(items(view, "defect"), std::vector<std::string>{});
  // A CRLF pair turns into one blank, and so does the lone LF in Bob's name below. Two pairs in a
  // row give two blanks, as before ".txt" in the first file name.
  EXPECT_EQ(item(view, "subject"), "x Bcc: evil@x");
  EXPECT_EQ(items(view, "to"), (std::vector<std::string>{"Ann Bcc: evil@x|ann@example.org", "Bob X-Evil: 1|bob@example.org"}));
  EXPECT_EQ(items(view, "cc"), std::vector<std::string>{"Zo\xc3\xab Cc: evil@x|zoe@example.org"});
  EXPECT_EQ(items(view, "attachment"),
            (std::vector<std::string>{"a\"b X-Evil: 1  .txt|text/plain", "plain.txt|text/plain", "c.txt|text/plain"}));
  EXPECT_EQ(items(view, "attachment-data"), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(BuilderOutgoing, AttachmentContentTypes) {
  struct Case {
    std::string given;
    std::string written;  // the part's Content-Type value before the name parameter
  };
  // A well-formed type is written with type and subtype in lower case and its parameters as typed,
  // minus a trailing semicolon and any name parameter, which the file name replaces. A value that
  // does not parse, or has a non-ASCII parameter, falls back to text/plain. Multipart and message
  // types become application/octet-stream, so the file stays a plain leaf for the reader.
  const std::vector<Case> cases = {
      {"image/png", "image/png"},
      {"Text/HTML; Charset=UTF-8", "text/html; Charset=UTF-8"},
      {"application/x-thing; a=\"semi;colon\"; b=plain;", "application/x-thing; a=\"semi;colon\"; b=plain"},
      {"text/plain; name=old.txt; charset=us-ascii", "text/plain; charset=us-ascii"},
      {"", "text/plain; charset=utf-8"},
      {"not a type", "text/plain; charset=utf-8"},
      {"image/", "text/plain; charset=utf-8"},
      {"text/plain; charset", "text/plain; charset=utf-8"},
      {"text/plain; charset=\"unclosed", "text/plain; charset=utf-8"},
      {"text/plain; title=\"caf\xc3\xa9\"", "text/plain; charset=utf-8"},
      {"multipart/mixed; boundary=xyz", "application/octet-stream"},
      {"message/rfc822", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic_message();
    // The content holds a line that looks like the closing delimiter for boundary=xyz, the
    // boundary named in one of the rows; it has to come back as ordinary data.
    m.attachments = {file("f.bin", c.given, "bytes\r\n--xyz--\r\n")};
    BuiltMessage built = build_ok(m);
    // The name parameter singles out the attachment, as the body part has a Content-Type of its
    // own. The search expects one unfolded line; the longest row comes to 72 characters.
    EXPECT_NE(built.text.find("\r\nContent-Type: " + c.written + "; name=\"f.bin\"\r\n"), std::string::npos)
        << c.given << "\n" << built.text;
    auto view = read_with_python(built.text);
    EXPECT_EQ(items(view, "attachment-data"), std::vector<std::string>{"bytes\r\n--xyz--\r\n"}) << c.given;
    EXPECT_EQ(items(view, "defect"), std::vector<std::string>{}) << c.given;
  }
}

TEST(BuilderOutgoing, PythonReadsBackEncodedHeadersBodiesAndFiles) {
  OutgoingMessage m = basic_message();
  // The literal is split before the "a" because a hex escape takes in every hex digit that
  // follows, and "a" would become part of \xad. The "e" in the subject below is split off for the
  // same reason.
  m.from = Recipient{"Jos\xc3\xa9 \"Pepe\" Garc\xc3\xad" "a", "jose@example.org"};
  m.to = {Recipient{"Lee, Ann", "ann@example.org"},
          // Short enough for one encoded word: Python keeps the blank between two adjacent encoded
          // words of a display name, which RFC 2047 drops (longer names are checked without Python).
          Recipient{"\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0 \xd0\x9a\xd0\xb0\xd1\x80\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xbd\xd0\xb0",
                    "anna@example.org"}};
  m.subject = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 " + std::string(20, 'x') + " a long subject " +
              "\xf0\x9f\x98\x80 that has to be folded over several lines to stay readable";
  // Holds what quoted-printable has to treat specially: a blank at the end of a line, an equals
  // sign, non-ASCII letters and a run of 120 characters that needs soft breaks.
  m.body_text = "Line one\nLine two with trailing blank \n= sign\n\xc3\xa9t\xc3\xa9 " + std::string(120, 'z') + "\n";
  m.body_html = "<p>\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80</p>";
  std::string binary;
  // As 31 is odd, the low byte runs through all 256 values before it repeats, so 1000 steps cover
  // each one: i = 0 gives 7, i = 8 gives 255 and i = 9 gives 286 - 256 = 30.
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>(i * 31 + 7));
  std::string long_name;
  // Twelve times 7 bytes plus "report.pdf" makes 94 bytes before any encoding, too long for one
  // header line.
  for (int i = 0; i < 12; ++i) long_name += "\xe6\x97\xa5\xe6\x9c\xac ";
  long_name += "report.pdf";
  m.attachments = {file(long_name, "application/pdf", binary), file("notes.txt", "text/plain", "a\nb\n")};
  BuiltMessage built = build_ok(m);
  expect_sound_lines(built.text);
  std::size_t header_end = built.text.find("\r\n\r\n");
  std::size_t start = 0;
  while (start < header_end) {
    std::size_t end = built.text.find("\r\n", start);
    // 78 is the line length RFC 5322 recommends, stricter than the 998 it requires. The loop
    // measures the top header block and stops at the empty line.
    EXPECT_LE(end - start, 78u) << built.text.substr(start, end - start);
    start = end + 2;
  }

  auto view = read_with_python(built.text);
  EXPECT_EQ(items(view, "defect"), std::vector<std::string>{});
  EXPECT_EQ(item(view, "subject"), m.subject);
  EXPECT_EQ(items(view, "from"), std::vector<std::string>{"Jos\xc3\xa9 \"Pepe\" Garc\xc3\xad" "a|jose@example.org"});
  EXPECT_EQ(items(view, "to"), (std::vector<std::string>{"Lee, Ann|ann@example.org", *m.to[1].name + "|anna@example.org"}));
  // The body comes back with normalized line breaks, whereas the text attachment below keeps its
  // bare LFs, because files are carried byte for byte.
  EXPECT_EQ(item(view, "plain"), normalize_line_breaks(m.body_text));
  EXPECT_EQ(item(view, "html"), *m.body_html);
  // The encoding of a body depends on its content: the mostly ASCII text gets quoted-printable and
  // the mostly non-ASCII HTML gets base64. Files get base64 even when they are short ASCII text.
  EXPECT_EQ(items(view, "leaf"), (std::vector<std::string>{"text/plain|quoted-printable", "text/html|base64",
                                                           "application/pdf|base64", "text/plain|base64"}));
  EXPECT_EQ(items(view, "attachment"),
            (std::vector<std::string>{long_name + "|application/pdf", "notes.txt|text/plain"}));
  EXPECT_EQ(items(view, "attachment-data"), (std::vector<std::string>{binary, "a\nb\n"}));
}

TEST(BuilderOutgoing, EveryBuildHasItsOwnBoundaries) {
  OutgoingMessage m = basic_message();
  m.body_html = "<p>x</p>";
  auto boundary = [](const BuiltMessage& built) {
    std::string value = *header(built, "Content-Type");
    // Takes the rest of the value, so boundary has to be the last parameter; 9 is the length of
    // "boundary=".
    return value.substr(value.find("boundary=") + 9);
  };
  std::string first = boundary(build_ok(m));
  std::string second = boundary(build_ok(m));
  EXPECT_NE(first, second);
  ASSERT_EQ(first.size(), 36u) << first;
  EXPECT_EQ(first.substr(0, 3), "\"=_");
  // A quote and "=_" fill positions 0 to 2, 32 hex digits fill 3 to 34, and the closing quote is
  // at 35, which makes 36 characters.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 3), 35u);
}

}  // namespace
}  // namespace tidewell
