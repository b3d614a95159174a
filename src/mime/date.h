#pragma once
#include <optional>
#include <string_view>

#include "util/time.h"

namespace tidewell {

// Reads an RFC 5322 date-time ("Tue, 5 Mar 2024 07:08:09 +0200") and returns it in UTC. Also
// reads the obsolete forms mail still carries: no day name, no seconds, two- or three-digit
// years, zone names (GMT, EST, ...), comments, a missing zone (taken as UTC). nullopt when the
// text is no date.
std::optional<Timestamp> parse_rfc2822_date(std::string_view text);

}  // namespace tidewell
