// The account commands as the program registers them.
#include "commands/account_commands.h"
#include "service/sync.h"

namespace tidewell::desktop {

void add_account_commands(CommandTable& table) {
  AccountCommandOptions options;
  options.sync = [](const std::shared_ptr<service::MailService>& service, std::string_view account_id) {
    return service::sync_account(service, account_id);
  };
  add_account_commands(table, std::move(options));
}

}  // namespace tidewell::desktop
