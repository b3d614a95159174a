// Token refresh against the scriptable HTTPS peer, with the credential store on libsecret's file
// backend: the form that goes out, the answers that come back, and the secrets that are saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "auth/keyring_testing.h"
#include "auth/token_refresh.h"
#include "search/index.h"
#include "servers/oauth_answers.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/account_lifecycle.h"
#include "storage/store_fixture.h"
#include "util/base64.h"

namespace tidewell::auth {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;

// The account id of this test, unique across processes sharing nothing but the names.
std::string account_id() { return "acc_" + peers::test_scope(); }

net::HttpClientOptions trusting() {
  net::HttpClientOptions http;
  http.extra_ca_file = peers::test_ca_file();
  http.timeout = std::chrono::seconds(20);
  return http;
}

FakeResponse json_answer(int status, std::string body) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json"}}, std::move(body)};
}

OAuthTokenData expiring_token(std::optional<std::string> client_secret) {
  OAuthTokenData token;
  token.client_id = "client-1.apps";
  token.client_secret = std::move(client_secret);
  token.access_token = "old-access";
  token.refresh_token = "1//old-refresh";
  token.expires_at = Timestamp{now_utc().seconds + 30, 0};  // within the minute's margin
  token.scopes = {"https://www.googleapis.com/auth/gmail.modify", "openid"};
  return token;
}

OAuthTokenData current(OAuthTokenSource& source) {
  return source.state().read([](const OAuthState& s) { return s.token; }).value();
}

// What a later start of the application would find: a new store has its own, empty memory map.
std::optional<AccountSecrets> saved(const std::string& id) { return load_account_secrets(keyring_store_new(), id).value(); }

TEST(TokenRefreshPeer, GmailRefreshSendsTheFormInOrderAndSavesTheNewSecrets) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/token", std::nullopt,
                      {json_answer(200, R"({"access_token":"ya29.new","expires_in":1800,"refresh_token":"1//rotated",)"
                                        R"("token_type":"Bearer","scope":"ignored","id_token":"x.y.z"})")}}});
  OAuthEndpoints endpoints;
  endpoints.google_token_url = server.url("/token");
  const std::string id = account_id();
  // A present but empty secret goes out as an empty pair.
  OAuthTokenSupply supply = make_oauth_token_supply(OAuthProvider::Google, id, expiring_token(std::string("")),
                                                    keyring_store_new(), endpoints, trusting());

  Timestamp before = now_utc();
  auto access = supply.access_token();
  ASSERT_TRUE(access) << access.error().message;
  EXPECT_EQ(*access, "ya29.new");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "client_id=client-1.apps&grant_type=refresh_token&refresh_token=1%2F%2Fold-refresh"
                              "&client_secret=");

  OAuthTokenData now_held = current(*supply.source);
  EXPECT_EQ(now_held.access_token, "ya29.new");
  EXPECT_EQ(now_held.refresh_token, "1//rotated");
  ASSERT_TRUE(now_held.expires_at);
  EXPECT_GE(now_held.expires_at->seconds, before.seconds + 1800);
  EXPECT_LE(now_held.expires_at->seconds, now_utc().seconds + 1800);
  EXPECT_EQ(saved(id), secrets_from_token_data(id, now_held));
  EXPECT_EQ(keyring_get(keyring_store_new(), id + ":refresh_token"), "1//rotated");

  // Fresh now: the next call is served from memory.
  EXPECT_EQ(supply.access_token(), "ya29.new");
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(delete_account_secrets(keyring_store_new(), id));
}

TEST(TokenRefreshPeer, OutlookSendsItsScopeAndNoAbsentSecret) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/common/oauth2/v2.0/token", std::nullopt,
                      {json_answer(200, R"({"access_token":"EwB.new","token_type":"Bearer"})")}}});
  OAuthEndpoints endpoints;
  endpoints.microsoft_token_url = server.url("/common/oauth2/v2.0/token");
  const std::string id = account_id();
  OAuthTokenSupply supply = make_oauth_token_supply(OAuthProvider::Microsoft, id, expiring_token(std::nullopt),
                                                    keyring_store_new(), endpoints, trusting());
  Timestamp before = now_utc();
  ASSERT_EQ(supply.access_token(), "EwB.new");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "client_id=client-1.apps&grant_type=refresh_token&refresh_token=1%2F%2Fold-refresh"
            "&scope=offline_access+openid+email+User.Read+Mail.ReadWrite+Mail.Send");
  // No refresh token and no lifetime in the answer: the old one stays, the lifetime is an hour.
  OAuthTokenData now_held = current(*supply.source);
  EXPECT_EQ(now_held.refresh_token, "1//old-refresh");
  EXPECT_GE(now_held.expires_at->seconds, before.seconds + 3600);
  EXPECT_LE(now_held.expires_at->seconds, now_utc().seconds + 3600);
  EXPECT_EQ(saved(id), secrets_from_token_data(id, now_held));
  ASSERT_TRUE(delete_account_secrets(keyring_store_new(), id));
}

