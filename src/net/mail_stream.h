#pragma once
// The byte stream under the IMAP and SMTP clients: TCP to a mail server, TLS from the first byte
// or after STARTTLS, and the reads those protocols need (a line, a literal of known length).
// Blocking; one stream belongs to one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tidewell::net {

struct MailStreamOptions {
  // A CA file trusted in addition to the system's roots (tests point it at their own CA).
  std::optional<std::string> extra_ca_file;
  // Limits on connecting (all addresses together) and on each later read or write; none by default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> io_timeout;
  // The longest line read_line accepts, terminator included.
  std::size_t max_line = 1024 * 1024;
  // The port at which servers of the protocol take TLS from the first byte (993 for IMAP, 465
  // for SMTP): named when a server answers a connection with TLS from the first byte in the clear.
  std::optional<std::uint16_t> usual_tls_port;
};

class MailStream {
 public:
  // Resolves the host, tries every address in turn and, with implicit_tls, completes a TLS
  // handshake (TLS 1.2 or 1.3, SNI, certificate checked against the host name). Failures are
  // Network errors naming host and port; a server that answers the handshake in the clear (a
  // plain or STARTTLS port) is told apart in words, with options.usual_tls_port.
  [[nodiscard]] static Result<MailStream> connect(std::string_view host, std::uint16_t port, bool implicit_tls,
                                    MailStreamOptions options = {});

  MailStream(MailStream&&) noexcept;
  MailStream& operator=(MailStream&&) noexcept;
  ~MailStream();

  // Upgrades a plain connection after the server agreed to STARTTLS. Bytes the server sent after
  // its answer and before the handshake would be unprotected, so their presence fails the upgrade.
  [[nodiscard]] Result<void> start_tls();

  [[nodiscard]] Result<void> write(std::string_view bytes);
  // One line, up to and including its "\n". Fails when the peer closes first or the line is longer
  // than max_line.
  [[nodiscard]] Result<std::string> read_line();
  // Exactly `count` bytes (an IMAP literal).
  [[nodiscard]] Result<std::string> read_exact(std::size_t count);

  // Replaces the limit on each later read or write (none: no limit).
  void set_io_timeout(std::optional<std::chrono::milliseconds> limit);

  bool encrypted() const;
  // The negotiated protocol ("TLSv1.3"), empty while plain.
  std::string tls_protocol() const;
  // Closes the connection; later calls fail.
  void close();

 private:
  struct Impl;
  explicit MailStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::net
