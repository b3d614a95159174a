// The copy the send command keeps of a reply, for an IMAP account against the Dovecot and SMTP
// peers and for a Gmail and an Outlook account against the HTTPS peer: marking its conversation
// asks each server only about the messages it holds, the copy stays until the server lists the
// message, and it never takes its conversation out of the folder the server's messages are in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/imap/client.h"
#include "providers/gmail/gmail_provider.h"
#include "providers/imap/imap_smtp_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "search/index.h"
#include "servers/graph_answers.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/actions.h"
#include "service/send.h"
#include "service/sync.h"
#include "storage/store_fixture.h"
#include "util/time.h"

namespace tidewell::service {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;

enum class Kind { Imap, Gmail, Outlook };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Imap: return "IMAP";
    case Kind::Gmail: return "Gmail";
    case Kind::Outlook: return "Outlook";
  }
  return "?";
}

FakeResponse json_answer(std::string body, int status = 200) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json; charset=UTF-8"}}, std::move(body)};
}

// The message the user replies to, received an hour before the test ran.
constexpr std::string_view kAskedHeader = "<asked@peer.example>";
constexpr std::string_view kAskedDateLine = "Tue, 01 Dec 2026 10:00:00 +0000";
constexpr std::string_view kAskedImapDate = "01-Dec-2026 10:00:00 +0000";
constexpr std::int64_t kAskedSeconds = 1'796'119'200;  // the same time

