#include "commands/table_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>

#include "config/log_target.h"
#include "startup/index_rebuild.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {


// Each call gets a number of its own, so that the log tells apart two calls of one command and
// shows where one that never answered stopped. Only the name, the number, the account and the
// outcome are logged: arguments may hold a password or the text of a message.
std::atomic<std::uint64_t> next_call_number{1};

// " for {account}" when the call waits in an account's queue.
std::string for_account(const std::optional<std::string>& queue) { return queue ? " for " + *queue : ""; }

// Runs the body and answers; a body that throws answers its text instead of taking the thread
// (or the window) down with it. A spawned call logs its start and end; an inline one, which
// answers before the UI thread goes on, logs them at trace level only.
void run_and_answer(const CommandEntry& entry, Invocation& invocation, const AppState& state,
                    DesktopFacilities& desktop, std::uint64_t number, std::string_view account = {}) {
  const auto level = entry.runs == CommandRuns::Spawned ? log::Level::Info : log::Level::Trace;
  log::emit(kDesktopLogTarget, level, "Command {} #{} started{}", invocation.name, number, account);
  const auto started = std::chrono::steady_clock::now();
  CommandOutcome outcome;
  try {
    const CommandArgs args{invocation.name, std::move(invocation.args_json)};
    outcome = entry.body(args, CommandContext{state, desktop});
  } catch (const std::exception& error) {
    log::warn(kDesktopLogTarget, "Command {} failed unexpectedly: {}", invocation.name, error.what());
    outcome = std::unexpected(std::string(error.what()));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (outcome) {
    log::emit(kDesktopLogTarget, level, "Command {} #{} ended after {} ms", invocation.name, number, took.count());
    invocation.responder.resolve(std::move(*outcome));
  } else {
    log::emit(kDesktopLogTarget, std::max(level, log::Level::Info), "Command {} #{} failed after {} ms: {}", invocation.name,
              number, took.count(), outcome.error());
    invocation.responder.reject(std::move(outcome.error()));
  }
}

void spawn_call(const AppState& state, std::function<void()> task) {
  if (state.mail && state.mail->runtime()) {
    (void)state.mail->runtime()->spawn_blocking(std::move(task));
  } else {
    std::thread(std::move(task)).detach();  // a service without a run time (tests)
  }
}

}  // namespace

struct TableDispatcher::Calls {
  std::mutex mutex;
  std::condition_variable settled;
  std::multiset<std::string> changing;  // names of the calls in flight that change mail
  // Queue name -> calls waiting behind the one running; a name is present while a call of that
  // queue runs.
  std::map<std::string, std::deque<std::function<void()>>> queues;

  void begin_change(const std::string& name) {
    std::lock_guard lock(mutex);
    changing.insert(name);
  }
  void end_change(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      changing.erase(changing.find(name));
    }
    settled.notify_all();
  }

  // Runs the queue's calls in arrival order on one task, which ends when the queue is empty.
  static void drain(std::shared_ptr<Calls> self, std::string queue, std::function<void()> call) {
    for (;;) {
      call();
      std::lock_guard lock(self->mutex);
      auto it = self->queues.find(queue);
      if (it->second.empty()) {
        self->queues.erase(it);
        return;
      }
      call = std::move(it->second.front());
      it->second.pop_front();
    }
  }

  // True when the call must wait behind a running call of its queue (it is queued then).
  bool wait_in(const std::string& queue, std::function<void()>& call) {
    std::lock_guard lock(mutex);
    auto [it, first] = queues.try_emplace(queue);
    if (first) return false;
    it->second.push_back(std::move(call));
    return true;
  }
};

TableDispatcher::TableDispatcher(CommandTable table, DesktopFacilities& desktop)
    : table_(std::move(table)), desktop_(desktop), calls_(std::make_shared<Calls>()) {}

std::vector<std::string> TableDispatcher::finish_changes(std::chrono::milliseconds limit) {
  std::unique_lock lock(calls_->mutex);
  calls_->settled.wait_for(lock, limit, [&] { return calls_->changing.empty(); });
  std::vector<std::string> cut_off(calls_->changing.begin(), calls_->changing.end());
  for (const std::string& name : cut_off) {
    log::warn(kDesktopLogTarget, "The window closed while {} was running; it was cut off", name);
  }
  return cut_off;
}

void TableDispatcher::dispatch(Invocation invocation, const AppState& state) {
  const CommandEntry* entry = table_.find(invocation.name);
  if (entry == nullptr) {
    invocation.responder.reject("Command " + invocation.name + " not found");
    return;
  }

  if (entry->runs == CommandRuns::Spawned) {
    // Read now, on the UI thread: the order of arrival is the order the user acted in.
    std::optional<std::string> queue;
    if (entry->traits.queue) queue = entry->traits.queue(CommandArgs{invocation.name, invocation.args_json}, state);
    const bool changes = entry->traits.changes_mail;
    if (changes) calls_->begin_change(invocation.name);
    // The task keeps its own copy of the state (the service's reference count) and owns the
    // invocation; its handle is dropped, so it runs detached until its body returns.
    const std::uint64_t number = next_call_number++;
    const std::string name = invocation.name;
    std::function<void()> task = [entry, state, &desktop = desktop_, calls = changes ? calls_ : nullptr, number,
                                  account = for_account(queue),
                                  call = std::make_shared<Invocation>(std::move(invocation))] {
      const std::string name = call->name;
      run_and_answer(*entry, *call, state, desktop, number, account);
      if (calls) calls->end_change(name);
    };
    if (!queue) {
      spawn_call(state, std::move(task));
    } else if (calls_->wait_in(*queue, task)) {
      log::info(kDesktopLogTarget, "Command {} #{} waits behind the calls running for {}", name, number, *queue);
    } else {
      spawn_call(state, [calls = calls_, queue = std::move(*queue), task = std::move(task)]() mutable {
        Calls::drain(std::move(calls), std::move(queue), std::move(task));
      });
    }
    return;
  }

  if (invocation.name == "search" && state.index_rebuild && !state.index_rebuild->finished()) {
    // A search before the rebuild is over would miss mail that is stored; it runs on the UI
    // thread once the rebuild has finished, and the window goes on meanwhile.
    state.index_rebuild->when_finished(
        [this, entry, state, call = std::make_shared<Invocation>(std::move(invocation))] {
          run_and_answer(*entry, *call, state, desktop_, next_call_number++);
        });
    return;
  }

  run_and_answer(*entry, invocation, state, desktop_, next_call_number++);
}

}  // namespace tidewell::desktop
