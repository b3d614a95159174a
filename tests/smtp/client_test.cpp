// The SMTP client against a scripted loopback peer: the exact commands it writes, replies over
// several lines, refusals and their texts, and a connection lost at QUIT. The real server's
// side (TLS, logins, delivery) is covered by the peer tests.
#include <gtest/gtest.h>

#include "net/smtp/client.h"
#include "smtp/scripted_smtp_server.h"

namespace tidewell::net::smtp {
namespace {

using Server = testing::ScriptedSmtpServer;
using namespace std::chrono_literals;

// Plays whole SMTP sessions and compares what the client returns and, in several tests, the lines
// the peer heard. A test first builds a Server from a list of steps, takes its port into the
// Settings made here, opens a Client and calls send, noop or quit on it. The steps follow the
// client's turns, each say after a hear answering that line, so a change in the commands the
// client sends needs the same change in the scripts. Security and credentials keep their defaults
// here; tests that need others set them on the returned copy. heard() is read after wait().
Settings plain_settings(const Server& server) {
  Settings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.io_timeout = 5s;
  settings.connect_timeout = 5s;
  return settings;
}

const std::string kEhloPlainLogin = "250-mail.test\r\n250-PIPELINING\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// The greeting, the EHLO reply, the second RCPT reply and the reply to the data all span several
// lines. The client has to read up to the line with a space after the code before it writes again;
// stopping at "220-mail.test ESMTP" would leave "220-second line" to be taken for the answer to
// EHLO.
TEST(SmtpClient, FollowsMultiLineRepliesAndSendsOneTransaction) {
  Server server({Server::say("220-mail.test ESMTP\r\n220-second line\r\n220 ready\r\n"), Server::hear(),
                 Server::say("250-mail.test\r\n250-SIZE 1000\r\n250-AUTH=PLAIN\r\n250 8BITMIME\r\n"), Server::hear(),
                 Server::say("235 2.7.0 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"), Server::hear(),
                 Server::say("250 ok\r\n"), Server::hear(), Server::say("251-will forward\r\n251 to elsewhere\r\n"),
                 Server::hear(), Server::say("354 go on\r\n"), Server::hear_data(),
                 Server::say("250-2.0.0 queued\r\n250 as 42\r\n"), Server::hear(), Server::say("221 bye\r\n")});
  Settings settings = plain_settings(server);
  settings.credentials = Credentials{"alice", "pw"};
  auto client = Client::open(settings);
  ASSERT_TRUE(client) << client.error().message;
  // PLAIN was announced as "250-AUTH=PLAIN", the older form with an equals sign, so this also
  // shows that the form is read.
  EXPECT_EQ(client->authenticated_with(), AuthMechanism::Plain);
  EXPECT_TRUE(client->extensions().eight_bit_mime);
  // The message makes each change on the way out visible: the bare LF becomes CRLF, the line that
  // starts with a dot gets a second one, and the é, being outside ASCII, makes MAIL FROM carry
  // BODY=8BITMIME, which this server announced.
  auto sent = client->send("alice@example.org", {"bob@example.org", "carol@example.org"},
                           "Subject: x\r\n\r\n.leading dot\ncafé\r\n");
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(client->quit());
  server.wait();
  // One entry per hear step, with the whole payload up to its closing dot as a single entry. The
  // 251 reply for carol counts as an acceptance, since DATA follows it.
  EXPECT_EQ(server.heard(), (std::vector<std::string>{
                                "EHLO [127.0.0.1]",
                                "AUTH PLAIN AGFsaWNlAHB3",  // "\0alice\0pw"
                                "MAIL FROM:<alice@example.org> BODY=8BITMIME",
                                "RCPT TO:<bob@example.org>",
                                "RCPT TO:<carol@example.org>",
                                "DATA",
                                "Subject: x\r\n\r\n..leading dot\r\ncafé\r\n.\r\n",
                                "QUIT",
                            }));
}

// Offered LOGIN and CRAM-MD5, the client settles on LOGIN. That exchange takes three client lines:
// the AUTH command, then the user name and the password, each sent in answer to a 334.
TEST(SmtpClient, LoginExchangeWhenPlainIsNotOffered) {
  Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250-mail.test\r\n250 AUTH LOGIN CRAM-MD5\r\n"),
                 Server::hear(), Server::say("334 VXNlcm5hbWU6\r\n"), Server::hear(), Server::say("334 UGFzc3dvcmQ6\r\n"),
                 Server::hear(), Server::say("235 ok\r\n"), Server::hear(), Server::say("250 fine\r\n"), Server::hear(),
                 Server::say("221 bye\r\n")});
  Settings settings = plain_settings(server);
  settings.credentials = Credentials{"bob", "s3cret"};
  auto client = Client::open(settings);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(client->authenticated_with(), AuthMechanism::Login);
  EXPECT_EQ(client->noop().value().code, 250);
  ASSERT_TRUE(client->quit());
  server.wait();
  EXPECT_EQ(server.heard(),
            (std::vector<std::string>{"EHLO [127.0.0.1]", "AUTH LOGIN", "Ym9i", "czNjcmV0", "NOOP", "QUIT"}));
}

