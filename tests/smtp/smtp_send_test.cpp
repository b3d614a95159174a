// The provider's SMTP side without a real server: the settings an account leads to, the
// Message-ID a message gets, and the exchanges a real server will not show (a connection lost
// at QUIT after the message was accepted, a refused NOOP, a hostile envelope).
#include <gtest/gtest.h>

#include "providers/imap/smtp_send.h"
#include "smtp/scripted_smtp_server.h"

namespace tidewell::providers::imap {
namespace {

using Server = testing::ScriptedSmtpServer;
using net::smtp::Security;

// Leaves the TLS flags and the user name at their defaults. The scripted exchanges depend on that:
// they speak plain text from the greeting on and have no step for STARTTLS or AUTH.
ImapSmtpConfig config_for(std::uint16_t port) {
  ImapSmtpConfig config;
  config.imap_host = "127.0.0.1";
  config.smtp_host = "127.0.0.1";
  config.smtp_port = port;
  return config;
}

// One To and one Bcc recipient lead to two RCPT commands, and the send scripts below answer
// exactly two. Another recipient here means another hear and say in each of them.
OutgoingMessage simple_message() {
  OutgoingMessage message;
  message.from_email = "alice@example.org";
  message.to = {Recipient{std::nullopt, "bob@example.org"}};
  message.bcc = {Recipient{std::nullopt, "hidden@example.org"}};
  message.subject = "s";
  message.body_text = "hi\r\n";
  return message;
}

TEST(SmtpSettings, FollowTheAccount) {
  struct Case {
    bool tls, starttls;
    std::string username;
    std::optional<std::string_view> password;
    Security security;
    bool credentials;
  };
  // Security follows the two flags alone, and credentials need both a user name and a password.
  const Case cases[] = {
      {true, true, "alice", "pw", Security::ImplicitTls, true},  // implicit TLS wins
      {true, false, "alice", "pw", Security::ImplicitTls, true},
      {false, true, "alice", "pw", Security::StartTls, true},
      {false, false, "alice", "pw", Security::None, true},
      {false, false, "", "pw", Security::None, false},          // no user name: no AUTH
      {false, false, "alice", std::nullopt, Security::None, false},  // no password: no AUTH
  };
  for (const auto& c : cases) {
    ImapSmtpConfig config = config_for(587);
    config.smtp_tls = c.tls;
    config.smtp_starttls = c.starttls;
    config.username = c.username;
    auto settings = smtp_settings(config, c.password, SmtpOptions{"/ca.pem"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->security, c.security);
    EXPECT_EQ(settings->port, 587) << "the port never follows the mode";
    // The client introduces itself with an address literal in brackets; the scripted tests see the
    // same text in EHLO.
    EXPECT_EQ(settings->client_name, "[127.0.0.1]");
    EXPECT_EQ(settings->extra_ca_file, "/ca.pem");
    EXPECT_EQ(settings->connect_timeout, std::chrono::seconds(60));
    EXPECT_EQ(settings->io_timeout, std::chrono::seconds(60));
    // Has to be an ASSERT, as the password check below dereferences the credentials.
    ASSERT_EQ(settings->credentials.has_value(), c.credentials);
    if (c.credentials) {
      EXPECT_EQ(settings->credentials->password, "pw");
    }
  }
  ImapSmtpConfig no_host = config_for(25);
  no_host.smtp_host.clear();
  EXPECT_EQ(smtp_settings(no_host, "pw").error(), make_error(ErrorKind::Validation, "SMTP host cannot be empty"));
}

TEST(SmtpMessageId, IsAFreshUuidAtTheSendersDomain) {
  std::string a = make_message_id("alice@mail.example.org");
  // Angle brackets around the sender must not end up in the domain, which would otherwise end in
  // ">>".
  std::string b = make_message_id("<alice@mail.example.org>");
  // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
  ASSERT_EQ(a.size(), std::string("<@mail.example.org>").size() + 36) << a;
  EXPECT_TRUE(a.starts_with("<") && a.ends_with("@mail.example.org>")) << a;
  EXPECT_TRUE(b.ends_with("@mail.example.org>")) << b;
  EXPECT_NE(a, b);
  // The version digit is at index 14 of the UUID, and the leading "<" moves it to 15.
  EXPECT_EQ(a[15], '4') << "version 4 UUID: " << a;
  EXPECT_TRUE(make_message_id("not an address").ends_with("@localhost>"));
}

TEST(SmtpSend, AMessageTheServerAcceptedIsSentEvenWhenQuitFails) {
  // Each hear takes one client line: EHLO, MAIL, two RCPT, DATA, then the message block and QUIT.
  // That makes the 7 entries checked below, with the message at index 5. The server hangs up after
  // QUIT without a 221.
  Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                 Server::say("250 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"), Server::hear(),
                 Server::say("250 ok\r\n"), Server::hear(), Server::say("354 go\r\n"), Server::hear_data(),
                 Server::say("250 queued\r\n"), Server::hear(), Server::hang_up()});
  OutgoingMessage message = simple_message();
  message.message_id = "<fixed@example.org>";
  auto id = smtp_send_message(config_for(server.port()), std::nullopt, message);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "<fixed@example.org>");
  // Joins the server thread, which must be done before heard() is read, as that thread fills the
  // list.
  server.wait();
  const auto& heard = server.heard();
  ASSERT_EQ(heard.size(), 7u);
  EXPECT_EQ(heard[1], "MAIL FROM:<alice@example.org>");
  EXPECT_EQ(heard[2], "RCPT TO:<bob@example.org>");
  EXPECT_EQ(heard[3], "RCPT TO:<hidden@example.org>");
  EXPECT_NE(heard[5].find("\r\nMessage-ID: <fixed@example.org>\r\n"), std::string::npos) << heard[5];
  EXPECT_EQ(heard[5].find("hidden"), std::string::npos) << "no Bcc in the text";
  EXPECT_EQ(heard[6], "QUIT");
}

