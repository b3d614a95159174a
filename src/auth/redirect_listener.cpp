/*
 * Drives asynchronous socket operations one at a time from a blocking loop, so that each can be
 * ended by a time limit or a stop request. The serving loop accepts a connection, reads once, has
 * answer_redirect_request judge the bytes, writes the answer and closes, until an answer carries
 * an outcome. Accept, read and write all go through Impl::run on one io_context, which only the
 * calling thread runs; a stop request from another thread merely interrupts it.
 */
#include "auth/redirect_listener.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <array>

#include "util/log.h"

namespace tidewell::auth {
namespace {

using asio::ip::tcp;

constexpr std::size_t kRequestBufferSize = 4096;

// After an abandoned operation `done` is true as well, because its handler still runs during the
// drain, and `ec` then holds the abort. Callers therefore test `stopped` and `timed_out` before
// `ec`.
struct Outcome {
  bool done = false;
  bool timed_out = false;
  bool stopped = false;
  asio::error_code ec;
  std::size_t bytes = 0;
};

// Accept handlers receive only an error code, reads and writes also a byte count, hence the two
// overloads. asio copies and moves handlers, so the result goes through a pointer to an Outcome
// that must outlive the operation.
struct Completion {
  Outcome* out;
  void operator()(const asio::error_code& ec) const { finish(ec, 0); }
  void operator()(const asio::error_code& ec, std::size_t bytes) const { finish(ec, bytes); }
  void finish(const asio::error_code& ec, std::size_t bytes) const {
    out->done = true;
    out->ec = ec;
    out->bytes = bytes;
  }
};

MailError stopped_error() { return make_error(ErrorKind::Io, "Loopback listener stopped"); }

}  // namespace

struct LoopbackListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};

  // Runs one asynchronous operation until it completes, the limit passes or `stop` is requested;
  // in the last two cases `cancel` abandons it.
  template <typename Start, typename Cancel>
  Outcome run(Start&& start, Cancel&& cancel, std::optional<std::chrono::milliseconds> limit,
              const std::stop_token& stop) {
    Outcome out;
    start(Completion{&out});
    // A finished or stopped io_context returns from run() at once until restarted. This has to
    // precede the stop callback: a stop already requested fires inside the callback's constructor,
    // and a later restart would erase it.
    io.restart();
    {
      // Leaving this scope waits for a callback still running on another thread, so no late
      // io.stop() can cut short the drain below.
      std::stop_callback on_stop(stop, [this] { io.stop(); });
      if (limit) {
        io.run_for(*limit);
      } else {
        io.run();
      }
    }
    // An operation that completed counts as done even if a stop arrived at the same moment.
    if (!out.done) {
      (stop.stop_requested() ? out.stopped : out.timed_out) = true;
      cancel();
      io.restart();
      io.run();  // lets the abandoned operation's handler run before its buffers go
    }
    return out;
  }
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
// The moves and the destructor are defaulted here because unique_ptr can delete Impl only where it
// is a complete type.
LoopbackListener::~LoopbackListener() = default;

Result<LoopbackListener> LoopbackListener::bind_loopback() {
  auto impl = std::make_unique<Impl>();
  asio::error_code ec;
  // Port 0 lets the system choose a free port, which port() reads back afterwards. Each later step
  // is skipped once one has failed, so `ec` keeps the first error.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ErrorKind::Io, "Failed to bind loopback listener: " + ec.message());
  return LoopbackListener(std::move(impl));
}

std::uint16_t LoopbackListener::port() const {
  asio::error_code ec;
  tcp::endpoint endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::string LoopbackListener::redirect_uri() const { return fmt::format("http://127.0.0.1:{}/callback", port()); }

// Taking the listener by value closes its acceptor on every return path.
Result<OAuthRedirect> serve_oauth_redirect(LoopbackListener listener, std::optional<std::string> expected_state,
                                           std::stop_token stop, RedirectListenerOptions options) {
  LoopbackListener::Impl& impl = *listener.impl_;
  while (true) {
    tcp::socket socket(impl.io);
    // Also serves as the cancel step for reads and writes, since closing a socket aborts its
    // pending operations.
    auto close_socket = [&socket] {
      asio::error_code ignored;
      socket.close(ignored);
    };
    Outcome accepted = impl.run([&](Completion done) { impl.acceptor.async_accept(socket, done); },
                                [&impl] {
                                  asio::error_code ignored;
                                  impl.acceptor.cancel(ignored);
                                },
                                std::nullopt, stop);
    if (accepted.stopped) return std::unexpected(stopped_error());
    if (accepted.ec) return fail(ErrorKind::Io, "Loopback accept error: " + accepted.ec.message());

    asio::error_code peer_ec;
    tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    log::debug(kOAuthLogTarget, "Incoming loopback connection from: {}:{}", peer.address().to_string(), peer.port());

    std::array<char, kRequestBufferSize> buffer{};
    Outcome read = impl.run([&](Completion done) { socket.async_read_some(asio::buffer(buffer), done); },
                            close_socket, options.idle_limit, stop);
    if (read.stopped) return std::unexpected(stopped_error());
    if (read.timed_out) {
      log::debug(kOAuthLogTarget, "Closed a loopback connection that sent nothing");
      close_socket();
      continue;
    }
    if (read.ec == asio::error::eof) {
      close_socket();
      continue;
    }
    if (read.ec) {
      // A failed read (a connection reset by its peer, as a port scan does) concerns that
      // connection alone: any local program can cause one, so it must not end the sign-in.
      log::debug(kOAuthLogTarget, "Closed a loopback connection that could not be read: {}", read.ec.message());
      close_socket();
      continue;
    }

    // Only the bytes actually read are passed on. `answer` must stay alive through the write,
    // which sends from its response string without copying it.
    RedirectAnswer answer =
        answer_redirect_request(std::string_view(buffer.data(), read.bytes), expected_state);
    // A failed write changes nothing: the browser simply shows no page.
    Outcome written = impl.run(
        [&](Completion done) { asio::async_write(socket, asio::buffer(answer.response), done); }, close_socket,
        options.idle_limit, stop);
    close_socket();
    // The outcome is checked before the stop, so a code already received is returned even when the
    // stop interrupts the page being written.
    if (answer.outcome) return std::move(*answer.outcome);
    if (written.stopped) return std::unexpected(stopped_error());
  }
}

}  // namespace tidewell::auth
