#include "commands/table_dispatcher.h"

#include <exception>
#include <memory>
#include <thread>

#include "startup/index_rebuild.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

constexpr std::string_view kTarget = "tidewell";

// Runs the body and answers; a body that throws answers its text instead of taking the thread
// (or the window) down with it.
void run_and_answer(const CommandEntry& entry, Invocation& invocation, const AppState& state,
                    DesktopFacilities& desktop) {
  CommandOutcome outcome;
  try {
    const CommandArgs args{invocation.name, std::move(invocation.args_json)};
    outcome = entry.body(args, CommandContext{state, desktop});
  } catch (const std::exception& error) {
    log::warn(kTarget, "Command {} failed unexpectedly: {}", invocation.name, error.what());
    outcome = std::unexpected(std::string(error.what()));
  }
  if (outcome) {
    invocation.responder.resolve(std::move(*outcome));
  } else {
    invocation.responder.reject(std::move(outcome.error()));
  }
}

}  // namespace

TableDispatcher::TableDispatcher(CommandTable table, DesktopFacilities& desktop)
    : table_(std::move(table)), desktop_(desktop) {}

void TableDispatcher::dispatch(Invocation invocation, const AppState& state) {
  const CommandEntry* entry = table_.find(invocation.name);
  if (entry == nullptr) {
    invocation.responder.reject("Command " + invocation.name + " not found");
    return;
  }

  if (entry->runs == CommandRuns::Spawned) {
    // The task keeps its own copy of the state (the service's reference count) and owns the
    // invocation; its handle is dropped, so it runs detached until its body returns.
    auto task = [entry, state, &desktop = desktop_, call = std::make_shared<Invocation>(std::move(invocation))] {
      run_and_answer(*entry, *call, state, desktop);
    };
    if (state.mail && state.mail->runtime()) {
      state.mail->runtime()->spawn_blocking(std::move(task));
    } else {
      std::thread(std::move(task)).detach();  // a service without a run time (tests)
    }
    return;
  }

  if (invocation.name == "search" && state.index_rebuild && !state.index_rebuild->finished()) {
    // A search before the rebuild is over would miss mail that is stored; it runs on the UI
    // thread once the rebuild has finished, and the window goes on meanwhile.
    state.index_rebuild->when_finished(
        [this, entry, state, call = std::make_shared<Invocation>(std::move(invocation))] {
          run_and_answer(*entry, *call, state, desktop_);
        });
    return;
  }

  run_and_answer(*entry, invocation, state, desktop_);
}

}  // namespace tidewell::desktop
