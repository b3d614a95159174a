#pragma once
// Reading address headers (From, To, Cc, Bcc) and message-id lists (References).
#include <string>
#include <string_view>
#include <vector>

#include "records/content.h"

namespace tidewell {

// One address: "Name <a@b>", "\"Doe, John\" <a@b>", "<a@b>", "a@b" or "a@b (Name)". The display
// name is unquoted and its RFC 2047 encoded words decoded; an empty name is absent.
Recipient parse_address(std::string_view text);

// An address list, cut at commas (and semicolons, which some senders use) outside quoted
// strings, comments, angle brackets and encoded words. Group syntax ("Team: a@b, c@d;") yields its members;
// empty entries are dropped.
std::vector<Recipient> mime_parse_address_list(std::string_view value);

// The message ids of a References value, each with its angle brackets: every "<...>" in order,
// or, when the value holds no '<', its pieces between white space.
std::vector<std::string> mime_split_references(std::string_view value);

}  // namespace tidewell
