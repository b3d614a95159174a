/*
 * Checks timestamps against their two text forms, JSON ending in "Z" and the store's ending in
 * "+00:00", and reads both back with one parser. Expected values are built from civil times
 * through at(), so formatting and parsing are each compared with something other than the other.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

Timestamp at(std::int64_t year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s,
             std::uint32_t nanos = 0) {
  return timestamp_from_civil(CivilTime{year, month, day, h, m, s, nanos});
}

TEST(Time, FormatsTheFewestFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* json;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing. 1,500,000 ns is 1.5 ms,
  // which three digits cannot hold, so it prints as .001500.
  const Case cases[] = {
      {0, "2024-03-05T07:08:09Z"},
      {250'000'000, "2024-03-05T07:08:09.250Z"},
      {1'500'000, "2024-03-05T07:08:09.001500Z"},
      {100, "2024-03-05T07:08:09.000000100Z"},
      {999'999'999, "2024-03-05T07:08:09.999999999Z"},
      {1'000, "2024-03-05T07:08:09.000001Z"},
  };
  for (const auto& c : cases) {
    Timestamp ts = at(2024, 3, 5, 7, 8, 9, c.nanos);
    EXPECT_EQ(format_timestamp_json(ts), c.json);
    std::string store = c.json;
    // The two forms differ only in this ending, so the store text is derived from the JSON one.
    store.replace(store.size() - 1, 1, "+00:00");
    EXPECT_EQ(timestamp_text(ts), store);
    EXPECT_EQ(parse_rfc3339(c.json), ts);
    EXPECT_EQ(parse_rfc3339(store), ts);
  }
}

TEST(Time, YearsOutsideFourDigitsCarryASign) {
  EXPECT_EQ(format_timestamp_json(at(0, 1, 1, 0, 0, 0)), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_timestamp_json(at(9999, 12, 31, 23, 59, 59)), "9999-12-31T23:59:59Z");
  // Years from 0 to 9999 have four digits and no sign; beyond them the sign marks the longer or
  // negative year.
  EXPECT_EQ(format_timestamp_json(at(10000, 1, 1, 0, 0, 0)), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(format_timestamp_json(at(-1, 1, 1, 0, 0, 0)), "-0001-01-01T00:00:00Z");
  // Nanoseconds count forward within their second even before 1970, so 5 prints as .000000005.
  EXPECT_EQ(format_timestamp_json(at(1969, 12, 31, 23, 59, 59, 5)), "1969-12-31T23:59:59.000000005Z");
  for (const char* text : {"+10000-01-01T00:00:00Z", "-0001-01-01T00:00:00Z", "1969-12-31T23:59:59.000000005Z"}) {
    auto ts = parse_rfc3339(text);
    ASSERT_TRUE(ts) << text;
    EXPECT_EQ(format_timestamp_json(*ts), text);
  }
}

TEST(Time, ReadsAnyOffsetAsUtc) {
  // The offset is subtracted to reach UTC: 09:08:09 at +02:00 is 07:08:09, and below 00:30 at
  // -01:15 becomes 01:45.
  EXPECT_EQ(parse_rfc3339("2024-03-05T09:08:09+02:00"), at(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(parse_rfc3339("2024-03-05T00:30:00-01:15"), at(2024, 3, 5, 1, 45, 0));
  EXPECT_EQ(parse_rfc3339("2024-03-05 07:08:09z"), at(2024, 3, 5, 7, 8, 9));
  // The tenth digit is finer than a nanosecond and is dropped, not refused.
  EXPECT_EQ(parse_rfc3339("2024-03-05T07:08:09.1234567891Z"), at(2024, 3, 5, 7, 8, 9, 123456789));
}

TEST(Time, RefusesMalformedTexts) {
  for (const char* text : {"", "2024-03-05", "2024-03-05T07:08:09", "2024-13-01T00:00:00Z",
                           "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T07:08:09.Z",
                           "2024-03-05T07:08:09+0200", "2024-03-05T07:08:09Z ", "24-03-05T07:08:09Z",
                           "2024-03-05X07:08:09Z", "not a date"}) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
  // The same day in a leap year is accepted, so the 2023 text above fails for its year alone.
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z"));
}

TEST(Time, NowRoundTripsThroughBothForms) {
  Timestamp now = now_utc();
  EXPECT_EQ(parse_rfc3339(format_timestamp_json(now)), now);
  EXPECT_EQ(parse_rfc3339(timestamp_text(now)), now);
  // The round trips would hold for a clock stuck at zero too; this floor, in seconds, rules that
  // out.
  EXPECT_GT(now.seconds, 1'700'000'000);
}

}  // namespace
}  // namespace tidewell
