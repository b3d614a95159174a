#pragma once
// The structured argument of a page command, read from the command's argument object before the
// command's body runs. A failure is the text the page receives in place of the command's answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/commands.h"

namespace tidewell {

// The record, or the failure text for the page.
template <typename T>
using CommandArgResult = std::expected<T, std::string>;

// Each reads the member `key` of `args_json`, the command's argument object as the page sent it
// (JSON text), as the record: the last member of that name when the object repeats it. Failures:
//   "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
//     when `args_json` is no JSON object or has no such member;
//   "invalid args `{key}` for command `{command}`: {reason}" when the member is no valid record,
//     with the record reader's own text as the reason ("missing field `subject`").
// Members other than `key` are not looked at beyond their JSON form.
[[nodiscard]] CommandArgResult<SendRequest> deserialize_send_request(std::string_view command, std::string_view key,
                                                                     std::string_view args_json);
[[nodiscard]] CommandArgResult<MessageAction> deserialize_message_action(std::string_view command,
                                                                         std::string_view key,
                                                                         std::string_view args_json);
// The scalar arguments, read the same way. A text must be a JSON string (null and a missing
// member fail); an optional text is absent when the member is missing or null; an optional
// limit is a non-negative integer without fraction or exponent, absent when missing or null.
[[nodiscard]] CommandArgResult<std::string> deserialize_text(std::string_view command, std::string_view key,
                                                             std::string_view args_json);
[[nodiscard]] CommandArgResult<std::optional<std::string>> deserialize_optional_text(std::string_view command,
                                                                                     std::string_view key,
                                                                                     std::string_view args_json);
[[nodiscard]] CommandArgResult<std::optional<std::uint64_t>> deserialize_optional_limit(
    std::string_view command, std::string_view key, std::string_view args_json);
// Failures never quote a value found in the form, since it carries a password.
[[nodiscard]] CommandArgResult<ImapInput> deserialize_imap_input(std::string_view command, std::string_view key,
                                                                 std::string_view args_json);

}  // namespace tidewell
