// The provider's SMTP send and its SMTP check against the real SMTP peer, which delivers into
// Dovecot: what the recipients receive (Bcc only in the envelope, lines starting with a dot, the
// same bytes as sent), which mechanism and mode the account's settings lead to, and the failures
// with the texts the user sees.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "mime/parser.h"
#include "net/mail_stream.h"
#include "providers/imap/smtp_send.h"
#include "smtp/peer/smtp_records.h"
#include "util/base64.h"

namespace tidewell::providers::imap {
namespace {

using testing::body_of;
using testing::own_sender;
using testing::received_from;

// Settings for alice on the test mail server. The IMAP half is the same for each caller, while the
// SMTP port is looked up by listener name and both flags pass through unchecked, so a test can ask
// for a mode that the chosen port does not offer. The config's own password stays unset: the tests
// hand the password to the send or check call as a separate argument.
ImapSmtpConfig account(std::string_view smtp_port_name, bool tls, bool starttls) {
  ImapSmtpConfig config;
  config.imap_host = "localhost";
  config.imap_port = peers::port("mail", "IMAPS");
  config.imap_tls = true;
  config.smtp_host = "localhost";
  config.smtp_port = peers::port("mail", smtp_port_name);
  config.smtp_tls = tls;
  config.smtp_starttls = starttls;
  config.username = "alice";
  return config;
}

// Adds the test CA to what the client accepts, which the TLS and STARTTLS cases need for the
// handshake to succeed.
SmtpOptions test_ca() { return SmtpOptions{peers::test_ca_file()}; }

// The sender address is also the key under which received_from finds the peer's records, so a test
// passes one of its own to keep its records apart from those of other tests.
OutgoingMessage message_from(const std::string& sender) {
  OutgoingMessage message;
  message.account_id = "acc_imapsmtp_test";
  message.from_email = sender;
  message.to = {Recipient{std::string("Bob"), "bob@localhost"}};
  message.subject = "Hello from " + sender;
  // Each of these lines needs care in SMTP, where a lone dot ends the message data. A client has
  // to double a leading dot and the server takes one off again: "." travels as "..", and "..and
  // two" as "...and two".
  message.body_text = "first line\r\n.\r\n.a line that starts with a dot\r\n..and two\r\nlast line\r\n";
  return message;
}

// The raw texts of the messages with this Message-ID in the user's INBOX, fetched over IMAP.
std::vector<std::string> delivered_copies(const std::string& user, const std::string& password,
                                          const std::string& message_id) {
  // Failures in this helper throw instead of returning an empty list, so a broken IMAP session
  // cannot pass for "nothing was delivered".
  net::MailStreamOptions options;
  options.extra_ca_file = peers::test_ca_file();
  options.io_timeout = std::chrono::seconds(20);
  auto stream = net::MailStream::connect("localhost", peers::port("mail", "IMAPS"), true, options);
  if (!stream) throw std::runtime_error(stream.error().message);
  // Sends one tagged command and gathers the reply up to the line that starts with the same tag.
  // An answer other than OK throws with that line as its text.
  auto run = [&](const std::string& tag, const std::string& command) {
    if (!stream->write(tag + " " + command + "\r\n")) throw std::runtime_error("IMAP write failed");
    std::string all;
    while (true) {
      std::string line = stream->read_line().value();
      // A line ending in {N} announces N raw bytes. They have to be read by count, because they
      // hold line breaks of their own and could contain a line that looks like the tagged reply.
      // For "{1234}" and CRLF, stoul reads 1234 and stops at the brace.
      if (auto open = line.rfind('{'); open != std::string::npos && line.ends_with("}\r\n")) {
        std::size_t size = std::stoul(line.substr(open + 1));
        all += line.substr(0, open);
        // The \x01 bytes mark where the literal begins and ends, so the fetch loop below can cut
        // it out without parsing the reply. This relies on the message text holding no such byte.
        all += "\x01" + stream->read_exact(size).value() + "\x01";
        // The response line goes on after its literal, so reading continues until the tagged line
        // arrives.
        continue;
      }
      all += line;
      // The space after the tag matters: without it, "a1" would also match a line tagged "a10".
      if (line.starts_with(tag + " ")) {
        if (!line.starts_with(tag + " OK")) throw std::runtime_error(line);
        return all;
      }
    }
  };
  // The greeting arrives unasked and without a tag, so it is taken off before the first command.
  stream->read_line().value();
  // The password goes as a literal with "+", which the client may send without waiting for the
  // server's go-ahead. For bob the text is "LOGIN bob {5+}", CRLF, "bobpw". Carol's password holds
  // quotes and a backslash, which would need escaping in a quoted string but not here.
  run("a1", "LOGIN " + user + " {" + std::to_string(password.size()) + "+}\r\n" + password);
  run("a2", "SELECT INBOX");
  std::string search = run("a3", "UID SEARCH HEADER Message-ID \"" + message_id + "\"");
  std::vector<std::string> copies;
  // Without a match there is no number after SEARCH, the text with its trailing space is not
  // found, and the list stays empty.
  if (auto hit = search.find("* SEARCH "); hit != std::string::npos) {
    // Skips the 9 characters of "* SEARCH " and stops before the CR, so "* SEARCH 4 7" leaves "4
    // 7" to be split at the space.
    std::istringstream uids(search.substr(hit + 9, search.find('\r', hit) - hit - 9));
    std::string uid;
    // Tags a1 to a3 are used up, so the fetches count on from a4.
    for (int n = 4; uids >> uid; ++n) {
      // PEEK reads the message without setting its \Seen flag.
      std::string fetched = run("a" + std::to_string(n), "UID FETCH " + uid + " BODY.PEEK[]");
      auto start = fetched.find('\x01');
      auto end = fetched.find('\x01', start + 1);
      copies.push_back(fetched.substr(start + 1, end - start - 1));
    }
  }
  run("z", "LOGOUT");
  return copies;
}

// The first of them, or nothing.
std::string delivered(const std::string& user, const std::string& password, const std::string& message_id) {
  // An empty string stands for "not delivered", so callers test for that before they look at
  // headers or body.
  auto copies = delivered_copies(user, password, message_id);
  return copies.empty() ? std::string() : copies.front();
}

// The name must be given in lower case, since only the message's head is lowered before the
// search.
bool has_header_line(const std::string& message, std::string_view name) {
  // Cuts at the blank line so that body text cannot match; the 2 keeps the CRLF of the last header
  // line.
  std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  std::string lower;
  for (char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string wanted = "\r\n" + std::string(name) + ":";
  // The CRLF put in front lets the very first header line match in the same way as the later ones.
  return ("\r\n" + lower).find(wanted) != std::string::npos;
}

TEST(SmtpSendPeer, BccOnlyInTheEnvelopeAndTheDeliveredBytesAreTheSentOnes) {
  const std::string sender = own_sender("bcc");
  OutgoingMessage message = message_from(sender);
  message.cc = {Recipient{std::nullopt, "nobody-cc@example.test"}};
  message.bcc = {Recipient{std::string("Carol"), "carol@localhost"}};
  auto id = smtp_send_message(account("SMTP_IMPLICIT", true, false), "alicepw", message, test_ca());
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(id->starts_with("<") && id->ends_with("@localhost>")) << *id;

  auto records = received_from(sender);
  ASSERT_EQ(records.size(), 1u);
  // The envelope names To, Cc and Bcc in that order. Only here may carol appear.
  EXPECT_EQ(records[0].rcpt_tos,
            (std::vector<std::string>{"bob@localhost", "nobody-cc@example.test", "carol@localhost"}));
  const std::string& sent = records[0].data;
  EXPECT_FALSE(has_header_line(sent, "bcc")) << sent;
  EXPECT_EQ(sent.find("carol"), std::string::npos) << "the Bcc address shows nowhere in the text";
  EXPECT_NE(sent.find("\r\nMessage-ID: " + *id + "\r\n"), std::string::npos) << sent;
  // A plain ASCII body travels as it is: the dot lines arrive exactly as written.
  EXPECT_EQ(body_of(sent), message.body_text);

  // Looks into the mailboxes of both the To and the Bcc recipient. Just the body is compared with
  // the original, since delivery may add header lines.
  for (auto [user, password] : {std::pair{"bob", "bobpw"}, {"carol", "c \"quoted\" \\pw"}}) {
    std::string got = delivered(user, password, *id);
    ASSERT_FALSE(got.empty()) << user << " did not get the message";
    EXPECT_FALSE(has_header_line(got, "bcc")) << user;
    EXPECT_EQ(body_of(got), message.body_text) << user;
  }
}

// One person named in To, Cc and Bcc (the domain in another letter case) gets one copy: the
// server is asked to deliver to each address once.
TEST(SmtpSendPeer, AnAddressNamedTwiceIsDeliveredOnce) {
  const std::string sender = own_sender("twice");
  OutgoingMessage message = message_from(sender);
  message.to = {Recipient{std::string("Bob"), "bob@localhost"}};
  message.cc = {Recipient{std::nullopt, "bob@localhost"}, Recipient{std::string("Carol"), "carol@localhost"}};
  // Differs from the To address only in the case of the domain. The envelope checked below keeps
  // the first spelling and the order of first mention: bob, then carol.
  message.bcc = {Recipient{std::nullopt, "bob@LocalHost"}};
  auto id = smtp_send_message(account("SMTP_IMPLICIT", true, false), "alicepw", message, test_ca());
  ASSERT_TRUE(id) << id.error().message;

  auto records = received_from(sender);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rcpt_tos, (std::vector<std::string>{"bob@localhost", "carol@localhost"}));
  // Counts the copies in the mailbox as well, because the envelope alone does not show what was
  // delivered.
  EXPECT_EQ(delivered_copies("bob", "bobpw", *id).size(), 1u);
  EXPECT_EQ(delivered_copies("carol", "c \"quoted\" \\pw", *id).size(), 1u);
}

TEST(SmtpSendPeer, AMessageWithHtmlAndAnAttachmentArrivesByteForByte) {
  const std::string sender = own_sender("mixed");
  OutgoingMessage message = message_from(sender);
  message.body_text = "Grüße\r\n.dot line\r\n";
  message.body_html = "<p>Grüße</p>\r\n.<b>dot</b>\r\n";
  const char raw[] = "\x00\x01.\r\n.\xff binary\r\n";
  // The length is given explicitly because the data starts with a NUL byte, at which a plain C
  // string would end. The 1 leaves out the terminator that the compiler adds.
  std::string bytes(raw, sizeof raw - 1);
  // Fills up to exactly 1,500,000 bytes with a repeatable pattern. For i = 1, 7919 >> 3 is 989,
  // whose low byte is 221. The unsigned product may wrap, which is well defined.
  for (std::uint32_t i = 0; bytes.size() < 1'500'000; ++i) bytes.push_back(static_cast<char>((i * 7919u) >> 3));
  message.attachments = {Attachment{"", "", "data.bin", "application/octet-stream", bytes.size(), std::nullopt,
                                    base64_encode(bytes)}};
  // The process id sets this message apart from one that a run with another id left in the same
  // mailbox.
  message.message_id = "<given-" + std::to_string(::getpid()) + "@localhost>";
  auto id = smtp_send_message(account("SMTP_SUBMISSION", false, true), "alicepw", message, test_ca());
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, *message.message_id) << "the id the send command gave is the one used";

