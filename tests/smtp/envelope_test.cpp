// What goes on the wire around a message: the DATA payload and the envelope addresses.
#include <gtest/gtest.h>

#include "net/smtp/envelope.h"
#include "net/smtp/extensions.h"

namespace tidewell::net::smtp {
namespace {

TEST(SmtpDataPayload, MakesLineEndsCrlfAndDoublesLeadingDots) {
  struct Case {
    std::string message, payload;
  };
  const Case cases[] = {
      {"", ".\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\r\nb", "a\r\nb\r\n.\r\n"},                                 // final line break added
      {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n.\r\n"},                       // bare LF and bare CR
      {".\r\n", "..\r\n.\r\n"},                                      // a lone dot would end the data
      {"x\r\n.hidden\r\n..two\r\n", "x\r\n..hidden\r\n...two\r\n.\r\n"},
      {".first\n.\n", "..first\r\n..\r\n.\r\n"},                     // at the start and after bare LF
      {"a.b\r\n x.\r\n", "a.b\r\n x.\r\n.\r\n"},                     // dots elsewhere stay
      {"a\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_payload(c.message), c.payload) << c.message;
}

TEST(SmtpEnvelopeAddress, RefusesWhatCouldEndTheCommandOrThePath) {
  for (std::string_view good : {"bob@example.org", "o'neil+tag@example.org", "\"a b\"@example.org", "jörg@exämple.de"}) {
    EXPECT_TRUE(check_envelope_address(good)) << good;
  }
  const std::string bad[] = {"",
                             "bob@example.org\r\nRCPT TO:<eve@evil.test>",
                             "bob@example.org\nDATA",
                             "bob@example.org\r",
                             std::string("bob@example.org\0eve", 19),
                             "bob@example.org> NOTIFY=NEVER",
                             "<bob@example.org>",
                             "bob@example.org>,<eve@evil.test"};
  for (const auto& address : bad) {
    auto checked = check_envelope_address(address);
    ASSERT_FALSE(checked) << address;
    EXPECT_EQ(checked.error().kind, ErrorKind::Validation);
    EXPECT_EQ(checked.error().message.find("evil"), std::string::npos) << "the text after the bad character is not echoed";
  }
  EXPECT_EQ(check_envelope_address("bob@example.org\r\nRCPT TO:<eve@evil.test>").error().message,
            "The address 'bob@example.org...' cannot be used to send mail: it holds a carriage return");
}

TEST(SmtpExtensions, ReadsTheEhloKeywordsAndPicksPlainBeforeLogin) {
  Reply ehlo{250, {"mail.example.org greets [127.0.0.1]", "SIZE 35882577", "8bitmime", "AUTH LOGIN PLAIN XOAUTH2",
                   "AUTH=LOGIN", "STARTTLS", "SMTPUTF8"}};
  Extensions e = parse_extensions(ehlo);
  EXPECT_TRUE(e.starttls);
  EXPECT_TRUE(e.eight_bit_mime);
  EXPECT_TRUE(e.smtputf8);
  EXPECT_EQ(e.auth, (std::vector<std::string>{"LOGIN", "PLAIN", "XOAUTH2"}));
  EXPECT_EQ(choose_mechanism(e), AuthMechanism::Plain);

  // Only the old "AUTH=" form, in lower case; the greeting line itself is never a keyword.
  e = parse_extensions(Reply{250, {"STARTTLS AUTH PLAIN", "auth=login"}});
  EXPECT_FALSE(e.starttls);
  EXPECT_EQ(choose_mechanism(e), AuthMechanism::Login);

  e = parse_extensions(Reply{250, {"hi", "AUTH CRAM-MD5 XOAUTH2"}});
  EXPECT_EQ(choose_mechanism(e), std::nullopt);
}

}  // namespace
}  // namespace tidewell::net::smtp
