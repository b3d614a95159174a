#pragma once
// The mail library's one error type: a kind and a message. Errors are values; every
// fallible operation returns Result<T>.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tidewell {

enum class ErrorKind {
  Storage,
  Network,
  Authentication,
  Mime,
  Search,
  NotFound,
  Validation,
  Io,
  Internal,
};

struct MailError {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  // For the failure of a change made to several messages one request (or one slice) at a time,
  // in the order given: how many messages at the head of that order the server had changed
  // before this failure stopped it. They stay changed; 0 when none was or it cannot be told.
  std::size_t done_before = 0;

  friend bool operator==(const MailError&, const MailError&) = default;
};

template <typename T>
using Result = std::expected<T, MailError>;

// "Return the error if this failed" for functions returning Result<...> (or any std::expected
// whose error converts): g++ 12's std::expected has no and_then/transform.
//   TW_TRY(store.begin());                  // Result<void> or a value that is dropped
//   TW_TRY_ASSIGN(auto rows, store.rows()); // declares or assigns lhs from the value
#define TW_CONCAT_INNER(a, b) a##b
#define TW_CONCAT(a, b) TW_CONCAT_INNER(a, b)
#define TW_TRY(expr)                                            \
  do {                                                          \
    auto&& tw_try_result_ = (expr);                             \
    if (!tw_try_result_)                                        \
      return std::unexpected(std::move(tw_try_result_).error()); \
  } while (false)
#define TW_TRY_ASSIGN_IMPL(tmp, lhs, expr)        \
  auto tmp = (expr);                              \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define TW_TRY_ASSIGN(lhs, expr) TW_TRY_ASSIGN_IMPL(TW_CONCAT(tw_try_value_, __LINE__), lhs, expr)

// The fixed prefix of a kind, with its trailing blank ("Storage error: ").
std::string_view error_kind_prefix(ErrorKind kind);
// The kind's name as the diagnostic form prints it ("Storage").
std::string_view error_kind_name(ErrorKind kind);

// Prefix followed by the message: what log lines show.
std::string mail_error_display(const MailError& error);
// Kind name and the message as a quoted literal: Storage("m").
std::string mail_error_debug(const MailError& error);
// The multi-line diagnostic form: the message on its own indented line, followed by ",".
std::string mail_error_debug_pretty(const MailError& error);
// What the page shows: the display text after its first ": ".
std::string mail_error_user_text(const MailError& error);

inline MailError make_error(ErrorKind kind, std::string message) {
  return MailError{kind, std::move(message)};
}
inline std::unexpected<MailError> fail(ErrorKind kind, std::string message) {
  return std::unexpected(MailError{kind, std::move(message)});
}
// `error` as the failure of a series of changes that stopped after `done` messages.
inline std::unexpected<MailError> failed_after(MailError error, std::size_t done) {
  error.done_before = done;
  return std::unexpected(std::move(error));
}

// Conversions from the errors of the components the library drives. Each keeps the
// component's own text as the message.
MailError storage_error_from_sqlite(std::string_view sqlite_text);
// line 0 means "no position known".
MailError internal_error_from_json(std::string_view message, std::size_t line, std::size_t column);
MailError network_error_from_smtp(std::string_view smtp_text);
MailError mime_error_from_builder(std::string_view builder_text);

}  // namespace tidewell
