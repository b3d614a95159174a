/*
 * Builds a set of differently shaped messages and reads each back with parse_message, comparing
 * the parsed fields with the ones put in. Where the trip changes a value on purpose, a helper or a
 * normalizing call computes the expected form: as_read for recipients, name_as_read for the file
 * name with a line break, angle_bracket_ids for references. A new shape in shapes() has to fit
 * those expectations, since one loop checks them all.
 */
#include <gtest/gtest.h>

#include "compose/fixtures.h"
#include "compose/outgoing.h"
#include "mime/parser.h"
#include "compose/transfer_encode.h"
#include "util/base64.h"
#include "util/text.h"

namespace tidewell {
namespace {

using testing::basic_message;
using testing::file;


// A file name with a line break: it travels with a blank in place of the break.
const std::string kBrokenFileName = "quote\"d\r\nname.png";
std::string name_as_read(const std::string& sent) { return sent == kBrokenFileName ? "quote\"d name.png" : sent; }

// What a reader should see of a recipient: no name when it is empty, no brackets on the address.
Recipient as_read(const Recipient& r) {
  std::string email = r.email.size() > 1 && r.email.front() == '<' ? r.email.substr(1, r.email.size() - 2) : r.email;
  if (!r.name || r.name->empty()) return Recipient{std::nullopt, email};
  return Recipient{*r.name, email};
}

std::vector<Recipient> as_read(const std::vector<Recipient>& list) {
  std::vector<Recipient> out;
  for (const auto& r : list) out.push_back(as_read(r));
  return out;
}

std::string binary_bytes(std::size_t n) {
  std::string out;
  // 131 is odd, so any 256 bytes in a row hold each value once, NUL, CR and LF included: 17, 148,
  // then 279 - 256 = 23.
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((i * 131 + 17) & 0xFF));
  return out;
}

std::vector<OutgoingMessage> shapes() {
  std::vector<OutgoingMessage> out;
  OutgoingMessage base = basic_message();
  base.subject = "Quarterly numbers";
  base.body_text = "Hello,\r\nthe numbers are attached.\r\n\r\n-- \r\nMe";

  out.push_back(base);  // plain text only

  OutgoingMessage m = base;  // an empty HTML alternative, a reply
  m.body_html = "";
  // Must be given without brackets, because the test adds them itself when it works out the
  // expected value.
  m.in_reply_to = "abc@mail.example.org";
  m.references = {"root@mail.example.org", "<abc@mail.example.org>"};
  out.push_back(m);

  m = base;  // non-ASCII everywhere, names that need quotes or encoding, long header lines
  m.from = Recipient{"Jos\xc3\xa9 Garc\xc3\xad" "a", "jose@example.org"};
  m.to = {Recipient{"Lee, Ann", "ann@example.org"}, Recipient{"O'Brien \"Bo\"", "bo@example.org"},
          Recipient{"", "<plain@example.org>"}};
  // The name takes 65 bytes, or 88 characters in base64, more than the 75 that RFC 2047 allows for
  // one encoded word. It has to be split, and the blank between the pieces must vanish on reading.
  m.cc = {Recipient{"\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0 \xd0\x9a\xd0\xb0\xd1\x80\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xbd\xd0\xb0 "
                    "\xd0\x90\xd1\x80\xd0\xba\xd0\xb0\xd0\xb4\xd1\x8c\xd0\xb5\xd0\xb2\xd0\xbd\xd0\xb0 "
                    "\xd0\x9e\xd0\xb1\xd0\xbb\xd0\xbe\xd0\xbd\xd1\x81\xd0\xba\xd0\xb0\xd1\x8f",
                    "anna@example.org"}};
  m.subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x94 a subject long enough to be folded over more "
              "than one line \xf0\x9f\x98\x80";
  m.body_text = "\xc3\x89t\xc3\xa9 = summer\nA line that is long enough to need a soft break in quoted-printable, "
                "which happens after seventy-five characters.\nLast line";
  m.body_html = "<p>\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80</p>";
  for (int i = 0; i < 25; ++i) m.references.push_back("<thread-" + std::to_string(i) + "@mail.example.org>");
  out.push_back(m);

  m = base;  // files of every kind, with and without HTML
  std::string long_name;
  for (int i = 0; i < 10; ++i) long_name += "\xe6\x97\xa5\xe6\x9c\xac ";
  m.attachments = {file("report.pdf", "application/pdf", binary_bytes(5000)),
                   file("empty.bin", "application/octet-stream", ""),
                   file(long_name + "notes.txt", "text/plain; charset=utf-8", "line one\nline two\n"),
                   file(kBrokenFileName, "image/png", binary_bytes(300))};
  out.push_back(m);
  // Keeps the files of the shape before and adds HTML, so the alternative pair is nested inside
  // the mixed message.
  m.body_html = "<p>See the files.</p>";
  out.push_back(m);

  m = base;  // recipients only in Bcc
  m.to.clear();
  m.bcc = {Recipient{"Hidden", "hidden@example.org"}};
  out.push_back(m);
  return out;
}

TEST(BuilderRoundTrip, OurParserReadsBackWhatWasBuilt) {
  for (const auto& m : shapes()) {
    auto built = build_outgoing_message(m);
    ASSERT_TRUE(built) << built.error().message;
    auto parsed = parse_message(built->text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    // Adds the header block to any failure below, which shows the shape that failed.
    SCOPED_TRACE(built->text.substr(0, built->text.find("\r\n\r\n")));

    EXPECT_EQ(parsed->message_id, std::nullopt);
    EXPECT_EQ(parsed->subject, m.subject);
    EXPECT_EQ(parsed->from, as_read(m.from));
    EXPECT_EQ(parsed->to, as_read(m.to));
    EXPECT_EQ(parsed->cc, as_read(m.cc));
    EXPECT_TRUE(parsed->bcc.empty());
    EXPECT_EQ(parsed->in_reply_to, m.in_reply_to ? std::optional("<" + *m.in_reply_to + ">") : std::nullopt);
    // Uses the same function as the builder, so this shows that the ids survive the trip; the
    // wrapping rule itself is tested with the mailbox tests.
    EXPECT_EQ(parsed->references, angle_bracket_ids(m.references));
    EXPECT_EQ(parsed->body_text, normalize_line_breaks(m.body_text));
    // Compares optionals, so the empty HTML body must come back as empty and not as absent.
    EXPECT_EQ(parsed->body_html, m.body_html);
    // Allows five seconds between writing the Date header and this check.
    EXPECT_LE(now_utc().seconds - parsed->date.seconds, 5);

    // ASSERT, because the loop indexes both lists by the same i.
    ASSERT_EQ(parsed->attachments.size(), m.attachments.size());
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      const Attachment& sent = m.attachments[i];
      const Attachment& read = parsed->attachments[i];
      EXPECT_EQ(read.filename, name_as_read(sent.filename));
      // The parser reports the bare type, so parameters are cut from the one sent; without a
      // semicolon find gives npos and the whole string is kept.
      EXPECT_EQ(read.content_type, sent.content_type.substr(0, sent.content_type.find(';')));
      EXPECT_EQ(read.size_bytes, sent.size_bytes);
      EXPECT_EQ(read.data_base64, sent.data_base64.value_or(""));
    }
  }
}

}  // namespace
}  // namespace tidewell
