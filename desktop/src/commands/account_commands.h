#pragma once
// The account commands with their settings spelled out: add_account_commands(table) uses the
// program's (the providers' own services, sync_account for the first sync); tests pass theirs.
#include "commands/command_table.h"
#include "service/add_account.h"

namespace tidewell::desktop {

struct AccountCommandOptions {
  service::ProviderSettings providers;
  service::AccountSyncFunction sync;  // the first sync of an added account
};

// add_imap_account and remove_account, both spawned.
void add_account_commands(CommandTable& table, AccountCommandOptions options);

}  // namespace tidewell::desktop
