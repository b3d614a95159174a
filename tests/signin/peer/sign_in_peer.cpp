// Whole browser sign-ins through the sign-in commands, against fake Google and Microsoft
// endpoints on the scriptable HTTPS peer: the browser follows the authorization URL, the
// authorization endpoint redirects it to the loopback listener, the code is exchanged and the
// account is stored, its secrets in the credential store (libsecret's file backend) only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>

#include "auth/pkce.h"
#include "commands/sign_in_commands.h"
#include "records/json.h"
#include "signin/command_fixture.h"
#include "servers/oauth_answers.h"
#include "servers/test_names.h"
#include "signin/peer/peer_support.h"
#include "util/base64.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;
using testing::loopback_port;
using testing::port_accepts;
using testing::query_parameter;
using testing::url_of_payload;

// Builds a token in the three-part JWT shape: header and claims in base64url, joined by dots. The
// last part is fixed text, not a signature computed over the others. The email goes into the JSON
// unescaped, so it must hold no quote or backslash.
std::string id_token_for(const std::string& email) {
  // JWT parts use the URL-safe alphabet and carry no padding.
  auto part = [](const std::string& text) { return base64_encode(text, Base64Alphabet::UrlSafe, false); };
  return part(R"({"alg":"RS256"})") + "." + part(R"({"sub":"1","email":")" + email + R"("})") + ".c2ln";
}

// The email travels only inside the id_token; the JSON around it has no address field. The tokens
// are pasted in unescaped, so tests must pass plain text.
FakeResponse token_answer(const std::string& access, const std::string& refresh, const std::string& email) {
  return FakeResponse{200,
                      std::nullopt,
                      {{"Content-Type", "application/json"}},
                      R"({"access_token":")" + access + R"(","expires_in":3599,"refresh_token":")" + refresh +
                          R"(","token_type":"Bearer","id_token":")" + id_token_for(email) + R"("})"};
}

// Every log line of every target written while `body` runs.
std::string all_log_while(const std::function<void()>& body) {
  // The filter is opened before the capture starts and put back after it ends. Work that `body`
  // leaves running in the background can still log later, and those lines are not in the result.
  log::install(*log::Filter::parse("trace"), false);
  ::testing::internal::CaptureStdout();
  body();
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  return out;
}

// Each test calls add_commands, sets the server's routes and then calls "sign_in". The command
// hands its URL to the scripted desktop, whose opener passes it to browser_; the browser follows
// server_'s redirect to the loopback listener, and the command then posts the code to server_.
// Sign-ins in one test share the store, the vault, the browser's pages and the server's request
// record, so later checks count on from earlier ones.
class SignInPeerTest : public testing::CommandFixture {
 protected:
  // The commands are not added here because tests differ in the built-in client and the Graph
  // origin they need.
  void SetUp() override {
    open_service(KeyringStore(vault_));
    // The opener reports success as soon as the browser's thread is started. A page that fails
    // later shows up only in what browser_.finish() returns.
    desktop_.set_opener([this](const std::string& url) {
      browser_.follow(url);
      return std::expected<void, std::string>{};
    });
  }

  void TearDown() override {
    // The browser's threads are joined first, then the base class waits for the service to be
    // released. That wait also matters to this class: the sync callback uses sync_mutex_ and
    // synced_, which are destroyed before the base's state_.
    browser_.finish();
    CommandFixture::TearDown();
  }

