/*
 * Sends one message over SMTP, or probes the server, on a client that lives only for the call. A
 * send derives the settings, builds the text and envelope, checks the envelope addresses and only
 * then connects, so a refusal in those steps costs no traffic. The probe shares the settings and
 * the error mapping but issues a NOOP in place of a message. Both stop at the first failure, up to
 * the point where the server has taken the message.
 */
#include "providers/imap/smtp_send.h"

#include <fmt/core.h>

#include "compose/mailbox.h"
#include "compose/outgoing.h"
#include "net/smtp/envelope.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/random.h"

namespace tidewell::providers::imap {
namespace {

constexpr std::string_view kLog = "tidewell_core::providers::imap_smtp";

// Failures of the connection carry the client's text; refusals made before anything was sent
// (a hostile address) keep their own kind.
MailError smtp_failure(MailError error) {
  if (error.kind == ErrorKind::Network) return network_error_from_smtp(error.message);
  return error;
}

// Header names compare without regard to ASCII case, so "Message-ID" equals "message-id". Bytes
// outside A-Z must match exactly, and the result doesn't depend on the locale.
bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<net::smtp::Settings> smtp_settings(const ImapSmtpConfig& config, std::optional<std::string_view> password,
                                          const SmtpOptions& options) {
  if (config.smtp_host.empty()) return fail(ErrorKind::Validation, "SMTP host cannot be empty");
  net::smtp::Settings settings;
  settings.host = config.smtp_host;
  settings.port = config.smtp_port;
  settings.security = config.smtp_tls        ? net::smtp::Security::ImplicitTls
                      : config.smtp_starttls ? net::smtp::Security::StartTls
                                             : net::smtp::Security::None;
  // Only an absent password counts as none: an optional holding an empty string still sets
  // credentials when there is a user name.
  if (password && !config.username.empty()) {
    settings.credentials = net::smtp::Credentials{config.username, std::string(*password)};
  }
  settings.extra_ca_file = options.extra_ca_file;
  settings.io_timeout = options.inactivity_limit;
  return settings;
}

std::string make_message_id(std::string_view from_email) {
  std::string address;
  std::string domain = "localhost";
  if (!check_address(from_email, &address)) {
    auto at = address.rfind('@');
    if (at != std::string::npos && at + 1 < address.size()) domain = address.substr(at + 1);
  }
  return fmt::format("<{}@{}>", uuid_v4_hyphenated(), domain);
}

Result<std::string> smtp_send_message(const ImapSmtpConfig& config, std::optional<std::string_view> password,
                                      const OutgoingMessage& message, const SmtpOptions& options) {
  TW_TRY_ASSIGN(net::smtp::Settings settings, smtp_settings(config, password, options));

  tidewell::OutgoingMessage record = to_built_outgoing(message);
  // The ID must be set before the build, so that the text sent and the ID returned agree. It goes
  // into `record`; the caller's message stays as it was.
  if (!record.message_id) record.message_id = make_message_id(message.from_email);
  TW_TRY_ASSIGN(BuiltMessage built, build_outgoing_message(record));

  // Read back from the built headers rather than from `record`, so the caller gets what was really
  // written, less surrounding blanks. The first matching header wins.
  std::optional<std::string> id;
  for (const auto& header : built.headers) {
    if (same_ascii_name(header.key, "message-id")) {
      id = std::string(trim_ascii_blanks(header.value));
      break;
    }
  }

  // Nothing goes out when one address could smuggle a command or a recipient onto the wire.
  TW_TRY(net::smtp::check_envelope_address(built.envelope.from));
  for (const auto& recipient : built.envelope.to) TW_TRY(net::smtp::check_envelope_address(recipient));

  auto client = net::smtp::Client::open(settings);
  if (!client) return std::unexpected(smtp_failure(std::move(client.error())));
  if (auto sent = client->send(built.envelope.from, built.envelope.to, built.text); !sent) {
    return std::unexpected(smtp_failure(std::move(sent.error())));
  }
  // The server has the message now; failing the send here would make the user send it twice.
  if (auto quit = client->quit(); !quit) {
    log::warn(kLog, "the message went out, but closing the SMTP session with {}:{} failed: {}", settings.host,
              settings.port, quit.error().message);
  }
  log::info(kLog, "message sent through {}:{} to {} recipient(s)", settings.host, settings.port,
            built.envelope.to.size());
  if (id) return *id;
  // Reached only when the built headers held no Message-ID. This is a local identifier without
  // angle brackets, and the message that went out doesn't contain it.
  return "smtp_" + uuid_v4_hyphenated();
}

Result<bool> smtp_test_connection(const ImapSmtpConfig& config, std::optional<std::string_view> password,
                                  const SmtpOptions& options) {
  TW_TRY_ASSIGN(net::smtp::Settings settings, smtp_settings(config, password, options));
  auto client = net::smtp::Client::open(settings);
  if (!client) return std::unexpected(smtp_failure(std::move(client.error())));
  auto noop = client->noop();
  // A NOOP that got no usable reply is an error, while a reply that refuses it is an ordinary
  // false, logged with the server's words.
  if (!noop) return std::unexpected(smtp_failure(std::move(noop.error())));
  if (!noop->positive()) {
    log::info(kLog, "the SMTP server {}:{} refused NOOP: {}", settings.host, settings.port,
              net::smtp::reply_error_text(*noop));
  }
  // Unlike in a send, a failing QUIT fails the test. It also takes precedence over a refused NOOP:
  // the caller then sees the error, not false.
  if (auto quit = client->quit(); !quit) return std::unexpected(smtp_failure(std::move(quit.error())));
  return noop->positive();
}

}  // namespace tidewell::providers::imap
