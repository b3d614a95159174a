#include "signin/sign_in_task.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "auth/authorization_url.h"
#include "auth/pkce.h"
#include "runtime/join.h"
#include "signin/code_exchange.h"
#include "signin/duration_text.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

// The redirect, awaited until it comes, the limit passes or the sign-in is cancelled.
struct Wait {
  Result<auth::OAuthRedirect> redirect;
  bool timed_out = false;
};

Wait await_redirect(auth::LoopbackListener listener, const std::string& state, std::chrono::milliseconds limit,
                    const auth::RedirectListenerOptions& listener_options, const std::stop_token& cancel) {
  std::stop_source ending;
  std::atomic<bool> timed_out{false};
  std::stop_callback on_cancel(cancel, [&ending] { ending.request_stop(); });
  std::jthread clock([&](std::stop_token finished) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, finished, limit, [] { return false; });
    if (!finished.stop_requested()) {
      timed_out = true;
      ending.request_stop();
    }
  });
  auto redirect = auth::serve_oauth_redirect(std::move(listener), state, ending.get_token(), listener_options);
  clock.request_stop();
  clock.join();
  return {std::move(redirect), timed_out.load()};
}

}  // namespace

Result<Account> run_oauth_sign_in(const std::shared_ptr<service::MailService>& service,
                                  auth::OAuthProviderConfig config, const SignInPresenter& presenter,
                                  const SignInOptions& options, std::stop_token stop) {
  TW_TRY_ASSIGN(auth::LoopbackListener listener, auth::LoopbackListener::bind_loopback());
  config.redirect_uri = listener.redirect_uri();
  const auth::PkcePair pkce = auth::generate_pkce();
  const std::string state = auth::generate_oauth_state();
  TW_TRY_ASSIGN(std::string url, auth::build_authorization_url(config, pkce, state));

  presenter(url);
  log::info(kOAuthLogTarget, "Ephemeral loopback OAuth redirect listener active on 127.0.0.1:{}", listener.port());

  runtime::stop_point(stop);
  Wait wait = await_redirect(std::move(listener), state, options.redirect_limit, options.listener, stop);
  if (!wait.redirect) {
    // The listener is closed by now: a cancelled sign-in leaves no port open behind it.
    runtime::stop_point(stop);
    if (wait.timed_out) {
      return fail(ErrorKind::Network,
                  "OAuth loopback callback timed out after " + duration_text(options.redirect_limit));
    }
    return std::unexpected(std::move(wait.redirect).error());
  }

  // From here on the sign-in runs to its end: a cancellation now would leave the code spent and
  // possibly the secrets saved without their account.
  TW_TRY_ASSIGN(TokenExchangeResponse tokens,
                exchange_authorization_code(config, wait.redirect->code, pkce.code_verifier, options.token_http));
  return service::add_oauth_account(*service, config, tokens, options.providers);
}

}  // namespace tidewell::desktop
