#include "commands/account_commands.h"

#include <utility>

#include "records/command_args.h"
#include "records/json.h"
#include "service/account_lifecycle.h"

namespace tidewell::desktop {
namespace {

constexpr std::string_view kAddImapAccount = "add_imap_account";
constexpr std::string_view kRemoveAccount = "remove_account";

}  // namespace

void add_account_commands(CommandTable& table, AccountCommandOptions options) {
  auto shared = std::make_shared<const AccountCommandOptions>(std::move(options));

  table.add(std::string(kAddImapAccount), CommandRuns::Spawned,
            [shared](const CommandArgs& args, const CommandContext& context) -> CommandOutcome {
              auto input = deserialize_imap_input(kAddImapAccount, "input", args.json);
              if (!input) return std::unexpected(std::move(input).error());
              auto summary = service::add_imap_account(context.state.mail, *input,
                                                       {shared->providers, shared->sync});
              if (!summary) return command_failure(summary.error());
              return account_summary_to_json(*summary);
            },
            {.changes_mail = true});

  // Spawned: deleting the secrets may wait on the desktop's keyring (an unlock prompt). A removal
  // still running when the window closes is let finish, so that no secret of the account stays.
  table.add(std::string(kRemoveAccount), CommandRuns::Spawned,
            [](const CommandArgs& args, const CommandContext& context) -> CommandOutcome {
              auto id = deserialize_text(kRemoveAccount, "id", args.json);
              if (!id) return std::unexpected(std::move(id).error());
              if (auto removed = service::remove_account_data(*context.state.mail, *id); !removed) {
                return command_failure(removed.error());
              }
              return "null";
            },
            {.changes_mail = true});
}

}  // namespace tidewell::desktop
