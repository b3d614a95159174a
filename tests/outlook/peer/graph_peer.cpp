// The Outlook provider's Graph requests against a fake Graph server on loopback: which requests
// carry the immutable-id preference, which next links are followed, what sendMail puts on the
// wire, and how a run of per-message requests stops at its first failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "auth/token_refresh.h"
#include "compose/outgoing.h"
#include "providers/outlook/graph_actions.h"
#include "providers/outlook/graph_client.h"
#include "providers/outlook/outlook_provider.h"
#include "records/account.h"
#include "servers/graph_size_limit.h"
#include "servers/graph_answers.h"
#include "servers/oauth_answers.h"
#include "servers/peers.h"
#include "servers/recorded_waits.h"
#include "search/index.h"
#include "servers/test_names.h"
#include "service/actions.h"
#include "service/send.h"
#include "service/service.h"
#include "service/sync.h"
#include "storage/store_fixture.h"
#include "util/base64.h"
#include "util/time.h"

namespace tidewell::providers::outlook {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;
using peers::RecordedRequest;

FakeResponse json_answer(int status, std::string body) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json"}}, std::move(body)};
}

// A Graph client of the fake server whose token source counts its calls.
struct Fixture {
  explicit Fixture(const std::string& suffix = "") : server(peers::test_scope() + suffix) {}
  FakeHttps server;
  std::shared_ptr<std::atomic<int>> token_calls = std::make_shared<std::atomic<int>>(0);
  GraphClient graph = make(server, token_calls);

  static GraphClient make(const FakeHttps& server, std::shared_ptr<std::atomic<int>> calls) {
    GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http.extra_ca_file = peers::test_ca_file();
    settings.http.connect_timeout = std::chrono::seconds(20);
    settings.http.timeout = std::chrono::seconds(30);
    auto graph = GraphClient::create(settings, [calls]() -> Result<std::string> {
      int n = ++*calls;
      return "token-" + std::to_string(n);
    });
    if (!graph) throw std::runtime_error(graph.error().message);
    return *graph;
  }
};

Message message_with_id(std::string id) {
  Message m;
  m.id = std::move(id);
  return m;
}

OutgoingMessage short_message() {
  OutgoingMessage out;
  out.from_email = "me@example.com";
  out.to = {{std::nullopt, "bob@example.com"}};
  out.subject = "s";
  out.body_text = "b";
  return out;
}

const char* kOneMessagePage = R"({"value":[{"id":"m1","conversationId":"c1","subject":"Hello"}]})";

TEST(GraphPeer, ImmutableIdsAreAskedForOnlyByMessageRequests) {
  Fixture f;
  f.server.set_routes({
      {"GET", "/v1.0/me", std::nullopt, {json_answer(200, R"({"id":"user"})")}},
      {"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(200, R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})")}},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt, {json_answer(200, kOneMessagePage)}},
      {"GET", "/v1.0/me/next", std::nullopt, {json_answer(200, R"({"value":[]})")}},
      {"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}},
      {"POST", "/v1.0/me/messages/m1/move", std::nullopt, {json_answer(201, "{}")}},
      {"PATCH", "/v1.0/me/messages/m1", std::nullopt, {json_answer(200, "{}")}},
      {"DELETE", "/v1.0/me/messages/m1", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}},
  });
  std::vector<Message> one{message_with_id("m1")};
  Folder archive{"archive-id", "acc", "Archive", FolderType::Archive, 0, 0, std::nullopt};

  auto connected = f.graph.test_connection();
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_TRUE(*connected);
  auto folders = f.graph.folders("acc");
  ASSERT_TRUE(folders) << folders.error().message;
  ASSERT_EQ(folders->size(), 1u);
  auto first = f.graph.message_page("acc", "inbox-id", std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  auto next = f.graph.message_page("acc", "inbox-id", f.server.url("/v1.0/me/next?$skiptoken=1"));
  ASSERT_TRUE(next) << next.error().message;
  auto sent = graph_send(f.graph, short_message());
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(graph_move_messages(f.graph, one, archive));
  ASSERT_TRUE(graph_update_flags(f.graph, one, true, std::nullopt));
  ASSERT_TRUE(graph_delete_messages(f.graph, one));

  struct Expected {
    std::string method, path;
    bool prefer;
  } expected[] = {
      {"GET", "/v1.0/me", false},
      {"GET", "/v1.0/me/mailFolders", false},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", true},
      {"GET", "/v1.0/me/next", true},
      {"POST", "/v1.0/me/sendMail", false},
      {"POST", "/v1.0/me/messages/m1/move", true},
      {"PATCH", "/v1.0/me/messages/m1", true},
      {"DELETE", "/v1.0/me/messages/m1", true},
  };
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& r = requests[i];
    EXPECT_EQ(r.method, expected[i].method) << i;
    EXPECT_EQ(r.path, expected[i].path) << i;
    EXPECT_EQ(r.header("Prefer"), expected[i].prefer ? std::optional<std::string>("IdType=\"ImmutableId\"") : std::nullopt)
        << r.method << " " << r.path;
    // A fresh token from the source for every request.
    EXPECT_EQ(r.header("Authorization"), "Bearer token-" + std::to_string(i + 1)) << r.path;
  }
  EXPECT_EQ(*f.token_calls, static_cast<int>(std::size(expected)));
  EXPECT_EQ(requests[2].query,
            "$top=50&$orderby=receivedDateTime%20desc&$select=id,conversationId,subject,bodyPreview,body,from,"
            "toRecipients,ccRecipients,bccRecipients,receivedDateTime,isRead,flag,hasAttachments,internetMessageId");
  EXPECT_EQ(requests[3].query, "$skiptoken=1");
  EXPECT_EQ(requests[5].body, R"({"destinationId":"archive-id"})");
  EXPECT_EQ(requests[6].body, R"({"isRead":true})");
  EXPECT_EQ(requests[6].header("Content-Type"), "application/json");
  EXPECT_TRUE(requests[7].body.empty());
}

TEST(GraphPeer, NextLinksOfTheGraphOriginAreFollowedUntilTheLastPage) {
  Fixture f;
  const std::string next = f.server.url("/v1.0/me/mailFolders/inbox-id/messages?$top=50&$skiptoken=p2");
  f.server.set_routes({
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", "$top=50&$skiptoken=p2",
       {json_answer(200, R"({"value":[{"id":"m2"},{"id":"m3"}]})")}},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt,
       {json_answer(200, R"({"value":[{"id":"m1"}],"@odata.nextLink":")" + next + R"("})")}},
  });
  auto first = f.graph.message_page("acc", "inbox-id", std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->messages.size(), 1u);
  EXPECT_EQ(first->next_link, next);
  auto second = f.graph.message_page("acc", "inbox-id", first->next_link);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(second->messages.size(), 2u);
  EXPECT_EQ(second->messages[1].id, "m3");
  EXPECT_EQ(second->messages[1].folder_id, "inbox-id");
  EXPECT_FALSE(second->next_link);
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].query, "$top=50&$skiptoken=p2");
}

TEST(GraphPeer, ForeignCursorsFetchTheFirstPageAndNothingReachesTheirHost) {
  Fixture f;
  f.server.set_routes({
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt, {json_answer(200, kOneMessagePage)}},
      {"*", "/stolen", std::nullopt, {json_answer(200, R"({"value":[{"id":"forged"}]})")}},
  });
  const std::string port = std::to_string(peers::port("https", "HTTPS"));
  // The same fake server under another host name stands for a foreign host: had the cursor been
  // followed, its request would be recorded here under /stolen.
  const std::string scope = f.server.url().substr(f.server.url().rfind('/'));
  for (const std::string& cursor : {"https://127.0.0.1:" + port + scope + "/stolen",
                                   "HTTPS://localhost:" + port + scope + "/stolen",
                                   "http://localhost:" + port + scope + "/stolen",
                                   "https://localhost:" + port + "@127.0.0.1:" + port + scope + "/stolen",
                                   std::string("s2:page-token"), std::string()}) {
    auto page = f.graph.message_page("acc", "inbox-id", cursor);
    ASSERT_TRUE(page) << cursor << ": " << page.error().message;
    ASSERT_EQ(page->messages.size(), 1u) << cursor;
    EXPECT_EQ(page->messages[0].id, "m1") << cursor;
  }
  for (const RecordedRequest& r : f.server.requests()) {
    EXPECT_EQ(r.path, "/v1.0/me/mailFolders/inbox-id/messages");
  }
  EXPECT_EQ(f.server.requests().size(), 6u);
}

TEST(GraphPeer, SecondOfThreeMovesFailingStopsTheRun) {
  Fixture f;
  f.server.set_routes({
      {"POST", "/v1.0/me/messages/AAk1%3D/move", std::nullopt, {json_answer(201, "{}")}},
      {"POST", "/v1.0/me/messages/AAk%2F2%3D/move", std::nullopt,
       {json_answer(404, R"({"error":{"code":"ErrorItemNotFound"}})")}},
      {"POST", "/v1.0/me/messages/AAk3/move", std::nullopt, {json_answer(201, "{}")}},
  });
  std::vector<Message> messages{message_with_id("AAk1="), message_with_id("AAk/2="), message_with_id("AAk3")};
  Folder custom{"folder/Projects", "acc", "Projects", FolderType::Custom, 0, 0, std::nullopt};
  auto moved = graph_move_messages(f.graph, messages, custom);
  ASSERT_FALSE(moved);
  MailError second = make_error(ErrorKind::Network, R"(Outlook messages/AAk%2F2%3D/move failed: HTTP 404 Not Found - {"error":{"code":"ErrorItemNotFound"}})");
  second.done_before = 1;  // the first stays moved
  EXPECT_EQ(moved.error(), second);
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1.0/me/messages/AAk1%3D/move");
  EXPECT_EQ(requests[1].path, "/v1.0/me/messages/AAk%2F2%3D/move");
  EXPECT_EQ(requests[0].body, R"({"destinationId":"folder/Projects"})");
}

