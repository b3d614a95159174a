// "Sync now": every account in turn, answered with the number of newly arrived messages.
#include <string>

#include "commands/command_table.h"
#include "service/sync.h"

namespace tidewell::desktop {

void add_sync_commands(CommandTable& table) {
  table.add("sync", CommandRuns::Spawned, [](const CommandArgs&, const CommandContext& context) -> CommandOutcome {
    auto total = service::sync_all_accounts(context.state.mail);
    if (!total) return command_failure(total.error());
    return std::to_string(*total);
  });
}

}  // namespace tidewell::desktop
