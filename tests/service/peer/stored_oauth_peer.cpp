// A Gmail account as start-up finds it (its row in the database, its secrets on libsecret's file
// backend) against the scriptable HTTPS peer standing in for Gmail and Google's token endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/keyring_store.h"
#include "auth/token_refresh.h"
#include "search/search.h"
#include "servers/gmail_answers.h"
#include "servers/oauth_answers.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/account_lifecycle.h"
#include "service/sync.h"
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

// Google's token endpoint and the Gmail API, both on the peer.
ProviderSettings gmail_on(const FakeHttps& server) {
  ProviderSettings settings;
  settings.oauth.google_token_url = server.url("/token");
  net::HttpClientOptions http;
  http.extra_ca_file = peers::test_ca_file();
  settings.token_http = http;
  settings.gmail.api_base = server.url();
  settings.gmail.http = http;
  return settings;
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

  ProviderSettings settings = gmail_on(server);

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

// A sign-in the user revoked: Gmail refuses the token and Google refuses the refresh with
// invalid_grant. The sync says the sign-in is no longer valid and what to do, the account shows
// its error state, and the dead refresh token is not sent again, however often the account is
// synced, until the user signs in again through Add account, which renews the account in place.
TEST(StoredOAuthAccountPeer, ARevokedSignInIsNotRetriedUntilTheAccountSignsInAgain) {
  FakeHttps server(peers::test_scope());
  const std::string labels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})";
  server.set_routes({{"POST", "/token", std::nullopt, {peers::google_revoked_grant()}},
                     {"GET", "/labels", std::nullopt, {peers::gmail_unauthenticated()}},
                     {"GET", "/messages", std::nullopt, {peers::gmail_unauthenticated()}}});
  ProviderSettings settings = gmail_on(server);
  testing::TempDir dir;
  auto store = open_mail_store(dir.path() / "mail.db");
  ASSERT_TRUE(store) << store.error().message;
  auto service = mail_service_new(std::move(*store), search_index_new(), keyring_store_new(),
                                  std::make_shared<runtime::Runtime>());
  const std::string email = "revoked-" + peers::test_scope() + "@example.org";
  const auto google = auth::google_oauth_config("google-client", "google-secret");
  auto account = add_oauth_account(*service, google, signed_in(email), settings);
  ASSERT_TRUE(account) << account.error().message;
  ASSERT_TRUE(service->store().upsert_folder(testing::folder(account->id + "_inbox", account->id, "INBOX",
                                                             FolderType::Inbox)));
  auto token_requests = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == "/token";
    return n;
  };

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto outcome = sync_every_account(service);
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(outcome->failed.size(), 1u);
    EXPECT_EQ(outcome->failed[0].error,
              (MailError{ErrorKind::Authentication, auth::sign_in_no_longer_valid_text(auth::OAuthProvider::Google)}));
    EXPECT_EQ((*service->store().get_account(account->id))->connection_status, ConnectionStatus::Error);
    EXPECT_EQ(token_requests(), 1) << "the revoked refresh token went again";
  }
  auto kept = load_account_secrets(keyring_store_new(), account->id);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->refresh_token, std::nullopt);

  // Add account, Google, the same address: new secrets for the same account, and it syncs again.
  server.set_routes({{"GET", "/labels", std::nullopt, {json_answer(labels)}},
                     {"GET", "/labels/INBOX", std::nullopt, {json_answer(R"({"id":"INBOX","messagesTotal":0})")}},
                     {"GET", "/messages", std::nullopt, {json_answer(R"({"resultSizeEstimate":0})")}}});
  TokenExchangeResponse fresh = signed_in(email);
  fresh.access_token = "ya29.again";
  fresh.refresh_token = "1//again-refresh";
  auto again = add_oauth_account(*service, google, fresh, settings);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->id, account->id);
  auto outcome = sync_every_account(service);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->failed.empty()) << outcome->failed[0].error.message;
  EXPECT_EQ((*service->store().get_account(account->id))->connection_status, ConnectionStatus::Connected);
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer ya29.again");
  ASSERT_TRUE(remove_account_data(*service, account->id));
}

}  // namespace
}  // namespace tidewell::service
