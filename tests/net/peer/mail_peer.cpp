// The mail stream against Dovecot and the SMTP peer: implicit TLS and STARTTLS reach the server's
// greeting and a login, literals come back whole, and a certificate the client does not trust
// ends the connection with a clear text.
#include <gtest/gtest.h>

#include <unistd.h>

#include "net/mail_stream.h"
#include "servers/peers.h"

namespace tidewell::net {
namespace {

// These options make the peer's certificate verify: its test CA is added through extra_ca_file.
// Both timeouts are finite, so a peer that stops answering fails the test instead of hanging it.
// The untrusted-certificate test starts from the same options and changes only the CA.
MailStreamOptions trusting() {
  MailStreamOptions options;
  options.extra_ca_file = peers::test_ca_file();
  options.connect_timeout = std::chrono::seconds(10);
  options.io_timeout = std::chrono::seconds(20);
  return options;
}

// A failed connection becomes an exception because gtest's ASSERT macros cannot be used in a
// function that returns a value; gtest reports the exception as a failure of the running test. The
// greeting is left unread, so each caller must read it before its first command.
MailStream connected(std::string_view host, std::string_view port_name, bool implicit_tls) {
  auto stream = MailStream::connect(host, peers::port("mail", port_name), implicit_tls, trusting());
  if (!stream) throw std::runtime_error(stream.error().message);
  return std::move(*stream);
}

// Sends a tagged IMAP command and returns every line up to and including the tagged answer.
std::vector<std::string> imap(MailStream& stream, const std::string& tag, const std::string& command) {
  auto written = stream.write(tag + " " + command + "\r\n");
  if (!written) throw std::runtime_error(written.error().message);
  std::vector<std::string> lines;
  while (true) {
    auto line = stream.read_line();
    if (!line) throw std::runtime_error(line.error().message);
    lines.push_back(*line);
    // The space after the tag is part of the match, so "a1 " does not accept a line tagged "a10 ".
    // Untagged lines begin with "* " and are kept, which lets callers look at front() for data and
    // at back() for the tagged result.
    if (line->starts_with(tag + " ")) return lines;
  }
}

TEST(MailStreamPeer, ImplicitTlsReachesTheGreetingAndLogsIn) {
  for (std::string host : {"localhost", "127.0.0.1"}) {  // a name and an address in the certificate
    MailStream stream = connected(host, "IMAPS", true);
    EXPECT_TRUE(stream.encrypted());
    EXPECT_TRUE(stream.tls_protocol() == "TLSv1.3" || stream.tls_protocol() == "TLSv1.2") << stream.tls_protocol();
    // The greeting has to be taken off the stream first, or imap() would collect it as the first
    // line of the LOGIN answer.
    EXPECT_TRUE(stream.read_line().value().starts_with("* OK ")) << host;
    auto login = imap(stream, "a1", "LOGIN alice alicepw");
    EXPECT_TRUE(login.back().starts_with("a1 OK ")) << login.back();
    EXPECT_TRUE(imap(stream, "a2", "LOGOUT").back().starts_with("a2 OK"));
  }
}

TEST(MailStreamPeer, StartTlsUpgradesAPlainConnectionBeforeLogin) {
  MailStream stream = connected("localhost", "IMAP", false);
  EXPECT_FALSE(stream.encrypted());
  std::string greeting = stream.read_line().value();
  EXPECT_NE(greeting.find("STARTTLS"), std::string::npos) << greeting;
  EXPECT_TRUE(imap(stream, "a1", "STARTTLS").back().starts_with("a1 OK"));
  // The handshake may begin only after the tagged OK has been read, since the server speaks plain
  // text up to the end of that line.
  auto upgraded = stream.start_tls();
  ASSERT_TRUE(upgraded) << upgraded.error().message;
  EXPECT_TRUE(stream.encrypted());
  auto capability = imap(stream, "a2", "CAPABILITY");
  // front() is the untagged CAPABILITY line. Asking again matters because what a server offers
  // before TLS need not hold afterwards.
  EXPECT_EQ(capability.front().find("STARTTLS"), std::string::npos) << "still offered after the upgrade";
  EXPECT_TRUE(imap(stream, "a3", "LOGIN bob bobpw").back().starts_with("a3 OK"));
  EXPECT_TRUE(imap(stream, "a4", "LOGIN bob bobpw").back().starts_with("a4 BAD"));  // already logged in
}

TEST(MailStreamPeer, LiteralsTravelWholeBothWays) {
  MailStream stream = connected("localhost", "IMAPS", true);
  stream.read_line().value();
  ASSERT_TRUE(imap(stream, "a1", "LOGIN bob bobpw").back().starts_with("a1 OK"));
  // The process id keeps mailboxes of different runs on the same server apart.
  const std::string mailbox = "literal-" + std::to_string(::getpid());
  ASSERT_TRUE(imap(stream, "a2", "CREATE " + mailbox).back().starts_with("a2 OK"));
  // The text is picked to upset a reader that works by lines: 20000 characters without a break,
  // then a line "{5}" that looks like the start of another literal. Its size is 20 + 20000 + 12 =
  // 20032 bytes, so APPEND announces {20032}.
  std::string message = "Subject: literal\r\n\r\n" + std::string(20000, 'x') + "\r\n{5}\r\nend\r\n";
  ASSERT_TRUE(stream.write("a3 APPEND " + mailbox + " {" + std::to_string(message.size()) + "}\r\n"));
  EXPECT_TRUE(stream.read_line().value().starts_with("+ "));
  // The server asks for the literal with "+ " before it is sent. The extra CRLF ends the APPEND
  // command and is not counted in the announced size.
  ASSERT_TRUE(stream.write(message + "\r\n"));
  EXPECT_TRUE(stream.read_line().value().starts_with("a3 OK"));
  ASSERT_TRUE(imap(stream, "a4", "SELECT " + mailbox).back().starts_with("a4 OK"));

  ASSERT_TRUE(stream.write("a5 FETCH 1 BODY.PEEK[]\r\n"));
  std::string head = stream.read_line().value();
  // The mailbox is new, so the message has sequence number 1. PEEK leaves the \Seen flag alone,
  // and the answer still names the section BODY[].
  EXPECT_EQ(head, "* 1 FETCH (BODY[] {" + std::to_string(message.size()) + "}\r\n");
  // The count from the head line decides where the literal ends, not its content. The next
  // read_line() must then start exactly at the closing parenthesis, so both ways of reading have
  // to share one position in the stream.
  EXPECT_EQ(stream.read_exact(message.size()).value(), message);
  EXPECT_EQ(stream.read_line().value(), ")\r\n");
  EXPECT_TRUE(stream.read_line().value().starts_with("a5 OK"));
  EXPECT_TRUE(imap(stream, "a6", "DELETE " + mailbox).back().starts_with("a6 OK"));
}

TEST(MailStreamPeer, AnUntrustedCertificateFailsWithAClearText) {
  const std::uint16_t imaps = peers::port("mail", "IMAPS");
  const std::string where = "localhost:" + std::to_string(imaps);
  // One set of options names a CA that did not issue the peer's certificate, the other names no
  // extra CA at all; both must end in the same text.
  MailStreamOptions wrong = trusting();
  wrong.extra_ca_file = peers::unrelated_ca_file();
  MailStreamOptions system_only = trusting();
  system_only.extra_ca_file.reset();
  for (const auto& options : {wrong, system_only}) {
    auto stream = MailStream::connect("localhost", imaps, true, options);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(),
              make_error(ErrorKind::Network, "TLS handshake with " + where +
                                                 " failed: certificate verify failed: unable to get local issuer "
                                                 "certificate"));
  }

