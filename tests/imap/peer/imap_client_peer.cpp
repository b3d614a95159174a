// The IMAP client against Dovecot on loopback: both kinds of TLS, quoting and literals in both
// directions, the message commands, and a server without MOVE, UIDPLUS or LITERAL+.
#include <gtest/gtest.h>

#include <unistd.h>

#include "net/imap/client.h"
#include "servers/peers.h"
#include "servers/test_names.h"

namespace tidewell::net::imap {
namespace {

// Base options for this file's clients. A test that needs another CA or a literal limit copies
// them and changes that one field, so the timeouts stay the same. The CA given here is what lets
// the handshake with localhost verify.
ClientOptions trusting() {
  ClientOptions options;
  options.stream.extra_ca_file = peers::test_ca_file();
  options.stream.connect_timeout = std::chrono::seconds(10);
  options.stream.io_timeout = std::chrono::seconds(30);
  return options;
}

// Every value but ImplicitTls goes to the plain IMAP port, where StartTls upgrades the connection.
// The password is fixed, so only users created with it fit; carol and alice log in by hand.
// Failures throw because gtest's ASSERT macros cannot be used in a function that returns a value.
Client logged_in(const std::string& user, Security security = Security::ImplicitTls, ClientOptions options = trusting()) {
  const char* port = security == Security::ImplicitTls ? "IMAPS" : "IMAP";
  auto client = Client::connect("localhost", peers::port("mail", port), security, std::move(options));
  if (!client) throw std::runtime_error(client.error().message);
  if (auto login = client->login(user, "freshpw"); !login) throw std::runtime_error(login.error().message);
  return std::move(*client);
}

// The flags go as an atom because a flag list must reach the server without quotes. The message
// holds line breaks, which IMAP does not allow in a quoted string, so it has to travel as a
// literal.
void append(Client& client, std::string_view mailbox, std::string_view message, std::string_view flags = "()") {
  auto done = client.run(Command("APPEND").string(mailbox).atom(flags).string(message));
  if (!done) throw std::runtime_error("APPEND: " + done.error().message);
}

// `body_size` is a lower bound, since whole 23-byte lines are added: the default 40 gives two
// lines, 46 bytes. Equal arguments give equal bytes, so a test can call this again to get the text
// it expects back from the server.
std::string message_text(std::string_view id, std::string_view subject, std::size_t body_size = 40) {
  std::string body;
  while (body.size() < body_size) body += "line of the body text\r\n";
  return "From: a@example.org\r\nTo: b@example.org\r\nMessage-ID: " + std::string(id) + "\r\nSubject: " +
         std::string(subject) + "\r\n\r\n" + body;
}

// \Recent depends on which session saw the message first.
std::vector<std::string> without_recent(const std::optional<std::vector<std::string>>& flags) {
  std::vector<std::string> out;
  // Absent flags count as an empty list, and the server's order is kept, so comparisons depend on
  // that order.
  for (const auto& flag : flags.value_or(std::vector<std::string>{})) {
    if (flag != "\\Recent") out.push_back(flag);
  }
  return out;
}

TEST(ImapClientPeer, ImplicitTlsAndRequiredStartTlsBothLogIn) {
  auto tls = Client::connect("localhost", peers::port("mail", "IMAPS"), Security::ImplicitTls, trusting());
  ASSERT_TRUE(tls) << tls.error().message;
  EXPECT_TRUE(tls->encrypted());
  // The quotes and the backslash in this password must be escaped on the wire, or the server reads
  // a different one.
  auto carol = tls->login("carol", "c \"quoted\" \\pw");
  EXPECT_TRUE(carol) << carol.error().message;
  EXPECT_TRUE(tls->logout());

  auto upgraded = Client::connect("localhost", peers::port("mail", "IMAP"), Security::StartTls, trusting());
  ASSERT_TRUE(upgraded) << upgraded.error().message;
  EXPECT_TRUE(upgraded->encrypted());
  auto caps = upgraded->capability();
  ASSERT_TRUE(caps);
  // A server stops offering STARTTLS once TLS is on, so this holds only for a capability list from
  // after the upgrade.
  EXPECT_FALSE(upgraded->has_capability("STARTTLS"));
  auto wrong = upgraded->login("alice", "not-her-password");
  ASSERT_FALSE(wrong);
  // The client reports a refused login as a Network error with the server's text, without the tag.
  // The session survives it: the next login uses the same connection.
  EXPECT_EQ(wrong.error(), make_error(ErrorKind::Network, "NO [AUTHENTICATIONFAILED] Authentication failed."));
  EXPECT_TRUE(upgraded->login("alice", "alicepw"));
  EXPECT_TRUE(upgraded->logout());
}

TEST(ImapClientPeer, AnUntrustedCertificateFailsBothKindsOfTls) {
  ClientOptions wrong = trusting();
  wrong.stream.extra_ca_file = peers::unrelated_ca_file();
  // The upgrade is part of connect, so with StartTls too the bad certificate shows up there and
  // not at a later command.
  for (Security security : {Security::ImplicitTls, Security::StartTls}) {
    const char* port = security == Security::ImplicitTls ? "IMAPS" : "IMAP";
    auto client = Client::connect("localhost", peers::port("mail", port), security, wrong);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, ErrorKind::Network);
    EXPECT_NE(client.error().message.find("certificate verify failed"), std::string::npos) << client.error().message;
  }
}

TEST(ImapClientPeer, MailboxesAndMessagesRoundTrip) {
  // The counts and UIDs below hold only for an INBOX that starts empty and numbers its messages
  // from 1.
  const std::string user = peers::test_user("fresh");
  Client client = logged_in(user);
  ASSERT_TRUE(client.capability());
  EXPECT_TRUE(client.has_capability("MOVE"));
  EXPECT_TRUE(client.has_capability("LITERAL+"));

  const std::string odd = "Odd \"quoted\" name";
  ASSERT_TRUE(client.create(odd));
  auto list = client.list("", "*");
  ASSERT_TRUE(list) << list.error().message;
  bool found_odd = false, found_sent = false;
  for (const auto& entry : *list) {
    found_odd = found_odd || entry.name == odd;
    if (entry.name == "Sent") {
      // The name alone is not enough: the special-use attribute must have been parsed as well.
      found_sent = std::find(entry.attributes.begin(), entry.attributes.end(), "\\Sent") != entry.attributes.end();
    }
  }
  EXPECT_TRUE(found_odd);
  EXPECT_TRUE(found_sent);

  append(client, "INBOX", message_text("<one@x>", "one"), "(\\Seen)");
  append(client, "INBOX", message_text("<two@x>", "two", 5 * 1024 * 1024));  // a 5 MB message
  append(client, "INBOX", message_text("<one@x>.extra", "near miss"));
  auto selected = client.select("INBOX");
  ASSERT_TRUE(selected) << selected.error().message;
  EXPECT_EQ(selected->exists, 3u);
  // Only the first of the three was appended with \Seen.
  EXPECT_EQ(client.count("UNSEEN").value(), 2u);

  // HEADER search matches substrings: both "<one@x>" and "<one@x>.extra" come back.
  EXPECT_EQ(client.uid_search_header("Message-ID", "<one@x>").value(), (std::vector<std::uint32_t>{1, 3}));

  std::vector<FetchItem> items;
  ASSERT_TRUE(client.fetch("1:3", "(UID FLAGS BODY.PEEK[])", false, [&](FetchItem&& item) { items.push_back(std::move(item)); }));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(without_recent(items[0].flags), std::vector<std::string>{"\\Seen"});
  EXPECT_EQ(items[1].bodies.at(0).data, message_text("<two@x>", "two", 5 * 1024 * 1024));
  EXPECT_EQ(items[2].uid, 3u);

  // UID 2 is marked, 1 is copied and 3 is moved; then 1 is deleted and expunged, which leaves only
  // 2 in INBOX. The copy comes before the \Deleted mark, so the copied message does not carry it.
  ASSERT_TRUE(client.uid_store("2", "+FLAGS.SILENT (\\Flagged \\Seen)"));
  ASSERT_TRUE(client.uid_copy("1", odd));
  ASSERT_TRUE(client.uid_move("3", odd));
  ASSERT_TRUE(client.uid_store("1", "+FLAGS.SILENT (\\Deleted)"));
  ASSERT_TRUE(client.uid_expunge("1"));
  items.clear();
  ASSERT_TRUE(client.fetch("1:*", "(UID FLAGS)", true, [&](FetchItem&& item) { items.push_back(std::move(item)); }));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].uid, 2u);
  EXPECT_EQ(without_recent(items[0].flags), (std::vector<std::string>{"\\Flagged", "\\Seen"}));
  ASSERT_TRUE(client.select(odd));
  // The target mailbox gives its own UIDs: the copy of 1 becomes 1, the moved 3 becomes 2.
  EXPECT_EQ(client.search("ALL", true).value(), (std::vector<std::uint32_t>{1, 2}));
  // Nothing here is marked \Deleted, so this checks that an expunge with nothing to remove still
  // succeeds.
  ASSERT_TRUE(client.expunge());
  EXPECT_TRUE(client.logout());
}

