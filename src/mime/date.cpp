#include "mime/date.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/text.h"

namespace tidewell {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct NamedZone {
  std::string_view name;
  int minutes;
};
constexpr NamedZone kZones[] = {
    {"ut", 0},         {"utc", 0},        {"gmt", 0},        {"z", 0},
    {"est", -5 * 60},  {"edt", -4 * 60},  {"cst", -6 * 60},  {"cdt", -5 * 60},
    {"mst", -7 * 60},  {"mdt", -6 * 60},  {"pst", -8 * 60},  {"pdt", -7 * 60},
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool all_alpha(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

long to_number(std::string_view s) {
  long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Lower-cased words of the text: comments dropped, cut at white space and commas.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  int depth = 0;
  auto end_token = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (char c : text) {
    if (c == '(') {
      ++depth;
      end_token();
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth > 0) {
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      end_token();
    } else {
      current.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (tokens.size() > 16) break;  // a date has at most seven words; the rest is noise
  }
  end_token();
  return tokens;
}

std::optional<int> month_of(std::string_view word) {
  if (word.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (word.substr(0, 3) == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// "+hhmm", "-hhmm", "+hh:mm" or a zone name; minutes east of UTC.
std::optional<int> zone_of(std::string_view word) {
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    std::string digits;
    for (char c : word.substr(1)) {
      if (c != ':') digits.push_back(c);
    }
    if (digits.size() != 4 || !all_digits(digits)) return std::nullopt;
    int hours = static_cast<int>(to_number(std::string_view(digits).substr(0, 2)));
    int minutes = static_cast<int>(to_number(std::string_view(digits).substr(2, 2)));
    if (minutes > 59) return std::nullopt;
    int total = hours * 60 + minutes;
    return word[0] == '-' ? -total : total;
  }
  for (const auto& z : kZones) {
    if (word == z.name) return z.minutes;
  }
  // Military letters and names no standard defines carry no reliable offset: read as UTC.
  if (all_alpha(word)) return 0;
  return std::nullopt;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

}  // namespace

std::optional<Timestamp> parse_rfc2822_date(std::string_view text) {
  std::vector<std::string> t = tokens_of(text);
  std::size_t i = 0;
  if (i < t.size() && t[i].size() >= 3) {
    for (auto day : kDays) {
      if (t[i].substr(0, 3) == day && all_alpha(t[i])) {
        ++i;
        break;
      }
    }
  }
  if (i + 4 > t.size()) return std::nullopt;
  const std::string& day_word = t[i];
  auto month = month_of(t[i + 1]);
  const std::string& year_word = t[i + 2];
  const std::string& time_word = t[i + 3];
  if (!all_digits(day_word) || day_word.size() > 2 || !month || !all_digits(year_word) || year_word.size() > 4) {
    return std::nullopt;
  }

  std::int64_t year = to_number(year_word);
  if (year_word.size() == 2) year += year < 50 ? 2000 : 1900;
  else if (year_word.size() == 3) year += 1900;
  else if (year_word.size() != 4) return std::nullopt;

  // hh:mm or hh:mm:ss
  std::vector<std::string_view> fields;
  std::string_view rest = time_word;
  while (true) {
    std::size_t colon = rest.find(':');
    fields.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  for (auto f : fields) {
    if (!all_digits(f) || f.size() > 2) return std::nullopt;
  }

  CivilTime civil;
  civil.year = year;
  civil.month = static_cast<unsigned>(*month);
  civil.day = static_cast<unsigned>(to_number(day_word));
  civil.hour = static_cast<unsigned>(to_number(fields[0]));
  civil.minute = static_cast<unsigned>(to_number(fields[1]));
  civil.second = fields.size() == 3 ? static_cast<unsigned>(to_number(fields[2])) : 0;
  if (civil.day < 1 || civil.day > days_in_month(year, civil.month) || civil.hour > 23 || civil.minute > 59 ||
      civil.second > 60) {
    return std::nullopt;
  }

  int zone_minutes = 0;
  if (i + 4 < t.size()) {
    auto zone = zone_of(t[i + 4]);
    if (!zone) return std::nullopt;
    zone_minutes = *zone;
  }
  Timestamp ts = timestamp_from_civil(civil);
  ts.seconds -= static_cast<std::int64_t>(zone_minutes) * 60;
  return ts;
}

}  // namespace tidewell