  // The commands, with both providers' endpoints on the HTTPS peer and the given built-in client.
  void add_commands(auth::BuiltinClients builtin = {}, std::optional<std::string> graph_origin = std::nullopt) {
    SignInCommandOptions options;
    options.builtin_clients = std::move(builtin);
    options.endpoints.google_auth_url = server_.url("/google/auth");
    options.endpoints.google_token_url = server_.url("/google/token");
    options.endpoints.microsoft_auth_url = server_.url("/microsoft/authorize");
    options.endpoints.microsoft_token_url = server_.url("/microsoft/token");
    // The peer's certificate comes from the test CA, so the token client has to be told to accept
    // it; the Graph client below needs the same.
    options.sign_in.token_http.extra_ca_file = peers::test_ca_file();
    // The new accounts' providers talk to nothing real.
    options.sign_in.providers.oauth.google_token_url = "http://127.0.0.1:9/token";
    options.sign_in.providers.oauth.microsoft_token_url = "http://127.0.0.1:9/token";
    options.sign_in.providers.gmail.api_base = "http://127.0.0.1:9/gmail/v1/users/me";
    // Only a test that expects a Graph request passes an origin. The origin may carry a path: with
    // "/graph" at its end, the request for the user's record arrives at /graph/v1.0/me.
    options.sign_in.providers.graph.graph_origin = graph_origin.value_or("http://127.0.0.1:9");
    options.sign_in.providers.graph.http.extra_ca_file = peers::test_ca_file();
    // This stands in for the first sync: it records the account id and reports success without
    // touching the service. It may run on another thread than the test's, hence the lock and the
    // notification.
    options.sync = [this](const std::shared_ptr<service::MailService>&, std::string_view id) {
      std::lock_guard lock(sync_mutex_);
      synced_.emplace_back(id);
      sync_done_.notify_all();
      return Result<std::uint64_t>(0);
    };
    add_sign_in_commands(table_, std::move(options));
  }

  // The predicate is checked before the first wait, so a sync that has already run is found at
  // once. The answer is false if the id has not appeared within 20 seconds.
  bool wait_for_sync_of(const std::string& id) {
    std::unique_lock lock(sync_mutex_);
    return sync_done_.wait_for(lock, std::chrono::seconds(20),
                               [&] { return std::find(synced_.begin(), synced_.end(), id) != synced_.end(); });
  }

  // The address must match exactly, letter case included. A store that cannot be read gives the
  // same empty answer as a missing account.
  std::optional<Account> stored_account(const std::string& email) {
    auto accounts = state_.mail->store().list_accounts();
    if (!accounts) return std::nullopt;
    for (auto& account : *accounts) {
      if (account.email == email) return account;
    }
    return std::nullopt;
  }

  // Paths are compared by their ending. The server's record is not cleared by set_routes, so the
  // count covers the whole test: two sign-ins that both post to /google/token give two entries.
  std::vector<peers::RecordedRequest> requests_to(const std::string& path) {
    std::vector<peers::RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.path.ends_with(path)) found.push_back(request);
    }
    return found;
  }

  // Google's consent page, which sends the browser back with `code`, and its token endpoint,
  // which answers `token` once the client's secret comes with the code.
  static std::vector<FakeRoute> google_routes(const std::string& code, FakeResponse token) {
    // With authorize_code set, the peer answers the authorization request by redirecting the
    // browser to the redirect URI with that code.
    FakeResponse consent;
    consent.authorize_code = code;
    // The query is left open because the challenge and the listener's port are not known until the
    // sign-in builds its URL.
    std::vector<FakeRoute> routes{{"GET", "/google/auth", std::nullopt, {consent}}};
    for (auto& route : peers::google_desktop_token_routes("/google/token", std::move(token))) {
      routes.push_back(std::move(route));
    }
    return routes;
  }

  // Declared before browser_, so it is destroyed after it: the browser's destructor joins threads
  // that may still be talking to this server.
  FakeHttps server_{peers::test_scope()};
  std::shared_ptr<testing::RecordingVault> vault_ = std::make_shared<testing::RecordingVault>();
  testing::ScriptedBrowser browser_;
  // Guards synced_, which the sync callback writes while the test may be waiting on sync_done_.
  std::mutex sync_mutex_;
  std::condition_variable sync_done_;
  std::vector<std::string> synced_;
};