// Deleting for good a message that another client has already removed finds it gone (404): what
// was asked holds, so the run goes on and succeeds, and the store may drop the message too.
// Any other refusal still stops the run.
TEST(GraphPeer, DeletingAMessageAlreadyGoneElsewhereIsNoFailure) {
  const std::string not_found = R"({"error":{"code":"ErrorItemNotFound"}})";
  struct Case {
    int second_status;
    std::string failure;  // the run's error text; empty when it succeeds
    std::size_t requests;
  } cases[] = {
      {404, "", 3},
      {403, "Outlook messages/d2 failed: HTTP 403 Forbidden - " + not_found, 2},
      {500, "Outlook messages/d2 failed: HTTP 500 Internal Server Error - " + not_found, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("second answer " + std::to_string(c.second_status));
    Fixture f("-" + std::to_string(c.second_status));
    f.server.set_routes({
        {"DELETE", "/v1.0/me/messages/d1", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}},
        {"DELETE", "/v1.0/me/messages/d2", std::nullopt, {json_answer(c.second_status, not_found)}},
        {"DELETE", "/v1.0/me/messages/d3", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}},
    });
    std::vector<Message> messages{message_with_id("d1"), message_with_id("d2"), message_with_id("d3")};
    auto deleted = graph_delete_messages(f.graph, messages);
    EXPECT_EQ(deleted ? "" : deleted.error().message, c.failure);
    if (!deleted) {
      EXPECT_EQ(deleted.error().kind, ErrorKind::Network);
    }
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests.back().path, "/v1.0/me/messages/d" + std::to_string(c.requests));
  }
}

TEST(GraphPeer, StatusErrorsNameTheRequestAndTheirKind) {
  Fixture f;
  const std::string unauthorized = R"({"error":{"code":"InvalidAuthenticationToken"}})";
  f.server.set_routes({
      {"GET", "/v1.0/me", std::nullopt, {json_answer(401, unauthorized)}},
      {"GET", "/v1.0/me/mailFolders", std::nullopt, {json_answer(401, unauthorized), json_answer(200, "<html>")}},
      {"GET", "/v1.0/me/mailFolders/f/messages", std::nullopt,
       {FakeResponse{599, "Odd", {{"Content-Type", "text/plain; charset=iso-8859-1"}}, "caf\xE9"},
        json_answer(200, "not json")}},
      {"PATCH", "/v1.0/me/messages/m", std::nullopt, {FakeResponse{503, std::nullopt, {}, ""}}},
      {"DELETE", "/v1.0/me/messages/m", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}},
  });
  EXPECT_EQ(f.graph.test_connection().error(),
            make_error(ErrorKind::Authentication, "Outlook connection test failed: HTTP 401 Unauthorized - " + unauthorized));
  EXPECT_EQ(f.graph.folders("acc").error(),
            make_error(ErrorKind::Network, "Outlook sync mailFolders failed: HTTP 401 Unauthorized - " + unauthorized));
  auto not_json_folders = f.graph.folders("acc");
  ASSERT_FALSE(not_json_folders);
  EXPECT_EQ(not_json_folders.error().kind, ErrorKind::Network);
  EXPECT_EQ(f.graph.message_page("acc", "f", std::nullopt).error(),
            make_error(ErrorKind::Network, "Outlook sync messages failed: HTTP 599 <unknown status code> - caf\xC3\xA9"));
  auto not_json_page = f.graph.message_page("acc", "f", std::nullopt);
  ASSERT_FALSE(not_json_page);
  EXPECT_EQ(not_json_page.error().kind, ErrorKind::Network);
  std::vector<Message> one{message_with_id("m")};
  EXPECT_EQ(graph_update_flags(f.graph, one, std::nullopt, std::nullopt).error(),
            make_error(ErrorKind::Network, "Outlook messages/m failed: HTTP 503 Service Unavailable - "));
  EXPECT_TRUE(graph_delete_messages(f.graph, one));
  EXPECT_EQ(f.server.requests().at(5).body, "{}");
}

TEST(GraphPeer, TokenFailuresAndEmptyRunsSendNothing) {
  FakeHttps server(peers::test_scope());
  GraphSettings settings;
  settings.graph_origin = server.url();
  settings.http.extra_ca_file = peers::test_ca_file();
  const MailError refused = make_error(ErrorKind::Authentication, "Token request failed with status 400 Bad Request: {}");
  auto graph = GraphClient::create(settings, [&]() -> Result<std::string> { return std::unexpected(refused); });
  ASSERT_TRUE(graph);
  std::vector<Message> one{message_with_id("m")};
  Folder inbox{"i", "acc", "Inbox", FolderType::Inbox, 0, 0, std::nullopt};
  EXPECT_EQ(graph->test_connection().error(), refused);
  EXPECT_EQ(graph->folders("acc").error(), refused);
  EXPECT_EQ(graph->message_page("acc", "f", std::nullopt).error(), refused);
  EXPECT_EQ(graph_send(*graph, short_message()).error(), refused);
  EXPECT_EQ(graph_move_messages(*graph, one, inbox).error(), refused);
  EXPECT_EQ(graph_delete_messages(*graph, one).error(), refused);
  EXPECT_EQ(graph_update_flags(*graph, one, true, true).error(), refused);
  EXPECT_TRUE(graph_move_messages(*graph, {}, inbox));
  EXPECT_TRUE(graph_delete_messages(*graph, {}));
  EXPECT_TRUE(graph_update_flags(*graph, {}, true, false));
  EXPECT_TRUE(server.requests().empty());
}

// The message Graph was handed in a sendMail request in MIME form: the body is the message in
// standard base64, sent as text/plain.
std::string uploaded_mime(const RecordedRequest& request) {
  EXPECT_EQ(request.header("Content-Type"), "text/plain");
  auto mime = base64_decode_strict(request.body, Base64Alphabet::Standard, true);
  if (!mime) {
    ADD_FAILURE() << "sendMail body is not base64 MIME: " << request.body.substr(0, 80);
    return "";
  }
  return *mime;
}

// The message without its Date line, which the builder takes from the clock.
std::string without_date(std::string text) {
  std::size_t at = text.find("\r\nDate: ");
  if (at != std::string::npos) text.erase(at, text.find("\r\n", at + 2) - at);
  return text;
}

std::string header_block(const std::string& mime) { return mime.substr(0, mime.find("\r\n\r\n") + 2); }

// An Outlook provider of the account on the fake server, whose token is always "tok".
Result<std::shared_ptr<OutlookProvider>> provider_of(const FakeHttps& server, const std::string& account_id) {
  GraphSettings settings;
  settings.graph_origin = server.url();
  settings.http.extra_ca_file = peers::test_ca_file();
  Account account = account_new(account_id, "Me", "me@example.com", ProviderType::Outlook, OAuthTokenData{});
  return OutlookProvider::create(account, settings, [] { return Result<std::string>("tok"); });
}

// A mail service on a new store in `dir` with one Outlook account whose provider asks `server`.
std::shared_ptr<service::MailService> outlook_service(const FakeHttps& server, const testing::TempDir& dir,
                                                     const Account& account) {
  auto store = open_mail_store(dir.path() / "mail.db");
  if (!store) throw std::runtime_error(store.error().message);
  auto service = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), nullptr);
  if (auto stored = service->store().upsert_account(account); !stored) throw std::runtime_error(stored.error().message);
  auto created = provider_of(server, account.id);
  if (!created) throw std::runtime_error(created.error().message);
  service->register_provider(account.id, *created);
  return service;
}

TEST(OutlookProviderPeer, PagesFoldersSendsAndActsThroughTheInterface) {
  FakeHttps server(peers::test_scope());
  const std::string next = server.url("/v1.0/me/mailFolders/inbox-id/messages?$skiptoken=2");
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100",
       {json_answer(200, R"({"value":[{"id":"inbox-id","displayName":"Inbox","totalItemCount":2}]})")}},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", "$skiptoken=2", {json_answer(200, R"({"value":[{"id":"m2"}]})")}},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt,
       {json_answer(200, R"({"value":[{"id":"m1"}],"@odata.nextLink":")" + next + R"("})")}},
      {"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}},
      {"POST", "/v1.0/me/messages/m1/move", std::nullopt, {json_answer(201, "{}")}},
      peers::graph_well_known_route({{"inbox", "inbox-id"}}),
  });
  auto created = provider_of(server, "acc_outlook_7");
  ASSERT_TRUE(created) << created.error().message;
  std::shared_ptr<MailProvider> provider = *created;

  auto folders = provider->sync_folders();
  ASSERT_TRUE(folders) << folders.error().message;
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ(folders->at(0).account_id, "acc_outlook_7");
  EXPECT_EQ(folders->at(0).folder_type, FolderType::Inbox);
  auto first = provider->sync_messages("inbox-id", std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->next_cursor, next);
  auto second = provider->sync_messages("inbox-id", first->next_cursor);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(second->messages.size(), 1u);
  EXPECT_EQ(second->messages[0].id, "m2");
  EXPECT_EQ(second->messages[0].account_id, "acc_outlook_7");
  EXPECT_FALSE(second->next_cursor);

  OutgoingMessage out;
  out.from_email = "me@example.com";
  out.to = {{std::nullopt, "bob@example.com"}};
  out.subject = "Re: hi";
  out.body_html = "";
  out.in_reply_to = "<parent@example.com>";
  out.references = {"<root@example.com>", "<parent@example.com>"};
  out.message_id = "<new@example.com>";
  auto id = provider->send_message(out);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(id->starts_with("ms_"));

  Message m1;
  m1.id = "m1";
  Folder inbox = folders->at(0);
  Folder trash{"trash-id", "acc_outlook_7", "Deleted Items", FolderType::Trash, 0, 0, std::nullopt};
  ASSERT_TRUE(provider->move_messages(std::span<const Message>(&m1, 1), inbox, trash));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].path, "/v1.0/$batch");
  std::string mime = uploaded_mime(requests[4]);
  EXPECT_NE(mime.find("\r\nIn-Reply-To: <parent@example.com>\r\n"), std::string::npos) << mime;
  EXPECT_NE(mime.find("\r\nMessage-ID: <new@example.com>\r\n"), std::string::npos) << mime;
  EXPECT_EQ(requests[5].body, R"({"destinationId":"deleteditems"})");
}

