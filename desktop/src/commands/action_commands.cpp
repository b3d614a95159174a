// thread_action and send: the commands that change mail. Both wait on the account's server, so
// they run on the run time's blocking pool, never on the UI thread.
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "json/writer.h"
#include "records/command_args.h"
#include "records/record_json.h"
#include "service/actions.h"
#include "service/send.h"

namespace tidewell::desktop {
namespace {

// A move answers with what it moved, for the page to hand back as its Undo:
// {"from_folder_id", "to_folder_id", "messages": [{"id", "message_id_header", "copies"?}]}, the
// copies only where the server named them; and when the server moved only part of them
// "not_moved" (how many stayed) and "failure" (the words that say so). An empty "messages"
// without "not_moved" says nothing was moved. Marks and deletions answer null.
std::string outcome_json(const service::ActionOutcome& outcome) {
  if (!outcome) return "null";
  JsonWriter w;
  w.begin_object();
  w.key("from_folder_id");
  w.string(outcome->from_folder_id);
  w.key("to_folder_id");
  w.string(outcome->to_folder_id);
  w.key("messages");
  w.begin_array();
  for (const MessageRef& m : outcome->messages) json_write(w, m);
  w.end_array();
  if (outcome->not_moved > 0) {
    w.key("not_moved");
    w.unsigned_integer(outcome->not_moved);
    w.key("failure");
    w.string(outcome->failure);
  }
  w.end_object();
  return w.take();
}

CommandOutcome thread_action(const CommandArgs& args, const CommandContext& context) {
  auto id = deserialize_text(args.command, "id", args.json);
  if (!id) return std::unexpected(std::move(id.error()));
  auto action = deserialize_message_action(args.command, "action", args.json);
  if (!action) return std::unexpected(std::move(action.error()));
  auto done = service::act_on_thread(*context.state.mail, *id, *action);
  if (!done) return command_failure(done.error());
  return outcome_json(*done);
}

CommandOutcome send(const CommandArgs& args, const CommandContext& context) {
  auto request = deserialize_send_request(args.command, "req", args.json);
  if (!request) return std::unexpected(std::move(request.error()));
  auto sent = service::send_mail(*context.state.mail, std::move(*request));
  if (!sent) return command_failure(sent.error());
  std::string json;
  append_json_string(json, *sent);
  return json;
}

// One account's actions queue behind each other: an Undo or a Flag given while an Archive is
// still on its way must reach the server after it, or it finds the messages elsewhere. A
// conversation the store does not know answers at once, unqueued.
std::optional<std::string> account_of_thread(const CommandArgs& args, const AppState& state) {
  if (!state.mail) return std::nullopt;
  auto id = deserialize_text(args.command, "id", args.json);
  if (!id) return std::nullopt;
  auto thread = state.mail->store().get_thread(*id);
  if (!thread || !*thread) return std::nullopt;
  return (*thread)->account_id;
}

}  // namespace

void add_action_commands(CommandTable& table) {
  table.add("thread_action", CommandRuns::Spawned, thread_action, {.changes_mail = true, .queue = account_of_thread});
  table.add("send", CommandRuns::Spawned, send, {.changes_mail = true});
}

}  // namespace tidewell::desktop