TEST(SmtpSend, AFailureBeforeTheDataWasAcceptedFailsTheSend) {
  // The same exchange up to the message block, but the server closes where "250 queued" would
  // come. The text arrived whole, yet without that reply it does not count as accepted.
  Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                 Server::say("250 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"), Server::hear(),
                 Server::say("250 ok\r\n"), Server::hear(), Server::say("354 go\r\n"), Server::hear_data(),
                 Server::hang_up()});
  auto id = smtp_send_message(config_for(server.port()), std::nullopt, simple_message());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), make_error(ErrorKind::Network, "connection closed by 127.0.0.1:" + std::to_string(server.port())));
}

TEST(SmtpSend, CredentialsWithoutAUsableMechanismNeverSend) {
  // The send and the connection check have to fail alike, so both run against the same script.
  for (bool test_only : {false, true}) {
    // The server offers only CRAM-MD5. The client leaves after EHLO, so the second hear ends the
    // script and the last reply is not sent.
    Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250-mail.test\r\n250 AUTH CRAM-MD5\r\n"),
                   Server::hear(), Server::say("250 ok\r\n")});
    ImapSmtpConfig config = config_for(server.port());
    config.username = "alice";
    MailError error = test_only ? smtp_test_connection(config, "pw").error()
                                : smtp_send_message(config, "pw", simple_message()).error();
    EXPECT_EQ(error, make_error(ErrorKind::Network, "No compatible authentication mechanism was found"));
    server.wait();
    // Nothing follows EHLO, neither AUTH nor MAIL: with credentials given, the message is not sent
    // without a login.
    EXPECT_EQ(server.heard(), std::vector<std::string>{"EHLO [127.0.0.1]"});
  }
}

TEST(SmtpTestConnection, ARefusedNoopIsFalseAndAFailedQuitAnError) {
  {
    // A 500 reply to NOOP gives false rather than an error, and the client still says QUIT
    // properly.
    Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                   Server::say("500 5.5.1 unrecognised\r\n"), Server::hear(), Server::say("221 bye\r\n")});
    EXPECT_EQ(smtp_test_connection(config_for(server.port()), std::nullopt), false);
    server.wait();
    EXPECT_EQ(server.heard(), (std::vector<std::string>{"EHLO [127.0.0.1]", "NOOP", "QUIT"}));
  }
  {
    Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                   Server::say("250 ok\r\n"), Server::hear(), Server::say("221 bye\r\n")});
    EXPECT_EQ(smtp_test_connection(config_for(server.port()), std::nullopt), true);
  }
  {
    // NOOP succeeds here and only QUIT is refused. The check reports that as an error, while a
    // send whose message was accepted ignores a failed QUIT. A code starting with 4 is worded as
    // transient.
    Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                   Server::say("250 ok\r\n"), Server::hear(), Server::say("421 4.3.2 shutting down\r\n")});
    auto tested = smtp_test_connection(config_for(server.port()), std::nullopt);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), make_error(ErrorKind::Network, "QUIT failed: transient error (421): 4.3.2 shutting down"));
  }
}

}  // namespace
}  // namespace tidewell::providers::imap
