#pragma once
// Failure injection for the test host: the next call of a named command is answered with a
// chosen error instead of running, so a browser test can watch the page handle a refusal of a
// command that would otherwise succeed. Used on the host's main thread only.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::testhost {

class FailNext {
 public:
  // Reads {"command": TEXT, "error": TEXT}: the next call of that command fails with that
  // error (a later request for the same command replaces it). false when a member is missing
  // or not a text; nothing is armed then.
  bool arm(const nlohmann::json& request);

  // The error armed for `command`, taken so that only one call fails; none when not armed.
  std::optional<std::string> take(std::string_view command);

 private:
  std::map<std::string, std::string, std::less<>> armed_;
};

}  // namespace tidewell::testhost
