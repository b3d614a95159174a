#pragma once
// One IMAP session of the IMAP/SMTP provider: opening it (TLS as the account asks, then LOGIN),
// listing the mailboxes, logging out. Every provider operation opens its own session on the
// blocking pool and ends it before it returns.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/imap/client.h"
#include "records/account.h"

namespace tidewell::providers::imap {

inline constexpr std::string_view kLogTarget = "tidewell_core::providers::imap_smtp";

// How sessions reach the server beyond the account's own settings.
struct SessionOptions {
  std::optional<std::string> extra_ca_file;  // trusted besides the system's roots (tests)
  // No byte for this long while connecting, reading or writing ends the session (Network).
  std::chrono::milliseconds inactivity_limit{60'000};
  // A message larger than this is left out of a fetch instead of being held in memory.
  std::size_t max_message_bytes = 64u * 1024u * 1024u;
};

using Session = net::imap::Client;

// One selectable mailbox of a LIST answer.
struct ListedMailbox {
  std::string name;                     // as the server lists it
  std::vector<std::string> attributes;  // without \Noinferiors, \Noselect, \Marked, \Unmarked
  std::optional<char> delimiter;        // between hierarchy levels; none on a flat server
};

// Connects as the account's settings say (imap_tls: TLS from the first byte; else imap_starttls:
// a required STARTTLS upgrade, LOGIN never in the clear; else plain) and logs in.
// Errors: Authentication "IMAP credentials (host, username, password) cannot be empty" before any
// traffic; Network "IMAP connection to {host}:{port} failed: {err}" (connection, TLS, greeting,
// STARTTLS); Authentication "IMAP authentication failed for {username}: {err}".
[[nodiscard]] Result<Session> imap_connect(const ImapSmtpConfig& config, std::string_view password,
                                           const SessionOptions& options);

// LIST "" *, without the \Noselect entries. Network "IMAP LIST failed: {err}".
[[nodiscard]] Result<std::vector<ListedMailbox>> imap_list_mailboxes(Session& session);

// LOGOUT and close; a failure is only logged (debug).
void imap_logout(Session& session);

// Network "IMAP {op} failed: {err}".
MailError imap_error(std::string_view op, const MailError& error);

}  // namespace tidewell::providers::imap