  // The right CA but a name the certificate does not carry ("127.1" reaches 127.0.0.1).
  auto other_name = MailStream::connect("127.1", imaps, true, trusting());
  ASSERT_FALSE(other_name);
  EXPECT_EQ(other_name.error().message, "TLS handshake with 127.1:" + std::to_string(imaps) +
                                            " failed: certificate verify failed: hostname mismatch");

  // The same over STARTTLS: the upgrade fails and the connection is not used further.
  MailStream plain = MailStream::connect("localhost", peers::port("mail", "IMAP"), false, wrong).value();
  // With the wrong CA the plain connection still opens, because no certificate is checked before
  // start_tls().
  plain.read_line().value();
  ASSERT_TRUE(imap(plain, "a1", "STARTTLS").back().starts_with("a1 OK"));
  auto upgraded = plain.start_tls();
  ASSERT_FALSE(upgraded);
  EXPECT_NE(upgraded.error().message.find("certificate verify failed"), std::string::npos);
  // The write itself must be refused. If it fell back to the plain connection, the password would
  // travel unencrypted.
  EXPECT_FALSE(plain.write("a2 LOGIN alice alicepw\r\n"));
}

TEST(MailStreamPeer, SmtpSubmissionWithStartTlsIsRecordedByThePeer) {
  MailStream smtp = connected("localhost", "SMTP_SUBMISSION", false);
  // Reads one whole SMTP reply and checks its last line. A reply of several lines has "-" after
  // the code on all but the last, as in "250-SIZE" and then "250 OK"; the size check keeps line[3]
  // in range for a short line.
  auto expect = [&smtp](std::string_view code) {
    std::string line;
    do {
      line = smtp.read_line().value();
    } while (line.size() > 3 && line[3] == '-');
    EXPECT_TRUE(line.starts_with(code)) << line;
  };
  auto say = [&smtp](const std::string& line) { ASSERT_TRUE(smtp.write(line + "\r\n")); };
  const std::string sender = "starttls-" + std::to_string(::getpid()) + "@localhost";
  expect("220");
  say("EHLO client.test");
  expect("250");
  say("MAIL FROM:<" + sender + ">");
  expect("530");  // the peer demands TLS first
  say("STARTTLS");
  expect("220");
  ASSERT_TRUE(smtp.start_tls());
  // The server forgets what it learned before TLS, so EHLO is sent again before AUTH.
  say("EHLO client.test");
  expect("250");
  say("AUTH PLAIN AGFsaWNlAGFsaWNlcHc=");  // alice / alicepw
  expect("235");
  say("MAIL FROM:<" + sender + ">");
  expect("250");
  say("RCPT TO:<bob@localhost>");
  expect("250");
  say("DATA");
  expect("354");
  // The final "." together with the CRLF added by say() ends the message. That line is not part of
  // the mail, so the recorded data stops after "hello".
  say("Subject: over STARTTLS\r\n\r\nhello\r\n.");
  expect("250");
  say("QUIT");
  expect("221");

  std::vector<peers::SmtpRecord> mine;
  // The peer's records can include mail from other senders, so the sender address made from the
  // process id picks out this test's own. Exactly one is expected: the MAIL FROM refused with 530
  // must leave no record.
  for (auto& record : peers::smtp_received()) {
    if (record.mail_from == sender) mine.push_back(record);
  }
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].listener, "submission");
  EXPECT_EQ(mine[0].rcpt_tos, std::vector<std::string>{"bob@localhost"});
  EXPECT_EQ(mine[0].auth_user, "alice");
  EXPECT_EQ(mine[0].auth_mechanism, "PLAIN");
  EXPECT_TRUE(mine[0].tls);
  EXPECT_EQ(mine[0].data, "Subject: over STARTTLS\r\n\r\nhello\r\n");
}

}  // namespace
}  // namespace tidewell::net
