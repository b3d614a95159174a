#pragma once
// How a command of the page reaches the program: an invocation (name, the JSON text of its
// argument object, a responder) handed to the CommandDispatcher on the UI thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/service.h"

namespace tidewell::desktop {

class DataFolderLock;
class IndexRebuild;

// Answers one command exactly once, from any thread; the answer itself is delivered on the UI
// thread. A responder destroyed without an answer rejects the call with "no answer".
class CommandResponder {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;
  explicit CommandResponder(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}
  CommandResponder(CommandResponder&&) noexcept = default;
  CommandResponder& operator=(CommandResponder&&) noexcept = default;
  CommandResponder(const CommandResponder&) = delete;
  CommandResponder& operator=(const CommandResponder&) = delete;
  ~CommandResponder();

  // Fulfils the page's call with a JSON text ("null" for no value).
  void resolve(std::string json);
  // Rejects the page's call with a text the page shows unchanged.
  void reject(std::string text);

 private:
  std::shared_ptr<Sink> sink_;  // null once answered or moved from
};

struct Invocation {
  std::string name;
  std::string args_json;  // the argument object as the page sent it
  CommandResponder responder;
};

// What commands reach besides their arguments, set by the start-up step before the first
// command can arrive.
struct AppState {
  std::shared_ptr<service::MailService> mail;
  // The start-up index rebuild: `search` must wait for it (IndexRebuild::when_finished).
  std::shared_ptr<IndexRebuild> index_rebuild;
  // Held while this program uses the data folder (startup/data_folder.h).
  std::shared_ptr<const DataFolderLock> data_folder_lock;
};

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // Called on the UI thread for every command of the page. An inline body answers before it
  // returns; a spawned body moves the invocation into a task of state.mail->runtime().
  virtual void dispatch(Invocation invocation, const AppState& state) = 0;
  // Called on the UI thread once the window has closed, before the process ends: waits up to
  // `limit` for the calls still running that change mail; the names of those it had to give up
  // on. Calls that only read are not waited for.
  virtual std::vector<std::string> finish_changes(std::chrono::milliseconds limit) {
    (void)limit;
    return {};
  }
};

// Until the command bodies are wired: every command is answered "unknown command".
class PlaceholderDispatcher final : public CommandDispatcher {
 public:
  void dispatch(Invocation invocation, const AppState& state) override;
};

}  // namespace tidewell::desktop
