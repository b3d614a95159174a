#pragma once
// The SMTP half of the IMAP/SMTP provider: sending a message and checking the SMTP server for the
// connection test. Each call opens its own connection and closes it; nothing is kept between
// calls, so any number may run at once. The calls block: run them on the blocking pool.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "net/smtp/client.h"
#include "providers/provider.h"
#include "records/account.h"

namespace tidewell::providers::imap {

// How connections reach the server beyond the account's own settings.
struct SmtpOptions {
  std::optional<std::string> extra_ca_file;  // trusted besides the system's roots
  // No byte for this long on any read or write ends the connection (Network); only the answer to
  // the end of the message data is waited for longer (up to ten minutes).
  std::chrono::milliseconds inactivity_limit{60'000};
};

// The connection settings of the account: implicit TLS when smtp_tls is set (it wins over
// smtp_starttls), else a required STARTTLS upgrade when smtp_starttls is set, else plain text;
// always smtp_port; credentials only when there is a password and a user name; EHLO
// "[127.0.0.1]"; 60 s to connect; the options' CA file and inactivity limit.
// Errors: Validation "SMTP host cannot be empty".
[[nodiscard]] Result<net::smtp::Settings> smtp_settings(const ImapSmtpConfig& config,
                                                        std::optional<std::string_view> password,
                                                        const SmtpOptions& options = {});

// "<{uuid}@{domain of the sender}>": the Message-ID a message gets when the send command gave it
// none ("localhost" stands in for a sender without a usable domain).
std::string make_message_id(std::string_view from_email);

// Builds the message (with a Message-ID made here when the message carries none) and sends it
// to the envelope's sender and recipients (To, Cc and Bcc; Bcc never appears in the text).
// Returns the Message-ID the built message carries, as written ("<...>").
// Once the server has accepted the data the send has succeeded: a failing QUIT is only logged.
// Errors: Validation "SMTP host cannot be empty"; the builder's Validation and Mime errors; a
// Validation error for an envelope address holding CR, LF, NUL, "<" or ">" (nothing is sent);
// Network with the SMTP client's text for everything that fails on the connection, an unusable
// or missing authentication mechanism included.
[[nodiscard]] Result<std::string> smtp_send_message(const ImapSmtpConfig& config,
                                                    std::optional<std::string_view> password,
                                                    const OutgoingMessage& message, const SmtpOptions& options = {});

// Connects and logs in as a send would, then NOOP and QUIT. False when the server refuses the
// NOOP; true when it accepts it. The caller checks that neither host name is empty before, and
// runs the IMAP half of the test only after a true.
// Errors: Validation "SMTP host cannot be empty"; Network with the SMTP client's text for any
// other failure (connecting, STARTTLS, authentication, QUIT).
[[nodiscard]] Result<bool> smtp_test_connection(const ImapSmtpConfig& config, std::optional<std::string_view> password,
                                                const SmtpOptions& options = {});

}  // namespace tidewell::providers::imap