  auto records = received_from(sender);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].tls);
  std::string got = delivered("bob", "bobpw", *id);
  ASSERT_FALSE(got.empty());
  // Compares in two stages: first the mailbox against what the peer took in, then the parsed parts
  // against what the test put in.
  EXPECT_EQ(body_of(got), body_of(records[0].data));
  auto parsed = parse_message(got);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(parsed->body_text.starts_with("Grüße\r\n.dot line")) << parsed->body_text;
  ASSERT_EQ(parsed->attachments.size(), 1u);
  EXPECT_EQ(parsed->attachments[0].filename, "data.bin");
  // Compares inside EXPECT_TRUE, since EXPECT_EQ would print both base64 texts on a mismatch, each
  // 2,000,000 characters long.
  EXPECT_TRUE(parsed->attachments[0].data_base64 == base64_encode(bytes)) << "the attachment arrives whole";
}

TEST(SmtpSendPeer, TheAccountSettingsChooseModeAndLogin) {
  struct Case {
    const char* port;
    bool tls, starttls;
    const char* listener;
    const char* mechanism;
    bool encrypted;
  };
  // The last two rows have the same flags and differ only in the listener, so the change from
  // PLAIN to LOGIN comes from what the server offers and not from the account.
  const Case cases[] = {
      {"SMTP_IMPLICIT", true, true, "implicit", "PLAIN", true},  // implicit TLS wins over STARTTLS
      {"SMTP_SUBMISSION", false, true, "submission", "PLAIN", true},
      {"SMTP_PLAIN", false, false, "plain", "PLAIN", false},
      {"SMTP_LOGIN_ONLY", false, false, "login-only", "LOGIN", false},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    // A sender for each listener makes received_from return the record of this case alone.
    const std::string sender = own_sender(std::string("settings-") + c.listener);
    auto id = smtp_send_message(account(c.port, c.tls, c.starttls), "alicepw", message_from(sender), test_ca());
    ASSERT_TRUE(id) << c.port << ": " << id.error().message;
    ids.insert(*id);
    auto records = received_from(sender);
    ASSERT_EQ(records.size(), 1u) << c.port;
    EXPECT_EQ(records[0].listener, c.listener);
    EXPECT_EQ(records[0].auth_mechanism, c.mechanism) << c.port;
    EXPECT_EQ(records[0].tls, c.encrypted) << c.port;
  }
  EXPECT_EQ(ids.size(), 4u) << "every send gets its own Message-ID";
}

