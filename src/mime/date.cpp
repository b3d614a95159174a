#include "mime/date.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/text.h"

namespace tidewell {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                      "may",     "june",     "july",      "august",
                                                      "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday", "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};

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

// A name or abbreviation of the list ("apr", "april", "sept.", "thurs"): at least three letters
// that begin one of its names, a final "." allowed. 1-based index.
template <std::size_t N>
std::optional<int> name_index(std::string_view word, const std::array<std::string_view, N>& names) {
  if (word.ends_with('.')) word.remove_suffix(1);
  if (word.size() < 3 || !all_alpha(word)) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].starts_with(word)) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

std::optional<int> month_of(std::string_view word) { return name_index(word, kMonths); }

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

// "AM", "pm", "a.m.", "P.M": whether the hour is after noon.
std::optional<bool> meridiem_of(std::string_view word) {
  if (word.ends_with('.')) word.remove_suffix(1);
  if (word == "am" || word == "a.m") return false;
  if (word == "pm" || word == "p.m") return true;
  return std::nullopt;
}

struct ClockTime {
  unsigned hour = 0, minute = 0, second = 0;
  std::optional<bool> after_noon;  // a 12-hour clock's AM or PM
};

// "hh:mm" or "hh:mm:ss", with an AM or PM glued to it ("5:56pm") or not.
std::optional<ClockTime> clock_of(std::string_view word) {
  ClockTime clock;
  std::size_t letters = word.find_first_of("ap");
  if (letters != std::string_view::npos) {
    clock.after_noon = meridiem_of(word.substr(letters));
    if (!clock.after_noon) return std::nullopt;
    word = word.substr(0, letters);
  }
  std::vector<std::string_view> fields;
  while (true) {
    std::size_t colon = word.find(':');
    fields.push_back(word.substr(0, colon));
    if (colon == std::string_view::npos) break;
    word = word.substr(colon + 1);
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  for (auto f : fields) {
    if (!all_digits(f) || f.size() > 2) return std::nullopt;
  }
  clock.hour = static_cast<unsigned>(to_number(fields[0]));
  clock.minute = static_cast<unsigned>(to_number(fields[1]));
  clock.second = fields.size() == 3 ? static_cast<unsigned>(to_number(fields[2])) : 0;
  return clock;
}

// A year of two to four digits; RFC 5322's rule for the obsolete short forms.
std::optional<std::int64_t> year_of(std::string_view word) {
  if (!all_digits(word) || word.size() < 2 || word.size() > 4) return std::nullopt;
  std::int64_t year = to_number(word);
  if (word.size() == 2) year += year < 50 ? 2000 : 1900;
  else if (word.size() == 3) year += 1900;
  return year;
}

std::optional<unsigned> day_of(std::string_view word) {
  if (!all_digits(word) || word.size() > 2) return std::nullopt;
  return static_cast<unsigned>(to_number(word));
}

// An ISO 8601 date "yyyy-mm-dd", alone or with "T" and a time and zone glued to it. Fills the
// date and returns the glued rest ("" when there is none), or nullopt when the word is no such
// date.
std::optional<std::string_view> iso_date_of(std::string_view word, CivilTime& civil) {
  if (word.size() < 10 || word[4] != '-' || word[7] != '-' || !all_digits(word.substr(0, 4)) ||
      !all_digits(word.substr(5, 2)) || !all_digits(word.substr(8, 2))) {
    return std::nullopt;
  }
  civil.year = to_number(word.substr(0, 4));
  civil.month = static_cast<unsigned>(to_number(word.substr(5, 2)));
  civil.day = static_cast<unsigned>(to_number(word.substr(8, 2)));
  std::string_view rest = word.substr(10);
  if (rest.empty()) return rest;
  if (rest[0] != 't') return std::nullopt;
  return rest.substr(1);
}

}  // namespace

std::optional<Timestamp> parse_rfc2822_date(std::string_view text) {
  std::vector<std::string> t = tokens_of(text);
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> std::string_view { return k < t.size() ? std::string_view(t[k]) : std::string_view(); };
  if (name_index(at(i), kDays)) ++i;

  // The date: "3 Apr 2002" (RFC 5322), "April 3, 2002", "Apr 3 05:56:00 2002" (the C library's
  // layout, the year after the time and zone) or ISO "2002-04-03". Numeric forms such as
  // 04/03/2002 read differently in different countries and are not read.
  CivilTime civil;
  std::optional<std::int64_t> year;
  std::optional<ClockTime> clock;
  std::optional<int> zone;
  bool year_after_time = false;
  if (auto glued = iso_date_of(at(i), civil)) {
    year = civil.year;
    ++i;
    if (!glued->empty()) {
      // "05:56:00Z", "05:56:00+02:00": the zone starts at its sign or at "z".
      std::size_t z = glued->find_first_of("+-z");
      clock = clock_of(glued->substr(0, z));
      if (!clock) return std::nullopt;
      if (z != std::string_view::npos) {
        zone = zone_of(glued->substr(z));
        if (!zone) return std::nullopt;
      }
    }
  } else if (auto day = day_of(at(i)); day && month_of(at(i + 1))) {
    civil.day = *day;
    civil.month = static_cast<unsigned>(*month_of(at(i + 1)));
    year = year_of(at(i + 2));
    if (!year) return std::nullopt;
    i += 3;
  } else if (auto month = month_of(at(i)); month && day_of(at(i + 1))) {
    civil.month = static_cast<unsigned>(*month);
    civil.day = *day_of(at(i + 1));
    i += 2;
    if (at(i).size() == 4 && all_digits(at(i))) {
      year = year_of(at(i++));
    } else {
      year_after_time = true;
    }
  } else {
    return std::nullopt;
  }

  if (!clock) {
    clock = clock_of(at(i++));
    if (!clock) return std::nullopt;
  }
  if (!clock->after_noon) {
    if (auto m = meridiem_of(at(i))) {
      clock->after_noon = m;
      ++i;
    }
  }
  auto read_zone = [&]() -> bool {
    if (zone || i >= t.size() || (year_after_time && !year && at(i).size() == 4 && all_digits(at(i)))) return true;
    zone = zone_of(at(i++));
    return zone.has_value();
  };
  if (year_after_time) {
    if (!read_zone()) return std::nullopt;
    if (at(i).size() != 4 || !all_digits(at(i))) return std::nullopt;
    year = year_of(at(i++));
  }
  if (!read_zone()) return std::nullopt;

  civil.year = *year;
  civil.hour = clock->hour;
  civil.minute = clock->minute;
  civil.second = clock->second;
  if (clock->after_noon) {
    if (civil.hour < 1 || civil.hour > 12) return std::nullopt;
    civil.hour = civil.hour % 12 + (*clock->after_noon ? 12 : 0);
  }
  if (civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.day > days_in_month(civil.year, civil.month) ||
      civil.hour > 23 || civil.minute > 59 || civil.second > 60) {
    return std::nullopt;
  }
  Timestamp ts = timestamp_from_civil(civil);
  ts.seconds -= static_cast<std::int64_t>(zone.value_or(0)) * 60;
  return ts;
}

}  // namespace tidewell
