#pragma once
// Request paths below the API base. Every id is percent-encoded as one path segment, so that an
// id holding "/", "?" or "#" names the same resource and cannot reach another one.
#include <cstddef>
#include <string>
#include <string_view>

#include "net/url.h"

namespace tidewell::gmail {

using net::encode_path_segment;

std::string message_path(std::string_view message_id);  // "messages/{id}?format=full"
std::string message_minimal_path(std::string_view message_id);  // "messages/{id}?format=minimal"
std::string label_path(std::string_view label_id);      // "labels/{id}"
std::string attachment_path(std::string_view message_id, std::string_view attachment_id);
std::string trash_path(std::string_view message_id);    // "messages/{id}/trash"
std::string untrash_path(std::string_view message_id);  // "messages/{id}/untrash"

// The position n of an attachment id "att_{message_id}_{n}": the decimal number after the last
// "_" (a leading "+" allowed); 0 when there is no "_" or the rest is no number that fits.
std::size_t attachment_position(std::string_view attachment_id);

}  // namespace tidewell::gmail