// One account and its server. The HTTPS peer answers from what the test says the server holds
// (`inbox`, `sent`); the Dovecot peer holds what the test appended.
class KeptCopyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
  }

  void connect(Kind kind) {
    kind_ = kind;
    account_ = Account{};
    account_.name = "Me";
    server_.reset();
    inbox_holds_asked_ = false;
    sent_message_id_.reset();
    const std::string pid = std::to_string(::getpid());
    if (kind == Kind::Imap) {
      user_ = peers::test_user("fresh") + "-" + std::to_string(++accounts_);
      account_.id = "acc_imap_" + user_;
      account_.email = user_ + "@localhost";
      account_.provider_type = ProviderType::ImapSmtp;
      account_.auth_config = peers::mail_account_config(user_, "freshpw");
      inbox_ = account_.id + "_inbox";
      sent_ = account_.id + "_sent";
    } else {
      server_ = std::make_unique<FakeHttps>(peers::test_scope() + "-" + kind_name(kind));
      const ProviderType type = kind == Kind::Gmail ? ProviderType::Gmail : ProviderType::Outlook;
      account_ = account_new(std::string("acc_") + kind_name(kind) + "_" + pid, "Me",
                             std::string("me@") + kind_name(kind) + ".example", type, OAuthTokenData{});
      // Outlook's Sent sorts before its Inbox: the copy's group comes first, the refused group after it.
      inbox_ = kind == Kind::Gmail ? account_.id + "_inbox" : "folder-2-inbox";
      sent_ = kind == Kind::Gmail ? account_.id + "_sent" : "folder-1-sent";
    }
    ASSERT_TRUE(service_->store().upsert_account(account_));
    if (kind == Kind::Imap) {
      providers::ImapProviderOptions options;
      options.session.extra_ca_file = peers::test_ca_file();
      auto provider = providers::ImapSmtpProvider::create(account_, runtime_, options);
      ASSERT_TRUE(provider) << provider.error().message;
      service_->register_provider(account_.id, *provider);
    } else if (kind == Kind::Gmail) {
      gmail::GmailClientOptions options;
      options.api_base = server_->url();
      options.http.extra_ca_file = peers::test_ca_file();
      auto provider = gmail::GmailProvider::create(
          account_, [] { return Result<std::string>("tok"); }, runtime_, options);
      ASSERT_TRUE(provider) << provider.error().message;
      service_->register_provider(account_.id, *provider);
    } else {
      providers::outlook::GraphSettings settings;
      settings.graph_origin = server_->url();
      settings.http.extra_ca_file = peers::test_ca_file();
      auto provider =
          providers::outlook::OutlookProvider::create(account_, settings, [] { return Result<std::string>("tok"); });
      ASSERT_TRUE(provider) << provider.error().message;
      service_->register_provider(account_.id, *provider);
    }
    answer();
  }

  // The message the user replies to arrives in the Inbox; a sync stores it.
  void receive() {
    if (kind_ == Kind::Imap) {
      auto client = peers::imap_log_in(user_);
      const std::string text = "From: Ann <ann@localhost>\r\nTo: " + account_.email + "\r\nSubject: Lunch?\r\n" +
                               "Date: " + std::string(kAskedDateLine) + "\r\nMessage-ID: " +
                               std::string(kAskedHeader) + "\r\n\r\nLunch on Friday?\r\n";
      auto appended = client.run(
          net::imap::Command("APPEND INBOX").atom("()").string(std::string(kAskedImapDate)).string(text));
      ASSERT_TRUE(appended) << appended.error().message;
      (void)client.logout();
    } else {
      inbox_holds_asked_ = true;
      answer();
    }
    ASSERT_NO_FATAL_FAILURE(sync());
    auto asked = asked_message();
    ASSERT_TRUE(asked);
    thread_ = asked->thread_id;
  }

  // The user's reply, sent through the account's provider; returns its Message-ID.
  std::string reply() {
    SendRequest request;
    request.account_id = account_.id;
    request.to = {Recipient{"Ann", "ann@localhost"}};
    if (kind_ == Kind::Imap) request.to = {Recipient{"Bob", "bob@localhost"}};
    request.subject = "Re: Lunch?";
    request.body_text = "Friday is fine.";
    request.in_reply_to = std::string(kAskedHeader);
    request.references = {std::string(kAskedHeader)};
    auto sent = send_mail(*service_, request);
    EXPECT_TRUE(sent) << sent.error().message;
    auto copy = kept_copy();
    EXPECT_TRUE(copy);
    if (!copy) return "";
    EXPECT_EQ(copy->thread_id, thread_) << "the reply joins its conversation";
    return copy->message_id_header.value_or("");
  }

  // The server's Sent lists the sent message (`listed`) or holds nothing.
  void server_sent_holds(const std::string& message_id, bool listed) {
    if (kind_ == Kind::Imap) {
      auto client = peers::imap_log_in(user_);
      if (listed) {
        const std::string text = "From: " + account_.email + "\r\nTo: Bob <bob@localhost>\r\nSubject: Re: Lunch?\r\n" +
                                 "In-Reply-To: " + std::string(kAskedHeader) + "\r\nMessage-ID: " + message_id +
                                 "\r\n\r\nFriday is fine.\r\n";
        auto appended = client.run(net::imap::Command("APPEND Sent").atom("(\\Seen)").string(text));
        ASSERT_TRUE(appended) << appended.error().message;
      } else {
        ASSERT_TRUE(client.select("Sent"));
        ASSERT_TRUE(client.run(net::imap::Command("STORE 1:* +FLAGS.SILENT (\\Deleted)")));
        ASSERT_TRUE(client.expunge());
      }
      (void)client.logout();
      return;
    }
    sent_message_id_ = listed ? std::optional<std::string>(message_id) : std::nullopt;
    answer();
  }

  void sync() {
    auto synced = sync_account(service_, account_.id);
    ASSERT_TRUE(synced) << synced.error().message;
  }

  std::optional<Message> asked_message() {
    auto messages = service_->store().folder_message_refs(inbox_);
    EXPECT_TRUE(messages);
    for (const StoredMessageRef& ref : messages.value_or(std::vector<StoredMessageRef>{})) {
      if (ref.message_id_header == kAskedHeader) return service_->store().get_message(ref.id).value();
    }
    return std::nullopt;
  }

  // The messages of Sent, as the store holds them.
  std::vector<Message> stored_sent() {
    std::vector<Message> out;
    auto refs = service_->store().folder_message_refs(sent_);
    EXPECT_TRUE(refs);
    for (const StoredMessageRef& ref : refs.value_or(std::vector<StoredMessageRef>{})) {
      if (auto m = service_->store().get_message(ref.id).value()) out.push_back(std::move(*m));
    }
    return out;
  }

  std::optional<Message> kept_copy() {
    for (Message& m : stored_sent()) {
      if (m.kept_copy) return std::move(m);
    }
    return std::nullopt;
  }

  // The answers of the HTTPS peer for what the server holds now.
  void answer() {
    if (!server_) return;
    kind_ == Kind::Gmail ? answer_as_gmail() : answer_as_graph();
  }

  void answer_as_gmail() {
    auto listing = [](std::vector<std::string> ids) {
      std::string out = R"({"messages":[)";
      for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + (R"({"id":")" + ids[i] + R"(","threadId":"t1"})");
      return out + "]}";
    };
    auto message = [](const std::string& id, const std::string& thread, const std::string& label, std::int64_t seconds,
                      const std::string& header, const std::string& subject) {
      return R"({"id":")" + id + R"(","threadId":")" + thread + R"(","labelIds":[")" + label + R"("],"internalDate":")" +
             std::to_string(seconds * 1000) + R"(","payload":{"mimeType":"text/plain","headers":[)" +
             R"({"name":"Subject","value":")" + subject + R"("},{"name":"Message-ID","value":")" + header +
             R"("}],"body":{"data":"SGk"}}})";
    };
    std::vector<std::string> inbox, sent;
    std::vector<FakeRoute> routes = {
        {"GET", "/labels", std::nullopt,
         {json_answer(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                      R"({"id":"SENT","name":"SENT","type":"system"}]})")}},
        {"GET", "/labels/INBOX", std::nullopt, {json_answer(R"({"id":"INBOX","name":"INBOX","type":"system"})")}},
        {"GET", "/labels/SENT", std::nullopt, {json_answer(R"({"id":"SENT","name":"SENT","type":"system"})")}},
        {"POST", "/upload/messages/send", "uploadType=multipart",
         {json_answer(R"({"id":"sent1","threadId":"tr1","labelIds":["SENT"]})")}},
        {"POST", "/messages/batchModify", std::nullopt, {json_answer("", 204)}},
    };
    if (inbox_holds_asked_) {
      inbox.push_back("r1");
      const std::string r1 = message("r1", "tr1", "INBOX", kAskedSeconds, std::string(kAskedHeader), "Lunch?");
      routes.push_back({"GET", "/messages/r1", "format=full", {json_answer(r1)}});
      routes.push_back({"GET", "/messages/r1", "format=minimal", {json_answer(r1)}});
    }
    // An older message of Sent is listed throughout: the page is not the whole folder, and the
    // kept copy is newer than everything it lists.
    sent.push_back("s0");
    routes.push_back({"GET", "/messages/s0", "format=full",
                      {json_answer(message("s0", "ts0", "SENT", kAskedSeconds - 86400, "<s0@peer.example>", "Earlier"))}});
    if (sent_message_id_) {
      sent.insert(sent.begin(), "sent1");
      routes.push_back({"GET", "/messages/sent1", "format=full",
                        {json_answer(message("sent1", "tr1", "SENT", now_utc().seconds, *sent_message_id_, "Re: Lunch?"))}});
    }
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=INBOX", {json_answer(listing(inbox))}});
    std::string sent_list = listing(sent);
    sent_list.insert(sent_list.size() - 1, R"(,"nextPageToken":"older")");
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=SENT", {json_answer(sent_list)}});
    // The other folders (the Archive of mail in no other folder) list nothing.
    routes.push_back({"GET", "/messages", std::nullopt, {json_answer(R"({"resultSizeEstimate":0})")}});
    server_->set_routes(routes);
  }

  void answer_as_graph() {
    auto message = [](const std::string& id, const std::string& received, const std::string& header,
                      const std::string& subject, bool read) {
      return R"({"id":")" + id + R"(","conversationId":"conv-1","subject":")" + subject +
             R"(","bodyPreview":"hi","body":{"contentType":"text","content":"hi"},)"
             R"("from":{"emailAddress":{"name":"Ann","address":"ann@example.com"}},"toRecipients":[],)"
             R"("receivedDateTime":")" +
             received + R"(","isRead":)" + (read ? "true" : "false") + R"(,"internetMessageId":")" + header + R"("})";
    };
    std::string inbox = R"({"value":[)", sent = R"({"value":[)";
    if (inbox_holds_asked_) inbox += message("AAMkR1", "2026-12-01T10:00:00Z", std::string(kAskedHeader), "Lunch?", true);
    if (sent_message_id_) sent += message("AAMkSent1", format_timestamp_json(now_utc()), *sent_message_id_, "Re: Lunch?", true);
    server_->set_routes({
        {"GET", "/v1.0/me/mailFolders", "$top=100",
         {json_answer(R"({"value":[{"id":"folder-2-inbox","displayName":"Inbox"},)"
                      R"({"id":"folder-1-sent","displayName":"Sent Items"}]})")}},
        {"GET", "/v1.0/me/mailFolders/folder-2-inbox/messages", std::nullopt, {json_answer(inbox + "]}")}},
        {"GET", "/v1.0/me/mailFolders/folder-1-sent/messages", std::nullopt, {json_answer(sent + "]}")}},
        peers::graph_well_known_route({{"inbox", "folder-2-inbox"}, {"sentitems", "folder-1-sent"}}),
        {"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}},
        // Graph holds the received message alone: any other id is answered 404 by the peer.
        {"PATCH", "/v1.0/me/messages/AAMkR1", std::nullopt, {json_answer("{}")}},
    });
  }

  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
  Kind kind_ = Kind::Imap;
  int accounts_ = 0;
  Account account_;
  std::string user_, inbox_, sent_, thread_;
  std::unique_ptr<FakeHttps> server_;
  bool inbox_holds_asked_ = false;
  std::optional<std::string> sent_message_id_;
};

