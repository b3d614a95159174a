/*
 * Checks the provider interface through a stub, and the functions that turn a provider's outgoing
 * message into sendable text. The stub overrides just the abstract operations, so fetching an
 * attachment and watching for changes run the base class code. The other tests fill a
 * provider-level message, convert it to the builder's record or straight to raw text, and compare
 * the outcome with an expected record, with exact header lines or with what a Python reader finds.
 * The tests share no state, so they can run in any order.
 */
#include "providers/provider.h"

#include <gtest/gtest.h>

#include "compose/python_reader.h"
#include "util/base64.h"

namespace tidewell::providers {
namespace {

// Implements only the abstract operations, so the interface's own defaults are what runs.
class BareProvider final : public MailProvider {
 public:
  Result<bool> test_connection() override { return true; }
  Result<std::vector<Folder>> sync_folders() override { return std::vector<Folder>{}; }
  Result<MessagePage> sync_messages(const std::string&, const std::optional<std::string>&) override {
    return MessagePage{};
  }
  Result<std::string> send_message(const OutgoingMessage&) override { return std::string("id"); }
  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return {}; }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return {}; }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return {};
  }
};

TEST(ProviderInterface, AttachmentsAreNotAvailableOfflineByDefault) {
  BareProvider provider;
  Message message;
  message.id = "msg_imap_1";
  Attachment attachment;
  attachment.id = "att_1";
  // The attachment already holds data, yet the default still answers NotFound: it does not hand
  // back data_base64. A provider that can serve attachments has to override this operation.
  attachment.data_base64 = base64_encode("held on the server");
  auto fetched = provider.fetch_attachment(message, attachment);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), make_error(ErrorKind::NotFound, "This attachment is not available offline"));
  EXPECT_EQ(mail_error_user_text(fetched.error()), "This attachment is not available offline");
}

TEST(ProviderInterface, WatchChangesLetsGoOfTheSenderAtOnce) {
  auto [sender, receiver] = runtime::make_broadcast<MailEvent>(1024);
  // The sender is moved in, so the test keeps none, and the temporary provider is gone at the end
  // of the statement. Closed rather than Empty then shows that nothing still holds a sender.
  ASSERT_TRUE(BareProvider().watch_changes(std::move(sender)));
  EXPECT_EQ(receiver.try_recv().status, runtime::RecvStatus::Closed);

  // With another sender left, the channel stays open.
  auto [kept, open] = runtime::make_broadcast<MailEvent>(1024);
  // Passing kept as an lvalue leaves it usable for the send below. Empty before that send and
  // Value after it show that letting go of one sender does not disturb the others.
  ASSERT_TRUE(BareProvider().watch_changes(kept));
  EXPECT_EQ(open.try_recv().status, runtime::RecvStatus::Empty);
  kept.send(SyncedEvent{"acc_imapsmtp_1", 2});
  EXPECT_EQ(open.try_recv().status, runtime::RecvStatus::Value);
}

TEST(ProviderInterface, OutgoingMessageBecomesTheBuildersRecord) {
  OutgoingMessage message;
  message.account_id = "acc_gmail_1";
  message.from_email = "me@example.org";
  message.from_name = "Me";
  message.to = {Recipient{"You", "you@example.org"}};
  message.cc = {Recipient{std::nullopt, "cc@example.org"}};
  message.bcc = {Recipient{std::nullopt, "hidden@example.org"}};
  message.subject = "Plans";
  message.body_text = "See you";
  message.body_html = "<p>See you</p>";
  Attachment file;
  file.filename = "a.txt";
  file.content_type = "text/plain";
  file.size_bytes = 2;
  file.data_base64 = base64_encode("hi");
  message.attachments = {file};
  message.in_reply_to = "<parent@example.org>";
  message.references = {"<root@example.org>", "<parent@example.org>"};
  message.message_id = "<5f0c9a1e-2b7d-4c1e-9d7a-0e3f4a5b6c7d@example.org>";

  // The qualified name matters: inside this namespace a plain OutgoingMessage is the provider's
  // type, with from_email and from_name apart, while the builder's record joins them in one
  // Recipient.
  tidewell::OutgoingMessage built = to_built_outgoing(message);
  tidewell::OutgoingMessage expected;
  expected.account_id = "acc_gmail_1";
  expected.from = Recipient{"Me", "me@example.org"};
  expected.to = message.to;
  expected.cc = message.cc;
  expected.bcc = message.bcc;
  expected.subject = "Plans";
  expected.body_text = "See you";
  expected.body_html = "<p>See you</p>";
  expected.attachments = {file};
  expected.in_reply_to = message.in_reply_to;
  expected.references = message.references;
  expected.message_id = message.message_id;
  EXPECT_EQ(built, expected);

  auto wire = build_outgoing_message(built);
  ASSERT_TRUE(wire) << wire.error().message;
  EXPECT_TRUE(wire->text.starts_with("From: Me <me@example.org>\r\n")) << wire->text;
  // Searching with a line break on both sides proves that the given id fills a whole header line
  // and is not folded, changed or merely part of another line.
  EXPECT_NE(wire->text.find("\r\nMessage-ID: <5f0c9a1e-2b7d-4c1e-9d7a-0e3f4a5b6c7d@example.org>\r\n"),
            std::string::npos);
  EXPECT_EQ(wire->envelope.from, "me@example.org");
}

// The message as it is uploaded or sent carries the account's name in its From line, written so
// that an independent reader (Python's email package) gets the name back whole.
TEST(ProviderInterface, TheSendersNameReachesTheFromLine) {
  const std::optional<std::string> names[] = {
      std::nullopt,
      "Alice (local)",                     // specials: a quoted string
      "Zo\xc3\xab \xc3\x85lund",             // beyond ASCII: encoded words
      "\"Ally\" \\ Co, Ltd.",               // quotes, a backslash and a comma
      "Alice\r\nBcc: eve@example.org",     // a line break never starts a header of its own
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.value_or("(none)"));
    OutgoingMessage message;
    message.account_id = "acc_imap_1";
    message.from_email = "alice@localhost";
    message.from_name = name;
    message.to = {Recipient{std::nullopt, "bob@localhost"}};
    message.subject = "Hello";
    message.body_text = "Hi";
    message.message_id = "<m1@localhost>";
    auto raw = raw_message_for_upload(message);
    ASSERT_TRUE(raw) << raw.error().message;
    const auto view = ::tidewell::testing::read_with_python(*raw);
    EXPECT_FALSE(view.contains("defect")) << *raw;
    // The reader gives each address as name, bar, address, so a message without a name is expected
    // as "|alice@localhost".
    std::string expected_name = name.value_or("");
    // The line break inside the name must come out as a single space, with the rest kept as part
    // of the name.
    if (expected_name.find('\r') != std::string::npos) expected_name = "Alice Bcc: eve@example.org";
    EXPECT_EQ(view.at("from"), std::vector<std::string>{expected_name + "|alice@localhost"}) << *raw;
    // No message here sets bcc, so a Bcc header could only have come out of the name.
    EXPECT_FALSE(view.contains("bcc")) << *raw;
  }
}

}  // namespace
}  // namespace tidewell::providers