TEST(TokenRefreshPeer, AnEmptyAccessTokenIsRefreshedAtOnce) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/token", std::nullopt, {json_answer(200, R"({"access_token":"fresh"})")}}});
  OAuthTokenData token;
  token.client_id = "cid";
  token.refresh_token = "rt";  // the secrets held a refresh token alone
  OAuthTokenSource source({account_id(), token},
                          TokenRefreshSettings{server.url("/token"), std::nullopt, trusting()}, std::nullopt);
  EXPECT_EQ(source.access_token(), "fresh");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(TokenRefreshPeer, RefusalsKeepTheStoredTokenAndSaveNothing) {
  // Any refusal but a revoked grant (see ARevokedSignInIsNeverRefreshedAgain).
  const std::string refusal = R"({"error":"invalid_request","error_description":"client_secret is missing."})";
  FakeHttps server(peers::test_scope());
  server.set_routes({
      {"POST", "/refused", std::nullopt, {FakeResponse{400, "Nope", {{"Content-Type", "application/json"}}, refusal}}},
      {"POST", "/no-token", std::nullopt, {json_answer(200, R"({"token_type":"Bearer","expires_in":3600})")}},
      {"POST", "/dropped", std::nullopt, {FakeResponse{.status = 200, .reason = std::nullopt, .headers = {}, .body = "", .drop = true}}},
  });
  struct Case {
    const char* path;
    ErrorKind kind;
    std::string message_start;
  } cases[] = {
      // The endpoint's words, as received, with the standard phrase whatever the server said.
      {"/refused", ErrorKind::Authentication, "Token request failed with status 400 Bad Request: " + refusal},
      {"/no-token", ErrorKind::Internal, "Failed to parse token response JSON: missing field `access_token`"},
      {"/dropped", ErrorKind::Network, "Token request failed: "},
  };
  for (const auto& c : cases) {
    const std::string id = account_id() + c.path;
    OAuthTokenData token = expiring_token(std::string("s"));
    OAuthTokenSource source({id, token}, TokenRefreshSettings{server.url(c.path), std::nullopt, trusting()},
                            keyring_store_new());
    auto access = source.access_token();
    ASSERT_FALSE(access) << c.path;
    EXPECT_EQ(access.error().kind, c.kind) << c.path;
    EXPECT_TRUE(access.error().message.starts_with(c.message_start)) << c.path << ": " << access.error().message;
    if (c.kind == ErrorKind::Authentication) {
      EXPECT_EQ(access.error().message, c.message_start);
    }
    EXPECT_EQ(current(source), token) << c.path;
    EXPECT_EQ(saved(id), std::nullopt) << c.path;
  }
}