// The token source that the account factory plugs in, against the fake server's token endpoint.
TEST(OutlookProviderPeer, TokensAtOrPastTheMinuteMarkAreRefreshedBeforeTheGraphRequest) {
  struct Case {
    std::int64_t expires_in_seconds;
    bool refreshed;
  } cases[] = {{60, true}, {-60, true}, {3600, false}};
  for (const Case& c : cases) {
    FakeHttps server(peers::test_scope() + "-" + std::to_string(c.expires_in_seconds + 100000));
    server.set_routes({
        {"POST", "/common/oauth2/v2.0/token", std::nullopt,
         {json_answer(200, R"({"access_token":"fresh","token_type":"Bearer","expires_in":3600})")}},
        {"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(200, R"({"value":[]})")}},
    });
    OAuthTokenData token;
    token.client_id = "client-1";
    token.access_token = "stored";
    token.refresh_token = "refresh-1";
    token.scopes = {"never-sent"};
    token.expires_at = now_utc();
    token.expires_at->seconds += c.expires_in_seconds;
    net::HttpClientOptions http;
    http.extra_ca_file = peers::test_ca_file();
    auth::OAuthEndpoints endpoints;
    endpoints.microsoft_token_url = server.url("/common/oauth2/v2.0/token");
    auto supply = auth::make_oauth_token_supply(auth::OAuthProvider::Microsoft, "acc_outlook_9", token, std::nullopt,
                                                endpoints, http);
    GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http = http;
    Account account = account_new("acc_outlook_9", "Me", "me@example.com", ProviderType::Outlook, token);
    auto provider = OutlookProvider::create(account, settings, supply.access_token);
    ASSERT_TRUE(provider) << provider.error().message;
    ASSERT_TRUE((*provider)->sync_folders());
    ASSERT_TRUE((*provider)->sync_folders());

    auto requests = server.requests();
    std::size_t next = 0;
    if (c.refreshed) {
      ASSERT_EQ(requests.size(), 3u) << c.expires_in_seconds;
      EXPECT_EQ(requests[0].method, "POST");
      EXPECT_EQ(requests[0].path, "/common/oauth2/v2.0/token");
      EXPECT_EQ(requests[0].body,
                "client_id=client-1&grant_type=refresh_token&refresh_token=refresh-1"
                "&scope=offline_access+openid+email+User.Read+Mail.ReadWrite+Mail.Send");
      next = 1;
    } else {
      ASSERT_EQ(requests.size(), 2u) << c.expires_in_seconds;
    }
    // One refresh: the new token lasts an hour, so the second sync uses it as it is.
    for (std::size_t i = next; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path, "/v1.0/me/mailFolders");
      EXPECT_EQ(requests[i].header("Authorization"), c.refreshed ? "Bearer fresh" : "Bearer stored");
    }
  }
}

// A reply with a blind copy, which every header line it carries must reach Graph with.
OutgoingMessage reply_with_blind_copy(std::string message_id) {
  OutgoingMessage out;
  out.account_id = "acc_outlook";
  out.from_email = "me@example.com";
  out.to = {{"Bob", "bob@example.com"}};
  out.bcc = {{"Audit", "audit@example.com"}};
  out.subject = "Re: plan";
  out.body_text = "See below";
  out.in_reply_to = "<parent@example.com>";
  out.references = {"<root@example.com>", "<parent@example.com>"};
  out.message_id = std::move(message_id);
  return out;
}

// The header lines of that reply as Graph received them: threading, our Message-ID and the Bcc.
void expect_reply_headers(const std::string& headers, const std::string& message_id) {
  EXPECT_NE(headers.find("\r\nIn-Reply-To: <parent@example.com>\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("\r\nReferences: <root@example.com> <parent@example.com>\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("\r\nMessage-ID: " + message_id + "\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("\r\nBcc: Audit <audit@example.com>\r\n"), std::string::npos) << headers;
}

// Graph's JSON sendMail takes no In-Reply-To, References or Message-ID (only "x-" headers), so
// the whole message as the builder makes it goes in MIME form: threading headers, our Message-ID
// and the blind copies (Exchange takes the recipients from the header lines) arrive as built.
TEST(OutlookProviderPeer, SendUploadsTheBuiltMessageWithItsThreadingHeaders) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/v1.0/me/sendMail", std::nullopt,
                      {FakeResponse{202, std::nullopt, {}, ""},
                       json_answer(400, R"({"error":{"code":"ErrorMimeContentInvalidBase64String"}})")}}});
  auto provider = provider_of(server, "acc_outlook_3");
  ASSERT_TRUE(provider) << provider.error().message;
  OutgoingMessage out = reply_with_blind_copy("<new-1@example.com>");
  out.attachments = {{"a1", "", "n.txt", "text/plain", 2, std::nullopt, "aGk="}};
  auto id = (*provider)->send_message(out);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(id->starts_with("ms_"));
  EXPECT_EQ(id->size(), 3u + 36u);
  auto refused = (*provider)->send_message(out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), make_error(ErrorKind::Network, R"(Outlook sendMail failed: HTTP 400 Bad Request - {"error":{"code":"ErrorMimeContentInvalidBase64String"}})"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Prefer"), std::nullopt);
  std::string mime = uploaded_mime(requests[0]);
  std::string headers = header_block(mime);
  expect_reply_headers(headers, "<new-1@example.com>");
  // Byte for byte what the builder makes of the message (the date aside), the Bcc line added.
  auto built = build_outgoing_message(to_built_outgoing(out));
  ASSERT_TRUE(built) << built.error().message;
  auto expected = raw_message_with_bcc(*built, out.bcc);
  ASSERT_TRUE(expected) << expected.error().message;
  // The attachment's boundary is random: compare the header block, then the rest by its parts.
  EXPECT_EQ(without_date(headers).substr(0, without_date(headers).find("Content-Type")),
            without_date(header_block(*expected)).substr(0, without_date(header_block(*expected)).find("Content-Type")));
  EXPECT_NE(mime.find("Content-Disposition: attachment; filename=\"n.txt\""), std::string::npos);
  EXPECT_NE(mime.find("\r\n\r\naGk=\r\n"), std::string::npos);
}

