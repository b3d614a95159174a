#pragma once
// A failure of the JSON reader: its message and the position where reading stopped.
#include <cstddef>
#include <expected>
#include <string>

#include "error.h"

namespace tidewell {

struct JsonError {
  std::string message;     // without the position
  std::size_t line = 0;    // counted from 1; 0 when no position is known
  std::size_t column = 0;  // bytes within the line

  // The message followed by " at line L column C" when a position is known.
  std::string text() const;
  MailError to_mail_error() const { return internal_error_from_json(message, line, column); }
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace tidewell
