#pragma once
// The sign-in commands with their settings spelled out: add_sign_in_commands(table) uses the
// program's (the providers' own endpoints, the built-in clients of this build, sync_account for
// the first sync); tests pass theirs.
#include "auth/builtin_clients.h"
#include "auth/oauth_config.h"
#include "commands/command_table.h"
#include "service/add_account.h"
#include "signin/sign_in_task.h"

namespace tidewell::desktop {

struct SignInCommandOptions {
  SignInOptions sign_in;
  auth::OAuthEndpoints endpoints;  // of the configurations the commands build
  auth::BuiltinClients builtin_clients = auth::compiled_builtin_clients();
  service::AccountSyncFunction sync;  // the first sync of a signed-in account
};

// sign_in (spawned), sign_in_ready and cancel_sign_in (inline). Only the most recent sign-in of
// this table can be cancelled; an earlier one runs on to its own end.
void add_sign_in_commands(CommandTable& table, SignInCommandOptions options);

}  // namespace tidewell::desktop