// Every case fails inside Client::open, before there is a client to send with. The scripts stop at
// the reply that causes the failure, and the error must match in kind and full text.
TEST(SmtpClient, RefusalsFailWithTheServersReply) {
  struct Case {
    const char* name;
    std::vector<Server::Step> script;
    bool with_credentials;
    Security security;
    std::string error;
  };
  // For a refusal, 5xx reads as permanent and 4xx as transient, and the lines of one reply are
  // joined with a space: "554-no service" and "554 go away" give "permanent error (554): no
  // service go away". Failures the client finds by itself, such as a missing STARTTLS or a
  // malformed reply, carry no such prefix.
  const std::vector<Case> cases = {
      {"greeting refused",
       {Server::say("554-no service\r\n554 go away\r\n")},
       false,
       Security::None,
       "the SMTP server refused the connection: permanent error (554): no service go away"},
      {"wrong password",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say(kEhloPlainLogin), Server::hear(),
        Server::say("535 5.7.8 Authentication credentials invalid\r\n")},
       true,
       Security::None,
       "SMTP authentication failed: permanent error (535): 5.7.8 Authentication credentials invalid"},
      {"credentials but no usable mechanism",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say("250-mail.test\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n")},
       true,
       Security::None,
       "No compatible authentication mechanism was found"},
      {"STARTTLS required but not offered",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say(kEhloPlainLogin)},
       true,
       Security::StartTls,
       "the SMTP server 127.0.0.1:{port} does not offer STARTTLS, which this account requires"},
      {"STARTTLS refused",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say("250-mail.test\r\n250 STARTTLS\r\n"), Server::hear(),
        Server::say("454 4.7.0 TLS not available\r\n")},
       true,
       Security::StartTls,
       "STARTTLS failed: transient error (454): 4.7.0 TLS not available"},
      {"EHLO refused",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say("502 command not implemented\r\n")},
       false,
       Security::None,
       "EHLO failed: permanent error (502): command not implemented"},
      {"not a reply",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say("hello there\r\n")},
       false,
       Security::None,
       "the server sent an invalid reply: \"hello there\""},
      {"codes change within a reply",
       {Server::say("220 hi\r\n"), Server::hear(), Server::say("250-mail.test\r\n220 AUTH PLAIN\r\n")},
       false,
       Security::None,
       "the server changed the reply code from 250 to 220 within one reply"},
  };
  for (const auto& c : cases) {
    Server server(c.script);
    Settings settings = plain_settings(server);
    settings.security = c.security;
    if (c.with_credentials) settings.credentials = Credentials{"alice", "wrong"};
    auto client = Client::open(settings);
    ASSERT_FALSE(client) << c.name;
    std::string expected = c.error;
    // The port is known only once the server exists, so the table holds a mark for it; 6 is the
    // length of "{port}". Cases without the mark keep their text as it is.
    if (auto at = expected.find("{port}"); at != std::string::npos) {
      expected.replace(at, 6, std::to_string(server.port()));
    }
    EXPECT_EQ(client.error(), make_error(ErrorKind::Network, expected)) << c.name;
    server.wait();
    for (const auto& line : server.heard()) EXPECT_FALSE(line.starts_with("MAIL")) << c.name;
  }
}