// Runs both providers one after the other in the same service. The desktop's events and the
// browser's pages pile up over the rounds, so they are checked against signed_in, while the token
// requests go to a path per provider and stay at one each.
TEST_F(SignInPeerTest, TheBrowserSignInStoresTheAccountAndKeepsItsSecretsOutOfTheDatabase) {
  struct Case {
    // The provider word in the arguments need not be the endpoint's word: "outlook" here leads to
    // the /microsoft endpoints, and another test reaches them with "microsoft".
    const char* args;
    const char* provider;  // the path word of its endpoints
    const char* email;
    const char* name;
    ProviderType type;
    const char* client_id;
    std::optional<std::string> client_secret;  // the sixth form pair, when sent
  };
  const Case cases[] = {
      // No client id typed: the built-in client, whose secret goes with the code.
      {R"({"provider":"google","clientId":"  "})", "google", "ada@example.org", "ada@example.org (Google)",
       ProviderType::Gmail, "builtin.apps.example", "builtin-secret"},
      // A typed client id; Microsoft clients have no secret.
      {R"({"provider":"outlook","clientId":"ms-typed-client"})", "microsoft", "grace@contoso.example",
       "grace@contoso.example (Microsoft 365)", ProviderType::Outlook, "ms-typed-client", std::nullopt},
  };
  // The secret starts with a UTF-8 byte order mark, yet the form below must carry plain
  // "builtin-secret", so the mark has to be dropped on the way. The literal is split because a hex
  // escape takes in every hex digit that follows: joined, the "b" of "builtin" would become part
  // of the last escape.
  add_commands({"builtin.apps.example", "\xEF\xBB\xBF" "builtin-secret", ""});
  int signed_in = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    const std::string word = c.provider;
    const std::string access = "AT-" + word + "-secret-access";
    const std::string refresh = "RT-" + word + "-secret-refresh";
    const std::string code = "code-" + word;
    const std::string auth_path = word == "google" ? "/google/auth" : "/microsoft/authorize";
    std::vector<FakeRoute> routes;
    // The Google routes give the token only when the client's secret comes with the code. The
    // Microsoft route answers regardless, so the missing secret is checked on the form's names
    // further down.
    if (word == "google") {
      routes = google_routes(code, token_answer(access, refresh, c.email));
    } else {
      FakeResponse consent;
      consent.authorize_code = code;
      routes = {{"GET", auth_path, std::nullopt, {consent}},
                {"POST", "/" + word + "/token", std::nullopt, {token_answer(access, refresh, c.email)}}};
    }
    server_.set_routes(routes);

    CommandOutcome answer;
    std::string log = all_log_while([&] { answer = call("sign_in", c.args); });
    ASSERT_TRUE(answer) << answer.error();
    ++signed_in;
    auto account = stored_account(c.email);
    ASSERT_TRUE(account);
    // The row can be compared as it stands because the recording sync changes nothing in it.
    EXPECT_EQ(*answer, account_summary_to_json(account_summary(*account)));
    EXPECT_EQ(account->name, c.name);
    EXPECT_EQ(account->provider_type, c.type);
    EXPECT_NE(state_.mail->provider_for(account->id), nullptr);
    EXPECT_TRUE(wait_for_sync_of(account->id)) << "the first sync starts after the sign-in";
    EXPECT_EQ(desktop_.presented(), signed_in) << "the window comes forward";

    // The page was given the link that the system browser opened.
    auto payload = desktop_.wait_for_event("sign_in_url", signed_in);
    ASSERT_TRUE(payload);
    const std::string url = url_of_payload(*payload);
    EXPECT_EQ(desktop_.opened().back(), url);
    EXPECT_TRUE(url.starts_with(server_.url(auth_path) + "?client_id=")) << url;

    // The browser landed on the listener's page, and the listener is gone.
    auto pages = browser_.finish();
    // finish() returns the pages of all rounds in the order they ended. Earlier rounds were joined
    // before this one began, so the last page belongs to this sign-in.
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(signed_in));
    EXPECT_EQ(pages.back().status, 200) << pages.back().text;
    EXPECT_NE(pages.back().text.find("Signed in"), std::string::npos) << pages.back().text;
    const std::string redirect_uri = query_parameter(url, "redirect_uri").value_or("");
    const std::uint16_t port = loopback_port(redirect_uri);
    // A URL without a redirect_uri must stop the test here, as the listener and log checks below
    // need a real port.
    ASSERT_NE(port, 0) << redirect_uri;
    EXPECT_NE(port, 8793);
    EXPECT_FALSE(port_accepts(port));

    // The token request: the listener's redirect URI, the verifier of the URL's challenge.
    auto posts = requests_to("/" + word + "/token");
    ASSERT_EQ(posts.size(), 1u);
    net::FormPairs form = net::form_decode(posts[0].body);
    std::vector<std::string> names;
    for (const auto& [name, value] : form) names.push_back(name);
    std::vector<std::string> expected_names = {"client_id", "grant_type", "code", "code_verifier", "redirect_uri"};
    if (c.client_secret) expected_names.push_back("client_secret");
    // This fixes the order of the pairs as well as their names, and it is fatal because the checks
    // below read the form by index. With a secret there are six pairs, without one five, and
    // form[5] would not exist.
    ASSERT_EQ(names, expected_names);
    EXPECT_EQ(form[0].second, c.client_id);
    EXPECT_EQ(query_parameter(url, "client_id"), c.client_id);
    EXPECT_EQ(form[1].second, "authorization_code");
    EXPECT_EQ(form[2].second, code);
    // The verifier appears only in the token request and the challenge only in the URL. Hashing
    // the one must give the other, or a real provider would refuse the code.
    EXPECT_EQ(auth::pkce_challenge(form[3].second), query_parameter(url, "code_challenge"));
    EXPECT_EQ(form[4].second, redirect_uri);
    if (c.client_secret) {
      EXPECT_EQ(form[5].second, *c.client_secret);
    }

    // Secrets: in the credential store, never in the database files, a log line or an event.
    auto secrets = testing::stored_secret(account_secrets_key(account->id));
    ASSERT_TRUE(secrets);
    // The access token sits inside the larger text stored under the account's secrets key, so it
    // is searched for; the refresh token is the whole value of a key of its own.
    EXPECT_NE(secrets->find(access), std::string::npos);
    EXPECT_EQ(testing::stored_secret(refresh_token_key(account->id)), refresh);
    const auto& row_token = std::get<OAuthTokenData>(account->auth_config);
    EXPECT_EQ(row_token.access_token, kSecretMarker);
    const std::string db = testing::database_bytes(dir_.path());
    // The code and the verifier count as secrets too, since together they are what the token
    // endpoint exchanges for the tokens.
    std::vector<std::string> secret_texts = {access, refresh, code, form[3].second};
    if (c.client_secret) secret_texts.push_back(*c.client_secret);
    for (const auto& secret : secret_texts) {
      EXPECT_EQ(db.find(secret), std::string::npos) << secret << " is in the database files";
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log:\n" << log;
      for (const auto& event : desktop_.events()) EXPECT_EQ(event.payload.find(secret), std::string::npos) << secret;
    }
    // These two checks also show that the capture worked: with an empty log the searches for
    // secrets above would pass without proving anything.
    EXPECT_NE(log.find("Ephemeral loopback OAuth redirect listener active on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Sign-in took "), std::string::npos) << log;
  }
  // No "sign_in_open_failed" event may appear, since the browser opened in both rounds.
  for (const auto& event : desktop_.events()) EXPECT_EQ(event.name, "sign_in_url");
}

