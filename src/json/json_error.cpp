/*
 * Builds the error's text, adding the position unless line is 0.
 */
#include "json/json_error.h"

namespace tidewell {

std::string JsonError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tidewell