// Graph takes no request over 4 MB (read as 4,000,000 bytes: the pages give no unit), and the
// MIME form of sendMail (base64 of a message whose attachments are base64 already) holds only
// about 2.1 MB of files in it. A message that does not fit goes as a draft made from its MIME
// text without the files (threading headers, Message-ID and Bcc as built), the files added one
// by one (a POST each when under 3,000,000 bytes, an upload session otherwise), then the draft
// sent. Every message within the 3 MiB budget goes.
TEST(OutlookProviderPeer, EveryMessageWithinTheBudgetIsSent) {
  std::string bytes;
  for (int i = 0; bytes.size() < 3u * 1024 * 1024; ++i) bytes.push_back(static_cast<char>(i * 151 % 256));
  struct Case {
    std::string what;
    std::vector<std::size_t> files;  // their sizes
    std::vector<std::string> requests;  // "METHOD path"
  } cases[] = {
      {"a small message in MIME form", {1000}, {"POST /v1.0/me/sendMail"}},
      {"2,150,000 bytes, about the most the MIME form holds", {2'150'000}, {"POST /v1.0/me/sendMail"}},
      {"2,250,000 bytes, 4,106,160 in MIME form", {2'250'000},
       {"POST /v1.0/me/messages", "POST /v1.0/me/messages/AAMkDraft%3D/attachments",
        "POST /v1.0/me/messages/AAMkDraft%3D/send"}},
      {"3,000,000 bytes, over what one POST adds", {3'000'000},
       {"POST /v1.0/me/messages", "POST /v1.0/me/messages/AAMkDraft%3D/attachments/createUploadSession",
        "PUT /upload/AttachmentSessions/s1", "POST /v1.0/me/messages/AAMkDraft%3D/send"}},
      {"2.5 MiB in two files", {1310720, 1310720},
       {"POST /v1.0/me/messages", "POST /v1.0/me/messages/AAMkDraft%3D/attachments",
        "POST /v1.0/me/messages/AAMkDraft%3D/attachments", "POST /v1.0/me/messages/AAMkDraft%3D/send"}},
      {"the whole 3 MiB in one file", {3u * 1024 * 1024},
       {"POST /v1.0/me/messages", "POST /v1.0/me/messages/AAMkDraft%3D/attachments/createUploadSession",
        "PUT /upload/AttachmentSessions/s1", "POST /v1.0/me/messages/AAMkDraft%3D/send"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    const std::string draft = "/v1.0/me/messages/AAMkDraft%3D";  // the id as one path segment
    const std::string upload_url = server.url("/upload/AttachmentSessions/s1?authtoken=eyJ0");
    server.set_routes({
        peers::graph_size_limit_route(),
        peers::graph_size_limit_route("/upload/"),
        {"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}},
        {"POST", "/v1.0/me/messages", std::nullopt,
         {json_answer(201, R"({"id":"AAMkDraft=","isDraft":true,"subject":"Re: plan"})")}},
        {"POST", draft + "/attachments", std::nullopt,
         {json_answer(201, R"({"@odata.type":"#microsoft.graph.fileAttachment","id":"AAMkAtt="})")}},
        {"POST", draft + "/attachments/createUploadSession", std::nullopt,
         {json_answer(201, R"({"uploadUrl":")" + upload_url +
                               R"(","expirationDateTime":"2030-01-01T00:00:00Z","nextExpectedRanges":["0-"]})")}},
        {"PUT", "/upload/AttachmentSessions/s1", std::nullopt, {peers::graph_upload_complete()}},
        {"POST", draft + "/send", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}},
    });
    auto provider = provider_of(server, "acc_outlook_8");
    ASSERT_TRUE(provider) << provider.error().message;
    OutgoingMessage out = reply_with_blind_copy("<new-8@example.com>");
    std::size_t offset = 0;
    for (std::size_t size : c.files) {
      std::string name = "part" + std::to_string(out.attachments.size() + 1) + ".bin";
      out.attachments.push_back({"a" + name, "", name, "application/octet-stream", size, std::nullopt,
                                 base64_encode(bytes.substr(offset, size))});
      offset += size;
    }
    auto id = (*provider)->send_message(out);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_TRUE(id->starts_with("ms_"));

    auto requests = server.requests();
    std::vector<std::string> got;
    for (const auto& r : requests) got.push_back(r.method + " " + r.path);
    ASSERT_EQ(got, c.requests);
    // The first request carries the message in MIME form, with its threading headers.
    std::string mime = uploaded_mime(requests[0]);
    std::string headers = header_block(mime);
    expect_reply_headers(headers, "<new-8@example.com>");
    if (requests.size() == 1) continue;
    // The draft's text leaves the files out; each arrives whole by its own request.
    EXPECT_EQ(mime.find("filename="), std::string::npos);
    offset = 0;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const RecordedRequest& added = requests[1 + i];
      const std::string name = out.attachments[i].filename;
      const std::string content = bytes.substr(offset, c.files[i]);
      offset += c.files[i];
      if (added.path.ends_with("/attachments")) {
        EXPECT_EQ(added.header("Content-Type"), "application/json");
        EXPECT_EQ(added.body, R"({"@odata.type":"#microsoft.graph.fileAttachment","contentBytes":")" +
                                  base64_encode(content) + R"(","contentType":"application/octet-stream","name":")" +
                                  name + R"("})");
        continue;
      }
      EXPECT_EQ(added.body, R"({"AttachmentItem":{"attachmentType":"file","contentType":"application/octet-stream",)"
                            R"("name":")" + name + R"(","size":)" + std::to_string(c.files[i]) + "}}");
      const RecordedRequest& put = requests[2 + i];
      EXPECT_EQ(put.query, "authtoken=eyJ0");
      EXPECT_EQ(put.header("Authorization"), std::nullopt);  // the upload URL carries its own
      EXPECT_EQ(put.header("Content-Range"),
                "bytes 0-" + std::to_string(c.files[i] - 1) + "/" + std::to_string(c.files[i]));
      EXPECT_TRUE(put.body == content) << put.body.size();
    }
    EXPECT_EQ(requests.back().body, "");
  }
}

// A file that Graph does not take ends the send before anything goes out, and the draft made for
// it is deleted again rather than left in Drafts.
TEST(OutlookProviderPeer, AFileGraphRefusesLeavesNoDraftBehind) {
  FakeHttps server(peers::test_scope());
  const std::string draft = "/v1.0/me/messages/AAMkDraft%3D";
  const FakeResponse refused =
      json_answer(500, R"({"error":{"code":"ErrorInternalServerError","message":"An internal server error occurred."}})");
  server.set_routes({
      peers::graph_size_limit_route(),
      {"POST", "/v1.0/me/messages", std::nullopt, {json_answer(201, R"({"id":"AAMkDraft=","isDraft":true})")}},
      {"POST", draft + "/attachments", std::nullopt, {refused}},
      {"DELETE", draft, std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}},
  });
  auto provider = provider_of(server, "acc_outlook_6");
  ASSERT_TRUE(provider) << provider.error().message;
  OutgoingMessage out = short_message();
  const std::string content(2'500'000, 'x');
  out.attachments = {{"a1", "", "big.txt", "text/plain", content.size(), std::nullopt, base64_encode(content)}};

  auto id = (*provider)->send_message(out);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), make_error(ErrorKind::Network, "Outlook messages/AAMkDraft%3D/attachments failed: HTTP 500 "
                                                       "Internal Server Error - " + refused.body));
  std::vector<std::string> got;
  for (const auto& r : server.requests()) got.push_back(r.method + " " + r.path);
  EXPECT_EQ(got, (std::vector<std::string>{"POST /v1.0/me/messages", "POST " + draft + "/attachments", "DELETE " + draft}));
}

// The requests the server got, as "METHOD path".
std::vector<std::string> method_paths(const FakeHttps& server) {
  std::vector<std::string> got;
  for (const auto& r : server.requests()) got.push_back(r.method + " " + r.path);
  return got;
}

// A short message with one file of `size` bytes.
OutgoingMessage message_with_file(std::size_t size, std::string name = "big.bin") {
  OutgoingMessage out = short_message();
  std::string content(size, 'x');
  for (std::size_t i = 0; i < size; i += 997) content[i] = static_cast<char>(i % 251);
  out.attachments = {{"a1", "", std::move(name), "application/octet-stream", size, std::nullopt, base64_encode(content)}};
  return out;
}

FakeResponse dropped_after_reading() {
  FakeResponse answer{200, std::nullopt, {}, ""};
  answer.drop = true;  // the request has been read whole; no answer comes
  return answer;
}

const std::string kDraftPath = "/v1.0/me/messages/AAMkDraft%3D";