// Flagging a conversation that holds the user's reply, then marking it unread: both succeed on
// every provider; the server is asked only about what it holds (Gmail holds the copy under the
// id its send gave), and the copy changes here.
TEST_F(KeptCopyPeer, MarkingAConversationWithAReplyAsksTheServerOnlyAboutItsOwnMessages) {
  for (Kind kind : {Kind::Imap, Kind::Gmail, Kind::Outlook}) {
    SCOPED_TRACE(kind_name(kind));
    ASSERT_NO_FATAL_FAILURE(connect(kind));
    ASSERT_NO_FATAL_FAILURE(receive());
    ASSERT_NO_FATAL_FAILURE(reply());

    auto flagged = act_on_thread(*service_, thread_, MessageAction{{}, {}, true, {}});
    EXPECT_TRUE(flagged) << flagged.error().message;
    auto unread = act_on_thread(*service_, thread_, MessageAction{{}, false, {}, {}});
    EXPECT_TRUE(unread) << unread.error().message;

    auto asked = asked_message();
    ASSERT_TRUE(asked);
    auto copy = kept_copy();
    ASSERT_TRUE(copy);
    for (const Message& m : {*asked, *copy}) {
      EXPECT_TRUE(m.is_flagged) << m.id;
      EXPECT_FALSE(m.is_read) << m.id;
    }
    auto thread = service_->store().get_thread(thread_).value();
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->is_flagged);
    EXPECT_EQ(thread->unread_count, 2u);

    if (kind == Kind::Imap) {
      auto listed = peers::imap_log_in(user_);
      ASSERT_TRUE(listed.select("INBOX"));
      auto flagged_unseen = listed.search("FLAGGED UNSEEN", true);
      ASSERT_TRUE(flagged_unseen) << flagged_unseen.error().message;
      EXPECT_EQ(flagged_unseen->size(), 1u) << "the received message, flagged and unread on the server";
      (void)listed.logout();
    } else if (kind == Kind::Outlook) {
      std::vector<std::string> marked;
      for (const auto& r : server_->requests()) {
        if (r.method == "PATCH") marked.push_back(r.path);
      }
      EXPECT_EQ(marked, std::vector<std::string>(2, "/v1.0/me/messages/AAMkR1"));
    } else {
      int modifies = 0;
      for (const auto& r : server_->requests()) {
        if (r.path != "/messages/batchModify") continue;
        ++modifies;
        EXPECT_TRUE(r.body.find(R"("r1")") != std::string::npos || r.body.find(R"("sent1")") != std::string::npos)
            << r.body;
        for (std::string_view other : {"msg_", "s0"}) EXPECT_EQ(r.body.find(other), std::string::npos) << r.body;
      }
      EXPECT_EQ(modifies, 4) << "Inbox and Sent, for each of the two changes";
    }
  }
}

