// When an access token is refreshed, and what the procedure does without a server: the stored
// token is handed out without any request, a poisoned lock and an unreachable endpoint fail with
// their texts. The exchanges themselves run against the HTTPS peer (tests/auth/peer).
#include <gtest/gtest.h>

#include <stdexcept>

#include "auth/token_refresh.h"

namespace tidewell::auth {
namespace {

// The nonzero nanosecond part lets a case sit exactly on the margin or a single nanosecond past
// it, so a comparison of whole seconds alone would be caught.
constexpr Timestamp kNow{1767225600, 500};

// Expiry and refresh token are what the cases vary. A missing refresh token (nullopt) and an empty
// one are distinct inputs here, and the tests expect the same treatment for both.
OAuthTokenData token_expiring_at(std::optional<Timestamp> expires_at, std::optional<std::string> refresh_token,
                                 std::string access_token = "stored") {
  OAuthTokenData token;
  token.client_id = "cid";
  token.access_token = std::move(access_token);
  token.refresh_token = std::move(refresh_token);
  token.expires_at = expires_at;
  token.scopes = {"openid"};
  return token;
}

// A refresh is due when the refresh token is non-empty and either the access token is empty or the
// expiry is no later than now + 60 s. With kNow at 1767225600 s and 500 ns, an expiry of
// 1767225660 s and 500 ns is due, while 501 ns is not. Without a usable refresh token nothing is
// due, however old the token.
TEST(TokenRefreshDue, SixtySecondMarginAndTheEmptyTokenRule) {
  struct Case {
    const char* what;
    OAuthTokenData token;
    bool due;
  } cases[] = {
      {"expires exactly at now + 60 s", token_expiring_at(Timestamp{kNow.seconds + 60, kNow.nanos}, "rt"), true},
      {"one nanosecond later", token_expiring_at(Timestamp{kNow.seconds + 60, kNow.nanos + 1}, "rt"), false},
      {"expires at now + 61 s", token_expiring_at(Timestamp{kNow.seconds + 61, kNow.nanos}, "rt"), false},
      {"long expired", token_expiring_at(Timestamp{0, 0}, "rt"), true},
      {"no expiry", token_expiring_at(std::nullopt, "rt"), false},
      {"expired, no refresh token", token_expiring_at(Timestamp{0, 0}, std::nullopt), false},
      {"expired, empty refresh token", token_expiring_at(Timestamp{0, 0}, ""), false},
      // After a restart the secrets may hold a refresh token alone.
      {"empty access token, no expiry", token_expiring_at(std::nullopt, "rt", ""), true},
      {"empty access token, far expiry", token_expiring_at(Timestamp{kNow.seconds + 3600, 0}, "rt", ""), true},
      {"empty access token, no refresh token", token_expiring_at(std::nullopt, std::nullopt, ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_refresh_due(c.token, kNow), c.due) << c.what;
}

// An endpoint nothing listens on: a request made there would fail the call.
TokenRefreshSettings unreachable() {
  // Starts from the Gmail settings so that just the address and the time limit differ. The limit
  // keeps a test from hanging if the connection is neither accepted nor refused.
  TokenRefreshSettings settings = gmail_refresh_settings();
  settings.token_url = "https://127.0.0.1:1/token";
  settings.http.timeout = std::chrono::seconds(10);
  return settings;
}

// Each token misses one condition for a refresh: the expiry is an hour away, there is no expiry,
// or the refresh token is missing or empty. If a refresh were tried, the unreachable address would
// turn the answer into an error.
TEST(OAuthTokenSource, HandsOutTheStoredTokenWhenNoRefreshIsDue) {
  // access_token() takes no time argument, so these expiries are set from the real clock; 3600 s
  // ahead stays well clear of the 60 s margin.
  Timestamp now = now_utc();
  OAuthTokenData cases[] = {
      token_expiring_at(Timestamp{now.seconds + 3600, 0}, "rt"),
      token_expiring_at(std::nullopt, "rt"),
      token_expiring_at(Timestamp{now.seconds - 86400, 0}, std::nullopt),
      token_expiring_at(Timestamp{now.seconds - 86400, 0}, ""),
  };
  for (const auto& token : cases) {
    OAuthTokenSource source({"acc_gmail_1", token}, unreachable(), std::nullopt);
    auto access = source.access_token();
    ASSERT_TRUE(access) << access.error().message;
    EXPECT_EQ(*access, "stored");
    // The lambda returns a copy made inside the lock. Comparing the whole token shows that expiry,
    // scopes and refresh token were left alone too.
    EXPECT_EQ(source.state().read([](const OAuthState& s) { return s.token; }).value(), token);
  }
}

// An expiry of zero with a refresh token makes a refresh due, so the call has to try the endpoint.
// The failure is reported instead of handing out the stale token, and the refresh token is still
// there for another attempt.
TEST(OAuthTokenSource, UnreachableEndpointIsANetworkFailureAndKeepsTheToken) {
  OAuthTokenData token = token_expiring_at(Timestamp{0, 0}, "rt");
  OAuthTokenSource source({"acc_gmail_1", token}, unreachable(), std::nullopt);
  auto access = source.access_token();
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error().kind, ErrorKind::Network);
  // Just the prefix is fixed; the rest describes the connection failure and can vary.
  EXPECT_TRUE(access.error().message.starts_with("Token request failed: ")) << access.error().message;
  EXPECT_EQ(source.state().read([](const OAuthState& s) { return s.token; }).value(), token);
}

// The token has no expiry, so no refresh is due and the error can come from the lock alone, not
// from the endpoint.
TEST(OAuthTokenSource, PoisonedLockFailsEveryLaterCall) {
  OAuthTokenSource source({"acc_outlook_1", token_expiring_at(std::nullopt, "rt")}, unreachable(), std::nullopt);
  // The exception leaves the write callback while the state is held, which poisons the lock, and
  // still reaches the caller.
  EXPECT_THROW((void)source.state().write([](OAuthState&) { throw std::runtime_error("task failed"); }),
               std::runtime_error);
  // The second round shows that a failed call does not clear the poisoning.
  for (int i = 0; i < 2; ++i) {
    auto access = source.access_token();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error(), (MailError{ErrorKind::Internal, "poisoned lock: another task failed inside"}));
  }
}

TEST(TokenRefreshSettings, EndpointsAndScopePerProvider) {
  // The two paths differ, so settings that took the other provider's address would fail the
  // comparison.
  OAuthEndpoints endpoints;
  endpoints.google_token_url = "https://127.0.0.1:9/g";
  endpoints.microsoft_token_url = "https://127.0.0.1:9/m";
  EXPECT_EQ(gmail_refresh_settings().token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(outlook_refresh_settings().token_url, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_EQ(gmail_refresh_settings(endpoints).token_url, "https://127.0.0.1:9/g");
  EXPECT_EQ(gmail_refresh_settings(endpoints).scope, std::nullopt);
  EXPECT_EQ(refresh_settings_for(OAuthProvider::Microsoft, endpoints).token_url, "https://127.0.0.1:9/m");
  EXPECT_EQ(outlook_refresh_settings().scope, "offline_access openid email User.Read Mail.ReadWrite Mail.Send");
  // Every exchange is bounded, so that a connection lost mid-answer cannot stall a sync.
  EXPECT_TRUE(gmail_refresh_settings().http.timeout.has_value());
}

}  // namespace
}  // namespace tidewell::auth
