#pragma once
// The sign-in commands with their settings spelled out: add_sign_in_commands(table) uses the
// program's (the providers' own endpoints, the built-in clients of this build, sync_account for
// the first sync); test runners that play the real program against local servers give it other
// services; tests pass every setting themselves.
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

// Where Google and Microsoft accounts talk to and which OAuth clients the sign-in offers without
// a typed client id. The defaults are the providers' own services and this build's clients; only
// a test runner sets anything else (the program reads no setting that could move a sign-in).
struct OAuthServices {
  // providers.oauth: the authorization and token endpoints of the sign-in and of refreshes;
  // providers.token_http: the token client of both; gmail, graph: the new accounts' APIs.
  service::ProviderSettings providers;
  auth::BuiltinClients builtin_clients = auth::compiled_builtin_clients();
};

// The program's sign-in commands (sync_account for the first sync) against these services.
void add_sign_in_commands(CommandTable& table, const OAuthServices& services);

}  // namespace tidewell::desktop