// Google's token endpoint wants a desktop client's secret with the code: the secret typed beside
// the client id goes with it, and is kept with the account's other secrets in the credential
// store, never in the database or a log line. Without it Google's refusal reaches the page.
TEST_F(SignInPeerTest, AGoogleClientOfYourOwnSendsTheSecretTypedBesideIt) {
  // Cleared for the whole test, so that a secret set in the environment of the test run cannot
  // take the place of the one left out in the first sign-in.
  testing::EnvGuard no_secret("GOOGLE_CLIENT_SECRET", nullptr);
  add_commands();
  server_.set_routes(google_routes("code-own", token_answer("AT-own-access", "RT-own-refresh", "own@example.org")));

  auto refused = call("sign_in", R"({"provider":"google","clientId":"own.apps.example"})");
  ASSERT_FALSE(refused);
  // The peer's JSON follows the status text unchanged, so the user reads the endpoint's own
  // reason.
  EXPECT_EQ(refused.error(),
            R"(Token request failed with status 400 Bad Request: {"error":"invalid_request","error_description":"client_secret is missing."})");
  EXPECT_FALSE(stored_account("own@example.org"));

  CommandOutcome answer;
  std::string log = all_log_while([&] {
    answer = call("sign_in", R"({"provider":"google","clientId":"own.apps.example","clientSecret":"GOCSPX-own-secret"})");
  });
  ASSERT_TRUE(answer) << answer.error();
  auto account = stored_account("own@example.org");
  ASSERT_TRUE(account);
  auto posts = requests_to("/google/token");
  // The refused sign-in made the first request, so the second one carries the typed secret.
  ASSERT_EQ(posts.size(), 2u);
  net::FormPairs form = net::form_decode(posts[1].body);
  ASSERT_EQ(form.size(), 6u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"client_id", "own.apps.example"}));
  EXPECT_EQ(form[5], (std::pair<std::string, std::string>{"client_secret", "GOCSPX-own-secret"}));

  // Kept for the refreshes, in the credential store only.
  auto secrets = testing::stored_secret(account_secrets_key(account->id));
  ASSERT_TRUE(secrets);
  EXPECT_NE(secrets->find("GOCSPX-own-secret"), std::string::npos);
  EXPECT_EQ(std::get<OAuthTokenData>(account->auth_config).client_secret, std::string(kSecretMarker));
  EXPECT_EQ(testing::database_bytes(dir_.path()).find("GOCSPX-own-secret"), std::string::npos);
  EXPECT_EQ(log.find("GOCSPX-own-secret"), std::string::npos) << log;
  browser_.finish();
}

