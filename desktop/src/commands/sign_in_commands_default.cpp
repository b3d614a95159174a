// The sign-in commands as the program registers them.
#include "commands/sign_in_commands.h"
#include "service/sync.h"

namespace tidewell::desktop {

// Copies the provider settings into the options and hands them to the overload that takes
// SignInCommandOptions. An unset token_http falls back to default client options, so a
// default-constructed OAuthServices is enough, which is what the one-argument overload below
// passes.
void add_sign_in_commands(CommandTable& table, const OAuthServices& services) {
  SignInCommandOptions options;
  options.endpoints = services.providers.oauth;
  options.builtin_clients = services.builtin_clients;
  options.sign_in.token_http = services.providers.token_http.value_or(net::HttpClientOptions{});
  options.sign_in.providers = services.providers;
  options.sync = [](const std::shared_ptr<service::MailService>& service, std::string_view account_id) {
    return service::sync_account(service, account_id);
  };
  add_sign_in_commands(table, std::move(options));
}

void add_sign_in_commands(CommandTable& table) { add_sign_in_commands(table, OAuthServices{}); }

}  // namespace tidewell::desktop
