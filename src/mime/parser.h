#pragma once
#include <string_view>

#include "error.h"
#include "mime/parsed_message.h"

namespace tidewell {

// Parses one raw Internet message (RFC 5322 headers and a MIME body, as bytes) into a
// ParsedMessage. Malformed input still yields a complete result (a multipart without a boundary
// parameter is read as text), so no error is returned today; the Result leaves room for one.
// Pure: no state, safe on any thread, linear in the size of the message.
[[nodiscard]] Result<ParsedMessage> parse_message(std::string_view raw);

}  // namespace tidewell
