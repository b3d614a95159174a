/*
 * Holds the plain records of a mail account and of the ways it can authenticate. An Account
 * carries one AuthConfig alternative at a time, and that alternative, not provider_type,
 * determines which credentials are there. AccountSummary is the cut-down form without credentials,
 * derived from an Account by account_summary.
 */
#pragma once
// Accounts and how they authenticate.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/enums.h"
#include "util/time.h"

namespace tidewell {

// The text that stands in the database in place of every secret.
inline constexpr std::string_view kSecretMarker = "[GTUXGED_XCTKUKK]";

struct OAuthTokenData {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<Timestamp> expires_at;
  std::vector<std::string> scopes;
  friend bool operator==(const OAuthTokenData&, const OAuthTokenData&) = default;
};

// A default-built config has port 0 and every TLS mark off: a blank to fill in, not a usable
// connection.
struct ImapSmtpConfig {
  std::string imap_host;
  std::uint16_t imap_port = 0;
  bool imap_tls = false;
  bool imap_starttls = false;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  bool smtp_tls = false;
  bool smtp_starttls = false;
  std::string username;
  std::optional<std::string> password;
  friend bool operator==(const ImapSmtpConfig&, const ImapSmtpConfig&) = default;
};

// Has no settings; the empty type exists so that AuthConfig can hold "mock" as an alternative of
// its own.
struct MockAuth {
  friend bool operator==(const MockAuth&, const MockAuth&) = default;
};

// Tagged by "auth_type": "o_auth2", "password" or "mock" (variant index order).
using AuthConfig = std::variant<OAuthTokenData, ImapSmtpConfig, MockAuth>;

struct Account {
  std::string id;
  std::string name;
  std::string email;
  ProviderType provider_type = ProviderType::ImapSmtp;
  // Named explicitly because a default-built variant holds its first alternative, so a fresh
  // Account would otherwise look like an OAuth2 one.
  AuthConfig auth_config = MockAuth{};
  ConnectionStatus connection_status = ConnectionStatus::Connected;
  // account_new leaves this unset, so a new account has no sync time, not a zero one.
  std::optional<Timestamp> last_sync_at;
  std::uint32_t unread_count = 0;
  Timestamp created_at;
  Timestamp updated_at;
  friend bool operator==(const Account&, const Account&) = default;
};

struct AccountSummary {
  std::string id;
  std::string name;
  std::string email;
  ProviderType provider_type = ProviderType::ImapSmtp;
  ConnectionStatus connection_status = ConnectionStatus::Connected;
  std::optional<Timestamp> last_sync_at;
  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

Account account_new(std::string id, std::string name, std::string email, ProviderType provider_type,
                    AuthConfig auth_config);
AccountSummary account_summary(const Account& account);

}  // namespace tidewell
