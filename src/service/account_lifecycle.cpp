#include "service/account_lifecycle.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/id_token.h"
#include "auth/keyring_store.h"
#include "search/index.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/random.h"

namespace tidewell::service {

Result<void> refuse_added_email(const MailStore& store, std::string_view email) {
  TW_TRY_ASSIGN(const std::vector<Account> accounts, store.list_accounts());
  for (const Account& account : accounts) {
    if (iequals_ascii(account.email, email)) {
      return fail(ErrorKind::Validation, std::string(email) + " is already added.");
    }
  }
  return {};
}

namespace {

// The signed-in Microsoft user's address as Graph gives it (GET /me), with the token just issued.
Result<std::optional<std::string>> microsoft_address(const std::string& access_token,
                                                    const providers::outlook::GraphSettings& graph) {
  TW_TRY_ASSIGN(auto client, providers::outlook::GraphClient::create(
                                 graph, [access_token]() -> Result<std::string> { return access_token; }));
  return client.me_address();
}

// The stored account that a sign-in of this address and provider renews: one signed in through
// OAuth before. None when there is none.
Result<std::optional<Account>> account_signing_in_again(const MailStore& store, std::string_view email,
                                                        ProviderType type) {
  TW_TRY_ASSIGN(std::vector<Account> accounts, store.list_accounts());
  for (Account& account : accounts) {
    if (iequals_ascii(account.email, email) && account.provider_type == type &&
        std::holds_alternative<OAuthTokenData>(account.auth_config)) {
      return std::optional<Account>(std::move(account));
    }
  }
  return std::optional<Account>{};
}

}  // namespace

Result<Account> add_oauth_account(const MailService& service, const auth::OAuthProviderConfig& config,
                                  const TokenExchangeResponse& response, const ProviderSettings& settings) {
  std::optional<std::string> email;
  if (response.id_token) email = auth::email_from_id_token(*response.id_token);
  const bool microsoft = config.provider == auth::OAuthProvider::Microsoft;
  if (!email && microsoft) {
    // The Microsoft identity platform puts "email" in the id_token only when the account has
    // one on record (and the other claims need scopes not asked for): Graph knows the mailbox.
    TW_TRY_ASSIGN(email, microsoft_address(response.access_token, settings.graph));
  }
  if (!email) {
    return std::unexpected(
        MailError{ErrorKind::Authentication, "Token response has no id_token with an e-mail address"});
  }
  const std::string label = microsoft ? "Microsoft 365" : "Google";
  const ProviderType type = microsoft ? ProviderType::Outlook : ProviderType::Gmail;
  // Signing in again is how an account whose sign-in ended gets new secrets: the account, its
  // id and its mail stay; any other account of that address refuses the sign-in.
  TW_TRY_ASSIGN(std::optional<Account> again, account_signing_in_again(service.store(), *email, type));
  if (!again) TW_TRY(refuse_added_email(service.store(), *email));
  std::string id =
      again ? again->id : "acc_" + std::string(auth::oauth_provider_id(config.provider)) + "_" + uuid_v4_simple();

  OAuthTokenData token;
  token.client_id = config.client_id;
  token.client_secret = config.client_secret;
  token.scopes = config.scopes;
  TW_TRY(apply_token_response(id, token, response, &service.keyring()));

  std::string name = *email + " (" + label + ")";
  Account account = account_new(id, std::move(name), *email, type, token);
  if (again) {
    account.name = again->name;
    account.email = again->email;
    account.last_sync_at = again->last_sync_at;
    account.unread_count = again->unread_count;
    account.created_at = again->created_at;
  }
  if (auto stored = service.store().upsert_account(account); !stored) {
    // The account's row stays as it was; its new secrets are its own.
    if (again) return std::unexpected(stored.error());
    // No row refers to them: the secrets would otherwise stay behind in the credential store.
    if (auto removed = delete_account_secrets(service.keyring(), id); !removed) {
      log::warn(kServiceLogTarget, "Could not remove keyring secrets for {}: {}", id,
                mail_error_display(removed.error()));
    }
    TW_TRY(refuse_added_email(service.store(), *email));
    return std::unexpected(stored.error());
  }
  // A provider of its own: the one an ended sign-in left behind refuses every request.
  TW_TRY_ASSIGN(auto provider, create_provider(service, account, settings));
  service.register_provider(id, std::move(provider));
  return account;
}

Result<void> load_accounts(const MailService& service, const ProviderSettings& settings) {
  TW_TRY_ASSIGN(auto accounts, service.store().list_accounts());
  for (const Account& account : accounts) {
    auto provider = create_provider(service, account, settings);
    if (!provider) {
      log::warn(kServiceLogTarget, "Account {} could not be loaded: {}", account.id,
                mail_error_display(provider.error()));
      continue;
    }
    service.register_provider(account.id, std::move(*provider));
  }
  return {};
}

Result<void> remove_account_data(const MailService& service, std::string_view account_id) {
  {
    // Under the lock a sync stores and indexes a page under: a page of this account stored
    // before the removal is indexed before its messages leave the index, never after.
    LocalChanges::Writing writing(service.local_changes());
    TW_TRY_ASSIGN(const std::vector<std::string> removed, service.store().delete_account_row(account_id));
    for (const std::string& message_id : removed) search_remove(service.search_index(), message_id);
  }
  service.unregister_provider(account_id);
  if (auto removed = delete_account_secrets(service.keyring(), account_id); !removed) {
    log::warn(kServiceLogTarget, "Could not remove keyring secrets for {}: {}", account_id,
              mail_error_display(removed.error()));
  }
  return {};
}

}  // namespace tidewell::service
