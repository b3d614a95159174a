#pragma once
// The loopback end of a browser sign-in: a small HTTP server on 127.0.0.1 that waits for the
// identity provider's redirect to "/callback" and hands back the authorization code.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "auth/redirect_request.h"
#include "error.h"

namespace tidewell::auth {

struct RedirectListenerOptions {
  // A connection that sends nothing for this long is closed without an answer, so that an idle
  // connection (a browser's spare one, or any local program) cannot hold up the real redirect.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(10);
};

class LoopbackListener;

// Serves connections one at a time, each with one read of up to 4,096 bytes and one fixed answer
// (see answer_redirect_request), until a request settles the sign-in. Blocks the calling thread;
// the listener is closed when it returns. Ends on its own only through the request that settles
// it, so the caller bounds it by requesting `stop`.
// A connection that closes without a byte, or whose read fails, is closed without an answer and
// the wait goes on.
// Errors: those of answer_redirect_request; Io "Loopback accept error: {reason}",
// Io "Loopback listener stopped" once `stop` is requested.
[[nodiscard]] Result<OAuthRedirect> serve_oauth_redirect(LoopbackListener listener,
                                                         std::optional<std::string> expected_state,
                                                         std::stop_token stop = {},
                                                         RedirectListenerOptions options = {});

// A listening socket on 127.0.0.1 (never another address) on a port the system picks.
class LoopbackListener {
 public:
  // Errors: Io "Failed to bind loopback listener: {reason}".
  [[nodiscard]] static Result<LoopbackListener> bind_loopback();

  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}/callback": the redirect URI to put into the authorization URL.
  std::string redirect_uri() const;

 private:
  struct Impl;
  explicit LoopbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Result<OAuthRedirect> serve_oauth_redirect(LoopbackListener, std::optional<std::string>, std::stop_token,
                                                    RedirectListenerOptions);
};

}  // namespace tidewell::auth