// The routes of a send by draft that all succeed; the scripted ones go before them.
std::vector<FakeRoute> draft_routes(const FakeHttps& server, std::vector<FakeRoute> first = {}) {
  first.push_back({"GET", "/v1.0/me", std::nullopt, {json_answer(200, R"({"id":"user"})")}});
  first.push_back({"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}});
  first.push_back({"POST", "/v1.0/me/messages", std::nullopt, {json_answer(201, R"({"id":"AAMkDraft=","isDraft":true})")}});
  first.push_back({"POST", kDraftPath + "/attachments", std::nullopt, {json_answer(201, R"({"id":"AAMkAtt="})")}});
  first.push_back({"POST", kDraftPath + "/attachments/createUploadSession", std::nullopt,
                   {json_answer(201, R"({"uploadUrl":")" + server.url("/upload/AttachmentSessions/s1?authtoken=eyJ0") +
                                         R"(","expirationDateTime":"2030-01-01T00:00:00Z","nextExpectedRanges":["0-"]})")}});
  first.push_back({"PUT", "/upload/AttachmentSessions/s1", std::nullopt, {peers::graph_upload_complete()}});
  first.push_back({"POST", kDraftPath + "/send", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}});
  first.push_back({"DELETE", kDraftPath, std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}});
  return first;
}

// A kept-alive connection that breaks after Graph has read a request that sends (or makes the
// draft of) a message: the request is not sent a second time, by the HTTP library or anyone, and
// the words say what may have happened. A draft's send that broke so is left alone: its id may
// be the sent message's by now.
TEST(OutlookProviderPeer, ASendThatLostItsAnswerIsNotRepeated) {
  struct Case {
    std::string what;
    std::string broken;  // "METHOD path" of the request whose connection breaks
    std::size_t file;    // bytes of the one file; 0: none
    std::string failure;
    std::vector<std::string> requests;
  } cases[] = {
      {"sendMail", "POST /v1.0/me/sendMail", 0, std::string(kOutlookSendUnanswered),
       {"GET /v1.0/me", "POST /v1.0/me/sendMail"}},
      {"the draft's send", "POST " + kDraftPath + "/send", 2'500'000, std::string(kOutlookSendUnanswered),
       {"GET /v1.0/me", "POST /v1.0/me/messages", "POST " + kDraftPath + "/attachments", "POST " + kDraftPath + "/send"}},
      {"the draft", "POST /v1.0/me/messages", 2'500'000, std::string(kOutlookDraftUnanswered),
       {"GET /v1.0/me", "POST /v1.0/me/messages"}},
      {"a file added to the draft", "POST " + kDraftPath + "/attachments", 2'500'000,
       std::string(kOutlookDraftUnanswered),
       {"GET /v1.0/me", "POST /v1.0/me/messages", "POST " + kDraftPath + "/attachments", "DELETE " + kDraftPath}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    const std::string method = c.broken.substr(0, c.broken.find(' '));
    const std::string path = c.broken.substr(c.broken.find(' ') + 1);
    // Were it sent again, the second would be answered as a success.
    server.set_routes(draft_routes(server, {{method, path, std::nullopt,
                                             {dropped_after_reading(), json_answer(201, R"({"id":"AAMkDraft="})")}}}));
    auto provider = provider_of(server, "acc_outlook_10");
    ASSERT_TRUE(provider) << provider.error().message;
    ASSERT_TRUE((*provider)->test_connection());  // the connection the next request reuses
    auto id = (*provider)->send_message(c.file ? message_with_file(c.file) : short_message());
    ASSERT_FALSE(id) << *id;
    EXPECT_EQ(id.error(), make_error(ErrorKind::Network, c.failure));
    EXPECT_EQ(method_paths(server), c.requests);
  }
}

// Graph may answer a send with a server error after it has sent the message: the words say it may
// have gone, the send is not made again, and the draft whose send was so answered is left alone
// (its id may be the sent message's by now).
TEST(OutlookProviderPeer, ASendAnsweredWithAServerErrorMayHaveGone) {
  const std::string may_have_gone = "so the message may have been sent. Look in Sent before sending it again.";
  struct Case {
    std::string what;
    std::string answered;  // "METHOD path" of the request answered with `answer`
    FakeResponse answer;
    std::size_t file;  // bytes of the one file; 0: none
    std::string status;
    std::vector<std::string> requests;
  } cases[] = {
      {"sendMail, 500", "POST /v1.0/me/sendMail", peers::graph_server_error(500), 0, "500 Internal Server Error",
       {"GET /v1.0/me", "POST /v1.0/me/sendMail"}},
      {"sendMail, 502", "POST /v1.0/me/sendMail", peers::graph_server_error(502), 0, "502 Bad Gateway",
       {"GET /v1.0/me", "POST /v1.0/me/sendMail"}},
      {"sendMail, 503", "POST /v1.0/me/sendMail", peers::graph_unavailable("1"), 0, "503 Service Unavailable",
       {"GET /v1.0/me", "POST /v1.0/me/sendMail"}},
      {"sendMail, 504", "POST /v1.0/me/sendMail", peers::graph_server_error(504), 0, "504 Gateway Timeout",
       {"GET /v1.0/me", "POST /v1.0/me/sendMail"}},
      {"the draft's send, 503", "POST " + kDraftPath + "/send", peers::graph_unavailable(), 2'500'000,
       "503 Service Unavailable",
       {"GET /v1.0/me", "POST /v1.0/me/messages", "POST " + kDraftPath + "/attachments", "POST " + kDraftPath + "/send"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    const std::string method = c.answered.substr(0, c.answered.find(' '));
    const std::string path = c.answered.substr(c.answered.find(' ') + 1);
    // Were it sent again, the second would be answered as a success.
    server.set_routes(
        draft_routes(server, {{method, path, std::nullopt, {c.answer, FakeResponse{202, std::nullopt, {}, ""}}}}));
    auto provider = provider_of(server, "acc_outlook_14");
    ASSERT_TRUE(provider) << provider.error().message;
    ASSERT_TRUE((*provider)->test_connection());
    auto id = (*provider)->send_message(c.file ? message_with_file(c.file) : short_message());
    ASSERT_FALSE(id) << *id;
    EXPECT_EQ(id.error(), make_error(ErrorKind::Network, "Outlook answered the send with a server error (HTTP " +
                                                             c.status + "), " + may_have_gone));
    EXPECT_EQ(method_paths(server), c.requests);
  }
}

// An upload session answers each range but the last with 200 and the place where it expects the
// next; only 201 Created says the file is whole. A last range answered 200, with bytes still
// expected, sends nothing: the draft is deleted and the words say so.
TEST(OutlookProviderPeer, AFileGoesOnlyOnceGraphHasEveryByte) {
  const std::size_t size = 3'500'000;  // two ranges: 3,276,800 bytes, then the rest
  struct Case {
    std::string what;
    std::vector<FakeResponse> put_answers;
    std::string failure;  // empty: sent
    std::string last;     // the last request
  } cases[] = {
      {"every byte arrived", {peers::graph_upload_expects(3'276'800), peers::graph_upload_complete()}, "",
       "POST " + kDraftPath + "/send"},
      {"the last range answered with bytes still expected",
       {peers::graph_upload_expects(3'276'800), peers::graph_upload_expects(3'276'800)},
       "Outlook did not receive all of big.bin, so the message was not sent. Try sending it again.",
       "DELETE " + kDraftPath},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    server.set_routes(draft_routes(server, {{"PUT", "/upload/AttachmentSessions/s1", std::nullopt, c.put_answers}}));
    auto provider = provider_of(server, "acc_outlook_11");
    ASSERT_TRUE(provider) << provider.error().message;
    auto id = (*provider)->send_message(message_with_file(size));
    EXPECT_EQ(id ? "" : id.error().message, c.failure);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].header("Content-Range"), "bytes 0-3276799/3500000");
    EXPECT_EQ(requests[3].header("Content-Range"), "bytes 3276800-3499999/3500000");
    EXPECT_EQ(requests[4].method + " " + requests[4].path, c.last);
  }
}

// Graph may still count a request as too large (413) where this side reckoned it fits: sendMail
// then gives way to the draft, and a file's POST to an upload session. A draft whose text alone
// is too large for one request cannot go at all, and says so in words, never as Graph's JSON;
// when the text is plainly too large nothing is sent to find out.
TEST(OutlookProviderPeer, ARequestGraphFindsTooLargeTakesTheOtherWayOrFailsInWords) {
  // A Graph that counts a megabyte where this side counts four.
  const FakeRoute strict{"*", "/v1.0/", std::nullopt, {peers::graph_request_too_large()}, std::nullopt, 1'000'000,
                         /*path_prefix=*/true};
  OutgoingMessage long_text = short_message();
  long_text.body_text.clear();
  while (long_text.body_text.size() < 3'100'000) long_text.body_text += "A line of a long text, kept short.\r\n";
  OutgoingMessage some_text = short_message();
  some_text.body_text = long_text.body_text.substr(0, 800'000);
  struct Case {
    std::string what;
    std::vector<FakeRoute> first;
    OutgoingMessage message;
    std::string failure;  // empty: sent
    std::vector<std::string> requests;
  } cases[] = {
      {"a file that fits only in a session", {strict}, message_with_file(900'000), "",
       {"POST /v1.0/me/sendMail", "POST /v1.0/me/messages", "POST " + kDraftPath + "/attachments",
        "POST " + kDraftPath + "/attachments/createUploadSession", "PUT /upload/AttachmentSessions/s1",
        "POST " + kDraftPath + "/send"}},
      {"a text Graph will not take", {strict}, some_text, std::string(kDraftTextTooLarge),
       {"POST /v1.0/me/sendMail", "POST /v1.0/me/messages"}},
      {"a text over 3 MB", {peers::graph_size_limit_route()}, long_text, std::string(kDraftTextTooLarge), {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    server.set_routes(draft_routes(server, c.first));
    auto provider = provider_of(server, "acc_outlook_12");
    ASSERT_TRUE(provider) << provider.error().message;
    auto id = (*provider)->send_message(c.message);
    if (c.failure.empty()) {
      EXPECT_TRUE(id) << id.error().message;
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), make_error(ErrorKind::Validation, c.failure));
    }
    EXPECT_EQ(method_paths(server), c.requests);
  }
}

// A draft whose send Graph refuses (4xx) was not sent, and is deleted: sending again makes a new
// one and leaves no second copy in Drafts. After a server error the message may have gone, and
// the draft is left alone.
TEST(OutlookProviderPeer, ARefusedSendOfADraftLeavesNoDraftBehind) {
  const std::string refusal = R"({"error":{"code":"ErrorInvalidRecipients","message":"At least one recipient is not valid."}})";
  const std::string outage = R"({"error":{"code":"UnknownError","message":""}})";
  struct Case {
    FakeResponse answer;
    std::string failure;
    std::vector<std::string> after_send;  // requests after the send
  } cases[] = {
      {json_answer(400, refusal), "Outlook messages/AAMkDraft%3D/send failed: HTTP 400 Bad Request - " + refusal,
       {"DELETE " + kDraftPath}},
      {json_answer(500, outage),
       "Outlook answered the send with a server error (HTTP 500 Internal Server Error), so the message may have been "
       "sent. Look in Sent before sending it again.",
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    server.set_routes(draft_routes(server, {{"POST", kDraftPath + "/send", std::nullopt, {c.answer}}}));
    auto provider = provider_of(server, "acc_outlook_13");
    ASSERT_TRUE(provider) << provider.error().message;
    auto id = (*provider)->send_message(message_with_file(2'500'000));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), make_error(ErrorKind::Network, c.failure));
    std::vector<std::string> expected = {"POST /v1.0/me/messages", "POST " + kDraftPath + "/attachments",
                                         "POST " + kDraftPath + "/send"};
    expected.insert(expected.end(), c.after_send.begin(), c.after_send.end());
    EXPECT_EQ(method_paths(server), expected);
  }
}

// Graph keeps the message it sent under the Message-ID it was given, so the copy that a sync
// brings from Sent Items takes the place of the local copy: the folder holds the message once.
TEST(OutlookProviderPeer, ASentMessageIsInSentOnceAfterTheNextSync) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}}});
  testing::TempDir dir;
  auto store = open_mail_store(dir.path() / "mail.db");
  ASSERT_TRUE(store) << store.error().message;
  auto service = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), nullptr);
  Account account = account_new("acc_outlook_4", "Me", "me@example.com", ProviderType::Outlook, OAuthTokenData{});
  ASSERT_TRUE(service->store().upsert_account(account));
  GraphSettings settings;
  settings.graph_origin = server.url();
  settings.http.extra_ca_file = peers::test_ca_file();
  auto provider = OutlookProvider::create(account, settings, [] { return Result<std::string>("tok"); });
  ASSERT_TRUE(provider) << provider.error().message;
  service->register_provider(account.id, *provider);
  Folder sent{"sent-id", account.id, "Sent Items", FolderType::Sent, 0, 0, std::nullopt};
  ASSERT_TRUE(service->store().upsert_folder(sent));

  SendRequest request;
  request.account_id = account.id;
  request.to = {Recipient{"Bob", "bob@example.com"}};
  request.subject = "Lunch";
  request.body_text = "See you at noon.";
  auto id = service::send_mail(*service, request);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  std::string headers = header_block(uploaded_mime(server.requests()[0]));
  std::size_t at = headers.find("\r\nMessage-ID: ");
  ASSERT_NE(at, std::string::npos) << headers;
  std::string message_id = headers.substr(at + 14, headers.find("\r\n", at + 2) - at - 14);

  // Graph's Sent Items now lists the message under its own id and the Message-ID it was sent with.
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100",
       {json_answer(200, R"({"value":[{"id":"sent-id","displayName":"Sent Items","totalItemCount":1,"unreadItemCount":0}]})")}},
      {"GET", "/v1.0/me/mailFolders/sent-id/messages", std::nullopt,
       {json_answer(200, R"({"value":[{"id":"AAMkSent1","conversationId":"conv-1","subject":"Lunch",)"
                         R"("bodyPreview":"See you at noon.","body":{"contentType":"text","content":"See you at noon."},)"
                         R"("from":{"emailAddress":{"name":"Me","address":"me@example.com"}},)"
                         R"("toRecipients":[{"emailAddress":{"name":"Bob","address":"bob@example.com"}}],)"
                         R"("receivedDateTime":"2026-01-05T10:00:00Z","isRead":true,"hasAttachments":false,)"
                         R"("internetMessageId":")" + message_id + R"("}]})")}},
      peers::graph_well_known_route({{"sentitems", "sent-id"}}),
  });
  auto synced = service::sync_account(service, account.id);
  ASSERT_TRUE(synced) << synced.error().message;
  auto threads = service->store().list_threads(std::nullopt, account.id, 50, 0);
  ASSERT_TRUE(threads) << threads.error().message;
  std::size_t copies = 0;
  for (const auto& t : *threads) {
    auto messages = service->store().thread_messages(t.id);
    ASSERT_TRUE(messages);
    for (const auto& m : *messages) copies += m.folder_id == "sent-id" ? 1 : 0;
  }
  EXPECT_EQ(copies, 1u);
}

