/*
 * Takes one named argument out of a command's JSON argument object and reads it as a string, a
 * number or a record. The deserialize functions first get the argument's bytes from find_argument
 * and then run a reader over those bytes alone. A failure comes back as one sentence naming the
 * key and the command. A required argument fails when it is missing, while an optional one that is
 * missing or null gives an empty optional.
 */
#include "records/command_args.h"

#include <optional>

#include "json/reader.h"
#include "records/json.h"

namespace tidewell {
namespace {

// The bytes of the last member `key` of the object that is the whole of `args_json`, or nullopt
// when the text is no JSON object or has no such member.
std::optional<std::string_view> find_argument(std::string_view args_json, std::string_view key) {
  JsonReader r(args_json, {.value_mode = true});
  JsonKind kind;
  if (!r.peek(kind) || kind != JsonKind::Object || !r.begin_object()) return std::nullopt;
  std::optional<std::string_view> found;
  std::string name;
  bool has = false;
  while (r.next_member(name, has) && has) {
    std::size_t begin = 0, end = 0;
    if (!r.skip_value(begin, end)) return std::nullopt;
    // A later member of the same name replaces the earlier one: {"limit":1,"limit":2} gives the
    // bytes "2". The result is a view into args_json, not a copy, so it must not outlive that
    // text.
    if (name == key) found = args_json.substr(begin, end - begin);
  }
  // A match counts only once the whole text has been read. Text that is not valid JSON therefore
  // looks like an object without the key: a required argument is reported as missing, an optional
  // one as absent.
  if (!r.finish()) return std::nullopt;
  return found;
}

std::string args_failure(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// For command "send" and key "request" the text is "invalid args `request` for command `send`:
// command send missing required key request".
std::string missing_key(std::string_view command, std::string_view key) {
  return args_failure(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// Looks only at the kind of the value; a string "null" is a string and does not count.
bool is_null(std::string_view value) {
  JsonReader r(value, {.value_mode = true});
  JsonKind kind;
  return r.peek(kind) && kind == JsonKind::Null;
}

// Shared path of the record arguments. T follows from the reader passed in, so another record type
// needs only its own from_json function. A null is not treated as missing here but handed to the
// reader, which decides about it.
template <typename T>
CommandArgResult<T> read_argument(std::string_view command, std::string_view key, std::string_view args_json,
                                  JsonResult<T> (*reader)(std::string_view)) {
  const std::optional<std::string_view> value = find_argument(args_json, key);
  if (!value) return std::unexpected(missing_key(command, key));
  JsonResult<T> record = reader(*value);
  if (!record) return std::unexpected(args_failure(command, key, record.error().message));
  return std::move(*record);
}

// Reads one scalar with `read`; a failure of the reader becomes the argument failure.
template <typename T, typename Read>
CommandArgResult<T> read_scalar(std::string_view command, std::string_view key, std::string_view value, Read read) {
  JsonReader r(value, {.value_mode = true});
  T out{};
  // The reader's own message becomes the reason part, whether the value was of the wrong kind or
  // finish refused it.
  if (!read(r, out) || !r.finish()) return std::unexpected(args_failure(command, key, r.error().message));
  return out;
}

}  // namespace

CommandArgResult<std::string> deserialize_text(std::string_view command, std::string_view key,
                                               std::string_view args_json) {
  const std::optional<std::string_view> value = find_argument(args_json, key);
  if (!value) return std::unexpected(missing_key(command, key));
  // No null check, unlike the optional form below: a null that is present goes to read_string like
  // every other value.
  return read_scalar<std::string>(command, key, *value,
                                  [](JsonReader& r, std::string& out) { return r.read_string(out); });
}

CommandArgResult<std::optional<std::string>> deserialize_optional_text(std::string_view command,
                                                                       std::string_view key,
                                                                       std::string_view args_json) {
  const std::optional<std::string_view> value = find_argument(args_json, key);
  // The order of the tests matters, since is_null may look at the value only when there is one.
  // Only absence and null give the empty optional; a value that does not read as a string is still
  // an error.
  if (!value || is_null(*value)) return std::optional<std::string>();
  auto text = read_scalar<std::string>(command, key, *value,
                                       [](JsonReader& r, std::string& out) { return r.read_string(out); });
  // The error is wrapped anew because the result types differ: one holds a string, the other an
  // optional string.
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

CommandArgResult<std::optional<std::uint64_t>> deserialize_optional_limit(std::string_view command,
                                                                          std::string_view key,
                                                                          std::string_view args_json) {
  const std::optional<std::string_view> value = find_argument(args_json, key);
  if (!value || is_null(*value)) return std::optional<std::uint64_t>();
  auto limit = read_scalar<std::uint64_t>(command, key, *value, [](JsonReader& r, std::uint64_t& out) {
    // The bound is the type's own maximum, so no smaller cap is applied here. A given 0 comes back
    // as a limit of 0, distinct from no limit, and the caller has to tell the two apart.
    return r.read_unsigned(out, UINT64_MAX, "u64");
  });
  if (!limit) return std::unexpected(std::move(limit.error()));
  return std::optional<std::uint64_t>(*limit);
}

// This function and the two after it differ only in the record reader they pass, which also fixes
// the type they return. Rules about a record's fields belong in that reader, not here.
CommandArgResult<SendRequest> deserialize_send_request(std::string_view command, std::string_view key,
                                                       std::string_view args_json) {
  return read_argument(command, key, args_json, &send_request_from_json);
}

CommandArgResult<MessageAction> deserialize_message_action(std::string_view command, std::string_view key,
                                                           std::string_view args_json) {
  return read_argument(command, key, args_json, &message_action_from_json);
}

CommandArgResult<ImapInput> deserialize_imap_input(std::string_view command, std::string_view key,
                                                   std::string_view args_json) {
  return read_argument(command, key, args_json, &imap_input_from_json);
}

}  // namespace tidewell