// The Microsoft identity platform leaves "email" out of the id_token of an account that has none
// on record, and the other address claims need the profile scope, which is not asked for: the
// address then comes from Graph's /me, "mail" when the mailbox has one, else the sign-in name.
TEST_F(SignInPeerTest, AMicrosoftAccountWithoutAnEmailClaimTakesItsAddressFromGraph) {
  // This test does need an answer from Graph, so the origin points at the peer.
  add_commands({}, server_.url("/graph"));
  auto part = [](const std::string& text) { return base64_encode(text, Base64Alphabet::UrlSafe, false); };
  // The claims name the user in several ways but hold no address, which forces the lookup.
  const std::string no_email = part(R"({"alg":"RS256"})") + "." +
                               part(R"({"sub":"s-1","oid":"o-1","tid":"t-1","name":"Lin","ver":"2.0"})") + ".c2ln";
  struct Case {
    std::string me;
    std::string email;
  } cases[] = {
      {R"({"mail":"lin@contoso.example","userPrincipalName":"lin_contoso.example#EXT#@x.onmicrosoft.com"})",
       "lin@contoso.example"},
      {R"({"mail":null,"userPrincipalName":"lin@outlook.example"})", "lin@outlook.example"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    // The access token differs per round, "AT-ms-1" and then "AT-ms-2", so the Authorization check
    // below shows that the lookup used the token just received.
    const std::string access = "AT-ms-" + std::to_string(++n);
    FakeResponse consent;
    consent.authorize_code = "code-ms";
    server_.set_routes(
        {{"GET", "/microsoft/authorize", std::nullopt, {consent}},
         {"POST", "/microsoft/token", std::nullopt,
          {FakeResponse{200, std::nullopt, {{"Content-Type", "application/json"}},
                        R"({"access_token":")" + access + R"(","expires_in":3599,"refresh_token":"RT-ms","token_type":"Bearer",)"
                        R"("scope":"openid email User.Read Mail.ReadWrite Mail.Send","id_token":")" + no_email + R"("})"}}},
         {"GET", "/graph/v1.0/me", "$select=mail,userPrincipalName",
          {FakeResponse{200, std::nullopt, {{"Content-Type", "application/json"}}, c.me}}}});
    auto answer = call("sign_in", R"({"provider":"microsoft","clientId":"ms-client"})");
    ASSERT_TRUE(answer) << answer.error();
    auto account = stored_account(c.email);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, c.email + " (Microsoft 365)");
    auto me = requests_to("/graph/v1.0/me");
    // The record keeps growing, so n entries after round n means one lookup for each sign-in.
    ASSERT_EQ(me.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(me.back().header("Authorization"), "Bearer " + access);
  }
  browser_.finish();
}

TEST_F(SignInPeerTest, WhenTheBrowserDoesNotOpenTheUserCanStillUseTheLink) {
  add_commands();
  server_.set_routes(google_routes("code-by-hand", token_answer("AT-hand", "RT-hand", "hand@example.org")));
  // Replaces the opener from SetUp, so nothing follows the URL until the test does so itself.
  desktop_.set_opener([](const std::string&) { return std::expected<void, std::string>(std::unexpected("no handler for https")); });

  // The command returns only when the sign-in is over, so it runs on a second thread while the
  // test plays the user. Should an assertion leave the test early, the future's destructor still
  // waits for the call to end.
  auto answer = std::async(std::launch::async,
                           [&] { return call("sign_in", R"({"provider":"google","clientId":"c","clientSecret":"s"})"); });
  auto failed = desktop_.wait_for_event("sign_in_open_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, R"("Could not open your browser (no handler for https). Use Copy link and paste it into a browser.")");
  auto events = desktop_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "sign_in_url") << "the link comes first";

  // The listener must still be waiting after the failed opening: the link from the first event
  // leads through consent to it and completes the same sign-in.
  browser_.follow(url_of_payload(events[0].payload));  // pasted into a browser by hand
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(stored_account("hand@example.org"));
}

TEST_F(SignInPeerTest, ARefusedCodeExchangeStoresNothing) {
  add_commands();
  struct Case {
    FakeResponse token;
    // Only the start is fixed for the unreadable answer, because the parser's own message follows
    // it.
    std::string answer_start;
  };
  const std::string refusal = R"({"error":"invalid_grant","error_description":"Bad code"})";
  const Case cases[] = {
      {FakeResponse{400, std::nullopt, {{"Content-Type", "application/json"}}, refusal},
       "Token request failed with status 400 Bad Request: " + refusal},
      {FakeResponse{200, std::nullopt, {{"Content-Type", "application/json"}}, R"({"token_type":"Bearer"})"},
       "Failed to parse token response JSON: "},
  };
  for (const Case& c : cases) {
    FakeResponse consent;
    consent.authorize_code = "code-refused";
    // Unlike google_routes, this token route gives its answer whether or not a secret is sent, so
    // each case tests the answer alone.
    server_.set_routes({{"GET", "/google/auth", std::nullopt, {consent}},
                        {"POST", "/google/token", std::nullopt, {c.token}}});
    auto answer = call("sign_in", R"({"provider":"google","clientId":"c"})");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.answer_start)) << answer.error();
    if (c.token.status == 400) {
      EXPECT_EQ(answer.error(), c.answer_start) << "the endpoint's body, unchanged";
    }
  }
  browser_.finish();
  // The store, the vault and the window are checked once after both rounds, so a trace left by
  // either one fails the test.
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
  EXPECT_TRUE(vault_->written().empty()) << "no secret was saved";
  EXPECT_EQ(desktop_.presented(), 0);
}