// A mailbox in German: Graph names its folders in the mailbox's language, and the user has
// folders of their own called "Archive" and "Trash". The special folders are the ones Graph's
// well-known names give; archive and delete move the mail into them, the next sync asks for
// nothing that is not there, and a message in Deleted can be deleted for good.
TEST(OutlookProviderPeer, FoldersNamedInTheMailboxsLanguageKeepTheirKinds) {
  FakeHttps server(peers::test_scope());
  const auto message = [](const std::string& id, int minute) {
    return R"({"id":")" + id + R"(","conversationId":"conv-)" + id + R"(","subject":"Betreff )" + id +
           R"(","bodyPreview":"Hallo","body":{"contentType":"text","content":"Hallo"},)"
           R"("from":{"emailAddress":{"name":"Anna","address":"anna@example.de"}},"toRecipients":[],)"
           R"("receivedDateTime":"2026-01-05T10:0)" + std::to_string(minute) +
           R"(:00Z","isRead":false,"internetMessageId":"<)" + id + R"(@example.de>"})";
  };
  FakeRoute other_folders{"GET", "/v1.0/me/mailFolders/", std::nullopt, {json_answer(200, R"({"value":[]})")}};
  other_folders.path_prefix = true;
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100",
       {json_answer(200, R"({"value":[)"
                         R"({"id":"posteingang-id","displayName":"Posteingang","totalItemCount":2,"unreadItemCount":2},)"
                         R"({"id":"gesendet-id","displayName":"Gesendete Elemente"},)"
                         R"({"id":"entwuerfe-id","displayName":"Entwürfe"},)"
                         R"({"id":"archiv-id","displayName":"Archiv"},)"
                         R"({"id":"geloescht-id","displayName":"Gelöschte Elemente"},)"
                         R"({"id":"junk-id","displayName":"Junk-E-Mail"},)"
                         R"({"id":"mein-archive-id","displayName":"Archive"},)"
                         R"({"id":"mein-trash-id","displayName":"Trash"}]})")}},
      peers::graph_well_known_route({{"inbox", "posteingang-id"},
                                     {"sentitems", "gesendet-id"},
                                     {"drafts", "entwuerfe-id"},
                                     {"archive", "archiv-id"},
                                     {"deleteditems", "geloescht-id"},
                                     {"junkemail", "junk-id"}}),
      {"GET", "/v1.0/me/mailFolders/posteingang-id/messages", std::nullopt,
       {json_answer(200, R"({"value":[)" + message("m2", 2) + "," + message("m1", 1) + "]}"),
        json_answer(200, R"({"value":[]})")}},
      other_folders,
      {"POST", "/v1.0/me/messages/m1/move", std::nullopt, {json_answer(201, R"({"id":"m1"})")}},
      {"POST", "/v1.0/me/messages/m2/move", std::nullopt, {json_answer(201, R"({"id":"m2"})")}},
      {"DELETE", "/v1.0/me/messages/m2", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}},
  });
  testing::TempDir dir;
  const Account account = account_new("acc_outlook_de", "Ich", "ich@example.de", ProviderType::Outlook, OAuthTokenData{});
  auto service = outlook_service(server, dir, account);

  auto synced = service::sync_account(service, account.id);
  ASSERT_TRUE(synced) << mail_error_display(synced.error());
  const std::map<std::string, FolderType> kinds{
      {"posteingang-id", FolderType::Inbox},  {"gesendet-id", FolderType::Sent},       {"entwuerfe-id", FolderType::Drafts},
      {"archiv-id", FolderType::Archive},     {"geloescht-id", FolderType::Trash},     {"junk-id", FolderType::Spam},
      {"mein-archive-id", FolderType::Custom}, {"mein-trash-id", FolderType::Custom}};
  auto folders = service->store().list_folders(account.id);
  ASSERT_TRUE(folders) << folders.error().message;
  std::map<std::string, FolderType> stored;
  for (const Folder& folder : *folders) stored[folder.id] = folder.folder_type;
  EXPECT_EQ(stored, kinds);

  const auto folder_of = [&](const std::string& id) -> std::string {
    auto m = service->store().get_message(id);
    return m && *m ? (*m)->folder_id : "gone";
  };
  const auto act = [&](const std::string& id, std::string_view word) {
    auto m = service->store().get_message(id);
    if (!m || !*m) return std::string("no message ") + id;
    MessageAction action;
    action.action = std::string(word);
    auto done = service::act_on_thread(*service, (*m)->thread_id, action);
    return done ? std::string("done") : mail_error_display(done.error());
  };
  ASSERT_EQ(folder_of("m1"), "posteingang-id");
  EXPECT_EQ(act("m1", service::kArchiveAction), "done");
  EXPECT_EQ(folder_of("m1"), "archiv-id");
  EXPECT_EQ(act("m2", service::kDeleteAction), "done");
  EXPECT_EQ(folder_of("m2"), "geloescht-id");
  EXPECT_EQ(act("m2", service::kPermanentDeleteAction), "done");
  EXPECT_EQ(folder_of("m2"), "gone");

  // The next sync lists the same folders: no new lookup, and nothing asked of a folder Graph lacks.
  auto again = service::sync_account(service, account.id);
  ASSERT_TRUE(again) << mail_error_display(again.error());
  auto after = service->store().list_folders(account.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), kinds.size());
  int batches = 0;
  for (const RecordedRequest& r : server.requests()) {
    if (r.path == "/v1.0/$batch") {
      ++batches;
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.body, graph_well_known_batch_body());
    }
    if (r.path.starts_with("/v1.0/me/mailFolders/") && r.path.ends_with("/messages")) {
      const std::string id = r.path.substr(21, r.path.size() - 21 - 9);
      EXPECT_TRUE(kinds.contains(id)) << "asked for the messages of " << id;
    }
  }
  EXPECT_EQ(batches, 1);
}

// A mailbox without an archive folder (Graph's well-known name answers 404) gets one made on the
// server, named Archive, before the first archive moves anything into it; the next sync lists it
// as the archive and asks nothing of a folder Graph lacks. When it cannot be made, archive fails
// in words before any message moves.
TEST(OutlookProviderPeer, ArchiveMakesTheArchiveFolderTheMailboxLacks) {
  const std::string inbox = R"({"id":"inbox-id","displayName":"Inbox"})";
  const std::string made = R"({"id":"made-archive-id","displayName":"Archive","totalItemCount":0})";
  const std::string page = R"({"value":[{"id":"m1","conversationId":"c1","subject":"Hello",)"
                           R"("receivedDateTime":"2026-01-05T10:00:00Z","internetMessageId":"<m1@example.org>"}]})";
  const FakeResponse not_found = json_answer(
      404, R"({"error":{"code":"ErrorFolderNotFound","message":"The specified folder could not be found in the store."}})");
  struct Case {
    std::string what;
    FakeResponse make_answer;
    std::string outcome;       // "done" or the failure shown
    std::string folder_of_m1;  // after the action
  } cases[] = {
      {"made", json_answer(201, made), "done", "made-archive-id"},
      {"refused", json_answer(403, R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})"),
       "Network error: Outlook has no Archive folder and could not make one, so nothing was moved: Outlook mailFolders "
       R"(failed: HTTP 403 Forbidden - {"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})",
       "inbox-id"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    const bool making = c.outcome == "done";
    server.set_routes({
        {"GET", "/v1.0/me/mailFolders", "$top=100",
         {json_answer(200, R"({"value":[)" + inbox + "]}"),
          json_answer(200, R"({"value":[)" + inbox + (making ? "," + made : "") + "]}")}},
        peers::graph_well_known_route({{"inbox", "inbox-id"}}),
        {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt, {json_answer(200, page)}},
        {"GET", "/v1.0/me/mailFolders/made-archive-id/messages", std::nullopt, {json_answer(200, R"({"value":[]})")}},
        {"GET", "/v1.0/me/mailFolders/archive", std::nullopt, {not_found}},
        {"POST", "/v1.0/me/mailFolders", std::nullopt, {c.make_answer}},
        {"POST", "/v1.0/me/messages/m1/move", std::nullopt, {json_answer(201, R"({"id":"m1"})")}},
    });
    testing::TempDir dir;
    const Account account = account_new("acc_outlook_noarch", "Me", "me@example.com", ProviderType::Outlook, OAuthTokenData{});
    auto service = outlook_service(server, dir, account);
    auto synced = service::sync_account(service, account.id);
    ASSERT_TRUE(synced) << mail_error_display(synced.error());

    auto m1 = service->store().get_message("m1");
    ASSERT_TRUE(m1 && *m1);
    MessageAction archive;
    archive.action = std::string(service::kArchiveAction);
    auto done = service::act_on_thread(*service, (*m1)->thread_id, archive);
    EXPECT_EQ(done ? std::string("done") : mail_error_display(done.error()), c.outcome);
    auto after = service->store().get_message("m1");
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->folder_id, c.folder_of_m1);
    std::vector<std::string> changes;
    for (const RecordedRequest& r : server.requests()) {
      if (r.method == "POST" && r.path != "/v1.0/$batch") changes.push_back(r.path + " " + r.body);
    }
    std::vector<std::string> expected{R"(/v1.0/me/mailFolders {"displayName":"Archive"})"};
    if (making) expected.push_back(R"(/v1.0/me/messages/m1/move {"destinationId":"made-archive-id"})");
    EXPECT_EQ(changes, expected);

    // Only folders the server has are stored, and the next sync takes the made one as the archive.
    auto again = service::sync_account(service, account.id);
    ASSERT_TRUE(again) << mail_error_display(again.error());
    auto folders = service->store().list_folders(account.id);
    ASSERT_TRUE(folders) << folders.error().message;
    std::map<std::string, FolderType> kinds;
    for (const Folder& folder : *folders) kinds[folder.id] = folder.folder_type;
    std::map<std::string, FolderType> listed{{"inbox-id", FolderType::Inbox}};
    if (making) listed["made-archive-id"] = FolderType::Archive;
    EXPECT_EQ(kinds, listed);
  }
}

