#include "net/smtp/client.h"

#include <algorithm>

#include <fmt/core.h>

#include "net/smtp/envelope.h"
#include "util/base64.h"
#include "util/log.h"

namespace tidewell::net::smtp {
namespace {

constexpr std::string_view kLog = "tidewell_core::net::smtp";

// A reply line holds a few hundred bytes at most; a server sending megabytes without a line
// break is broken or hostile.
constexpr std::size_t kMaxReplyLine = 64 * 1024;
constexpr std::size_t kDataChunk = 16 * 1024;

std::string_view security_name(Security security) {
  switch (security) {
    case Security::ImplicitTls: return "implicit TLS";
    case Security::StartTls: return "STARTTLS";
    case Security::None: return "no encryption";
  }
  return "?";
}

}  // namespace

Result<Client> Client::open(const Settings& settings) {
  MailStreamOptions options;
  options.extra_ca_file = settings.extra_ca_file;
  options.connect_timeout = settings.connect_timeout;
  options.io_timeout = settings.io_timeout;
  options.max_line = kMaxReplyLine;
  options.usual_tls_port = 465;  // submission over TLS from the first byte
  TW_TRY_ASSIGN(MailStream stream, MailStream::connect(settings.host, settings.port,
                                                       settings.security == Security::ImplicitTls, options));
  Client client(std::move(stream));
  client.where_ = fmt::format("{}:{}", settings.host, settings.port);
  client.io_timeout_ = settings.io_timeout;
  client.data_end_timeout_ = std::max(settings.data_end_timeout, settings.io_timeout);
  log::debug(kLog, "connected to {} ({})", client.where_, security_name(settings.security));

  TW_TRY_ASSIGN(Reply greeting, read_reply(client.stream_));
  if (greeting.code != 220) {
    client.stream_.close();
    return fail(ErrorKind::Network, "the SMTP server refused the connection: " + reply_error_text(greeting));
  }
  TW_TRY(client.ehlo(settings.client_name));

  if (settings.security == Security::StartTls) {
    if (!client.extensions_.starttls) {
      client.stream_.close();
      return fail(ErrorKind::Network,
                  fmt::format("the SMTP server {} does not offer STARTTLS, which this account requires", client.where_));
    }
    TW_TRY(client.expect("STARTTLS", 220, "STARTTLS"));
    TW_TRY(client.stream_.start_tls());
    // What the server said before the upgrade is not to be trusted: ask again.
    TW_TRY(client.ehlo(settings.client_name));
  }

  if (settings.credentials) TW_TRY(client.authenticate(*settings.credentials));
  return client;
}

Result<Reply> Client::command(std::string_view line, std::string_view shown) {
  log::trace(kLog, "C: {}", shown.empty() ? line : shown);
  TW_TRY(stream_.write(std::string(line) + "\r\n"));
  TW_TRY_ASSIGN(Reply reply, read_reply(stream_));
  log::trace(kLog, "S: {} {}", reply.code, reply.text());
  return reply;
}

Result<Reply> Client::expect(std::string_view line, int wanted, std::string_view doing, std::string_view shown) {
  TW_TRY_ASSIGN(Reply reply, command(line, shown));
  if (reply.code != wanted) {
    return fail(ErrorKind::Network, fmt::format("{} failed: {}", doing, reply_error_text(reply)));
  }
  return reply;
}

Result<void> Client::ehlo(const std::string& client_name) {
  TW_TRY_ASSIGN(Reply reply, expect("EHLO " + client_name, 250, "EHLO"));
  extensions_ = parse_extensions(reply);
  return {};
}

Result<void> Client::authenticate(const Credentials& credentials) {
  auto mechanism = choose_mechanism(extensions_);
  if (!mechanism) {
    // The account asked for a login; sending without one would be refused at best and would
    // hand the message to an open relay at worst.
    return fail(ErrorKind::Network, "No compatible authentication mechanism was found");
  }
  if (*mechanism == AuthMechanism::Plain) {
    std::string token;
    token.push_back('\0');
    token.append(credentials.username);
    token.push_back('\0');
    token.append(credentials.password);
    TW_TRY(expect("AUTH PLAIN " + base64_encode(token), 235, "SMTP authentication", "AUTH PLAIN <credentials>"));
  } else {
    TW_TRY(expect("AUTH LOGIN", 334, "SMTP authentication"));
    TW_TRY(expect(base64_encode(credentials.username), 334, "SMTP authentication", "<user name>"));
    TW_TRY(expect(base64_encode(credentials.password), 235, "SMTP authentication", "<password>"));
  }
  mechanism_ = mechanism;
  log::debug(kLog, "authenticated to {} with {}", where_, mechanism_name(*mechanism));
  return {};
}

Result<void> Client::send(std::string_view from, const std::vector<std::string>& recipients, std::string_view message) {
  TW_TRY(check_envelope_address(from));
  if (recipients.empty()) return fail(ErrorKind::Validation, "A message needs at least one recipient");
  for (const auto& recipient : recipients) TW_TRY(check_envelope_address(recipient));

  bool utf8_addresses = has_eight_bit(from);
  for (const auto& recipient : recipients) utf8_addresses = utf8_addresses || has_eight_bit(recipient);
  // Such an address may only be handed to a server that announced SMTPUTF8; any other server is
  // free to mangle it or the message's header, which carries it too.
  if (utf8_addresses && !extensions_.smtputf8) {
    return fail(ErrorKind::Network,
                fmt::format("the SMTP server {} does not accept addresses outside ASCII (it does not offer SMTPUTF8)",
                            where_));
  }
  std::string mail_from = fmt::format("MAIL FROM:<{}>", from);
  if (extensions_.eight_bit_mime && has_eight_bit(message)) mail_from += " BODY=8BITMIME";
  if (extensions_.smtputf8 && utf8_addresses) mail_from += " SMTPUTF8";

  TW_TRY(expect(mail_from, 250, "MAIL FROM"));
  for (const auto& recipient : recipients) {
    TW_TRY_ASSIGN(Reply reply, command(fmt::format("RCPT TO:<{}>", recipient)));
    if (reply.code != 250 && reply.code != 251) {
      return fail(ErrorKind::Network, fmt::format("RCPT TO <{}> failed: {}", recipient, reply_error_text(reply)));
    }
  }
  TW_TRY(expect("DATA", 354, "DATA"));
  log::trace(kLog, "C: <{} bytes of message data>", message.size());
  // Written in pieces: the stream's time limit holds for each write, so a large message on a slow
  // link fails only when the link stalls, not because the whole message takes longer than it.
  const std::string payload = data_payload(message);
  for (std::size_t at = 0; at < payload.size(); at += kDataChunk) {
    TW_TRY(stream_.write(std::string_view(payload).substr(at, kDataChunk)));
  }
  stream_.set_io_timeout(data_end_timeout_);
  auto answer = read_reply(stream_);
  stream_.set_io_timeout(io_timeout_);
  TW_TRY_ASSIGN(Reply accepted, std::move(answer));
  log::trace(kLog, "S: {} {}", accepted.code, accepted.text());
  if (accepted.code != 250) {
    return fail(ErrorKind::Network, "the SMTP server did not accept the message: " + reply_error_text(accepted));
  }
  return {};
}

Result<Reply> Client::noop() { return command("NOOP"); }

Result<void> Client::quit() {
  auto reply = expect("QUIT", 221, "QUIT");
  stream_.close();
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

}  // namespace tidewell::net::smtp
