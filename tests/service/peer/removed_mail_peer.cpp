// Account sync of a Gmail and an Outlook account against the scriptable HTTPS peer standing in for
// the Gmail API and Microsoft Graph: mail the server no longer lists within the newest page of a
// folder leaves the store; mail older than that page stays, and a page that could not be fetched
// whole removes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <string>
#include <vector>

#include "providers/gmail/gmail_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "servers/gmail_answers.h"
#include "servers/graph_answers.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/sync.h"
#include "storage/store_fixture.h"

namespace tidewell::service {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;

FakeResponse json_answer(std::string body, int status = 200) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json; charset=UTF-8"}}, std::move(body)};
}

class RemovedMailPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
  }

  Account add_account(const std::string& id, ProviderType type) {
    Account account = account_new(id, "Me", "me@example.com", type, OAuthTokenData{});
    EXPECT_TRUE(service_->store().upsert_account(account));
    return account;
  }

  // The ids among `ids` that the store holds.
  std::vector<std::string> stored(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
      auto m = service_->store().get_message(id);
      EXPECT_TRUE(m) << m.error().message;
      if (m && *m) out.push_back(id);
    }
    return out;
  }

  // An Outlook provider for the account that asks `server` in Graph's place.
  void register_graph(const Account& account, const FakeHttps& server) {
    providers::outlook::GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http.extra_ca_file = peers::test_ca_file();
    auto provider =
        providers::outlook::OutlookProvider::create(account, settings, [] { return Result<std::string>("tok"); });
    ASSERT_TRUE(provider) << provider.error().message;
    service_->register_provider(account.id, *provider);
  }

  void run(const std::string& account_id) {
    auto synced = sync_account(service_, account_id);
    ASSERT_TRUE(synced) << synced.error().message;
  }

  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
};

// A message that arrived `second` seconds after 2023-11-14T22:13:20Z; `date_line`, when given, is
// its Date header.
std::string gmail_message(const std::string& id, int second, const std::string& date_line = "") {
  const std::string date = date_line.empty() ? "" : R"({"name":"Date","value":")" + date_line + R"("},)";
  return R"({"id":")" + id + R"(","threadId":"t)" + id + R"(","labelIds":["INBOX","UNREAD"],"internalDate":")" +
         std::to_string(1'700'000'000'000 + second * 1000) + R"(","payload":{"mimeType":"text/plain","headers":[)" +
         date + R"({"name":"Subject","value":")" + id + R"("},{"name":"Message-ID","value":"<)" + id +
         R"(@gmail.example>"}],"body":{"data":"SGk"}}})";
}

// Every other list of messages (the other folders' pages) is empty.
FakeRoute nothing_else_listed() {
  return {"GET", "/messages", std::nullopt, {json_answer(R"({"resultSizeEstimate":0})")}};
}

std::string gmail_list(const std::vector<std::string>& ids, bool more) {
  std::string out = R"({"messages":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + (R"({"id":")" + ids[i] + R"(","threadId":"t"})");
  out += "]";
  if (more) out += R"(,"nextPageToken":"later")";
  return out + "}";
}