// A refresh token the user revoked (or that expired unused) is refused with invalid_grant by both
// providers. The sign-in has ended: the user reads so, with what to do, and the dead refresh token
// is never sent again, neither by this source nor after a restart, until a new sign-in.
TEST(TokenRefreshPeer, ARevokedSignInIsNeverRefreshedAgain) {
  struct Case {
    OAuthProvider provider;
    FakeResponse refusal;
  } cases[] = {{OAuthProvider::Google, peers::google_revoked_grant()},
               {OAuthProvider::Microsoft, peers::microsoft_revoked_grant()}};
  for (const Case& c : cases) {
    const std::string word(oauth_provider_id(c.provider));
    SCOPED_TRACE(word);
    FakeHttps server(peers::test_scope() + "-" + word);
    server.set_routes({{"POST", "/token", std::nullopt, {c.refusal}}});
    OAuthEndpoints endpoints;
    endpoints.google_token_url = server.url("/token");
    endpoints.microsoft_token_url = server.url("/token");
    const std::string id = account_id() + "-" + word;
    OAuthTokenData token = expiring_token(std::string("s"));
    ASSERT_TRUE(save_account_secrets(keyring_store_new(), secrets_from_token_data(id, token)));
    ASSERT_EQ(saved(id)->refresh_token, "1//old-refresh");
    const MailError ended{ErrorKind::Authentication, sign_in_no_longer_valid_text(c.provider)};

    OAuthTokenSupply supply = make_oauth_token_supply(c.provider, id, token, keyring_store_new(), endpoints, trusting());
    auto first = supply.source->access_token();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), ended);
    EXPECT_EQ(server.requests().size(), 1u);
    // Every later call fails at once, whether it asks for a token or renews a refused one.
    EXPECT_EQ(supply.source->access_token().error(), ended);
    EXPECT_EQ(supply.source->renew_refused(token.access_token).error(), ended);
    EXPECT_EQ(server.requests().size(), 1u);

    // The dead refresh token is gone from memory and from the credential store, so that a
    // restart does not send it again either.
    EXPECT_EQ(current(*supply.source).refresh_token, std::nullopt);
    auto kept = saved(id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refresh_token, std::nullopt);
    EXPECT_EQ(keyring_get(keyring_store_new(), refresh_token_key(id)), std::nullopt);
    EXPECT_EQ(kept->client_secret, "s") << "the rest of the secrets stay";
    OAuthTokenData restarted = token;
    merge_secrets_into_token_data(*kept, restarted);
    OAuthTokenSupply after_restart =
        make_oauth_token_supply(c.provider, id, restarted, keyring_store_new(), endpoints, trusting());
    EXPECT_EQ(after_restart.source->renew_refused(token.access_token).error(), ended);
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_TRUE(delete_account_secrets(keyring_store_new(), id));
  }
}

TEST(TokenRefreshPeer, ARedirectedRefreshFailsAndItsSecretsReachNoOtherPlace) {
  FakeHttps server(peers::test_scope());
  const std::string id = account_id();
  for (const std::string& location : {server.other_host_url("/caught"), server.plain_url("127.0.0.2", "/caught"),
                                      server.url("/caught")}) {
    for (int status : {302, 307, 308}) {
      server.set_routes({{"POST", "/token", std::nullopt, {FakeResponse{status, std::nullopt, {{"Location", location}}, ""}}},
                         {"*", "/caught", std::nullopt, {json_answer(200, R"({"access_token":"planted"})")}}});
      OAuthTokenData token = expiring_token(std::string("client-secret"));
      OAuthTokenSource source({id, token}, TokenRefreshSettings{server.url("/token"), std::nullopt, trusting()},
                              keyring_store_new());
      auto access = source.access_token();
      ASSERT_FALSE(access) << location << " " << status << ": " << *access;
      EXPECT_EQ(access.error().kind, ErrorKind::Network);
      EXPECT_TRUE(access.error().message.starts_with("Token request failed: request to " + server.url("/token")))
          << access.error().message;
      EXPECT_NE(access.error().message.find(std::to_string(status) + " "), std::string::npos) << access.error().message;
      EXPECT_EQ(current(source), token);
      EXPECT_EQ(saved(id), std::nullopt);
    }
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/token") << r.local_address;
  EXPECT_EQ(server.requests().size(), 3u * 3u);
}

TEST(TokenRefreshPeer, ConcurrentRefreshesEachGetTheirTokenAndTheLastAppliedIsSaved) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/token", std::nullopt,
                      {json_answer(200, R"({"access_token":"first","refresh_token":"rt-first"})"),
                       json_answer(200, R"({"access_token":"second","refresh_token":"rt-second"})")}}});
  const std::string id = account_id();
  OAuthTokenSource source({id, expiring_token(std::nullopt)},
                          TokenRefreshSettings{server.url("/token"), std::nullopt, trusting()}, keyring_store_new());
  std::barrier start(2);
  Result<std::string> results[2];
  {
    std::jthread a([&] { start.arrive_and_wait(); results[0] = source.access_token(); });
    std::jthread b([&] { start.arrive_and_wait(); results[1] = source.access_token(); });
  }
  std::set<std::string> tokens;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    tokens.insert(*r);
  }
  // Both found the token due; whether the second exchange saw the first answer depends on timing.
  EXPECT_GE(server.requests().size(), 1u);
  EXPECT_TRUE(tokens.contains("first"));
  OAuthTokenData held = current(source);
  EXPECT_TRUE(tokens.contains(held.access_token));
  EXPECT_EQ(saved(id), secrets_from_token_data(id, held));
  ASSERT_TRUE(delete_account_secrets(keyring_store_new(), id));
}