// A refusal at any step makes send fail, and the error says which step it was. DATA can be refused
// at two points: at the command, in place of the 354, and after the payload, where the text speaks
// of the message instead.
TEST(SmtpClient, TransactionRefusalsNameTheStep) {
  const auto opened = std::vector<Server::Step>{Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n")};
  struct Case {
    std::vector<Server::Step> rest;
    std::string error;
  };
  // The replies before the refusal decide which step fails: no 250 for MAIL FROM, one for RCPT TO,
  // two for DATA, and two plus the 354 for the message itself. No login comes first, as
  // plain_settings gives no credentials.
  const std::vector<Case> cases = {
      {{Server::hear(), Server::say("553 5.1.8 sender rejected\r\n")},
       "MAIL FROM failed: permanent error (553): 5.1.8 sender rejected"},
      {{Server::hear(), Server::say("250 ok\r\n"), Server::hear(), Server::say("550 5.1.1 no such user\r\n")},
       "RCPT TO <bob@example.org> failed: permanent error (550): 5.1.1 no such user"},
      {{Server::hear(), Server::say("250 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"), Server::hear(),
        Server::say("451 4.3.0 try later\r\n")},
       "DATA failed: transient error (451): 4.3.0 try later"},
      {{Server::hear(), Server::say("250 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"), Server::hear(),
        Server::say("354 go\r\n"), Server::hear_data(), Server::say("554 5.7.1 spam\r\n")},
       "the SMTP server did not accept the message: permanent error (554): 5.7.1 spam"},
  };
  for (const auto& c : cases) {
    auto script = opened;
    script.insert(script.end(), c.rest.begin(), c.rest.end());
    Server server(script);
    auto client = Client::open(plain_settings(server));
    ASSERT_TRUE(client) << client.error().message;
    auto sent = client->send("alice@example.org", {"bob@example.org"}, "Subject: x\r\n\r\nhi\r\n");
    ASSERT_FALSE(sent) << c.error;
    EXPECT_EQ(sent.error(), make_error(ErrorKind::Network, c.error));
  }
}

// Addresses are checked before the first command is written, and the whole list at once: a good
// first recipient does not get a MAIL FROM out when the second is bad. The connection stays
// usable, so QUIT is the next line the peer hears after EHLO.
TEST(SmtpClient, HostileAddressesAreRefusedBeforeAnyCommand) {
  Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                 Server::say("221 bye\r\n")});
  auto client = Client::open(plain_settings(server));
  ASSERT_TRUE(client) << client.error().message;
  auto sent = client->send("alice@example.org", {"bob@example.org", "x@y.test>\r\nRCPT TO:<eve@evil.test"}, "hi\r\n");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::Validation);
  sent = client->send("alice@example.org\r\nRSET", {"bob@example.org"}, "hi\r\n");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::Validation);
  ASSERT_TRUE(client->quit());
  server.wait();
  EXPECT_EQ(server.heard(), (std::vector<std::string>{"EHLO [127.0.0.1]", "QUIT"}));
}

// An address outside ASCII may only be given to a server that announced SMTPUTF8, and then
// with the SMTPUTF8 parameter; a server without it would mangle or bounce what it cannot carry.
TEST(SmtpClient, AddressesOutsideAsciiGoOnlyToAServerThatTakesThem) {
  struct Case {
    const char* what;
    std::string ehlo;
    std::string from;
    std::string to;
    std::vector<std::string> heard;  // empty: the send fails before MAIL FROM
  };
  // MAIL FROM carries the SMTPUTF8 parameter even when only the recipient is outside ASCII. The
  // message is plain ASCII, so BODY=8BITMIME stays away although the first server offers it.
  // "\xc3\xbc" and "cher" are separate literals because c is a hex digit and would be read as part
  // of the escape; the r after "\xb6" is not one, so that name needs no split.
  const Case cases[] = {
      {"sender, server with SMTPUTF8", "250-mail.test\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n",
       "j\xc3\xb6rg@example.org", "bob@example.org",
       {"MAIL FROM:<j\xc3\xb6rg@example.org> SMTPUTF8", "RCPT TO:<bob@example.org>", "DATA"}},
      {"recipient, server with SMTPUTF8", "250-mail.test\r\n250 SMTPUTF8\r\n", "alice@example.org",
       "bob@b\xc3\xbc" "cher.example",
       {"MAIL FROM:<alice@example.org> SMTPUTF8", "RCPT TO:<bob@b\xc3\xbc" "cher.example>", "DATA"}},
      {"sender, server without SMTPUTF8", "250-mail.test\r\n250 8BITMIME\r\n", "j\xc3\xb6rg@example.org",
       "bob@example.org", {}},
      {"recipient, server without SMTPUTF8", "250-mail.test\r\n250 8BITMIME\r\n", "alice@example.org",
       "bob@b\xc3\xbc" "cher.example", {}},
  };
  for (const auto& c : cases) {
    std::vector<Server::Step> script = {Server::say("220 hi\r\n"), Server::hear(), Server::say(c.ehlo)};
    // Only an accepted send uses these steps. In the refused cases the script goes straight from
    // EHLO to QUIT, so a stray MAIL FROM would show up in heard().
    if (!c.heard.empty()) {
      script.insert(script.end(), {Server::hear(), Server::say("250 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"),
                                   Server::hear(), Server::say("354 go\r\n"), Server::hear_data(),
                                   Server::say("250 queued\r\n")});
    }
    script.insert(script.end(), {Server::hear(), Server::say("221 bye\r\n")});
    Server server(script);
    auto client = Client::open(plain_settings(server));
    ASSERT_TRUE(client) << client.error().message;
    auto sent = client->send(c.from, {c.to}, "Subject: x\r\n\r\nhi\r\n");
    // The kind is Network, not the Validation of a malformed address: the address itself is
    // usable, but this server cannot take it.
    if (c.heard.empty()) {
      ASSERT_FALSE(sent) << c.what;
      EXPECT_EQ(sent.error().kind, ErrorKind::Network) << c.what;
      EXPECT_EQ(sent.error().message, "the SMTP server 127.0.0.1:" + std::to_string(server.port()) +
                                          " does not accept addresses outside ASCII (it does not offer SMTPUTF8)")
          << c.what;
    } else {
      EXPECT_TRUE(sent) << c.what << ": " << sent.error().message;
    }
    EXPECT_TRUE(client->quit()) << c.what;
    server.wait();
    std::vector<std::string> expected = {"EHLO [127.0.0.1]"};
    expected.insert(expected.end(), c.heard.begin(), c.heard.end());
    if (!c.heard.empty()) expected.push_back("Subject: x\r\n\r\nhi\r\n.\r\n");
    expected.push_back("QUIT");
    EXPECT_EQ(server.heard(), expected) << c.what;
  }
}