TEST(SmtpSendPeer, FailuresAndTheirTexts) {
  // All attempts share this sender, so the single check at the end covers every one of them.
  const std::string sender = own_sender("failures");
  const OutgoingMessage message = message_from(sender);

  auto wrong = smtp_send_message(account("SMTP_IMPLICIT", true, false), "not-alicepw", message, test_ca());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), make_error(ErrorKind::Network, "SMTP authentication failed: permanent error (535): "
                                                          "5.7.8 Authentication credentials invalid"));

  // This listener has no STARTTLS. The send has to stop there instead of going on unencrypted.
  ImapSmtpConfig no_starttls = account("SMTP_PLAIN", false, true);
  auto refused = smtp_send_message(no_starttls, "alicepw", message, test_ca());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), make_error(ErrorKind::Network, "the SMTP server localhost:" + std::to_string(no_starttls.smtp_port) +
                                                                " does not offer STARTTLS, which this account requires"));

  // No user name (or no password): no AUTH at all, and the server wants one.
  ImapSmtpConfig anonymous = account("SMTP_PLAIN", false, false);
  anonymous.username.clear();
  auto unauthenticated = smtp_send_message(anonymous, "alicepw", message, test_ca());
  ASSERT_FALSE(unauthenticated);
  EXPECT_EQ(unauthenticated.error().kind, ErrorKind::Network);
  EXPECT_NE(unauthenticated.error().message.find("(530)"), std::string::npos) << unauthenticated.error().message;
  auto no_password = smtp_send_message(account("SMTP_PLAIN", false, false), std::nullopt, message, test_ca());
  ASSERT_FALSE(no_password);
  EXPECT_NE(no_password.error().message.find("(530)"), std::string::npos) << no_password.error().message;

  ImapSmtpConfig no_host = account("SMTP_PLAIN", false, false);
  no_host.smtp_host.clear();
  EXPECT_EQ(smtp_send_message(no_host, "alicepw", message, test_ca()).error(),
            make_error(ErrorKind::Validation, "SMTP host cannot be empty"));

  // A recipient that would add a command of its own: refused before anything is sent.
  OutgoingMessage hostile = message;
  // Pasted unchecked into "RCPT TO:<...>", this address would become two commands, one for bob and
  // one for carol.
  hostile.to = {Recipient{std::nullopt, "bob@localhost>\r\nRCPT TO:<carol@localhost"}};
  auto injected = smtp_send_message(account("SMTP_PLAIN", false, false), "alicepw", hostile, test_ca());
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind, ErrorKind::Validation) << injected.error().message;

  EXPECT_TRUE(received_from(sender).empty());
}

