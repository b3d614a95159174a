/*
 * Builds a password account in memory from the form, tries it against the servers, and only then
 * writes: first the password to the credential store, next the row, last the provider into the
 * running service. A failure up to the connection test returns before either store is written. The
 * account id, made once while building, ties secret, row and provider together.
 */
#include "service/add_account.h"

#include <utility>

#include "auth/keyring_store.h"
#include "util/log.h"
#include "util/random.h"
#include "util/text.h"

namespace tidewell::service {
namespace {

constexpr std::uint16_t kImplicitTlsSmtpPort = 465;

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// A row that could not be stored must not leave its password behind in the credential store.
void forget_secrets(const MailService& service, const std::string& account_id) {
  // A failed removal is only logged, so the caller still reports the error that stopped the
  // account from being stored.
  if (auto removed = delete_account_secrets(service.keyring(), account_id); !removed) {
    log::warn(kServiceLogTarget, "Could not remove keyring secrets for {}: {}", account_id,
              mail_error_display(removed.error()));
  }
}

}  // namespace

Result<Account> imap_account_from_input(const ImapInput& input) {
  const std::string email(trim_unicode(input.email));
  // The password is tested untrimmed, so one made only of spaces counts as given.
  if (email.empty() || blank(input.imap_host) || input.password.empty()) {
    return fail(ErrorKind::Validation, std::string(kImapRequiredFieldsText));
  }
  ImapSmtpConfig config;
  config.imap_host = std::string(trim_unicode(input.imap_host));
  config.imap_port = input.imap_port;
  config.imap_tls = true;
  config.imap_starttls = false;
  config.smtp_host = std::string(trim_unicode(input.smtp_host));
  config.smtp_port = input.smtp_port;
  // Exactly one of the two SMTP flags is set: port 465 gives tls true and starttls false, port 587
  // the reverse.
  config.smtp_tls = input.smtp_port == kImplicitTlsSmtpPort;
  config.smtp_starttls = !config.smtp_tls;
  config.username = blank(input.username) ? email : input.username;
  config.password = input.password;

  std::string name = blank(input.name) ? input.email : input.name;
  return account_new("acc_imap_" + uuid_v4_simple(), std::move(name), email, ProviderType::ImapSmtp,
                     std::move(config));
}

AccountSecrets imap_password_secrets(std::string account_id, std::string password) {
  AccountSecrets secrets;
  secrets.account_id = std::move(account_id);
  secrets.access_token = std::move(password);
  return secrets;
}

Result<AccountSummary> add_imap_account(const std::shared_ptr<MailService>& service, const ImapInput& input,
                                        const AddImapAccountOptions& options) {
  TW_TRY_ASSIGN(Account account, imap_account_from_input(input));
  // Before any server is asked or anything saved: the same address twice is one mailbox.
  TW_TRY(refuse_added_email(service->store(), account.email));
  TW_TRY_ASSIGN(auto provider, create_provider(*service, account, options.providers));
  TW_TRY_ASSIGN(bool accepted, provider->test_connection());
  if (!accepted) return fail(ErrorKind::Authentication, std::string(kConnectionRefusedText));

  // std::get cannot throw here, because imap_account_from_input puts an ImapSmtpConfig in every
  // account it returns.
  const auto& config = std::get<ImapSmtpConfig>(account.auth_config);
  bool saved = false;
  // Text equal to the mask marker is not stored as a password; `saved` then stays false and a
  // failed row write has nothing to remove.
  if (config.password && !config.password->empty() && *config.password != kSecretMarker) {
    TW_TRY(save_account_secrets(service->keyring(), imap_password_secrets(account.id, *config.password)));
    saved = true;
  }
  if (auto stored = service->store().upsert_account(account); !stored) {
    // Must precede the address check below, which returns on its own error and would skip this
    // clean-up.
    if (saved) forget_secrets(*service, account.id);
    TW_TRY(refuse_added_email(service->store(), account.email));  // added meanwhile by another call
    return std::unexpected(stored.error());
  }
  service->register_provider(account.id, provider);

  // The sync is handed only the service and the id, so the provider is registered first.
  if (options.sync) {
    if (auto synced = options.sync(service, account.id); !synced) {
      log::warn(kServiceLogTarget, "Initial sync failed for {}: {}", account.id, mail_error_display(synced.error()));
    }
  }
  return account_summary(account);
}

}  // namespace tidewell::service
