#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/keyring_store.h"
#include "auth/token_refresh.h"
#include "providers/gmail/gmail_provider.h"
#include "providers/imap/imap_smtp_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "runtime/blocking_scope.h"
#include "runtime/runtime.h"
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

// An OAuth account's token source, made the first time a request asks for a token. Its secrets
// come from the credential store, which may wait on the desktop (an unlocked keyring, a slow
// Secret Service): they are read then, on the blocking pool, never while start-up runs on the
// UI thread. One caller reads them while any others wait; a failed read is tried again by the
// next request.
class DeferredTokenSource {
 public:
  using Make = std::function<Result<std::shared_ptr<auth::OAuthTokenSource>>()>;
  DeferredTokenSource(Make make, std::shared_ptr<runtime::Runtime> runtime)
      : make_(std::move(make)), runtime_(std::move(runtime)) {}

  Result<std::string> access_token() {
    TW_TRY_ASSIGN(std::shared_ptr<auth::OAuthTokenSource> source, ready_source());
    return source->access_token();
  }
  // A token the server refused is renewed by the same source (once, however many ask).
  Result<std::optional<std::string>> renew_refused(std::string_view refused) {
    TW_TRY_ASSIGN(std::shared_ptr<auth::OAuthTokenSource> source, ready_source());
    return source->renew_refused(refused);
  }

 private:
  Result<std::shared_ptr<auth::OAuthTokenSource>> ready_source() {
    std::unique_lock lock(mutex_);
    if (source_) return source_;
    if (making_) {
      runtime::BlockingScope waiting;  // a task thread waiting here lends its place meanwhile
      made_.wait(lock, [this] { return source_ || !making_; });
      if (source_) return source_;
    }
    making_ = true;
    lock.unlock();
    auto made = runtime_ ? runtime::flatten(runtime_->spawn_blocking(make_).join()) : make_();
    lock.lock();
    making_ = false;
    if (made) source_ = *made;
    made_.notify_all();
    return made;
  }

  Make make_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::mutex mutex_;
  std::condition_variable made_;
  bool making_ = false;
  std::shared_ptr<auth::OAuthTokenSource> source_;
};

auth::AccessTokenFunction deferred_access_token(const MailService& service, auth::OAuthProvider which,
                                                const Account& account, const OAuthTokenData& stored,
                                                const ProviderSettings& settings) {
  auto make = [which, id = account.id, stored, keyring = service.keyring(), oauth = settings.oauth,
               http = settings.token_http]() -> Result<std::shared_ptr<auth::OAuthTokenSource>> {
    OAuthTokenData token = stored;
    TW_TRY_ASSIGN(auto secrets, load_account_secrets(keyring, id));
    // Without stored secrets the masked row data is used as it is; the server then refuses the
    // marker and the account shows as needing a new sign-in.
    if (secrets) merge_secrets_into_token_data(*secrets, token);
    return auth::make_oauth_token_supply(which, id, std::move(token), keyring, oauth, http).source;
  };
  auto deferred = std::make_shared<DeferredTokenSource>(std::move(make), service.runtime());
  return auth::AccessTokenFunction([deferred] { return deferred->access_token(); },
                                   [deferred](std::string_view refused) { return deferred->renew_refused(refused); });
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
  auto access_token = deferred_access_token(service, which, account, stored, settings);
  if (which == auth::OAuthProvider::Google) {
    TW_TRY_ASSIGN(auto provider, gmail::GmailProvider::create(account, std::move(access_token), service.runtime(),
                                                              settings.gmail));
    return provider;
  }
  TW_TRY_ASSIGN(auto provider,
                providers::outlook::OutlookProvider::create(account, settings.graph, std::move(access_token)));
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
