#pragma once
// Structured header values with parameters (Content-Type, Content-Disposition).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell {

struct ParameterizedValue {
  // The text before the first ';', trimmed, case kept ("multipart/mixed", "attachment").
  std::string value;
  // Parameters in order of first appearance: ASCII lower-cased names and decoded values. Quoted
  // strings are unquoted; RFC 2231 pieces (name*=charset'lang'%XX, name*0=, name*1*=, ...) are
  // joined, percent-decoded and read in their charset, and replace a plain parameter of the name.
  std::vector<std::pair<std::string, std::string>> params;

  // The first parameter called `lower_name`, or nullptr. Not on a temporary, which would leave
  // the pointer dangling.
  const std::string* param(std::string_view lower_name) const&;
  const std::string* param(std::string_view lower_name) const&& = delete;
};

// Never fails: malformed parameters are skipped, an unclosed quote runs to the end.
ParameterizedValue parse_parameterized(std::string_view header_value);

}  // namespace tidewell
