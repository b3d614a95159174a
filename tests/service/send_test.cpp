#include "service/send.h"

#include <gtest/gtest.h>

#include "search/search.h"
#include "service/mail_service_fixture.h"
#include "util/log.h"

namespace tidewell::service {
namespace {

using testing::kBase;
using testing::message;
using testing::RecordingProvider;

std::string error_text(const Result<std::string>& result) {
  return result ? "" : mail_error_user_text(result.error());
}

SendRequest request_from(const std::string& account_id) {
  SendRequest r;
  r.account_id = account_id;
  r.to = {Recipient{"Bob", "bob@example.net"}};
  r.cc = {Recipient{std::nullopt, "carol@example.net"}};
  r.subject = "Lunch";
  r.body_text = "See you at noon.";
  return r;
}

Attachment attachment_of_base64_length(std::size_t length) {
  Attachment a;
  a.id = "att-" + std::to_string(length);
  a.filename = "file.bin";
  a.content_type = "application/octet-stream";
  a.data_base64 = std::string(length, 'A');
  return a;
}

class SendMail : public testing::MailServiceTest {};

TEST_F(SendMail, RefusalsBeforeAnythingGoesOut) {
  auto provider = add_account("acc", "me@example.org");
  add_account("offline", "offline@example.org");
  service_->unregister_provider("offline");

  SendRequest unknown = request_from("nobody");
  SendRequest offline = request_from("offline");
  SendRequest no_to = request_from("acc");
  no_to.to.clear();
  no_to.bcc = {Recipient{std::nullopt, "dave@example.net"}};
  const std::pair<SendRequest, std::string> cases[] = {
      {unknown, "account nobody"},
      {offline, "Account is not connected"},
      {no_to, "Add at least one recipient"},
  };
  for (const auto& [request, text] : cases) EXPECT_EQ(error_text(send_mail(*service_, request)), text);
  EXPECT_TRUE(provider->sent().empty());

  // The provider's refusal is the answer, and nothing is kept.
  provider->send_answer = std::unexpected(make_error(ErrorKind::Validation, "Invalid email address 'x': Missing domain"));
  EXPECT_EQ(error_text(send_mail(*service_, request_from("acc"))), "Invalid email address 'x': Missing domain");
  EXPECT_EQ(raw_->number("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_TRUE(take_events().empty());
}

// The budget counts each full base64 quartet as three bytes, attachments without data as
// nothing, and lets a total equal to the limit through.
TEST_F(SendMail, AttachmentBudget) {
  add_account("ms", "me@outlook.example", ProviderType::Outlook);
  add_account("imap", "me@example.org", ProviderType::ImapSmtp);
  Attachment no_data = attachment_of_base64_length(0);
  no_data.id = "att-none";
  no_data.data_base64.reset();
  no_data.size_bytes = 50ull * 1024 * 1024;
  // 4,194,300 characters are 3,145,725 bytes; 7 characters hold one full quartet, 3 bytes.
  const std::vector<Attachment> at_limit = {attachment_of_base64_length(4'194'300), attachment_of_base64_length(7),
                                            no_data};
  std::vector<Attachment> one_quartet_over = at_limit;
  one_quartet_over.push_back(attachment_of_base64_length(4));
  // 26,214,400 bytes and one quartet more.
  const std::vector<Attachment> over_25 = {attachment_of_base64_length(34'952'536)};

  struct Case {
    std::string account;
    std::vector<Attachment> attachments;
    std::string error;
  };
  const Case cases[] = {
      {"ms", at_limit, ""},
      {"ms", one_quartet_over, "Attachments add up to 3.000003 MB; this account can send up to 3 MB per message"},
      {"imap", one_quartet_over, ""},
      {"imap", over_25, "Attachments add up to 25.000002 MB; this account can send up to 25 MB per message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + " " + c.error);
    auto provider = std::dynamic_pointer_cast<RecordingProvider>(service_->provider_for(c.account));
    const std::size_t before = provider->sent().size();
    SendRequest request = request_from(c.account);
    request.attachments = c.attachments;
    EXPECT_EQ(error_text(send_mail(*service_, request)), c.error);
    EXPECT_EQ(provider->sent().size(), before + (c.error.empty() ? 1 : 0));
  }
}

TEST_F(SendMail, TheSentCopy) {
  struct Case {
    ProviderType type;
    std::string returned;  // the provider's id of the sent message
    std::string local_id;
  };
  const Case cases[] = {
      {ProviderType::ImapSmtp, "<a1@mail.example.org>", "msg_<a1@mail.example.org>"},
      {ProviderType::Outlook, "ms_42", "msg_ms_42"},
      {ProviderType::Gmail, "18c2f0", "18c2f0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returned);
    const std::string account = "acc" + std::to_string(++n);
    auto provider = add_account(account, account + "@example.org", c.type);
    provider->send_answer = c.returned;
    // The first account has a synced Sent folder; the others have none stored yet.
    if (n == 1) add_folder("acc1 Sent Items", account, FolderType::Sent);
    const std::string sent_folder = n == 1 ? "acc1 Sent Items" : account + "_sent";

    SendRequest request = request_from(account);
    request.body_text = std::string(130, 'x');
    request.attachments = {attachment_of_base64_length(8)};
    request.attachments[0].id = "att-" + account;  // the page gives every attachment its own id
    auto result = send_mail(*service_, request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, c.returned);

    ASSERT_EQ(provider->sent().size(), 1u);
    const providers::OutgoingMessage out = provider->sent()[0];
    EXPECT_EQ(out.from_email, account + "@example.org");
    EXPECT_EQ(out.from_name, "Name of " + account);
    EXPECT_EQ(out.to, request.to);
    EXPECT_EQ(out.cc, request.cc);
    EXPECT_EQ(out.attachments, request.attachments);
    // "<" + 36-character UUID + "@" + the sender's domain + ">".
    ASSERT_TRUE(out.message_id);
    const std::string& mid = *out.message_id;
    EXPECT_TRUE(mid.starts_with("<") && mid.ends_with("@example.org>") && mid.size() == 1 + 36 + 13) << mid;

    Message copy = stored(c.local_id);
    EXPECT_EQ(copy.thread_id, "th_" + c.returned);
    EXPECT_EQ(copy.folder_id, sent_folder);
    EXPECT_EQ(copy.message_id_header, out.message_id);
    EXPECT_EQ(copy.from, (Recipient{"Name of " + account, account + "@example.org"}));
    EXPECT_EQ(copy.snippet, std::string(120, 'x') + "...");
    EXPECT_TRUE(copy.is_read);
    EXPECT_TRUE(copy.has_attachments);
    EXPECT_EQ(copy.attachments.size(), 1u);
    EXPECT_EQ(copy.security_status,
              (SecurityStatus{AuthResult::Pass, AuthResult::Pass, AuthResult::Pass, TlsVersion::Tls13}));
    auto folder = service_->store().get_folder(sent_folder).value();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->folder_type, FolderType::Sent);

    auto indexed = service_->search_index().document(c.local_id);
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->thread_id, "th_" + c.returned);
    auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    const auto* event = std::get_if<NewMailEvent>(&events[0]);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->account_id, account);
    EXPECT_EQ(event->message.id, c.local_id);
  }
}

// The mail goes out under the account's name, as compose shows it; a name that is blank or holds
// the address (the add form's fallback for an empty name, the sign-in's "{address} (Google)") adds
// nothing.
TEST_F(SendMail, TheSenderIsTheAccountsNameWithItsAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Alice (local)", "Alice (local)"},
      {"Zo\xc3\xab", "Zo\xc3\xab"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {" Me@Example.org ", std::nullopt},
      {"me@example.org (Google)", std::nullopt},
  };
  auto provider = add_account("acc", "me@example.org");
  for (const auto& [name, sent_name] : cases) {
    SCOPED_TRACE("name '" + name + "'");
    Account account = service_->store().get_account("acc").value().value();
    account.name = name;
    ASSERT_TRUE(service_->store().upsert_account(account));
    provider->send_answer = std::string("<") + std::to_string(provider->sent().size()) + "@example.org>";
    auto id = send_mail(*service_, request_from("acc"));
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(provider->sent().back().from_name, sent_name);
    EXPECT_EQ(provider->sent().back().from_email, "me@example.org");
    EXPECT_EQ(stored("msg_" + *id).from, (Recipient{sent_name, "me@example.org"}));
  }
}

TEST_F(SendMail, EachSendHasItsOwnMessageId) {
  auto provider = add_account("acc", "me@example.org");
  provider->send_answer = std::string("same");  // the copy of the second send replaces the first
  ASSERT_TRUE(send_mail(*service_, request_from("acc")));
  ASSERT_TRUE(send_mail(*service_, request_from("acc")));
  ASSERT_EQ(provider->sent().size(), 2u);
  EXPECT_NE(provider->sent()[0].message_id, provider->sent()[1].message_id);
}

// A reply's copy joins the conversation it answers instead of starting one of its own.
TEST_F(SendMail, AReplyJoinsItsConversation) {
  auto provider = add_account("acc", "me@example.org");
  provider->send_answer = std::string("<r1@example.org>");
  add_folder("acc_inbox", "acc", FolderType::Inbox);
  Message original = message("orig", "acc", "acc_inbox", 1);
  original.thread_id = "th_orig";
  original.message_id_header = "<orig@example.net>";
  put(original);

  SendRequest reply = request_from("acc");
  reply.subject = "Re: " + original.subject;
  reply.in_reply_to = "<orig@example.net>";
  reply.references = {"<orig@example.net>"};
  ASSERT_TRUE(send_mail(*service_, reply));
  Message copy = stored("msg_<r1@example.org>");
  EXPECT_EQ(copy.thread_id, "th_orig");
  EXPECT_EQ(copy.in_reply_to, reply.in_reply_to);
  EXPECT_EQ(service_->search_index().document(copy.id)->thread_id, "th_orig");
  EXPECT_EQ(service_->store().get_thread("th_orig").value()->message_count, 2u);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<NewMailEvent>(events[0]).message.thread_id, "th_orig");
}

// Gmail threads a reply only when the send names the conversation, which it learns from the
// message replied to: the provider is told that message's id when the account holds it (found
// by its Message-ID among the account's own mail), and nothing otherwise.
TEST_F(SendMail, AReplyNamesTheMessageItAnswersWhenTheAccountHoldsIt) {
  auto provider = add_account("acc", "me@example.org", ProviderType::Gmail);
  add_account("other", "other@example.org", ProviderType::Gmail);
  add_folder("acc_inbox", "acc", FolderType::Inbox);
  add_folder("other_inbox", "other", FolderType::Inbox);
  Message original = message("18c2f0a", "acc", "acc_inbox", 1);
  original.message_id_header = "<orig@example.net>";
  put(original);
  Message elsewhere = message("29d3e1b", "other", "other_inbox", 1);
  elsewhere.message_id_header = "<theirs@example.net>";
  put(elsewhere);

  struct Case {
    std::optional<std::string> in_reply_to;
    std::optional<std::string> replied;
  } cases[] = {
      {"<orig@example.net>", "18c2f0a"},
      {"<theirs@example.net>", std::nullopt},  // another account's message
      {"<unknown@example.net>", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SendRequest reply = request_from("acc");
    reply.in_reply_to = c.in_reply_to;
    ASSERT_TRUE(send_mail(*service_, reply));
    ASSERT_FALSE(provider->sent().empty());
    EXPECT_EQ(provider->sent().back().replied_message_id, c.replied) << c.in_reply_to.value_or("no reply");
  }
}

// Once the provider has sent the message the command succeeds, whatever happens to the copy;
// a copy that was not stored is not searchable either.
TEST_F(SendMail, ACopyThatCannotBeStoredFailsNothing) {
  auto provider = add_account("acc", "me@example.org");
  provider->send_answer = std::string("ms_7");
  add_folder("acc_sent", "acc", FolderType::Sent);
  raw_->exec("CREATE TRIGGER refuse_messages BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'disk is full'); END");

  log::install(*log::Filter::parse("tidewell_core::service=warn"), false);
  ::testing::internal::CaptureStdout();
  auto result = send_mail(*service_, request_from("acc"));
  std::string logged = ::testing::internal::GetCapturedStdout();
  log::install_from_environment();

  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "ms_7");
  EXPECT_NE(logged.find("WARN tidewell_core::service: Sent message ms_7 could not be saved locally: Storage error: "),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("disk is full"), std::string::npos) << logged;
  EXPECT_EQ(service_->search_index().document_count(), 0u);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<NewMailEvent>(events[0]).message.id, "msg_ms_7");
}

// A sync running meanwhile may bring the server's copy of the sent message into Sent before the
// local copy is kept. The local copy replaces it in the store, and so in the index.
TEST_F(SendMail, TheSentCopyTakesThePlaceOfTheServersCopyInTheIndexToo) {
  auto provider = add_account("acc", "me@example.org");
  provider->send_answer = std::string("ms_9");
  add_folder("acc_sent", "acc", FolderType::Sent);
  provider->on_send = [&](const providers::OutgoingMessage& out) {
    Message server_copy = message("server_copy", "acc", "acc_sent", 1);
    server_copy.message_id_header = out.message_id;
    server_copy.subject = out.subject;
    put(server_copy);
  };
  ASSERT_TRUE(send_mail(*service_, request_from("acc")));

  EXPECT_FALSE(service_->store().get_message("server_copy")->has_value());
  EXPECT_FALSE(service_->search_index().document("server_copy").has_value());
  std::vector<std::string> found;
  for (const SearchHit& hit : run_search(service_->search_index(), "lunch", 10)) found.push_back(hit.message_id);
  EXPECT_EQ(found, std::vector<std::string>{"msg_ms_9"});
}

}  // namespace
}  // namespace tidewell::service