// Five runs of the Inbox: all four messages; m3 no longer listed, but m2, listed, cannot be
// fetched (a Gmail that stays busy), so the page is not whole and nothing goes; the same list with
// m2 fetched (more pages after); only m4 listed with more pages after (the rest is older than the
// page); nothing listed at all.
TEST_F(RemovedMailPeerTest, GmailMailNoLongerListedInTheNewestPageLeavesTheStore) {
  FakeHttps server(peers::test_scope());
  std::vector<FakeRoute> routes = {
      {"GET", "/labels", std::nullopt, {json_answer(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})")}},
      {"GET", "/labels/INBOX", std::nullopt,
       {json_answer(R"({"id":"INBOX","name":"INBOX","type":"system","messagesTotal":4,"messagesUnread":4})")}},
      {"GET", "/messages", "maxResults=20&labelIds=INBOX",
       {json_answer(gmail_list({"m4", "m3", "m2", "m1"}, false)), json_answer(gmail_list({"m4", "m2", "m1"}, true)),
        json_answer(gmail_list({"m4", "m2", "m1"}, true)), json_answer(gmail_list({"m4"}, true)),
        json_answer(R"({"resultSizeEstimate":0})")}},
      // The first run's fetch, then every try of the second run's (four), then fetched again.
      {"GET", "/messages/m2", "format=full",
       {json_answer(gmail_message("m2", 2)), peers::gmail_backend_error(), peers::gmail_backend_error(),
        peers::gmail_backend_error(), peers::gmail_backend_error(), json_answer(gmail_message("m2", 2))}},
  };
  for (int i : {1, 3, 4}) {
    const std::string id = "m" + std::to_string(i);
    routes.push_back({"GET", "/messages/" + id, "format=full", {json_answer(gmail_message(id, i))}});
  }
  routes.push_back(nothing_else_listed());
  server.set_routes(routes);
  const Account account = add_account("acc_gmail_removed", ProviderType::Gmail);
  gmail::GmailClientOptions options;
  options.api_base = server.url();
  options.http.extra_ca_file = peers::test_ca_file();
  options.retry.wait = [](std::chrono::milliseconds) {};  // the busy answers are waited out at once
  auto provider = gmail::GmailProvider::create(
      account, [] { return Result<std::string>("tok"); }, runtime_, options);
  ASSERT_TRUE(provider) << provider.error().message;
  service_->register_provider(account.id, *provider);
  const std::vector<std::string> all = {"m1", "m2", "m3", "m4"};
  const std::string inbox = account.id + "_inbox";

  ASSERT_NO_FATAL_FAILURE(run(account.id));
  ASSERT_EQ(stored(all), all);
  // The Inbox's page could not be fetched whole: the run says so and removes nothing.
  auto unfinished = sync_account(service_, account.id);
  ASSERT_FALSE(unfinished);
  EXPECT_TRUE(unfinished.error().message.starts_with("Inbox: ")) << unfinished.error().message;
  EXPECT_EQ(stored(all), all) << "a page that is not whole removes nothing";
  ASSERT_NO_FATAL_FAILURE(run(account.id));
  EXPECT_EQ(stored(all), (std::vector<std::string>{"m1", "m2", "m4"}));
  EXPECT_EQ((*service_->store().get_folder(inbox))->total_count, 3u);
  ASSERT_NO_FATAL_FAILURE(run(account.id));
  EXPECT_EQ(stored(all), (std::vector<std::string>{"m1", "m2", "m4"}));
  ASSERT_NO_FATAL_FAILURE(run(account.id));
  EXPECT_EQ(stored(all), std::vector<std::string>{});
  EXPECT_EQ((*service_->store().get_folder(inbox))->total_count, 0u);
  EXPECT_EQ((*service_->store().get_account(account.id))->unread_count, 0u);
}

// Gmail lists by arrival, while a letter's Date line may say otherwise. Two runs of the Inbox: six
// messages whole; then only "top" and "delayed" with more pages after. "delayed" arrived at :30 but
// was written at :05 (a slow delivery); "just_below" arrived at :29, before it; "ahead" arrived at
// :25 from a sender whose clock runs an hour fast; "tied" arrived at :30 like "delayed", and Gmail
// may list either first. Those three are below the page on the server and stay; only "gone",
// which arrived at :35, inside the page, and is no longer listed, leaves.
TEST_F(RemovedMailPeerTest, GmailMailBelowTheNewestPageByArrivalStaysWhateverItsDateLine) {
  FakeHttps server(peers::test_scope());
  std::vector<FakeRoute> routes = {
      {"GET", "/labels", std::nullopt, {json_answer(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})")}},
      {"GET", "/labels/INBOX", std::nullopt,
       {json_answer(R"({"id":"INBOX","name":"INBOX","type":"system","messagesTotal":6,"messagesUnread":6})")}},
      {"GET", "/messages", "maxResults=20&labelIds=INBOX",
       {json_answer(gmail_list({"top", "gone", "delayed", "tied", "just_below", "ahead"}, false)),
        json_answer(gmail_list({"top", "delayed"}, true))}},
      {"GET", "/messages/top", "format=full", {json_answer(gmail_message("top", 40, "Tue, 14 Nov 2023 22:14:00 +0000"))}},
      {"GET", "/messages/gone", "format=full", {json_answer(gmail_message("gone", 35))}},
      {"GET", "/messages/delayed", "format=full",
       {json_answer(gmail_message("delayed", 30, "Tue, 14 Nov 2023 22:13:25 +0000"))}},
      {"GET", "/messages/tied", "format=full", {json_answer(gmail_message("tied", 30))}},
      {"GET", "/messages/just_below", "format=full",
       {json_answer(gmail_message("just_below", 29, "Tue, 14 Nov 2023 22:13:49 +0000"))}},
      {"GET", "/messages/ahead", "format=full",
       {json_answer(gmail_message("ahead", 25, "Tue, 14 Nov 2023 23:13:45 +0000"))}},
      nothing_else_listed(),
  };
  server.set_routes(routes);
  const Account account = add_account("acc_gmail_dates", ProviderType::Gmail);
  gmail::GmailClientOptions options;
  options.api_base = server.url();
  options.http.extra_ca_file = peers::test_ca_file();
  auto provider = gmail::GmailProvider::create(
      account, [] { return Result<std::string>("tok"); }, runtime_, options);
  ASSERT_TRUE(provider) << provider.error().message;
  service_->register_provider(account.id, *provider);
  const std::vector<std::string> all = {"ahead", "delayed", "gone", "just_below", "tied", "top"};

  ASSERT_NO_FATAL_FAILURE(run(account.id));
  ASSERT_EQ(stored(all), all);
  ASSERT_NO_FATAL_FAILURE(run(account.id));
  EXPECT_EQ(stored(all), (std::vector<std::string>{"ahead", "delayed", "just_below", "tied", "top"}));
}

std::string graph_message(const std::string& id, int second) {
  return R"({"id":")" + id + R"(","conversationId":"c)" + id + R"(","subject":")" + id +
         R"(","bodyPreview":"hi","body":{"contentType":"text","content":"hi"},)"
         R"("from":{"emailAddress":{"name":"A","address":"a@example.com"}},"toRecipients":[],)"
         R"("receivedDateTime":"2024-01-01T00:00:0)" +
         std::to_string(second) + R"(Z","isRead":false,"internetMessageId":"<)" + id + R"(@graph.example>"})";
}

