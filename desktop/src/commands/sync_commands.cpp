// "Sync now": every account in turn, answered with the number of newly arrived messages and the
// accounts that could not be synced; a sync in which every account failed is refused with their
// errors, so the page never calls it up to date.
#include <string>

#include "commands/command_table.h"
#include "json/writer.h"
#include "service/sync.h"

namespace tidewell::desktop {
namespace {

// One line per account: "{email}: {error without its kind}".
std::string failures_text(const std::vector<service::AccountSyncFailure>& failed) {
  std::string text;
  for (const auto& failure : failed) {
    if (!text.empty()) text += '\n';
    text += failure.email + ": " + command_error_text(failure.error);
  }
  return text;
}

// {"new_count":N,"failed":[{"account_id":"…","email":"…","error":"…"}]}
std::string outcome_json(const service::SyncAllOutcome& outcome) {
  JsonWriter json;
  json.begin_object();
  json.key("new_count");
  json.unsigned_integer(outcome.new_count);
  json.key("failed");
  json.begin_array();
  for (const auto& failure : outcome.failed) {
    json.begin_object();
    json.key("account_id");
    json.string(failure.account_id);
    json.key("email");
    json.string(failure.email);
    json.key("error");
    json.string(command_error_text(failure.error));
    json.end_object();
  }
  json.end_array();
  json.end_object();
  return json.take();
}

}  // namespace

void add_sync_commands(CommandTable& table) {
  table.add("sync", CommandRuns::Spawned, [](const CommandArgs&, const CommandContext& context) -> CommandOutcome {
    auto outcome = service::sync_every_account(context.state.mail);
    if (!outcome) return command_failure(outcome.error());
    if (outcome->accounts > 0 && outcome->failed.size() == outcome->accounts) {
      return std::unexpected(failures_text(outcome->failed));
    }
    return outcome_json(*outcome);
  });
}

}  // namespace tidewell::desktop