TEST(ImapClientPeer, OversizedLiteralsAreSkippedAndTheAnswerStaysInStep) {
  const std::string user = peers::test_user("fresh");
  {
    Client client = logged_in(user);
    append(client, "INBOX", message_text("<small@x>", "small"));
    // The big message sits between two small ones: if its skipped bytes were not read off the
    // connection to the last one, the third message could not be parsed.
    append(client, "INBOX", message_text("<big@x>", "big", 300 * 1024));
    append(client, "INBOX", message_text("<after@x>", "after"));
    ASSERT_TRUE(client.logout());
  }
  ClientOptions options = trusting();
  // 102400 bytes: the small messages fit, the big one with its body of 307211 bytes does not.
  options.max_literal = 100 * 1024;
  Client client = logged_in(user, Security::ImplicitTls, options);
  ASSERT_TRUE(client.select("INBOX"));
  std::vector<FetchItem> items;
  ASSERT_TRUE(client.fetch("1:3", "(UID BODY.PEEK[])", false, [&](FetchItem&& item) { items.push_back(std::move(item)); }));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].bodies.at(0).data, message_text("<small@x>", "small"));
  EXPECT_EQ(items[1].bodies.at(0).data, std::nullopt);
  // The skipped size covers headers and body, hence more than 300 KB; a missing size counts as 0
  // and fails here.
  EXPECT_GT(items[1].bodies.at(0).skipped_size.value_or(0), 300u * 1024u);
  EXPECT_EQ(items[2].bodies.at(0).data, message_text("<after@x>", "after"));
  EXPECT_TRUE(client.logout());
}

TEST(ImapClientPeer, ABareServerTakesSynchronisingLiteralsAndPlainSearches) {
  Client client = logged_in(peers::test_user("basic"), Security::StartTls);
  ASSERT_TRUE(client.capability());
  EXPECT_FALSE(client.has_capability("LITERAL+"));
  EXPECT_FALSE(client.has_capability("ESEARCH"));
  EXPECT_FALSE(client.has_capability("MOVE"));
  // Without LITERAL+ the client must wait for the server's go-ahead before it sends the literal's
  // bytes.
  append(client, "INBOX", message_text("<sync@x>", "synchronising literal"));
  append(client, "INBOX", message_text("<sync2@x>", "again"), "(\\Seen)");
  ASSERT_TRUE(client.select("INBOX"));
  EXPECT_EQ(client.count("UNSEEN").value(), 1u);
  // The search matches substrings, but "<sync2@x>" does not occur in "<sync@x>", so only the
  // second message is found.
  EXPECT_EQ(client.uid_search_header("Message-ID", "<sync2@x>").value(), std::vector<std::uint32_t>{2});
  EXPECT_TRUE(client.logout());
}

}  // namespace
}  // namespace tidewell::net::imap
