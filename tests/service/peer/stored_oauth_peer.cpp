// A Gmail account as start-up finds it (its row in the database, its secrets on libsecret's file
// backend) against the scriptable HTTPS peer standing in for Gmail and Google's token endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/keyring_store.h"
#include "search/search.h"
#include "servers/gmail_answers.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/account_lifecycle.h"
#include "storage/store_fixture.h"
#include "util/base64.h"

namespace tidewell::service {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;

FakeResponse json_answer(std::string body, int status = 200) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json"}}, std::move(body)};
}

TokenExchangeResponse signed_in(const std::string& email) {
  auto part = [](const std::string& text) { return base64_encode(text, Base64Alphabet::UrlSafe, false); };
  TokenExchangeResponse r;
  r.access_token = "ya29.stored";
  r.refresh_token = "1//stored-refresh";
  r.expires_in = 3599;  // fresh by the clock: only the server's refusal tells it is not
  r.id_token = part(R"({"alg":"RS256"})") + "." + part(R"({"sub":"1","email":")" + email + R"("})") + ".c2ln";
  return r;
}

// A token Gmail refuses before its stored expiry (revoked, say) is renewed through the secrets
// read on first use, and the call goes again with the new token.
TEST(StoredOAuthAccountPeer, AStoredGoogleAccountRenewsATokenTheServerRefuses) {
  FakeHttps server(peers::test_scope());
  server.set_routes(
      {{"POST", "/token", std::nullopt,
        {json_answer(R"({"access_token":"ya29.renewed","expires_in":3599,"scope":"https://mail.google.com/",)"
                     R"("token_type":"Bearer"})")}},
       {"GET", "/labels", std::nullopt,
        {peers::gmail_unauthenticated(), json_answer(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})")}},
       {"GET", "/labels/INBOX", std::nullopt,
        {json_answer(R"({"id":"INBOX","name":"INBOX","type":"system","messagesTotal":7,"messagesUnread":2,)"
                     R"("threadsTotal":5,"threadsUnread":2})")}}});

  ProviderSettings settings;
  settings.oauth.google_token_url = server.url("/token");
  net::HttpClientOptions http;
  http.extra_ca_file = peers::test_ca_file();
  settings.token_http = http;
  settings.gmail.api_base = server.url();
  settings.gmail.http = http;

  testing::TempDir dir;
  std::string id;
  {
    auto store = open_mail_store(dir.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    auto signing_in = mail_service_new(std::move(*store), search_index_new(), keyring_store_new(),
                                       std::make_shared<runtime::Runtime>());
    auto account = add_oauth_account(*signing_in, auth::google_oauth_config("google-client", "google-secret"),
                                     signed_in("ada-" + peers::test_scope() + "@example.org"), settings);
    ASSERT_TRUE(account) << account.error().message;
    id = account->id;
  }
  ASSERT_TRUE(server.requests().empty()) << "signing in asks the peer nothing";

  // The next start: a new store with nothing in memory, so the secrets come from the keyring file.
  auto store = open_mail_store(dir.path() / "mail.db");
  ASSERT_TRUE(store) << store.error().message;
  auto service = mail_service_new(std::move(*store), search_index_new(), keyring_store_new(),
                                  std::make_shared<runtime::Runtime>());
  ASSERT_TRUE(load_accounts(*service, settings));
  auto provider = service->provider_for(id);
  ASSERT_NE(provider, nullptr);

  auto folders = provider->sync_folders();
  ASSERT_TRUE(folders) << mail_error_display(folders.error());
  ASSERT_EQ(folders->size(), 2u);  // the inbox and the archive
  EXPECT_EQ(folders->front().folder_type, FolderType::Inbox);
  EXPECT_EQ(folders->front().total_count, 7u);
  EXPECT_EQ(folders->front().unread_count, 2u);

  std::vector<std::string> got;
  for (const auto& r : server.requests()) {
    std::string bearer = r.header("Authorization").value_or("-");
    got.push_back(r.method + " " + r.path + " " + (bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"GET /labels ya29.stored", "POST /token -", "GET /labels ya29.renewed",
                                           "GET /labels/INBOX ya29.renewed"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].body.find("refresh_token=1%2F%2Fstored-refresh"), std::string::npos) << requests[1].body;
  EXPECT_NE(requests[1].body.find("client_secret=google-secret"), std::string::npos) << requests[1].body;

  ASSERT_TRUE(remove_account_data(*service, id));
}

}  // namespace
}  // namespace tidewell::service
