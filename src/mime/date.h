#pragma once
#include <optional>
#include <string_view>

#include "util/time.h"

namespace tidewell {

// Reads an RFC 5322 date-time ("Tue, 5 Mar 2024 07:08:09 +0200") and returns it in UTC. Also
// reads the obsolete forms mail still carries (no day name, no seconds, two- or three-digit
// years, zone names such as GMT or EST, comments, a missing zone taken as UTC) and the other
// unambiguous forms mailers write: full day and month names, the month before the day
// ("Wednesday, April 03, 2002 5:56 PM"), a 12-hour clock, the C library's layout
// ("Wed Apr  3 05:56:00 2002") and ISO 8601 dates. nullopt when the text is no date, or only a
// date open to two readings (04/03/2002).
std::optional<Timestamp> parse_rfc2822_date(std::string_view text);

}  // namespace tidewell
