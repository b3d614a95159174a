#pragma once
// UTC instants with nanosecond resolution and their RFC 3339 texts.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

struct Timestamp {
  std::int64_t seconds = 0;   // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;    // 0 .. 999'999'999

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};

Timestamp now_utc();
Timestamp timestamp_from_civil(const CivilTime& civil);
CivilTime civil_from_timestamp(Timestamp ts);
// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The JSON form: 2024-03-05T07:08:09.250Z (fraction left out when zero, else 3, 6 or 9 digits).
std::string format_timestamp_json(Timestamp ts);
// The database form: the same text ending in +00:00 instead of Z.
std::string timestamp_text(Timestamp ts);

// Reads an RFC 3339 date-time with any offset ("Z", "z", "+hh:mm", "-hh:mm") and converts it to
// UTC. Accepts a blank or "t" in place of "T" and up to nine fraction digits (more are cut off).
// Signed years of more than four digits are read as format_timestamp_json writes them.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace tidewell
