#include "commands/table_dispatcher.h"

namespace tidewell::desktop {

CommandTable all_commands() {
  CommandTable table;
  add_reading_commands(table);
  add_action_commands(table);
  add_attachment_commands(table);
  add_sync_commands(table);
  add_account_commands(table);
  add_sign_in_commands(table);
  return table;
}

}  // namespace tidewell::desktop
