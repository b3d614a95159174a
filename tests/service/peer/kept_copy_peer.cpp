// The copy the send command keeps of a reply, for an IMAP account against the Dovecot and SMTP
// peers and for a Gmail and an Outlook account against the HTTPS peer: marking its conversation
// asks each server only about the messages it holds, the copy stays until the server lists the
// message, and it never takes its conversation out of the folder the server's messages are in.
// An action on the copy acts on the server's own copy where the server holds one, and is carried
// over to it by the sync that lists it where the server files it later; the store holds the
// message once throughout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include "net/imap/client.h"
#include "providers/gmail/gmail_provider.h"
#include "providers/imap/imap_smtp_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "search/index.h"
#include "servers/gmail_answers.h"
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
// (`inbox`, `sent`), and for Graph from what the requests about the sent message did to it
// (follow_graph); the Dovecot peer holds what the test appended.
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
    graph_folder_ = "Sent";
    graph_flagged_ = false;
    graph_seen_ = 0;
    reply_id_.clear();
    refuse_received_ = false;
    const std::string pid = std::to_string(::getpid());
    if (kind == Kind::Imap) {
      user_ = peers::test_user("fresh") + "-" + std::to_string(++accounts_);
      account_.id = "acc_imap_" + user_;
      account_.email = user_ + "@localhost";
      account_.provider_type = ProviderType::ImapSmtp;
      account_.auth_config = peers::mail_account_config(user_, "freshpw");
      inbox_ = account_.id + "_inbox";
      sent_ = account_.id + "_sent";
      archive_ = account_.id + "_archive";
      trash_ = account_.id + "_trash";
    } else {
      server_ = std::make_unique<FakeHttps>(peers::test_scope() + "-" + kind_name(kind));
      // The scope's log holds what an earlier account of the test asked.
      graph_seen_ = server_->requests().size();
      const ProviderType type = kind == Kind::Gmail ? ProviderType::Gmail : ProviderType::Outlook;
      account_ = account_new(std::string("acc_") + kind_name(kind) + "_" + pid, "Me",
                             std::string("me@") + kind_name(kind) + ".example", type, OAuthTokenData{});
      // Outlook's Sent sorts before its Inbox: the copy's group comes first, the refused group after it.
      inbox_ = kind == Kind::Gmail ? account_.id + "_inbox" : "folder-2-inbox";
      sent_ = kind == Kind::Gmail ? account_.id + "_sent" : "folder-1-sent";
      archive_ = kind == Kind::Gmail ? account_.id + "_archive" : "folder-0-archive";
      trash_ = kind == Kind::Gmail ? account_.id + "_trash" : "folder-3-trash";
    }
    ASSERT_TRUE(service_->store().upsert_account(account_));
    ASSERT_NO_FATAL_FAILURE(register_provider());
    answer();
  }

  // The account's provider, registered with the service.
  void register_provider() {
    const Kind kind = kind_;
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

  // A new account of `kind` whose Inbox holds a message the user has replied to: `message_id` is
  // the reply's Message-ID.
  void replied(Kind kind, std::string& message_id) {
    ASSERT_NO_FATAL_FAILURE(connect(kind));
    ASSERT_NO_FATAL_FAILURE(receive());
    message_id = reply();
    ASSERT_FALSE(message_id.empty());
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
    reply_id_ = copy->message_id_header.value_or("");
    answer();
    return reply_id_;
  }

  // The server's Sent lists the sent message (`listed`) or holds nothing; `where` files it in
  // another mailbox, as when another client moved it on before a sync saw it in Sent.
  void server_sent_holds(const std::string& message_id, bool listed, const std::string& where = "Sent") {
    if (kind_ == Kind::Imap) {
      auto client = peers::imap_log_in(user_);
      if (listed) {
        const std::string text = "From: " + account_.email + "\r\nTo: Bob <bob@localhost>\r\nSubject: Re: Lunch?\r\n" +
                                 "In-Reply-To: " + std::string(kAskedHeader) + "\r\nMessage-ID: " + message_id +
                                 "\r\n\r\nFriday is fine.\r\n";
        (void)client.run(net::imap::Command("CREATE").string(where));  // there already on some servers
        auto appended = client.run(net::imap::Command("APPEND").string(where).atom("(\\Seen)").string(text));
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
    graph_folder_ = where;
    graph_flagged_ = false;
    sent_received_ = format_timestamp_json(now_utc());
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
    auto listing = [](const std::vector<std::string>& ids, const std::string& next_page = "") {
      std::vector<std::pair<std::string, std::string>> listed;
      for (const std::string& id : ids) listed.emplace_back(id, "t1");
      return peers::gmail_listing(listed, next_page);
    };
    auto message = [](const std::string& id, const std::string& thread, const std::string& label, std::int64_t seconds,
                      const std::string& header, const std::string& subject) {
      return peers::gmail_message(id, thread, {label}, seconds, header, subject);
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
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=SENT", {json_answer(listing(sent, "older"))}});
    // The other folders (the Archive of mail in no other folder) list nothing.
    routes.push_back({"GET", "/messages", std::nullopt, {json_answer(R"({"resultSizeEstimate":0})")}});
    server_->set_routes(routes);
  }

  // Graph's folders of the account: the test's name for it, display name, id, well-known name.
  // Sent Items syncs last (by name, after the Inbox): the folders a sync carries a kept copy's
  // action over to have given their pages by then, as Graph held them before the move.
  struct GraphFolder {
    std::string name, display, id, well_known;
  };
  static const std::vector<GraphFolder>& graph_folders() {
    static const std::vector<GraphFolder> folders = {{"Archive", "Archive", "folder-0-archive", "archive"},
                                                     {"Sent", "Sent Items", "folder-1-sent", "sentitems"},
                                                     {"Inbox", "Inbox", "folder-2-inbox", "inbox"},
                                                     {"Trash", "Deleted Items", "folder-3-trash", "deleteditems"}};
    return folders;
  }

  void answer_as_graph() {
    auto message = [](const std::string& id, const std::string& received, const std::string& header,
                      const std::string& subject, bool read, bool flagged = false) {
      return peers::graph_message(id, "conv-1", received, header, subject, read, flagged);
    };
    std::vector<FakeRoute> routes;
    std::map<std::string, std::string> pages, well_known;
    for (const GraphFolder& f : graph_folders()) pages[f.id] = R"({"value":[)";
    if (inbox_holds_asked_) pages["folder-2-inbox"] += message("AAMkR1", "2026-12-01T10:00:00Z", std::string(kAskedHeader), "Lunch?", true);
    std::string folder_list = R"({"value":[)";
    for (const GraphFolder& f : graph_folders()) {
      well_known[f.well_known] = f.id;
      folder_list += (f.id == graph_folders().front().id ? "" : ",") + (R"({"id":")" + f.id + R"(","displayName":")" + f.display + R"("})");
      if (reply_id_.empty()) continue;
      // The sent message, where it lies once filed, and Graph's answer to a look-up of it in each
      // folder, asked by id or by well-known name.
      const bool here = sent_message_id_ && graph_folder_ == f.name;
      const std::string found = here ? message("AAMkSent1", sent_received_, *sent_message_id_, "Re: Lunch?", true, graph_flagged_) : "";
      if (here) pages[f.id] += found;
      for (const std::string& key : {f.id, f.well_known}) {
        routes.push_back({"GET", "/v1.0/me/mailFolders/" + key + "/messages", peers::graph_filter_query(reply_id_),
                          {json_answer(R"({"value":[)" + found + "]}")}});
      }
    }
    routes.push_back({"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(folder_list + "]}")}});
    for (const auto& [id, page] : pages) {
      routes.push_back({"GET", "/v1.0/me/mailFolders/" + id + "/messages", std::nullopt, {json_answer(page + "]}")}});
    }
    routes.push_back(peers::graph_well_known_route(well_known));
    routes.push_back({"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}});
    // Graph holds the received message and, once filed, the sent one: any other id is answered
    // 404 by the peer.
    routes.push_back({"PATCH", "/v1.0/me/messages/AAMkR1", std::nullopt,
                      {refuse_received_ ? json_answer(R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})", 403)
                                        : json_answer("{}")}});
    if (sent_message_id_ && !graph_folder_.empty()) {
      const std::string sent = message("AAMkSent1", sent_received_, *sent_message_id_, "Re: Lunch?", true, graph_flagged_);
      routes.push_back({"PATCH", "/v1.0/me/messages/AAMkSent1", std::nullopt, {json_answer(sent)}});
      routes.push_back({"POST", "/v1.0/me/messages/AAMkSent1/move", std::nullopt, {json_answer(sent, 201)}});
      routes.push_back({"DELETE", "/v1.0/me/messages/AAMkSent1", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}});
    }
    server_->set_routes(routes);
  }

  // Graph's requests about the sent message since the last look, carried out on what the peer
  // holds as Graph would (a move keeps the immutable id; a deletion moves the message to Deleted
  // Items), then answered anew. Returns them, as "METHOD path body".
  std::vector<std::string> follow_graph() {
    std::vector<std::string> seen;
    const auto requests = server_->requests();
    for (std::size_t i = graph_seen_; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (!r.path.starts_with("/v1.0/me/messages/AAMkSent1")) continue;
      seen.push_back(r.method + " " + r.path + " " + r.body);
      if (r.method == "PATCH" && r.body.find(R"("flagStatus":"flagged")") != std::string::npos) graph_flagged_ = true;
      if (r.method == "PATCH" && r.body.find(R"("flagStatus":"notFlagged")") != std::string::npos) graph_flagged_ = false;
      if (r.method == "DELETE") graph_folder_ = graph_folder_ == "Trash" ? "" : "Trash";
      if (r.method == "POST") {
        for (const GraphFolder& f : graph_folders()) {
          if (r.body.find(R"(")" + f.well_known + R"(")") != std::string::npos ||
              r.body.find(R"(")" + f.id + R"(")") != std::string::npos) {
            graph_folder_ = f.name;
          }
        }
      }
    }
    graph_seen_ = requests.size();
    answer();
    return seen;
  }

  // Where the server holds the sent message: the folder ("Sent", "Archive", "Trash") of each copy
  // and whether it is flagged.
  std::vector<std::pair<std::string, bool>> server_copies(const std::string& message_id) {
    std::vector<std::pair<std::string, bool>> out;
    if (kind_ == Kind::Outlook) {
      follow_graph();
      if (sent_message_id_ == message_id && !graph_folder_.empty()) out.emplace_back(graph_folder_, graph_flagged_);
      return out;
    }
    auto client = peers::imap_log_in(user_);
    for (const char* folder : {"Sent", "Archive", "Trash"}) {
      if (!client.examine(folder)) continue;
      const std::string header = "HEADER Message-ID \"" + message_id + "\" UNDELETED";
      auto all = client.search(header, true);
      auto flagged = client.search(header + " FLAGGED", true);
      EXPECT_TRUE(all && flagged);
      if (!all || !flagged) continue;
      for (std::uint32_t uid : *all) out.emplace_back(folder, std::ranges::find(*flagged, uid) != flagged->end());
    }
    (void)client.logout();
    return out;
  }

  // The stored messages of that Message-ID: the folder of each ("Sent", "Archive", "Trash"),
  // whether it is flagged and whether it is the kept copy.
  std::vector<std::tuple<std::string, bool, bool>> stored_copies(const std::string& message_id) {
    std::vector<std::tuple<std::string, bool, bool>> out;
    for (auto [name, folder] : {std::pair{"Sent", sent_}, std::pair{"Archive", archive_}, std::pair{"Trash", trash_}}) {
      auto refs = service_->store().folder_message_refs(folder);
      EXPECT_TRUE(refs);
      for (const StoredMessageRef& ref : refs.value_or(std::vector<StoredMessageRef>{})) {
        if (ref.message_id_header != message_id) continue;
        auto m = service_->store().get_message(ref.id).value();
        out.emplace_back(name, m->is_flagged, m->kept_copy);
      }
    }
    return out;
  }

  // Acts on the stored message of that Message-ID that lies in `folder`, as the window does on a
  // conversation's row in that folder; returns the record of a move.
  std::optional<MovedMessages> act(const std::string& message_id, const std::string& folder, MessageAction action) {
    auto refs = service_->store().folder_message_refs(folder);
    EXPECT_TRUE(refs);
    for (const StoredMessageRef& ref : refs.value_or(std::vector<StoredMessageRef>{})) {
      if (ref.message_id_header != message_id) continue;
      auto m = service_->store().get_message(ref.id).value();
      action.from_folder_id = folder;
      auto done = act_on_messages(*service_, {*m}, folder, action);
      EXPECT_TRUE(done) << done.error().message;
      if (!done || !*done) return std::nullopt;
      return **done;
    }
    ADD_FAILURE() << message_id << " is not stored in " << folder;
    return std::nullopt;
  }

  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
  Kind kind_ = Kind::Imap;
  int accounts_ = 0;
  Account account_;
  std::string user_, inbox_, sent_, archive_, trash_, thread_;
  std::unique_ptr<FakeHttps> server_;
  bool inbox_holds_asked_ = false;
  std::optional<std::string> sent_message_id_;
  // Graph's sent message: the folder it lies in ("" once deleted for good), its flag, when it was
  // received; and how many of the peer's requests follow_graph has looked at.
  std::string graph_folder_ = "Sent";
  bool graph_flagged_ = false;
  std::string reply_id_;  // the reply's Message-ID, once sent
  bool refuse_received_ = false;  // Graph refuses changes to the received message
  std::string sent_received_;
  std::size_t graph_seen_ = 0;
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
  refuse_received_ = true;
  answer();

  auto flagged = act_on_thread(*service_, thread_, MessageAction{{}, {}, true, {}});
  EXPECT_FALSE(flagged) << "reported done";
  EXPECT_FALSE(asked_message()->is_flagged);
  EXPECT_FALSE(kept_copy()->is_flagged);
  EXPECT_FALSE(service_->store().get_thread(thread_).value()->is_flagged);
  EXPECT_EQ(service_->store().kept_copy_actions(account_.id).value(), std::vector<KeptCopyAction>{})
      << "a refused change is kept for the server's copy";
}

// The kept copy stays through every sync whose Sent page does not list the message yet; once the
// server lists it, the server's copy is the one message of Sent, and it goes when the server's
// Sent no longer holds it.
TEST_F(KeptCopyPeer, TheKeptCopyStaysUntilTheServerListsTheMessage) {
  for (Kind kind : {Kind::Imap, Kind::Gmail, Kind::Outlook}) {
    SCOPED_TRACE(kind_name(kind));
    std::string message_id;
    ASSERT_NO_FATAL_FAILURE(replied(kind, message_id));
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

// Another client moves the server's copy of the sent message out of Sent before a sync lists it
// there: the sync stores it where it lies, and the kept copy in Sent, which stood for it, goes.
TEST_F(KeptCopyPeer, TheKeptCopyGoesWhenTheServersCopyIsListedOutsideSent) {
  for (Kind kind : {Kind::Imap, Kind::Outlook}) {
    SCOPED_TRACE(kind_name(kind));
    std::string message_id;
    ASSERT_NO_FATAL_FAILURE(replied(kind, message_id));
    using Stored = std::vector<std::tuple<std::string, bool, bool>>;
    EXPECT_EQ(stored_copies(message_id), (Stored{{"Sent", false, true}}));

    ASSERT_NO_FATAL_FAILURE(server_sent_holds(message_id, true, "Archive"));
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(stored_copies(message_id), (Stored{{"Archive", false, false}})) << "the message is stored once";
    EXPECT_FALSE(kept_copy());
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(stored_copies(message_id), (Stored{{"Archive", false, false}}));
    auto refs = service_->store().folder_message_refs(archive_);
    ASSERT_TRUE(refs);
    for (const StoredMessageRef& ref : *refs) {
      if (ref.message_id_header != message_id) continue;
      EXPECT_EQ(service_->store().get_message(ref.id).value()->thread_id, thread_) << "it stays in its conversation";
    }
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

// The user acts on the reply before the server has filed its own copy in Sent: the change shows
// at once, stays through a sync whose Sent does not list the message yet, and is carried over to
// the server's copy by the sync that lists it (the server's copy was filed later, as another
// client would file it). After that the server holds the message as the user left it, and the
// store holds it once, as the server's. Deleting for good goes through Deleted first, as the
// window does it.
TEST_F(KeptCopyPeer, AnActionTakenBeforeTheServerFilesItsCopyIsCarriedOverToIt) {
  struct Case {
    const char* name;
    const char* folder;  // where the message ends, "" for nowhere
    bool flagged;
  };
  const Case cases[] = {{"flag", "Sent", true}, {"archive", "Archive", false}, {"trash", "Trash", false},
                        {"delete for good", "", false}};
  for (Kind kind : {Kind::Imap, Kind::Outlook}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", " + c.name);
      ASSERT_NO_FATAL_FAILURE(connect(kind));
      ASSERT_NO_FATAL_FAILURE(receive());
      const std::string message_id = reply();
      ASSERT_FALSE(message_id.empty());
      ASSERT_NO_FATAL_FAILURE(sync());

      const std::string name = c.name;
      if (name == "flag") {
        act(message_id, sent_, MessageAction{{}, {}, true, {}});
      } else if (name == "archive") {
        act(message_id, sent_, MessageAction{"archive", {}, {}, {}});
      } else {
        act(message_id, sent_, MessageAction{"trash", {}, {}, {}});
        if (name == "delete for good") act(message_id, trash_, MessageAction{"permanent_delete", {}, {}, {}});
      }
      using Stored = std::vector<std::tuple<std::string, bool, bool>>;
      const Stored kept_there = *c.folder ? Stored{{c.folder, c.flagged, true}} : Stored{};
      const Stored servers_there = *c.folder ? Stored{{c.folder, c.flagged, false}} : Stored{};
      EXPECT_EQ(stored_copies(message_id), kept_there) << "the change shows at once";
      ASSERT_NO_FATAL_FAILURE(sync());
      EXPECT_EQ(stored_copies(message_id), kept_there) << "a Sent that does not list the message says nothing";

      ASSERT_NO_FATAL_FAILURE(server_sent_holds(message_id, true));
      ASSERT_NO_FATAL_FAILURE(sync());
      using Held = std::vector<std::pair<std::string, bool>>;
      const Held held = *c.folder ? Held{{c.folder, c.flagged}} : Held{};
      EXPECT_EQ(server_copies(message_id), held) << "what the server holds";
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("sync " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(sync());
        EXPECT_EQ(stored_copies(message_id), servers_there);
        EXPECT_EQ(server_copies(message_id), held);
      }
      EXPECT_TRUE(asked_message()) << "the received message left the Inbox";
    }
  }
}

// The server filed its copy before the next sync: archiving the reply from its Sent row moves the
// server's copy, the Undo moves it back, and a flag reaches it, all before any sync; the sync then
// stores the server's copy in the kept copy's place, as the user left it.
TEST_F(KeptCopyPeer, AnActionOnTheKeptCopyActsOnTheServersCopyAndSoDoesItsUndo) {
  for (Kind kind : {Kind::Imap, Kind::Outlook}) {
    SCOPED_TRACE(kind_name(kind));
    std::string message_id;
    ASSERT_NO_FATAL_FAILURE(replied(kind, message_id));
    ASSERT_NO_FATAL_FAILURE(server_sent_holds(message_id, true));
    using Held = std::vector<std::pair<std::string, bool>>;

    auto archived = act(message_id, sent_, MessageAction{"archive", {}, {}, {}});
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->to_folder_id, archive_);
    EXPECT_EQ(server_copies(message_id), (Held{{"Archive", false}}));
    auto undone = act(message_id, archive_, MessageAction{{}, {}, {}, sent_, archive_, archived->messages});
    ASSERT_TRUE(undone);
    EXPECT_EQ(server_copies(message_id), (Held{{"Sent", false}})) << "the Undo puts the server's copy back";
    act(message_id, sent_, MessageAction{{}, {}, true, {}});
    EXPECT_EQ(server_copies(message_id), (Held{{"Sent", true}}));

    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("sync " + std::to_string(run));
      ASSERT_NO_FATAL_FAILURE(sync());
      EXPECT_EQ(stored_copies(message_id), (std::vector<std::tuple<std::string, bool, bool>>{{"Sent", true, false}}));
      EXPECT_EQ(server_copies(message_id), (Held{{"Sent", true}}));
    }
  }
}

// A store written by the previous version, which marked no kept copies: the kept copy of a reply
// the server never filed (still in Sent), and a sent message the user archived, whose row that
// version moved once it had moved the server's copy, found by its Message-ID. Opened by this
// version, the first is a kept copy and the second the server's message: a flag on it reaches the
// server and stays through the next sync.
TEST_F(KeptCopyPeer, AStoreOfThePreviousVersionMarksOnlyRowsThatNeverCameFromTheServer) {
  ASSERT_NO_FATAL_FAILURE(connect(Kind::Imap));
  ASSERT_NO_FATAL_FAILURE(sync());
  const std::string archived = "<archived-" + user_ + "@localhost>";
  const std::string kept = "<kept-" + user_ + "@localhost>";
  {
    auto client = peers::imap_log_in(user_);
    (void)client.run(net::imap::Command("CREATE Archive"));  // there already on some servers
    const std::string text = "From: " + account_.email + "\r\nTo: Bob <bob@localhost>\r\nSubject: Plans\r\n" +
                             "Date: " + std::string(kAskedDateLine) + "\r\nMessage-ID: " + archived +
                             "\r\n\r\nSee you.\r\n";
    auto appended = client.run(net::imap::Command("APPEND Archive").atom("(\\Seen)").string(text));
    ASSERT_TRUE(appended) << appended.error().message;
    (void)client.logout();
  }
  for (auto [header, folder] : {std::pair{archived, archive_}, std::pair{kept, sent_}}) {
    Message row = testing::message("msg_" + header, account_.id, folder, 1);
    row.message_id_header = header;
    row.is_read = true;
    ASSERT_TRUE(service_->store().store_message(row));
  }
  service_.reset();
  {
    // What the previous version's file lacks.
    testing::RawDb raw(dir_.path() / "mail.db");
    raw.exec("DROP TABLE kept_copies");
    raw.exec("DROP TABLE kept_copy_actions");
  }
  auto store = open_mail_store(dir_.path() / "mail.db");
  ASSERT_TRUE(store) << store.error().message;
  service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
  ASSERT_NO_FATAL_FAILURE(register_provider());

  EXPECT_TRUE(service_->store().get_message("msg_" + kept).value()->kept_copy);
  EXPECT_FALSE(service_->store().get_message("msg_" + archived).value()->kept_copy);

  act(archived, archive_, MessageAction{{}, {}, true, {}});
  using Held = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(server_copies(archived), (Held{{"Archive", true}})) << "the flag never reached the server";
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(stored_copies(archived), (std::vector<std::tuple<std::string, bool, bool>>{{"Archive", true, false}}));
  EXPECT_EQ(stored_copies(kept), (std::vector<std::tuple<std::string, bool, bool>>{{"Sent", false, true}}));
}

}  // namespace
}  // namespace tidewell::service