// The check has three outcomes: true, false when the server answers but refuses NOOP, and an error
// when the session itself fails.
TEST(SmtpSendPeer, TheConnectionCheckTellsARefusedNoopFromAFailure) {
  EXPECT_EQ(smtp_test_connection(account("SMTP_SUBMISSION", false, true), "alicepw", test_ca()), true);
  EXPECT_EQ(smtp_test_connection(account("SMTP_LOGIN_ONLY", false, false), "alicepw", test_ca()), true);
  EXPECT_EQ(smtp_test_connection(account("SMTP_NOOP_REFUSED", false, false), "alicepw", test_ca()), false);

  auto wrong = smtp_test_connection(account("SMTP_IMPLICIT", true, false), "wrong", test_ca());
  // A result is false in this test when it holds an error. The value false of the refused NOOP
  // would not satisfy this line, which is why that case is compared with EXPECT_EQ.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), make_error(ErrorKind::Network, "SMTP authentication failed: permanent error (535): "
                                                          "5.7.8 Authentication credentials invalid"));
  // Uses a CA file that does not vouch for the peer's certificate. The password is right, so only
  // the certificate can make this fail.
  auto untrusted =
      smtp_test_connection(account("SMTP_IMPLICIT", true, false), "alicepw", SmtpOptions{peers::unrelated_ca_file()});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::Network);
  EXPECT_NE(untrusted.error().message.find("certificate verify failed"), std::string::npos);
}

}  // namespace
}  // namespace tidewell::providers::imap