TEST_F(SignInPeerTest, ACancelOnceTheCodeIsBeingExchangedDoesNotStopTheSignIn) {
  add_commands();
  FakeResponse slow = token_answer("AT-late", "RT-late", "late@example.org");
  // The delay holds the token answer back for 1.5 seconds, leaving time to cancel after the
  // request has arrived and before its answer does.
  slow.delay = std::chrono::milliseconds(1500);
  server_.set_routes(google_routes("code-late-cancel", slow));

  auto answer = std::async(std::launch::async,
                           [&] { return call("sign_in", R"({"provider":"google","clientId":"c","clientSecret":"s"})"); });
  // Each HTTPS client loads the system's CA bundle first, which takes seconds under the sanitizers.
  for (int i = 0; i < 3600 && requests_to("/google/token").empty(); ++i) {
    // Polls every 25 ms, well within the delay above, for up to 90 seconds in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Fatal, because a cancel sent before the exchange would test a different moment of the sign-in.
  ASSERT_EQ(requests_to("/google/token").size(), 1u) << "the exchange has started";
  // The cancel still answers "null" here, although the sign-in goes on; its effect shows only in
  // the result below.
  EXPECT_EQ(call("cancel_sign_in", "{}"), "null");
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error();
  auto account = stored_account("late@example.org");
  ASSERT_TRUE(account);
  EXPECT_NE(testing::stored_secret(account_secrets_key(account->id)), std::nullopt);
}

}  // namespace
}  // namespace tidewell::desktop
