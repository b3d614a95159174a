#include <utility>
#include <variant>

#include "auth/keyring_store.h"
#include "auth/token_refresh.h"
#include "providers/gmail/gmail_provider.h"
#include "providers/imap/imap_smtp_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "service/account_lifecycle.h"

namespace tidewell::service {
namespace {

Result<std::shared_ptr<providers::MailProvider>> imap_provider(const MailService& service, const Account& account,
                                                               const ProviderSettings& settings) {
  providers::ImapProviderOptions options = settings.imap;
  if (!options.open_keyring) {
    // A copy shares the service's memory map, so a password kept there because the operating
    // system's store refused it is still found.
    options.open_keyring = [keyring = service.keyring()] { return keyring; };
  }
  TW_TRY_ASSIGN(auto provider, providers::ImapSmtpProvider::create(account, service.runtime(), std::move(options)));
  return provider;
}

Result<std::shared_ptr<providers::MailProvider>> oauth_provider(const MailService& service, const Account& account,
                                                                const OAuthTokenData& stored,
                                                                const ProviderSettings& settings) {
  auth::OAuthProvider which;
  switch (account.provider_type) {
    case ProviderType::Gmail:
      which = auth::OAuthProvider::Google;
      break;
    case ProviderType::Outlook:
      which = auth::OAuthProvider::Microsoft;
      break;
    default:
      return std::unexpected(
          MailError{ErrorKind::Validation, "OAuth2 is only supported for Gmail and Outlook accounts"});
  }
  OAuthTokenData token = stored;
  TW_TRY_ASSIGN(auto secrets, load_account_secrets(service.keyring(), account.id));
  // Without stored secrets the masked row data is used as it is; the server then refuses the
  // marker and the account shows as needing a new sign-in.
  if (secrets) merge_secrets_into_token_data(*secrets, token);

  Account copy = account;
  copy.auth_config = token;
  auto supply = auth::make_oauth_token_supply(which, account.id, std::move(token), service.keyring(), settings.oauth,
                                              settings.token_http);
  if (which == auth::OAuthProvider::Google) {
    TW_TRY_ASSIGN(auto provider, gmail::GmailProvider::create(copy, std::move(supply.access_token),
                                                              service.runtime(), settings.gmail));
    return provider;
  }
  TW_TRY_ASSIGN(auto provider,
                providers::outlook::OutlookProvider::create(copy, settings.graph, std::move(supply.access_token)));
  return provider;
}

}  // namespace

Result<std::shared_ptr<providers::MailProvider>> create_provider(const MailService& service, const Account& account,
                                                                 const ProviderSettings& settings) {
  if (const auto* token = std::get_if<OAuthTokenData>(&account.auth_config)) {
    return oauth_provider(service, account, *token, settings);
  }
  if (std::holds_alternative<ImapSmtpConfig>(account.auth_config)) return imap_provider(service, account, settings);
  return std::unexpected(MailError{ErrorKind::Validation, "Unsupported account type"});
}

}  // namespace tidewell::service