// Requests refused together (a page's fetches) renew the token once: the first renewal refreshes,
// whatever the stored expiry says, and saves the secrets; the others find the token replaced and
// take the new one. A refused token that is no longer the stored one asks nothing.
TEST(TokenRefreshPeer, RefusedTokensRenewOnceForAllTheirRequests) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/token", std::nullopt,
                      {json_answer(200, R"({"access_token":"first","expires_in":3599})"),
                       json_answer(200, R"({"access_token":"second","expires_in":3599})")}}});
  const std::string id = account_id();
  OAuthTokenData token = expiring_token(std::nullopt);
  token.expires_at = std::nullopt;  // no expiry known: never due by the clock
  OAuthTokenSource source({id, token}, TokenRefreshSettings{server.url("/token"), std::nullopt, trusting()},
                          keyring_store_new());
  ASSERT_EQ(source.access_token(), "old-access");
  EXPECT_TRUE(server.requests().empty());

  std::barrier start(3);
  Result<std::optional<std::string>> results[3];
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        result = source.renew_refused("old-access");
      });
    }
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "first");
  }
  EXPECT_EQ(server.requests().size(), 1u);
  auto again = source.renew_refused("old-access");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "first");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(saved(id), secrets_from_token_data(id, current(source)));
  EXPECT_EQ(current(source).refresh_token, "1//old-refresh");

  // Without a refresh token nothing but a new sign-in gives a token the server takes.
  OAuthTokenData bare = token;
  bare.refresh_token = std::nullopt;
  OAuthTokenSource without({id + "-bare", bare}, TokenRefreshSettings{server.url("/token"), std::nullopt, trusting()},
                           std::nullopt);
  auto refused = without.renew_refused("old-access");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (MailError{ErrorKind::Authentication, sign_in_no_longer_valid_text(OAuthProvider::Google)}));
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(delete_account_secrets(keyring_store_new(), id));
}

// A sync or send that was under way when its account was removed keeps the account's provider
// until it ends, and may still refresh the access token: the answer must not bring the removed
// account's secrets back into the credential store, where no row would ever refer to them again.
TEST(TokenRefreshPeer, AProviderThatOutlivesItsRemovedAccountSavesNoSecretAgain) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/token", std::nullopt,
                      {json_answer(200, R"({"access_token":"after-removal","refresh_token":"1//after-removal"})")}}});
  struct Case {
    const char* what;
    OAuthProviderConfig config;
  } cases[] = {
      {"Google", google_oauth_config("client-1.apps", "client-secret")},
      {"Microsoft", microsoft_oauth_config("ms-client", std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    auto store = open_mail_store(dir.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    auto service = service::mail_service_new(std::move(*store), search_index_new(), keyring_store_new(),
                                             std::make_shared<runtime::Runtime>());
    service::ProviderSettings settings;
    settings.oauth.google_token_url = server.url("/token");
    settings.oauth.microsoft_token_url = server.url("/token");
    settings.token_http = trusting();
    // The mail requests themselves fail: only the refresh before them matters here.
    settings.gmail.api_base = "http://127.0.0.1:9/gmail/v1/users/me";
    settings.graph.graph_origin = "http://127.0.0.1:9";

    auto part = [](const std::string& text) { return base64_encode(text, Base64Alphabet::UrlSafe, false); };
    TokenExchangeResponse signed_in;
    signed_in.access_token = "first-access";
    signed_in.refresh_token = "1//first-refresh";
    signed_in.expires_in = 30;  // due for a refresh at the next request
    signed_in.id_token = part(R"({"alg":"RS256"})") + "." +
                         part(R"({"email":")" + peers::test_scope() + R"(@example.org"})") + ".c2ln";
    auto account = service::add_oauth_account(*service, c.config, signed_in, settings);
    ASSERT_TRUE(account) << account.error().message;
    ASSERT_NE(saved(account->id), std::nullopt);

    auto in_flight = service->provider_for(account->id);
    ASSERT_NE(in_flight, nullptr);
    const std::size_t refreshes_before = server.requests().size();
    ASSERT_TRUE(service::remove_account_data(*service, account->id));
    ASSERT_EQ(saved(account->id), std::nullopt);

    (void)in_flight->test_connection();
    EXPECT_EQ(server.requests().size(), refreshes_before + 1) << "the provider refreshed its token";
    EXPECT_EQ(saved(account->id), std::nullopt);
    EXPECT_EQ(keyring_get(keyring_store_new(), refresh_token_key(account->id)), std::nullopt);
    ASSERT_TRUE(delete_account_secrets(keyring_store_new(), account->id));
  }
}

}  // namespace
}  // namespace tidewell::auth