std::string graph_page(const FakeHttps& server, const std::vector<std::string>& ids, bool more) {
  std::string out = R"({"value":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + graph_message(ids[i], ids[i][1] - '0');
  out += "]";
  if (more) out += R"(,"@odata.nextLink":")" + server.url("/v1.0/me/mailFolders/inbox-id/messages?$skiptoken=2") + "\"";
  return out + "}";
}

// Three runs of the Inbox: all four messages; m2 no longer there (the folder whole on one page);
// m4 and m3 with more pages after (m1 is older than the page, and t3, received in the same second
// as m3, may be listed just below it). The copy the send command kept of a sent message (an id of
// this program's) is the server's to replace, never gone.
TEST_F(RemovedMailPeerTest, GraphMailNoLongerInTheNewestPageLeavesTheStore) {
  FakeHttps server(peers::test_scope());
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})")}},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt,
       {json_answer(graph_page(server, {"m3", "t3", "m2", "m1"}, false)),
        json_answer(graph_page(server, {"m3", "t3", "m1"}, false)), json_answer(graph_page(server, {"m4", "m3"}, true))}},
      peers::graph_well_known_route({{"inbox", "inbox-id"}}),
  });
  const Account account = add_account("acc_outlook_removed", ProviderType::Outlook);
  ASSERT_NO_FATAL_FAILURE(register_graph(account, server));
  const std::vector<std::string> all = {"m1", "m2", "m3", "m4", "msg_ms_kept", "t3"};

  ASSERT_NO_FATAL_FAILURE(run(account.id));
  Message kept = testing::message("msg_ms_kept", account.id, "inbox-id", 0);
  kept.received_at = now_utc();
  ASSERT_TRUE(service_->store().store_message(kept));
  ASSERT_EQ(stored(all), (std::vector<std::string>{"m1", "m2", "m3", "msg_ms_kept", "t3"}));
  ASSERT_NO_FATAL_FAILURE(run(account.id));
  EXPECT_EQ(stored(all), (std::vector<std::string>{"m1", "m3", "msg_ms_kept", "t3"}));
  ASSERT_NO_FATAL_FAILURE(run(account.id));
  EXPECT_EQ(stored(all), (std::vector<std::string>{"m1", "m3", "m4", "msg_ms_kept", "t3"}));
  EXPECT_EQ((*service_->store().get_folder("inbox-id"))->total_count, 5u);
}

// A Graph page that does not prove itself whole (no list, a null one, an element without an id)
// removes nothing: the folder counts as not finished and the run says so, naming it. The page
// asked for is the folder's newest, by the order asked for rather than by Graph's default.
TEST_F(RemovedMailPeerTest, AGraphPageThatIsNotWholeRemovesNothing) {
  FakeHttps server(peers::test_scope());
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})")}},
      peers::graph_well_known_route({{"inbox", "inbox-id"}}),
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt,
       {json_answer(graph_page(server, {"m3", "m2", "m1"}, false)), json_answer("{}"), json_answer(R"({"value":null})"),
        json_answer(R"({"value":[)" + graph_message("m3", 3) + R"(,{"subject":"no id"}]})")}},
  });
  const Account account = add_account("acc_outlook_not_whole", ProviderType::Outlook);
  ASSERT_NO_FATAL_FAILURE(register_graph(account, server));
  const std::vector<std::string> all = {"m1", "m2", "m3"};

  ASSERT_NO_FATAL_FAILURE(run(account.id));
  ASSERT_EQ(stored(all), all);
  for (const char* error : {"the answer holds no message list", "the answer holds no message list",
                            "the answer holds a message without an id"}) {
    auto synced = sync_account(service_, account.id);
    ASSERT_FALSE(synced) << error;
    EXPECT_EQ(synced.error(), make_error(ErrorKind::Network, std::string("Inbox: Outlook sync messages failed: ") + error));
    EXPECT_EQ(stored(all), all) << error;
  }
  EXPECT_EQ((*service_->store().get_folder("inbox-id"))->total_count, 3u);
  const auto requests = server.requests();
  const auto page = std::ranges::find_if(requests, [](const auto& r) { return r.path.ends_with("/inbox-id/messages"); });
  ASSERT_NE(page, requests.end());
  EXPECT_NE(page->query.find("$orderby=receivedDateTime%20desc"), std::string::npos) << page->query;
}

}  // namespace
}  // namespace tidewell::service
