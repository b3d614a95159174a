/*
 * Builds the full command table by having each command group add its entries; called without
 * arguments, it gives the sign-in group default-constructed OAuthServices.
 */
#include "commands/table_dispatcher.h"

#include "commands/sign_in_commands.h"

namespace tidewell::desktop {

CommandTable all_commands() { return all_commands(OAuthServices{}); }

CommandTable all_commands(const OAuthServices& services) {
  CommandTable table;
  add_reading_commands(table);
  add_action_commands(table);
  add_attachment_commands(table);
  add_sync_commands(table);
  add_account_commands(table);
  add_sign_in_commands(table, services);
  return table;
}

}  // namespace tidewell::desktop