// A folder the store holds messages in but the server no longer lists (one an earlier version
// kept only here) has no page to give: the sync goes on and succeeds, and its messages stay.
TEST(OutlookProviderPeer, AFolderTheServerLacksFailsNoSync) {
  FakeHttps server(peers::test_scope());
  const FakeResponse not_found = json_answer(
      404, R"({"error":{"code":"ErrorItemNotFound","message":"The specified object was not found in the store."}})");
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(200, R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})")}},
      peers::graph_well_known_route({{"inbox", "inbox-id"}}),
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt, {json_answer(200, R"({"value":[]})")}},
      {"GET", "/v1.0/me/mailFolders/acc_outlook_gone_archive/messages", std::nullopt, {not_found}},
  });
  testing::TempDir dir;
  const Account account = account_new("acc_outlook_gone", "Me", "me@example.com", ProviderType::Outlook, OAuthTokenData{});
  auto service = outlook_service(server, dir, account);
  const std::string gone = "acc_outlook_gone_archive";
  ASSERT_TRUE(service->store().upsert_folder(testing::folder(gone, account.id, "archive", FolderType::Custom)));
  ASSERT_TRUE(service->store().store_message(testing::message("m-kept", account.id, gone, 0)));

  auto synced = service::sync_account(service, account.id);
  ASSERT_TRUE(synced) << mail_error_display(synced.error());
  auto kept = service->store().get_message("m-kept");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->folder_id, gone);
}

// The well-known folders are looked up with the first list and again only when a folder appears
// that was not listed then: a mailbox without an archive folder (Graph's 404) gets one once the
// user's Outlook makes it.
TEST(OutlookProviderPeer, TheWellKnownFoldersAreLookedUpAgainOnlyForANewFolder) {
  FakeHttps server(peers::test_scope());
  const std::string inbox = R"({"id":"inbox-id","displayName":"Boîte de réception"})";
  const std::string archive = R"({"id":"archives-id","displayName":"Archives"})";
  FakeRoute lookups = peers::graph_well_known_route({{"inbox", "inbox-id"}});
  lookups.responses.push_back(
      peers::graph_well_known_route({{"inbox", "inbox-id"}, {"archive", "archives-id"}}).responses.front());
  server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100",
       {json_answer(200, R"({"value":[)" + inbox + "]}"), json_answer(200, R"({"value":[)" + inbox + "]}"),
        json_answer(200, R"({"value":[)" + inbox + "," + archive + "]}")}},
      lookups,
  });
  auto created = provider_of(server, "acc_outlook_fr");
  ASSERT_TRUE(created) << created.error().message;
  const auto kinds = [&] {
    auto folders = (*created)->sync_folders();
    std::string out;
    if (!folders) return mail_error_display(folders.error());
    for (const Folder& folder : *folders) out += folder.id + "=" + std::string(to_text(folder.folder_type)) + " ";
    return out;
  };
  const auto batches = [&] {
    int n = 0;
    for (const RecordedRequest& r : server.requests()) n += r.path == "/v1.0/$batch";
    return n;
  };
  EXPECT_EQ(kinds(), "inbox-id=inbox ");
  EXPECT_EQ(batches(), 1);
  EXPECT_EQ(kinds(), "inbox-id=inbox ");
  EXPECT_EQ(batches(), 1);
  EXPECT_EQ(kinds(), "inbox-id=inbox archives-id=archive ");
  EXPECT_EQ(batches(), 2);
}

// The well-known folders' batch with the request for `name` answered `status` with a Retry-After
// of `seconds` inside it, the batch itself answered 200.
FakeResponse well_known_with_busy(const std::string& name, int status, const std::string& seconds) {
  FakeResponse answer = peers::graph_well_known_route({{"inbox", "inbox-id"}}).responses.front();
  const std::string busy = R"({"id":")" + name + R"(","status":)" + std::to_string(status) +
                           R"(,"headers":{"Retry-After":")" + seconds + R"("},)"
                           R"("body":{"error":{"code":"TooManyRequests","message":"Too many requests."}}})";
  const std::string& body = answer.body;
  const auto at = body.find(R"({"id":")" + name + R"(")");
  const auto next = body.find(R"(,{"id":")", at);
  answer.body = body.substr(0, at) + busy + body.substr(next);
  return answer;
}

// Graph throttles the requests inside a batch one by one. A busy one is waited out as a busy
// batch would be (its own Retry-After, the same bounds) and asked again by itself; the first
// sync of a new account does not fail for it, and fails only once the tries run out.
TEST(OutlookProviderPeer, ABusyRequestInsideTheFolderBatchIsWaitedOutAndAskedAgainAlone) {
  const std::string archive_only =
      R"({"responses":[{"id":"archive","status":200,"body":{"id":"archives-id"}}]})";
  struct Case {
    std::string what;
    std::vector<FakeResponse> answers;
    std::string kinds;  // or the failure
    std::vector<std::chrono::milliseconds> waits;
  } cases[] = {
      {"429 then taken", {well_known_with_busy("archive", 429, "3"), json_answer(200, archive_only)},
       "inbox-id=inbox archives-id=archive ", {std::chrono::seconds(3)}},
      {"503 then taken", {well_known_with_busy("archive", 503, "1"), json_answer(200, archive_only)},
       "inbox-id=inbox archives-id=archive ", {std::chrono::seconds(1)}},
      {"busy past the tries", {well_known_with_busy("archive", 429, "1")},
       "Network error: Outlook well-known folder archive failed: HTTP 429 Too Many Requests - "
       R"({"error":{"code":"TooManyRequests","message":"Too many requests."}})",
       {std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(1)}},
      {"a wait longer than the longest", {well_known_with_busy("archive", 429, "3600")},
       "Network error: Outlook well-known folder archive failed: HTTP 429 Too Many Requests - "
       R"({"error":{"code":"TooManyRequests","message":"Too many requests."}})",
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    const std::string listed = R"({"value":[{"id":"inbox-id","displayName":"Inbox"},)"
                               R"({"id":"archives-id","displayName":"Archives"}]})";
    server.set_routes({{"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(200, listed)}},
                       {"POST", "/v1.0/$batch", std::nullopt, c.answers}});
    peers::RecordedWaits waits;
    GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http.extra_ca_file = peers::test_ca_file();
    settings.retry.wait = waits.recorder();
    Account account = account_new("acc_outlook_busy", "Me", "me@example.com", ProviderType::Outlook, OAuthTokenData{});
    auto provider = OutlookProvider::create(account, settings, [] { return Result<std::string>("tok"); });
    ASSERT_TRUE(provider) << provider.error().message;
    auto folders = (*provider)->sync_folders();
    std::string kinds;
    if (!folders) kinds = mail_error_display(folders.error());
    else for (const Folder& folder : *folders) kinds += folder.id + "=" + std::string(to_text(folder.folder_type)) + " ";
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(waits.all(), c.waits);
    std::vector<std::string> batches;
    for (const RecordedRequest& r : server.requests()) {
      if (r.path == "/v1.0/$batch") batches.push_back(r.body);
    }
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.front(), graph_well_known_batch_body());
    // Every later batch asks for the busy request alone.
    const std::vector<std::string> archive{"archive"};
    for (std::size_t i = 1; i < batches.size(); ++i) EXPECT_EQ(batches[i], graph_well_known_batch_body(archive));
    EXPECT_EQ(batches.size(), c.waits.size() + 1);
  }
}

// Graph's answer to a token it does not take, whatever the token's stored expiry says.
FakeResponse graph_invalid_token() {
  FakeResponse answer = json_answer(
      401, R"({"error":{"code":"InvalidAuthenticationToken","message":"Lifetime validation failed, the token is expired."}})");
  answer.headers.push_back({"WWW-Authenticate", R"(Bearer realm="", error="invalid_token")"});
  return answer;
}

// A token that Graph refuses before its time (revoked, a clock running ahead, no expiry known) is
// refreshed at once and the request repeated once; a second refusal or a failed refresh ends the
// call as before.
TEST(OutlookProviderPeer, ARefusedTokenIsRenewedOnceWithinTheCall) {
  const FakeResponse fresh_token =
      json_answer(200, R"({"token_type":"Bearer","scope":"Mail.ReadWrite","expires_in":3600,"access_token":"fresh"})");
  const FakeResponse revoked_grant = peers::microsoft_revoked_grant();
  const FakeResponse folders = json_answer(200, R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})");
  struct Case {
    std::string what;
    std::optional<std::int64_t> expires_in;  // seconds from now; none: no expiry stored
    std::vector<FakeResponse> folder_answers;
    FakeResponse token_answer;
    std::string failure;                // empty: the folders come back
    std::vector<std::string> requests;  // "path bearer"
  } cases[] = {
      {"no expiry stored", std::nullopt, {graph_invalid_token(), folders}, fresh_token, "",
       {"/v1.0/me/mailFolders stored", "/common/oauth2/v2.0/token -", "/v1.0/me/mailFolders fresh",
        "/v1.0/$batch fresh"}},
      {"refused an hour early", 3600, {graph_invalid_token(), folders}, fresh_token, "",
       {"/v1.0/me/mailFolders stored", "/common/oauth2/v2.0/token -", "/v1.0/me/mailFolders fresh",
        "/v1.0/$batch fresh"}},
      {"refused twice", 3600, {graph_invalid_token()}, fresh_token,
       "Network error: Outlook sync mailFolders failed: HTTP 401 Unauthorized - ",
       {"/v1.0/me/mailFolders stored", "/common/oauth2/v2.0/token -", "/v1.0/me/mailFolders fresh"}},
      // A revoked sign-in: the words say so and what to do, not the endpoint's JSON.
      {"refresh refused", std::nullopt, {graph_invalid_token()}, revoked_grant,
       "Authentication error: The Microsoft sign-in of this account is no longer valid: access was revoked or has "
       "expired. Sign in again with Add account, then Microsoft, choosing the same account; its mail stays here.",
       {"/v1.0/me/mailFolders stored", "/common/oauth2/v2.0/token -"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    server.set_routes({{"POST", "/common/oauth2/v2.0/token", std::nullopt, {c.token_answer}},
                       {"GET", "/v1.0/me/mailFolders", "$top=100", c.folder_answers},
                       peers::graph_well_known_route({{"inbox", "inbox-id"}})});
    OAuthTokenData token;
    token.client_id = "client-1";
    token.access_token = "stored";
    token.refresh_token = "refresh-1";
    if (c.expires_in) {
      token.expires_at = now_utc();
      token.expires_at->seconds += *c.expires_in;
    }
    net::HttpClientOptions http;
    http.extra_ca_file = peers::test_ca_file();
    auth::OAuthEndpoints endpoints;
    endpoints.microsoft_token_url = server.url("/common/oauth2/v2.0/token");
    auto supply = auth::make_oauth_token_supply(auth::OAuthProvider::Microsoft, "acc_outlook_5", token, std::nullopt,
                                                endpoints, http);
    GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http = http;
    Account account = account_new("acc_outlook_5", "Me", "me@example.com", ProviderType::Outlook, token);
    auto provider = OutlookProvider::create(account, settings, supply.access_token);
    ASSERT_TRUE(provider) << provider.error().message;

    auto listed = (*provider)->sync_folders();
    if (c.failure.empty()) {
      ASSERT_TRUE(listed) << listed.error().message;
      ASSERT_EQ(listed->size(), 1u);
    } else {
      ASSERT_FALSE(listed);
      EXPECT_TRUE(mail_error_display(listed.error()).starts_with(c.failure)) << mail_error_display(listed.error());
    }
    std::vector<std::string> got;
    for (const auto& r : server.requests()) {
      std::string bearer = r.header("Authorization").value_or("-");
      got.push_back(r.path + " " + (bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer));
    }
    EXPECT_EQ(got, c.requests);
  }
}

}  // namespace
}  // namespace tidewell::providers::outlook

