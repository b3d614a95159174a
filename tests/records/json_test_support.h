#pragma once
// Shared by the record codec tests: what a reading gave, as one comparable text.
#include <string>

#include "json/json_error.h"

namespace tidewell::testing {

// "" when the reading succeeded (the value is checked separately), else the failure text.
template <typename T>
std::string failure_text(const JsonResult<T>& result) {
  return result ? std::string() : result.error().text();
}

}  // namespace tidewell::testing
