#pragma once
// Accounts becoming usable and going away: the provider of an account, the account made from a
// finished OAuth sign-in, the start-up pass over the stored accounts and the removal of an
// account with its mail, its secrets and its provider. The database, the credential store and
// the provider registry are kept in step. None of these waits on the network.
#include <memory>
#include <optional>
#include <string_view>

#include "auth/oauth_config.h"
#include "error.h"
#include "net/http_client.h"
#include "providers/gmail/client.h"
#include "providers/imap/imap_smtp_provider.h"
#include "providers/outlook/graph_client.h"
#include "providers/provider.h"
#include "records/account.h"
#include "records/commands.h"
#include "service/service.h"

namespace tidewell::service {

inline constexpr std::string_view kServiceLogTarget = "tidewell_core::service";

// Where the providers made here talk to. The defaults are the production services; tests point
// them at local servers.
struct ProviderSettings {
  auth::OAuthEndpoints oauth;                                // the token endpoints used for refreshes
  std::optional<net::HttpClientOptions> token_http;          // the refresh client's options, when not the default
  gmail::GmailClientOptions gmail;                           // the Gmail API origin
  providers::outlook::GraphSettings graph;                   // the Graph origin
  // IMAP session options. Without an open_keyring the password is read from the service's
  // credential store (so that its in-memory fallback is seen too).
  providers::ImapProviderOptions imap;
};

// The provider of a stored account, not registered. Password settings give an IMAP/SMTP provider
// whatever the provider type says; OAuth settings give a Gmail or Outlook provider whose tokens
// are its stored secrets (the stored token data when none are found) and whose refreshed tokens
// are saved in the service's credential store. No provider reads the credential store here: each
// reads its secrets on the run time's blocking pool when its first request needs them, so that a
// locked or slow keyring never holds up start-up (an unreadable record then fails that request
// with Internal). Errors: Validation "Unsupported account type" (mock settings); Validation
// "OAuth2 is only supported for Gmail and Outlook accounts"; the provider constructors' errors.
[[nodiscard]] Result<std::shared_ptr<providers::MailProvider>> create_provider(const MailService& service,
                                                                              const Account& account,
                                                                              const ProviderSettings& settings = {});

// Refuses an address that a stored account has already (letter case aside): adding it again
// would only meet the database's rule that an address belongs to one account. Errors:
// Validation "{email} is already added."; the store's when the accounts cannot be read.
[[nodiscard]] Result<void> refuse_added_email(const MailStore& store, std::string_view email);

// Stores the account of a finished sign-in: its e-mail from the answer's id_token (for a
// Microsoft account whose token names none, from Graph's /me with the new access token), a new id
// "acc_{google|microsoft}_{32 hex digits}", its secrets in the credential store, the row (secrets
// masked) in the database, and its provider in the registry. A sign-in of an address that an
// account of the same provider signed in with before renews that account instead (its id, name,
// mail and creation time stay; new secrets, status connected, a new provider). Errors: Authentication "Token
// response has no id_token with an e-mail address", the /me request's failure (Network) and
// refuse_added_email's (nothing stored);
// the credential store's; the store's, after which the secrets just saved are removed again (an
// address added meanwhile by another sign-in still gives "{email} is already added.");
// create_provider's (row and secrets stay).
[[nodiscard]] Result<Account> add_oauth_account(const MailService& service, const auth::OAuthProviderConfig& config,
                                                const TokenExchangeResponse& response,
                                                const ProviderSettings& settings = {});

// Registers a provider for every stored account. An account whose provider cannot be made gets
// a warning and no provider; it stays stored. Errors: the store's, when the list cannot be read.
[[nodiscard]] Result<void> load_accounts(const MailService& service, const ProviderSettings& settings = {});

// Deletes the account's row (with all its mail) and takes its mail out of the search index, then
// its provider and its secrets. An unknown id succeeds. Errors: the store's (nothing else is then
// done); a failure to delete the secrets is only logged.
[[nodiscard]] Result<void> remove_account_data(const MailService& service, std::string_view account_id);

}  // namespace tidewell::service
