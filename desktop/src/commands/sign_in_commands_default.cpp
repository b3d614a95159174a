// The sign-in commands as the program registers them.
#include "commands/sign_in_commands.h"
#include "service/sync.h"

namespace tidewell::desktop {

void add_sign_in_commands(CommandTable& table) {
  SignInCommandOptions options;
  options.sync = [](const std::shared_ptr<service::MailService>& service, std::string_view account_id) {
    return service::sync_account(service, account_id);
  };
  add_sign_in_commands(table, std::move(options));
}

}  // namespace tidewell::desktop
