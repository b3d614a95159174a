/*
 * Settles a command through one sink that resolve, reject and the destructor share, so the first
 * to run decides the answer.
 */
#include "shell/dispatcher.h"

namespace tidewell::desktop {

CommandResponder::~CommandResponder() {
  if (sink_) (*sink_)(false, "no answer");
}

void CommandResponder::resolve(std::string json) {
  if (!sink_) return;
  // Emptied before the call, so the destructor finds null and stays silent.
  auto sink = std::move(sink_);
  (*sink)(true, std::move(json));
}

void CommandResponder::reject(std::string text) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)(false, std::move(text));
}

void PlaceholderDispatcher::dispatch(Invocation invocation, const AppState&) {
  invocation.responder.reject("unknown command");
}

}  // namespace tidewell::desktop
