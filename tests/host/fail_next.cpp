/*
 * Keeps at most one pending error text per command name: arming overwrites the entry, and taking
 * it removes the entry.
 */
#include "host/fail_next.h"

#include <nlohmann/json.hpp>

namespace tidewell::testhost {

bool FailNext::arm(const nlohmann::json& request) {
  const auto command = request.find("command");
  const auto error = request.find("error");
  if (command == request.end() || error == request.end() || !command->is_string() || !error->is_string()) return false;
  armed_[command->get<std::string>()] = error->get<std::string>();
  return true;
}

std::optional<std::string> FailNext::take(std::string_view command) {
  const auto it = armed_.find(command);
  if (it == armed_.end()) return std::nullopt;
  // The text is moved out first, because erasing the entry destroys it.
  std::string error = std::move(it->second);
  armed_.erase(it);
  return error;
}

}  // namespace tidewell::testhost
