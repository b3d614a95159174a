#pragma once
// The browser sign-in of a Google or Microsoft account: a listener on a fresh port of
// 127.0.0.1, the authorization URL around it (PKCE and an anti-forgery state), the user's
// browser, the wait for the redirect, the code exchange and the stored account.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "auth/oauth_config.h"
#include "auth/redirect_listener.h"
#include "error.h"
#include "net/http_client.h"
#include "records/account.h"
#include "service/account_lifecycle.h"
#include "service/service.h"

namespace tidewell::desktop {

inline constexpr std::string_view kOAuthLogTarget = "tidewell_core::auth::oauth";

struct SignInOptions {
  // How long the browser's redirect is waited for, counted from after the browser was opened.
  std::chrono::milliseconds redirect_limit = std::chrono::seconds(300);
  net::HttpClientOptions token_http;    // the code exchange's client
  service::ProviderSettings providers;  // where the new account's provider talks to
  auth::RedirectListenerOptions listener;
};

// Called once with the authorization URL; must not fail the sign-in.
using SignInPresenter = std::function<void(const std::string& url)>;

// Runs one sign-in to its end and gives the stored account. Meant to run as a task of the run
// time's blocking pool: a stop requested through `stop` while the redirect is awaited (or
// before) closes the listener and ends the task as cancelled (runtime::TaskCancelled); once the
// code has arrived, the exchange and the account's creation run to their end whatever is
// requested, so that no account is left half-saved. The secrets never reach a log line.
// Errors: Io from binding the listener; Validation from build_authorization_url; Network
// "OAuth loopback callback timed out after {limit}"; the redirect listener's; the code
// exchange's; add_oauth_account's.
[[nodiscard]] Result<Account> run_oauth_sign_in(const std::shared_ptr<service::MailService>& service,
                                                auth::OAuthProviderConfig config, const SignInPresenter& presenter,
                                                const SignInOptions& options, std::stop_token stop);

}  // namespace tidewell::desktop
