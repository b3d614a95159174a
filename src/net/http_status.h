#pragma once
// Standard reason phrases of HTTP status codes.
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::net {

// The registered phrase of a code ("Not Found"), or none for a code without one.
std::optional<std::string_view> http_reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(int status);

}  // namespace tidewell::net
