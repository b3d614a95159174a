/*
 * Fills in a new account record, and cuts an account down to a summary without its credentials,
 * unread count, and creation and update times.
 */
#include "records/account.h"

namespace tidewell {

Account account_new(std::string id, std::string name, std::string email, ProviderType provider_type,
                    AuthConfig auth_config) {
  Account account;
  account.id = std::move(id);
  account.name = std::move(name);
  account.email = std::move(email);
  account.provider_type = provider_type;
  account.auth_config = std::move(auth_config);
  account.connection_status = ConnectionStatus::Connected;
  account.created_at = now_utc();
  // Copied, not read from the clock again, so both times start out equal.
  account.updated_at = account.created_at;
  return account;
}

AccountSummary account_summary(const Account& a) {
  // Filled by position: the order must match AccountSummary's fields, and swapped strings would
  // still compile.
  return AccountSummary{a.id, a.name, a.email, a.provider_type, a.connection_status, a.last_sync_at};
}

}  // namespace tidewell
