/*
 * Opens an IMAP session, lists mailboxes over it and ends it. A caller gets a logged-in session
 * from imap_connect, lends it by reference to the other calls and finishes with imap_logout; no
 * state is kept here in between. Failures travel back as Result errors, except in imap_logout,
 * which has nobody to report to.
 */
#include "providers/imap/session.h"

#include <fmt/core.h>

#include "util/log.h"
#include "util/ascii.h"

namespace tidewell::providers::imap {

Result<Session> imap_connect(const ImapSmtpConfig& config, std::string_view password, const SessionOptions& options) {
  if (config.imap_host.empty() || password.empty() || config.username.empty()) {
    return fail(ErrorKind::Authentication, "IMAP credentials (host, username, password) cannot be empty");
  }
  net::imap::ClientOptions client;
  client.stream.extra_ca_file = options.extra_ca_file;
  client.stream.connect_timeout = options.inactivity_limit;
  client.stream.io_timeout = options.inactivity_limit;
  client.stream.usual_tls_port = 993;  // IMAP over TLS from the first byte
  client.max_literal = options.max_message_bytes;
  // The order of the tests decides when both flags are set: imap_tls and imap_starttls both true
  // give ImplicitTls.
  const auto security = config.imap_tls        ? net::imap::Security::ImplicitTls
                        : config.imap_starttls ? net::imap::Security::StartTls
                                               : net::imap::Security::Plain;
  auto session = Session::connect(config.imap_host, config.imap_port, security, std::move(client));
  if (!session) {
    return fail(ErrorKind::Network, fmt::format("IMAP connection to {}:{} failed: {}", config.imap_host,
                                                config.imap_port, session.error().message));
  }
  // The session is still local here, so a refused login has to close it before returning: the
  // caller gets only the error.
  if (auto login = session->login(config.username, password); !login) {
    session->close();
    return fail(ErrorKind::Authentication,
                fmt::format("IMAP authentication failed for {}: {}", config.username, login.error().message));
  }
  return std::move(*session);
}

Result<std::vector<ListedMailbox>> imap_list_mailboxes(Session& session) {
  auto entries = session.list("", "*");
  if (!entries) return std::unexpected(imap_error("LIST", entries.error()));
  std::vector<ListedMailbox> out;
  for (auto& entry : *entries) {
    bool selectable = true;
    ListedMailbox mailbox{std::move(entry.name), {}, entry.delimiter};
    for (auto& attribute : entry.attributes) {
      // A \Noselect entry is dropped only after the loop. Attributes such as \HasNoChildren,
      // \Marked, \Sent leave \HasNoChildren and \Sent, in the server's order.
      if (iequals_ascii(attribute, "\\Noselect")) {
        selectable = false;
      } else if (!iequals_ascii(attribute, "\\Noinferiors") && !iequals_ascii(attribute, "\\Marked") &&
                 !iequals_ascii(attribute, "\\Unmarked")) {
        mailbox.attributes.push_back(std::move(attribute));
      }
    }
    if (selectable) out.push_back(std::move(mailbox));
  }
  return out;
}

void imap_logout(Session& session) {
  if (auto done = session.logout(); !done) log::debug(kLogTarget, "IMAP logout: {}", done.error().message);
}

// The result is Network whatever kind `error` had; only its message text survives.
MailError imap_error(std::string_view op, const MailError& error) {
  return make_error(ErrorKind::Network, fmt::format("IMAP {} failed: {}", op, error.message));
}

}  // namespace tidewell::providers::imap
