#pragma once
// Bringing the local copy of an account up to date with its server: the folder list, one page
// of the newest messages per folder, the account's connection status, and the NewMail and
// Synced events. Blocking (the providers' network work): run on the run time's blocking pool.
#include <cstdint>
#include <memory>
#include <string_view>

#include "error.h"
#include "service/service.h"

namespace tidewell::service {

// Syncs one account; the number of messages stored for the first time by this run.
[[nodiscard]] Result<std::uint64_t> sync_account(const std::shared_ptr<MailService>& service,
                                                 std::string_view account_id);
// Syncs every stored account in turn, oldest first; the sum of their counts.
[[nodiscard]] Result<std::uint64_t> sync_all_accounts(const std::shared_ptr<MailService>& service);

}  // namespace tidewell::service
