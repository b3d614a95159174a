#pragma once
// Bringing the local copy of an account up to date with its server: the folder list, one page
// of the newest messages per folder, the account's connection status, and the NewMail and
// Synced events. Blocking (the providers' network work): run on the run time's blocking pool.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "service/service.h"

namespace tidewell::service {

// Syncs one account; the number of messages stored for the first time by this run.
// Errors: NotFound "This account is not connected" when it has no provider (its secrets could
// not be read at start, or it is being removed); the store's; the provider's when it could not
// list the folders, or, beginning with the folder's name, when a folder's page could not be
// fetched (the run still went through every folder, and what it stored and announced stays).
[[nodiscard]] Result<std::uint64_t> sync_account(const std::shared_ptr<MailService>& service,
                                                 std::string_view account_id);
// An account a sync of every account could not bring up to date: its run failed, its server
// gave no folder list (unreachable, or it refused the account's credentials), or a folder's page
// could not be fetched (the error then begins with the folder's name).
struct AccountSyncFailure {
  std::string account_id;
  std::string email;
  MailError error;
};

struct SyncAllOutcome {
  std::uint64_t new_count = 0;  // the new messages of every account, the failed ones' included
  std::size_t accounts = 0;     // the accounts tried
  std::vector<AccountSyncFailure> failed;
};

// Syncs every stored account in turn, oldest first, and says which of them failed (each is
// logged: "Sync failed for {id}: {error}" or "Folder sync failed for {id}: {error}").
// Errors: the store's when the accounts cannot be read (no account is synced).
[[nodiscard]] Result<SyncAllOutcome> sync_every_account(const std::shared_ptr<MailService>& service);
// The sum of sync_every_account's counts.
[[nodiscard]] Result<std::uint64_t> sync_all_accounts(const std::shared_ptr<MailService>& service);

}  // namespace tidewell::service
