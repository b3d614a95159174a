// The SMTP client against the real SMTP peer: every security mode with the mechanism it picks,
// the data arriving unchanged (dots included), and the failures a user can meet: a server
// without the STARTTLS the account requires, a wrong password, an untrusted certificate, a
// server that demands a login the account does not give.
#include <gtest/gtest.h>

#include "net/smtp/client.h"
#include "smtp/peer/smtp_records.h"

namespace tidewell::net::smtp {
namespace {

using namespace std::chrono_literals;

// Logs in to the running mail peer through its different listeners and checks the outcome from
// both ends, what the client reports and what the server recorded. The settings built here hold a
// working login and the CA file for the peer's certificate, so a failure test changes just the
// field or the pairing of port and security it is about. Delivery is checked by sending from an
// address of the test's own and reading back the records with that sender.
Settings peer_settings(std::string_view port_name, Security security) {
  Settings settings;
  settings.host = "localhost";
  settings.port = peers::port("mail", port_name);
  settings.security = security;
  settings.credentials = Credentials{"alice", "alicepw"};
  settings.extra_ca_file = peers::test_ca_file();
  settings.connect_timeout = 10s;
  settings.io_timeout = 20s;
  return settings;
}

TEST(SmtpClientPeer, EachModeLogsInWithTheMechanismOfferedAndDeliversTheDataUnchanged) {
  struct Case {
    const char* port;
    Security security;
    const char* listener;
    const char* mechanism;
    bool tls;
  };
  // The credentials are the same in each row, so the mechanism follows from what the listener
  // offers: PLAIN where it can be had, LOGIN on the login-only one.
  const Case cases[] = {
      {"SMTP_IMPLICIT", Security::ImplicitTls, "implicit", "PLAIN", true},
      {"SMTP_SUBMISSION", Security::StartTls, "submission", "PLAIN", true},
      {"SMTP_PLAIN", Security::None, "plain", "PLAIN", false},
      {"SMTP_LOGIN_ONLY", Security::None, "login-only", "LOGIN", false},
  };
  // Uses CRLF throughout and ends in one, so no line end is altered and the record can be compared
  // byte for byte. On the wire "." travels as ".." and "..two dots" as "...two dots", and the
  // server takes the added dot off again. A lone "." sent as it is would end the message after
  // "first".
  const std::string data =
      "Subject: modes\r\n\r\nfirst\r\n.\r\n.second starts with a dot\r\n..two dots\r\nend\r\n";
  for (const auto& c : cases) {
    // With the listener in the tag, as in "modes-implicit-{pid}@localhost", each round finds
    // exactly one record and not those of the other rounds.
    const std::string sender = testing::own_sender(std::string("modes-") + c.listener);
    auto client = Client::open(peer_settings(c.port, c.security));
    ASSERT_TRUE(client) << c.port << ": " << client.error().message;
    EXPECT_EQ(client->encrypted(), c.tls) << c.port;
    auto sent = client->send(sender, {"nobody-" + std::string(c.listener) + "@example.test"}, data);
    ASSERT_TRUE(sent) << c.port << ": " << sent.error().message;
    ASSERT_TRUE(client->quit()) << c.port;

    auto records = testing::received_from(sender);
    ASSERT_EQ(records.size(), 1u) << c.port;
    EXPECT_EQ(records[0].listener, c.listener);
    EXPECT_EQ(records[0].auth_user, "alice") << c.port;
    EXPECT_EQ(records[0].auth_mechanism, c.mechanism) << c.port;
    EXPECT_EQ(records[0].tls, c.tls) << c.port;
    EXPECT_EQ(records[0].data, data) << c.port;
  }
}

// The settings hold a valid login and the same port accepts it with Security::None, yet open fails
// here: StartTls is a requirement, and the client does not go on unencrypted.
TEST(SmtpClientPeer, RequiredStartTlsFailsAgainstAServerWithoutIt) {
  Settings settings = peer_settings("SMTP_PLAIN", Security::StartTls);
  auto client = Client::open(settings);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), make_error(ErrorKind::Network, "the SMTP server localhost:" + std::to_string(settings.port) +
                                                               " does not offer STARTTLS, which this account requires"));
}

// Implicit TLS against a server that greets in the clear (its STARTTLS port): the error says so.
TEST(SmtpClientPeer, ImplicitTlsAtAStartTlsPortIsExplained) {
  Settings settings = peer_settings("SMTP_SUBMISSION", Security::ImplicitTls);
  auto client = Client::open(settings);
  ASSERT_FALSE(client);
  const std::string where = "localhost:" + std::to_string(settings.port);
  EXPECT_EQ(client.error().kind, ErrorKind::Network);
  EXPECT_EQ(client.error().message, "TLS handshake with " + where +
                                        " failed: the server answered without TLS, as on a STARTTLS port; Tidewell "
                                        "expects TLS from the first byte, usually port 465");
}

TEST(SmtpClientPeer, LoginAndTrustFailuresCarryTheirReason) {
  // These two listeners lead to PLAIN and LOGIN, so a wrong password has to give the same error
  // after either exchange.
  for (auto [port, security] : {std::pair{"SMTP_IMPLICIT", Security::ImplicitTls}, {"SMTP_LOGIN_ONLY", Security::None}}) {
    Settings wrong_password = peer_settings(port, security);
    wrong_password.credentials->password = "not alicepw";
    auto client = Client::open(wrong_password);
    ASSERT_FALSE(client) << port;
    EXPECT_EQ(client.error(), make_error(ErrorKind::Network, "SMTP authentication failed: permanent error (535): "
                                                             "5.7.8 Authentication credentials invalid"))
        << port;
  }

  // The certificate is checked on both ways into TLS, at once on connecting and after the STARTTLS
  // upgrade. Only the reason is looked for, not the full text.
  for (auto [port, security] : {std::pair{"SMTP_IMPLICIT", Security::ImplicitTls}, {"SMTP_SUBMISSION", Security::StartTls}}) {
    Settings untrusted = peer_settings(port, security);
    untrusted.extra_ca_file = peers::unrelated_ca_file();
    auto client = Client::open(untrusted);
    ASSERT_FALSE(client) << port;
    EXPECT_NE(client.error().message.find("certificate verify failed"), std::string::npos) << client.error().message;
  }
}

// Open succeeds without a login, so the refusal surfaces in send, as the server's 530 to MAIL
// FROM. The empty record list shows that no message was taken in.
TEST(SmtpClientPeer, WithoutCredentialsNoAuthIsSentAndTheServerRefusesTheMail) {
  Settings settings = peer_settings("SMTP_PLAIN", Security::None);
  settings.credentials.reset();
  auto client = Client::open(settings);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(client->authenticated_with(), std::nullopt);
  const std::string sender = testing::own_sender("anonymous");
  auto sent = client->send(sender, {"bob@localhost"}, "Subject: x\r\n\r\nx\r\n");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), make_error(ErrorKind::Network, "MAIL FROM failed: permanent error (530): 5.7.0 Authentication required"));
  EXPECT_TRUE(testing::received_from(sender).empty());
}

}  // namespace
}  // namespace tidewell::net::smtp
