#include "commands/table_dispatcher.h"

namespace tidewell::desktop {

CommandTable all_commands() {
  CommandTable table;
  add_reading_commands(table);
  add_sync_commands(table);
  return table;
}

}  // namespace tidewell::desktop