// Keeps two outcomes apart: a reply with a refusing code is a value the caller can inspect, while
// a connection closed before any reply is an error. The peer hangs up after it has heard QUIT, so
// quit fails while waiting for the answer.
TEST(SmtpClient, QuitFailsWhenTheServerDropsTheConnection) {
  Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                 Server::say("502 no\r\n"), Server::hear(), Server::hang_up()});
  auto client = Client::open(plain_settings(server));
  ASSERT_TRUE(client) << client.error().message;
  auto noop = client->noop();
  ASSERT_TRUE(noop) << "a refused NOOP is a reply, not a failure";
  EXPECT_EQ(noop->code, 502);
  auto quit = client->quit();
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error(), make_error(ErrorKind::Network, "connection closed by 127.0.0.1:" + std::to_string(server.port())));
}

// A server may take a long time over a message it has received in full (content and virus
// scans) before it answers the final ".". Giving up at the ordinary inactivity limit would report
// a message as not sent that the server then delivers, and the user would send it twice; the wait
// for that one answer is bounded by its own, longer limit.
TEST(SmtpClient, TheAnswerToTheMessageDataMayTakeLongerThanOtherReplies) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::milliseconds server_pause;
    std::optional<std::chrono::milliseconds> data_end_timeout;  // none: the default
    bool sent;
  };
  // Every pause is longer than the io_timeout of 500ms set below, so a success shows that the wait
  // was not held to it. For a pause of 1500ms both the default and a 3000ms limit are long enough;
  // for 3000ms against a limit of 1000ms the client gives up first and send fails.
  const Case cases[] = {
      {1500ms, std::nullopt, true},
      {1500ms, 3000ms, true},
      {3000ms, 1000ms, false},
  };
  for (const auto& c : cases) {
    Server server({Server::say("220 hi\r\n"), Server::hear(), Server::say("250 mail.test\r\n"), Server::hear(),
                   Server::say("250 ok\r\n"), Server::hear(), Server::say("250 ok\r\n"), Server::hear(),
                   Server::say("354 go\r\n"), Server::hear_data(), Server::pause(c.server_pause),
                   Server::say("250 queued\r\n"), Server::hear(), Server::say("221 bye\r\n")});
    Settings settings = plain_settings(server);
    settings.io_timeout = 500ms;
    if (c.data_end_timeout) settings.data_end_timeout = *c.data_end_timeout;
    auto client = Client::open(settings);
    ASSERT_TRUE(client) << client.error().message;
    auto sent = client->send("alice@example.org", {"bob@example.org"}, "Subject: x\r\n\r\nhi\r\n");
    if (c.sent) {
      ASSERT_TRUE(sent) << sent.error().message;
      // Everything after it is held to the ordinary limit again.
      EXPECT_TRUE(client->quit());
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), make_error(ErrorKind::Network,
                                         "reading from 127.0.0.1:" + std::to_string(server.port()) + " timed out"));
    }
  }
}

// The TCP connection succeeds, so it is the read of the greeting that runs out of time, after the
// 200ms of io_timeout and not the 5s of connect_timeout.
TEST(SmtpClient, ASilentServerTimesOut) {
  Server server({Server::hear()});  // never greets; waits for a line that never comes
  Settings settings = plain_settings(server);
  settings.io_timeout = 200ms;
  auto client = Client::open(settings);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(),
            make_error(ErrorKind::Network, "reading from 127.0.0.1:" + std::to_string(server.port()) + " timed out"));
}

}  // namespace
}  // namespace tidewell::net::smtp
