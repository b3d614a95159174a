/*
 * Converts between instants counted in seconds since 1970 and calendar dates, and writes and reads
 * them as RFC 3339 text. Both directions of the date arithmetic count years from March, so that a
 * leap day comes last in its year. Writing goes from instant to civil fields to padded digits.
 * Reading uses small helpers that move a shared position only on success, then checks the ranges,
 * and converts the fields back to an instant before taking off the offset.
 */
#include "util/time.h"
#include "util/ascii.h"

#include <chrono>
#include <cstdio>

namespace tidewell {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Floor division for negative instants.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division cuts towards zero, so -1 / 86400 is 0; the step down makes it -1, the day before
  // the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void append_digits(std::string& out, std::uint64_t value, int width) {
  char buf[32];
  // The width is a minimum: 7 with width 2 gives "07", while a longer value is written whole. The
  // buffer holds the 20 digits of the largest 64-bit value.
  int n = std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
  out.append(buf, static_cast<std::size_t>(n));
}

std::string format_with_suffix(Timestamp ts, std::string_view suffix) {
  CivilTime c = civil_from_timestamp(ts);
  std::string out;
  out.reserve(40);
  if (c.year >= 0 && c.year <= 9999) {
    append_digits(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    out.push_back(c.year < 0 ? '-' : '+');
    // Adding 1 before negating keeps the smallest 64-bit year from overflowing: -5 gives 4, then
    // 5.
    std::uint64_t magnitude = c.year < 0 ? static_cast<std::uint64_t>(-(c.year + 1)) + 1
                                         : static_cast<std::uint64_t>(c.year);
    append_digits(out, magnitude, 4);
  }
  out.push_back('-');
  append_digits(out, c.month, 2);
  out.push_back('-');
  append_digits(out, c.day, 2);
  out.push_back('T');
  append_digits(out, c.hour, 2);
  out.push_back(':');
  append_digits(out, c.minute, 2);
  out.push_back(':');
  append_digits(out, c.second, 2);
  std::uint32_t n = c.nanos;
  if (n != 0) {
    out.push_back('.');
    // Picks the shortest of three widths that loses nothing: 250'000'000 is written as 250, and
    // 250'001'000 as 250001.
    if (n % 1'000'000 == 0) {
      append_digits(out, n / 1'000'000, 3);
    } else if (n % 1'000 == 0) {
      append_digits(out, n / 1'000, 6);
    } else {
      append_digits(out, n, 9);
    }
  }
  out.append(suffix);
  return out;
}


// Reads exactly `count` digits at `pos`.
bool read_fixed(std::string_view s, std::size_t& pos, int count, unsigned& value) {
  // `pos` and `value` stay untouched on failure, including when too few characters are left.
  if (pos + static_cast<std::size_t>(count) > s.size()) return false;
  unsigned v = 0;
  for (int i = 0; i < count; ++i) {
    char c = s[pos + static_cast<std::size_t>(i)];
    if (!is_ascii_digit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += static_cast<std::size_t>(count);
  value = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is used as an index, so it must be 1 to 12.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  // March is month 0 here. The fraction gives the days before each month: 0, 31, 61, 92 and so on.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the era is 4 and the day within it 135080,
  // together 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

Timestamp timestamp_from_civil(const CivilTime& c) {
  std::int64_t days = days_from_civil(c.year, c.month, c.day);
  return Timestamp{days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second, c.nanos};
}

CivilTime civil_from_timestamp(Timestamp ts) {
  std::int64_t days = floor_div(ts.seconds, kSecondsPerDay);
  // Floor division leaves 0 to 86399 here: second -1 is day -1 and 86399, or 23:59:59.
  std::int64_t secs = ts.seconds - days * kSecondsPerDay;
  std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing, so the last day of an era stays in its year: 146096 -
  // 100 + 4 - 1 is 145999, which gives 399 and not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime c;
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(secs / 3600);
  c.minute = static_cast<unsigned>(secs % 3600 / 60);
  c.second = static_cast<unsigned>(secs % 60);
  c.nanos = ts.nanos;
  return c;
}

Timestamp now_utc() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Rounding down keeps the nanoseconds from going negative for a clock set before 1970.
  std::int64_t secs = floor_div(ns, 1'000'000'000);
  return Timestamp{secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

std::string format_timestamp_json(Timestamp ts) { return format_with_suffix(ts, "Z"); }
std::string timestamp_text(Timestamp ts) { return format_with_suffix(ts, "+00:00"); }

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  CivilTime c;
  // Year: four digits, or a sign and at least four digits.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    bool negative = s[0] == '-';
    pos = 1;
    std::size_t start = pos;
    std::int64_t y = 0;
    while (pos < s.size() && is_ascii_digit(s[pos])) {
      // Tested before the multiplication, so the year stays near a thousand million at most and
      // cannot overflow.
      if (y > 100'000'000) return std::nullopt;  // far outside any representable instant
      y = y * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos - start < 4) return std::nullopt;
    c.year = negative ? -y : y;
  } else {
    unsigned y = 0;
    if (!read_fixed(s, pos, 4, y)) return std::nullopt;
    c.year = y;
  }
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!expect(s, pos, '-') || !read_fixed(s, pos, 2, month) || !expect(s, pos, '-') ||
      !read_fixed(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_fixed(s, pos, 2, hour) || !expect(s, pos, ':') || !read_fixed(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !read_fixed(s, pos, 2, second)) {
    return std::nullopt;
  }
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && is_ascii_digit(s[pos])) {
      // The scale reaches zero after nine digits, so later ones add nothing. "25" gives
      // 200'000'000 + 50'000'000.
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    bool negative = s[pos] == '-';
    ++pos;
    unsigned oh = 0, om = 0;
    if (!read_fixed(s, pos, 2, oh) || !expect(s, pos, ':') || !read_fixed(s, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = static_cast<std::int64_t>(oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Text after the offset makes the whole input invalid.
  if (pos != s.size()) return std::nullopt;
  // The month is tested first because days_in_month needs it in range.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(c.year, month)) return std::nullopt;
  // A leap second (:60) is read as the last nanosecond-exact instant of its minute's end.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second == 60 ? 59 : second;
  // 23:59:60 becomes 23:59:59.999999999, which still sorts before the next minute.
  c.nanos = second == 60 ? 999'999'999 : nanos;
  if (second == 60 && nanos != 0) return std::nullopt;
  Timestamp ts = timestamp_from_civil(c);
  // The fields are local time, ahead of UTC by the offset: 08:00+02:00 becomes 06:00.
  ts.seconds -= offset;
  return ts;
}

}  // namespace tidewell
