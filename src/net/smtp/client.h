#pragma once
// A blocking SMTP client for submitting one message at a time: connects in the chosen security
// mode, greets with EHLO, upgrades with STARTTLS when required, authenticates with PLAIN or
// LOGIN, and runs mail transactions, NOOP and QUIT. One client is one connection, used by one
// thread at a time; nothing is retried.
//
// Every failure is a Network error whose message is the client's text (what the server refused
// and its reply, or the stream's own text), except envelope addresses, which fail as Validation
// before anything is written.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/mail_stream.h"
#include "net/smtp/extensions.h"
#include "net/smtp/reply.h"

namespace tidewell::net::smtp {

enum class Security {
  None,         // plain text throughout, AUTH included
  StartTls,     // plain start, upgraded before anything else; a server without STARTTLS fails
  ImplicitTls,  // TLS from the first byte
};

struct Credentials {
  std::string username;
  std::string password;
};

struct Settings {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::None;
  // When present the session authenticates, and fails when the server offers neither PLAIN nor
  // LOGIN; when absent no AUTH is sent.
  std::optional<Credentials> credentials;
  std::string client_name = "[127.0.0.1]";  // the EHLO argument
  // Trusted in addition to the system's roots (for servers with a private CA).
  std::optional<std::string> extra_ca_file;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  // Longest wait for any single read or write: a silent peer cannot stall a send for good. The
  // answer to the end of the message data alone may take up to data_end_timeout.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(60);
  // Longest wait for the answer to the end of the message data. A server may scan a message at
  // length before it takes it; giving up sooner reports as failed a message that then goes out,
  // and the user sends it again. Ten minutes is what servers are entitled to expect.
  std::chrono::milliseconds data_end_timeout = std::chrono::minutes(10);
};

class Client {
 public:
  // Connects, reads the greeting, sends EHLO, does STARTTLS and EHLO again when the settings ask
  // for it, and authenticates when they carry credentials.
  [[nodiscard]] static Result<Client> open(const Settings& settings);

  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  // One mail transaction: MAIL FROM, one RCPT TO per recipient, DATA with the message (line ends
  // made CRLF, leading dots doubled). All addresses are checked before the first command; one
  // outside ASCII needs a server that offers SMTPUTF8, else nothing is sent. On success the server
  // has taken responsibility for the message.
  [[nodiscard]] Result<void> send(std::string_view from, const std::vector<std::string>& recipients,
                                  std::string_view message);
  // NOOP: the server's reply, positive or not (a refusal is not an error here).
  [[nodiscard]] Result<Reply> noop();
  // QUIT, then the connection is closed whatever the answer.
  [[nodiscard]] Result<void> quit();

  const Extensions& extensions() const { return extensions_; }
  // The mechanism used to log in, if any.
  std::optional<AuthMechanism> authenticated_with() const { return mechanism_; }
  bool encrypted() const { return stream_.encrypted(); }

 private:
  explicit Client(MailStream stream) : stream_(std::move(stream)) {}

  // Writes the line (CRLF added) and reads the reply. `shown` replaces the line in logs.
  [[nodiscard]] Result<Reply> command(std::string_view line, std::string_view shown = {});
  // Like command, but a reply with another code than `wanted` fails with the reply's text,
  // prefixed by what was being done.
  [[nodiscard]] Result<Reply> expect(std::string_view line, int wanted, std::string_view doing,
                                     std::string_view shown = {});
  [[nodiscard]] Result<void> ehlo(const std::string& client_name);
  [[nodiscard]] Result<void> authenticate(const Credentials& credentials);

  MailStream stream_;
  Extensions extensions_;
  std::optional<AuthMechanism> mechanism_;
  std::string where_;
  std::chrono::milliseconds io_timeout_{};
  std::chrono::milliseconds data_end_timeout_{};
};

}  // namespace tidewell::net::smtp
