/*
 * Turns asio's asynchronous operations into blocking calls on one mail connection. Connecting, the
 * TLS handshake, reads and writes all go through Impl::run, which drives the stream's own
 * io_context until the operation completes or its limit passes. Received bytes collect in a buffer
 * that fill extends and that read_line and read_exact consume, so bytes past one answer wait there
 * for the next call. The encrypted flag, set by a successful handshake, decides whether bytes pass
 * through TLS or straight to the socket. An I/O failure shuts the connection and sets closed,
 * which fill and write test before they touch the socket.
 */
#include "net/mail_stream.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <map>
#include <mutex>

namespace tidewell::net {
namespace {

using asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;
constexpr std::size_t kBufferSize = 8192;

bool is_ip_literal(const std::string& host) {
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// What an operation leaves behind for run's caller. done stays false until the handler has run,
// which is how run tells a finished operation from one that outlasted its limit. After a timeout
// ec holds the error of the cancelled operation, so timed_out has to be tested first.
struct Outcome {
  asio::error_code ec;
  std::size_t bytes = 0;
  bool done = false;
  bool timed_out = false;
};

// The completion handler of every operation: connect, handshake, read and write.
struct Completion {
  // Points at a local variable of run, so run may not return while a handler is still pending.
  Outcome* out;
  void operator()(const asio::error_code& ec) const { finish(ec, 0); }
  void operator()(const asio::error_code& ec, std::size_t bytes) const { finish(ec, bytes); }
  void operator()(const asio::error_code& ec, const tcp::endpoint&) const { finish(ec, 0); }
  void finish(const asio::error_code& ec, std::size_t bytes) const {
    out->ec = ec;
    out->bytes = bytes;
    out->done = true;
  }
};

// TLS settings: TLS 1.2 to 1.3, peers verified against the system's roots and the optional extra
// CA file. Loading the roots is costly, so each setting is built once and shared by all streams.
Result<std::shared_ptr<asio::ssl::context>> client_context(const std::optional<std::string>& extra_ca_file) {
  // The lock is held while a context is built, so two threads asking for the same setting cannot
  // both load the roots. A CA file that fails to load returns before the emplace, so nothing is
  // cached and a later call reads the file again.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<asio::ssl::context>> cache;
  std::lock_guard lock(mutex);
  const std::string key = extra_ca_file.value_or("");
  if (auto found = cache.find(key); found != cache.end()) return found->second;

  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = tls->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  asio::error_code ec;
  tls->set_default_verify_paths(ec);
  if (extra_ca_file) {
    tls->load_verify_file(*extra_ca_file, ec);
    if (ec) {
      return fail(ErrorKind::Network, fmt::format("cannot read the CA file {}: {}", *extra_ca_file, ec.message()));
    }
  }
  tls->set_verify_mode(asio::ssl::verify_peer);
  cache.emplace(key, tls);
  return tls;
}

}  // namespace

struct MailStream::Impl {
  Impl(std::string_view host_name, std::uint16_t port_number, MailStreamOptions settings,
       std::shared_ptr<asio::ssl::context> context)
      : host(host_name), port(port_number), options(std::move(settings)), tls(std::move(context)), stream(io, *tls) {}

  std::string host;
  std::uint16_t port = 0;
  MailStreamOptions options;
  // The stream is built from io and *tls. Members are initialised in declaration order and
  // destroyed in reverse, so both must stay declared above it.
  asio::io_context io;
  std::shared_ptr<asio::ssl::context> tls;
  SslStream stream;
  bool encrypted = false;
  bool closed = false;
  std::string buffer;  // received, not yet handed out
  std::array<char, kBufferSize> chunk{};

  std::string where() const { return fmt::format("{}:{}", host, port); }

  // Runs one asynchronous operation to completion, or until the limit passes (which closes the
  // connection and fails the operation).
  template <typename Start>
  Outcome run(Start&& start, std::optional<std::chrono::milliseconds> limit) {
    Outcome out;
    start(Completion{&out});
    // An io_context that has run out of work stays stopped. Without the restart, the second
    // operation on a connection would return at once with done still false.
    io.restart();
    if (limit) {
      // Returns as soon as the work is finished, so the limit is an upper bound and not a fixed
      // delay. It covers the whole operation, for a write all of its bytes.
      io.run_for(*limit);
      if (!out.done) {
        out.timed_out = true;
        asio::error_code ignored;
        // Closing the socket cancels the pending operation but only queues its handler. The second
        // run delivers it while out and the caller's buffers still exist; otherwise a later run
        // would write through a dangling pointer.
        stream.next_layer().close(ignored);
        io.restart();
        io.run();
      }
    } else {
      io.run();
    }
    return out;
  }

