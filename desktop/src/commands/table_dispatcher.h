#pragma once
// The dispatcher the window and the test host hand every page command to: the command table of
// all groups, looked up by exact name.
#include "commands/command_table.h"
#include "shell/dispatcher.h"

namespace tidewell::desktop {

struct OAuthServices;  // commands/sign_in_commands.h

// Runs an inline body on the calling (UI) thread and a spawned body on the mail service's
// blocking pool, where it answers when it finishes. Spawned calls of one queue (the entry's
// CommandTraits::queue) run one after another in the order they arrived; calls of different
// queues, and calls of none, run side by side. A name the table lacks is rejected with
// "Command {name} not found", the name as sent. `search` waits, without blocking the UI
// thread, until the start-up index rebuild is over.
class TableDispatcher final : public CommandDispatcher {
 public:
  // `desktop` must outlive every body it runs, spawned ones included.
  TableDispatcher(CommandTable table, DesktopFacilities& desktop);
  void dispatch(Invocation invocation, const AppState& state) override;
  // Waits for the spawned calls that change mail (CommandTraits::changes_mail), queued ones
  // included; logs each one still running at the limit.
  std::vector<std::string> finish_changes(std::chrono::milliseconds limit) override;

  struct Calls;  // the calls in flight and the queues

 private:
  CommandTable table_;
  DesktopFacilities& desktop_;
  std::shared_ptr<Calls> calls_;
};

// Every group of commands this program has, in one table.
CommandTable all_commands();
// The same table with Google and Microsoft accounts talking to `services` (test runners).
CommandTable all_commands(const OAuthServices& services);

}  // namespace tidewell::desktop