namespace tidewell::providers::outlook {
namespace {

using peers::graph_throttled;
using peers::graph_unavailable;
using std::chrono::milliseconds;

// A Graph client whose waits are recorded instead of slept.
struct BusyGraph {
  explicit BusyGraph(const std::string& suffix) : server(peers::test_scope() + suffix) {
    GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http.extra_ca_file = peers::test_ca_file();
    settings.retry.wait = waits.recorder();
    auto made = GraphClient::create(settings, []() -> Result<std::string> { return std::string("token-1"); });
    if (!made) throw std::runtime_error(made.error().message);
    graph.emplace(std::move(*made));
  }
  std::vector<milliseconds> recorded() const { return waits.all(); }
  FakeHttps server;
  peers::RecordedWaits waits;
  std::optional<GraphClient> graph;
};

// Graph's throttling guidance: wait the Retry-After seconds and try again; without one, back off
// exponentially. Reads do after 429 and 503. A change (PATCH, a send) does after 429 alone,
// which Graph answers before it carries anything out; its 503 may come after, so it is not
// repeated and is the caller's failure.
TEST(GraphPeer, ReadsAndTurnedAwayChangesWaitOutAThrottledGraphAsItAsks) {
  BusyGraph f("");
  f.server.set_routes({
      {"GET", "/v1.0/me/mailFolders", "$top=100",
       {graph_throttled("2"), json_answer(200, R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})")}},
      {"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt,
       {graph_unavailable(), graph_throttled(std::nullopt, std::chrono::seconds(3)), json_answer(200, kOneMessagePage)}},
      {"PATCH", "/v1.0/me/messages/m1", std::nullopt, {graph_throttled("1"), json_answer(200, "{}")}},
      {"POST", "/v1.0/me/sendMail", std::nullopt, {graph_throttled(std::nullopt), FakeResponse{202, std::nullopt, {}, ""}}},
      {"PATCH", "/v1.0/me/messages/m2", std::nullopt, {graph_unavailable("1"), json_answer(200, "{}")}},
  });
  auto folders = f.graph->folders("acc");
  ASSERT_TRUE(folders) << folders.error().message;
  EXPECT_EQ(folders->size(), 1u);
  auto page = f.graph->message_page("acc", "inbox-id", std::nullopt);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->messages.size(), 1u);
  std::vector<Message> one{message_with_id("m1")};
  auto marked = graph_update_flags(*f.graph, one, true, std::nullopt);
  EXPECT_TRUE(marked) << marked.error().message;
  auto sent = graph_send(*f.graph, short_message());
  EXPECT_TRUE(sent) << sent.error().message;
  std::vector<Message> other{message_with_id("m2")};
  auto unavailable = graph_update_flags(*f.graph, other, true, std::nullopt);
  ASSERT_FALSE(unavailable);
  EXPECT_TRUE(unavailable.error().message.starts_with("Outlook messages/m2 failed: HTTP 503 Service Unavailable - "))
      << unavailable.error().message;

  auto waits = f.recorded();
  ASSERT_EQ(waits.size(), 5u);
  EXPECT_EQ(waits[0], milliseconds(2000));  // as the folder list's answer asked
  EXPECT_EQ(waits[1], milliseconds(1000));  // a 503 without Retry-After: the first back-off
  EXPECT_GE(waits[2], milliseconds(1000));  // the date three seconds ahead, read to the second
  EXPECT_LE(waits[2], milliseconds(3000));
  EXPECT_EQ(waits[3], milliseconds(1000));  // the PATCH's 429
  EXPECT_EQ(waits[4], milliseconds(1000));  // sendMail's 429 without Retry-After
  std::size_t send_arrivals = 0;
  for (const RecordedRequest& r : f.server.requests()) send_arrivals += r.path == "/v1.0/me/sendMail" ? 1 : 0;
  EXPECT_EQ(send_arrivals, 2u);
  EXPECT_EQ(f.server.requests().size(), 10u);
}

// A throttled read that stays throttled fails after four tries with Graph's answer.
TEST(GraphPeer, AGraphThatStaysThrottledFailsTheRead) {
  BusyGraph f("");
  f.server.set_routes({{"GET", "/v1.0/me/mailFolders/inbox-id/messages", std::nullopt, {graph_throttled(std::nullopt)}}});
  auto page = f.graph->message_page("acc", "inbox-id", std::nullopt);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, ErrorKind::Network);
  EXPECT_TRUE(page.error().message.starts_with("Outlook sync messages failed: HTTP 429 Too Many Requests - "))
      << page.error().message;
  EXPECT_EQ(f.server.requests().size(), 4u);
  EXPECT_EQ(f.recorded(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(4000)}));
}

// Graph serves at most four requests at once for one mailbox; a client never has more in flight,
// however many callers share it.
// Makes `call` on ten threads at once, each with its own copy of the client (as each operation of
// the provider holds the same client), and checks that all succeed with at most four on the wire.
void expect_ten_callers_four_at_once(BusyGraph& f, const std::function<bool(const GraphClient&)>& call) {
  std::vector<std::thread> callers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back([copy = *f.graph, &call, &succeeded] {
      if (call(copy)) ++succeeded;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(succeeded, 10);
  auto seen = f.server.requests();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_LE(peers::peak_in_flight(seen), 4);
  EXPECT_GE(peers::peak_in_flight(seen), 2);
}

TEST(GraphPeer, NoMoreThanFourRequestsOfAMailboxAreInFlight) {
  BusyGraph f("");
  FakeResponse slow = json_answer(200, R"({"value":[{"id":"inbox-id","displayName":"Inbox"}]})");
  // Long enough that the requests overlap on the server even on a busy machine.
  slow.delay = milliseconds(300);
  f.server.set_routes({{"GET", "/v1.0/me/mailFolders", "$top=100", {slow}}});
  expect_ten_callers_four_at_once(f, [](const GraphClient& graph) { return graph.folders("acc").has_value(); });
}

// The ranges of an upload session go to another address, but to the same mailbox: they count
// in its four requests at once like every other request.
TEST(GraphPeer, UploadRangesCountInTheFourRequestsAtOnce) {
  BusyGraph f("");
  FakeResponse slow = peers::graph_upload_expects(3);
  slow.delay = milliseconds(300);
  f.server.set_routes({{"PUT", "/upload/AttachmentSessions/s1", std::nullopt, {slow}}});
  const std::string url = f.server.url("/upload/AttachmentSessions/s1?authtoken=eyJ0");
  expect_ten_callers_four_at_once(f, [&url](const GraphClient& graph) {
    auto whole = graph.put_upload_range(url, "abc", 0, 10);
    return whole && !*whole;  // 200 with bytes still expected: not whole
  });
}

}  // namespace
}  // namespace tidewell::providers::outlook