  // After a failure the stream is unusable: the connection goes at once.
  void shut() {
    // Errors are ignored because the socket may already be closed, by run after a timeout or by
    // the peer.
    closed = true;
    asio::error_code ignored;
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.next_layer().close(ignored);
  }

  MailError io_error(std::string_view what, const asio::error_code& ec, bool timed_out) {
    shut();
    if (timed_out) return make_error(ErrorKind::Network, fmt::format("{} {} timed out", what, where()));
    // eof is an orderly end; stream_truncated is a TCP connection that ended without TLS's closing
    // message. Both mean to the user that the server hung up.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      return make_error(ErrorKind::Network, fmt::format("connection closed by {}", where()));
    }
    return make_error(ErrorKind::Network, fmt::format("{} {} failed: {}", what, where(), ec.message()));
  }

  // The handshake's failure for a server that answered a connection with TLS from the first byte
  // in the clear (its plain or STARTTLS port): OpenSSL takes the greeting ("* OK", "220 ") for a
  // record header and finds no TLS version in it.
  std::optional<std::string> clear_answer_text(const asio::error_code& ec) const {
    // The category comes first: only a value from the SSL category is a packed OpenSSL code from
    // which a reason can be extracted.
    if (ec.category() != asio::error::get_ssl_category() ||
        ERR_GET_REASON(static_cast<unsigned long>(ec.value())) != SSL_R_WRONG_VERSION_NUMBER) {
      return std::nullopt;
    }
    std::string text = "the server answered without TLS, as on a STARTTLS port; Tidewell expects TLS from the first byte";
    if (options.usual_tls_port) text += fmt::format(", usually port {}", *options.usual_tls_port);
    return text;
  }

  // first_byte: the connection takes TLS from its first byte (not after STARTTLS).
  Result<void> handshake(bool first_byte) {
    SSL* ssl = stream.native_handle();
    // Without the name or address to compare, OpenSSL would take any certificate of a trusted CA.
    bool name_set = false;
    if (is_ip_literal(host)) {
      // A certificate names the address, never an interface: the zone of "fe80::1%eth0" stays out.
      const std::string address = host.substr(0, host.find('%'));
      name_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str()) == 1;
    } else {
      // SNI tells the server which certificate to present, and SSL_set1_host sets the name that
      // certificate is then compared with. The address branch sends no SNI, which carries DNS
      // names only.
      SSL_set_tlsext_host_name(ssl, host.c_str());
      name_set = SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!name_set) {
      shut();
      return fail(ErrorKind::Network,
                  fmt::format("TLS handshake with {} failed: cannot check the certificate against {}", where(), host));
    }
    Outcome out = run([&](Completion done) { stream.async_handshake(asio::ssl::stream_base::client, done); },
                      options.io_timeout);
    if (out.timed_out) return std::unexpected(io_error("TLS handshake with", out.ec, true));
    if (out.ec) {
      shut();
      // A rejected certificate surfaces in ec only as a general handshake error; the verify result
      // holds the actual reason, such as an expired certificate, and so takes precedence. It is
      // X509_V_OK when the handshake failed for another cause.
      long verify = SSL_get_verify_result(ssl);
      std::optional<std::string> clear = first_byte ? clear_answer_text(out.ec) : std::nullopt;
      std::string detail = verify != X509_V_OK
                               ? fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify))
                               : clear.value_or(out.ec.message());
      return fail(ErrorKind::Network, fmt::format("TLS handshake with {} failed: {}", where(), detail));
    }
    encrypted = true;
    return {};
  }

  // Reads more bytes into the buffer.
  Result<void> fill() {
    if (closed) return fail(ErrorKind::Network, fmt::format("connection to {} is closed", where()));
    Outcome out = run(
        [&](Completion done) {
          // One read of at most kBufferSize bytes, which returns with whatever has arrived.
          // Callers therefore loop until they have enough.
          if (encrypted) {
            stream.async_read_some(asio::buffer(chunk), done);
          } else {
            stream.next_layer().async_read_some(asio::buffer(chunk), done);
          }
        },
        options.io_timeout);
    if (out.timed_out || out.ec) return std::unexpected(io_error("reading from", out.ec, out.timed_out));
    buffer.append(chunk.data(), out.bytes);
    return {};
  }
};

MailStream::MailStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MailStream::MailStream(MailStream&&) noexcept = default;
MailStream& MailStream::operator=(MailStream&&) noexcept = default;
MailStream::~MailStream() {
  // A moved-from stream has no Impl and nothing to close.
  if (impl_) close();
}