// When Graph refuses the change of the received message, nothing of the conversation changes
// here, the kept copy (whose group comes first) included: the window shows what is true.
TEST_F(KeptCopyPeer, ARefusedChangeOnTheServerLeavesTheKeptCopyAsItWas) {
  ASSERT_NO_FATAL_FAILURE(connect(Kind::Outlook));
  ASSERT_NO_FATAL_FAILURE(receive());
  ASSERT_NO_FATAL_FAILURE(reply());
  server_->set_routes({{"PATCH", "/v1.0/me/messages/AAMkR1", std::nullopt, {json_answer(R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})", 403)}}});

  auto flagged = act_on_thread(*service_, thread_, MessageAction{{}, {}, true, {}});
  EXPECT_FALSE(flagged) << "reported done";
  EXPECT_FALSE(asked_message()->is_flagged);
  EXPECT_FALSE(kept_copy()->is_flagged);
  EXPECT_FALSE(service_->store().get_thread(thread_).value()->is_flagged);
}

// The kept copy stays through every sync whose Sent page does not list the message yet; once the
// server lists it, the server's copy is the one message of Sent, and it goes when the server's
// Sent no longer holds it.
TEST_F(KeptCopyPeer, TheKeptCopyStaysUntilTheServerListsTheMessage) {
  for (Kind kind : {Kind::Imap, Kind::Gmail, Kind::Outlook}) {
    SCOPED_TRACE(kind_name(kind));
    ASSERT_NO_FATAL_FAILURE(connect(kind));
    ASSERT_NO_FATAL_FAILURE(receive());
    const std::string message_id = reply();
    ASSERT_FALSE(message_id.empty());
    auto in_sent = [&] {
      std::vector<std::string> headers;
      for (const Message& m : stored_sent()) headers.push_back(m.message_id_header.value_or(""));
      return std::ranges::count(headers, message_id);
    };

    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(in_sent(), 1) << "the kept copy left before the server listed the message";
    EXPECT_TRUE(kept_copy());

    ASSERT_NO_FATAL_FAILURE(server_sent_holds(message_id, true));
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(in_sent(), 1);
    EXPECT_FALSE(kept_copy()) << "the server's copy took the kept copy's place";
    EXPECT_EQ(service_->store().get_thread(thread_).value()->folder_id, inbox_);

    ASSERT_NO_FATAL_FAILURE(server_sent_holds(message_id, false));
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(in_sent(), 0) << "the server's copy stays once gone from the server";
  }
}

// Archiving a conversation that holds the user's reply: the server's Archive holds the received
// message under a UID of its own, which the next sync stores in the place of the moved row; the
// conversation stays in Archive, through this sync and the next.
TEST_F(KeptCopyPeer, AnArchivedConversationWithAReplyStaysInArchive) {
  ASSERT_NO_FATAL_FAILURE(connect(Kind::Imap));
  ASSERT_NO_FATAL_FAILURE(receive());
  ASSERT_NO_FATAL_FAILURE(reply());
  auto archived = act_on_thread(*service_, thread_, MessageAction{"archive", {}, {}, {}});
  ASSERT_TRUE(archived) << archived.error().message;
  const std::string archive = account_.id + "_archive";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("sync " + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(sync());
    auto listed = service_->store().list_threads(archive, account_.id, 50, 0);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u) << "nothing in Archive";
    EXPECT_EQ((*listed)[0].id, thread_);
    EXPECT_EQ((*listed)[0].message_count, 2u);
    EXPECT_TRUE(service_->store().list_threads(sent_, account_.id, 50, 0).value().empty());
    EXPECT_TRUE(kept_copy()) << "the reply stays in Sent";
  }
}

// Archiving the conversation from its Sent row, putting it back, then deleting the reply for
// good: the kept copy moves and goes here alone, the server is asked nothing, and the received
// message stays in the Inbox throughout. Gmail holds its copy and is asked about it as usual.
TEST_F(KeptCopyPeer, MovingAndDeletingTheKeptCopyAsksTheServerNothing) {
  for (Kind kind : {Kind::Imap, Kind::Outlook}) {
    SCOPED_TRACE(kind_name(kind));
    ASSERT_NO_FATAL_FAILURE(connect(kind));
    ASSERT_NO_FATAL_FAILURE(receive());
    ASSERT_NO_FATAL_FAILURE(reply());
    auto copy = kept_copy();
    ASSERT_TRUE(copy);
    const std::string copy_id = copy->id;
    const std::size_t requests_before = server_ ? server_->requests().size() : 0;
    auto copy_folder = [&]() -> std::string {
      auto m = service_->store().get_message(copy_id).value();
      return m ? m->folder_id : "(gone)";
    };

    auto archived = act_on_thread(*service_, thread_, MessageAction{"archive", {}, {}, {}, sent_});
    ASSERT_TRUE(archived) << archived.error().message;
    ASSERT_TRUE(*archived);
    const MovedMessages record = **archived;
    EXPECT_EQ(record.from_folder_id, sent_);
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(record.messages[0].id, copy_id);
    EXPECT_EQ(copy_folder(), record.to_folder_id);
    EXPECT_NE(record.to_folder_id, sent_);

    auto undone = act_on_thread(
        *service_, thread_, MessageAction{{}, {}, {}, record.from_folder_id, record.to_folder_id, record.messages});
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(copy_folder(), sent_) << "the Undo puts the copy back";

    auto trashed = act_on_thread(*service_, thread_, MessageAction{"trash", {}, {}, {}, sent_});
    ASSERT_TRUE(trashed) << trashed.error().message;
    ASSERT_TRUE(*trashed);
    const std::string trash = (*trashed)->to_folder_id;
    EXPECT_EQ(copy_folder(), trash);
    auto deleted = act_on_thread(*service_, thread_, MessageAction{"permanent_delete", {}, {}, {}, trash});
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(copy_folder(), "(gone)");
    EXPECT_TRUE(asked_message()) << "the received message left the Inbox";

    if (kind == Kind::Imap) {
      auto listed = peers::imap_log_in(user_);
      for (auto [folder, count] : {std::pair{"INBOX", 1u}, std::pair{"Sent", 0u}}) {
        ASSERT_TRUE(listed.select(folder)) << folder;
        auto all = listed.search("ALL", true);
        ASSERT_TRUE(all) << all.error().message;
        EXPECT_EQ(all->size(), count) << folder;
      }
      (void)listed.logout();
    } else {
      const auto requests = server_->requests();
      for (std::size_t i = requests_before; i < requests.size(); ++i) {
        ADD_FAILURE() << "asked " << requests[i].method << " " << requests[i].path;
      }
    }
  }
}

}  // namespace
}  // namespace tidewell::service