Result<MailStream> MailStream::connect(std::string_view host, std::uint16_t port, bool implicit_tls,
                                       MailStreamOptions options) {
  TW_TRY_ASSIGN(auto context, client_context(options.extra_ca_file));
  // The options are moved away here, so client_context has to read the CA file name before this
  // line, and everything below uses impl->options.
  auto impl = std::make_unique<Impl>(host, port, std::move(options), std::move(context));

  tcp::resolver resolver(impl->io);
  asio::error_code ec;
  // Resolving is synchronous and happens outside run, so connect_timeout starts to count with the
  // connection attempts.
  auto endpoints = resolver.resolve(impl->host, std::to_string(port), ec);
  if (ec) {
    return fail(ErrorKind::Network, fmt::format("cannot resolve {}: {}", impl->host, ec.message()));
  }
  Outcome out = impl->run(
      [&](Completion done) { asio::async_connect(impl->stream.next_layer(), endpoints, done); },
      impl->options.connect_timeout);
  if (out.timed_out) {
    return fail(ErrorKind::Network, fmt::format("connecting to {} timed out", impl->where()));
  }
  if (out.ec) {
    return fail(ErrorKind::Network, fmt::format("cannot connect to {}: {}", impl->where(), out.ec.message()));
  }
  // Sends small command lines at once instead of holding them back to be merged with later data.
  // It is only tuning, so a failure does not fail the connection.
  impl->stream.next_layer().set_option(tcp::no_delay(true), ec);

  if (implicit_tls) {
    TW_TRY(impl->handshake(true));
  }
  return MailStream(std::move(impl));
}

Result<void> MailStream::start_tls() {
  if (impl_->encrypted) return fail(ErrorKind::Network, "the connection is already encrypted");
  // One fill may bring in more than the line that was asked for. Leftover plain bytes would later
  // be read as if they had arrived over TLS.
  if (!impl_->buffer.empty()) {
    impl_->shut();
    return fail(ErrorKind::Network,
                fmt::format("{} sent data before the TLS handshake; refusing to continue", impl_->where()));
  }
  return impl_->handshake(false);
}

Result<void> MailStream::write(std::string_view bytes) {
  Impl& s = *impl_;
  if (s.closed) return fail(ErrorKind::Network, fmt::format("connection to {} is closed", s.where()));
  Outcome out = s.run(
      [&](Completion done) {
        if (s.encrypted) {
          asio::async_write(s.stream, asio::buffer(bytes.data(), bytes.size()), done);
        } else {
          asio::async_write(s.stream.next_layer(), asio::buffer(bytes.data(), bytes.size()), done);
        }
      },
      s.options.io_timeout);
  if (out.timed_out || out.ec) return std::unexpected(s.io_error("writing to", out.ec, out.timed_out));
  return {};
}

Result<std::string> MailStream::read_line() {
  Impl& s = *impl_;
  std::size_t searched = 0;
  while (true) {
    std::size_t lf = s.buffer.find('\n', searched);
    if (lf != std::string::npos) {
      // lf + 1 is the length with the terminator: with max_line 10, a "\n" at index 9 passes and
      // one at index 10 does not.
      if (lf + 1 > s.options.max_line) break;
      std::string line = s.buffer.substr(0, lf + 1);
      s.buffer.erase(0, lf + 1);
      return line;
    }
    if (s.buffer.size() > s.options.max_line) break;
    // The bytes scanned so far hold no "\n", so the next search starts at the new ones and a long
    // line is not rescanned after every read.
    searched = s.buffer.size();
    TW_TRY(s.fill());
  }
  // The rest of the overlong line is still to come and would be taken for further lines, so the
  // connection cannot go on.
  s.shut();
  return fail(ErrorKind::Network,
              fmt::format("{} sent a line longer than {} bytes", s.where(), s.options.max_line));
}

Result<std::string> MailStream::read_exact(std::size_t count) {
  Impl& s = *impl_;
  // Bytes beyond count stay buffered for the next call, and a count of zero reads nothing.
  while (s.buffer.size() < count) {
    TW_TRY(s.fill());
  }
  std::string out = s.buffer.substr(0, count);
  s.buffer.erase(0, count);
  return out;
}

void MailStream::set_io_timeout(std::optional<std::chrono::milliseconds> limit) { impl_->options.io_timeout = limit; }

bool MailStream::encrypted() const { return impl_->encrypted; }

std::string MailStream::tls_protocol() const {
  if (!impl_->encrypted) return {};
  return SSL_get_version(impl_->stream.native_handle());
}

void MailStream::close() {
  // The closed test makes a repeated close harmless, such as the destructor's after an explicit
  // one.
  if (impl_ && !impl_->closed) impl_->shut();
}

}  // namespace tidewell::net
