/*
 * Parses mail dates in many spellings and compares them as UTC text. Both tables go through
 * expect_dates, which feeds each text to parse_rfc2822_date and formats the result with
 * format_timestamp_json, so a row checks the fields and the zone arithmetic together.
 */
#include "mime/date.h"

#include <gtest/gtest.h>

#include <span>

namespace tidewell {
namespace {

struct DateCase {
  const char* text;
  const char* utc;  // nullptr: not a date
};

void expect_dates(std::span<const DateCase> cases) {
  for (const auto& c : cases) {
    auto ts = parse_rfc2822_date(c.text);
    if (c.utc) {
      // Guards the dereference below. A failed ASSERT returns from this helper, so the remaining
      // rows of that table are not run, whereas a failed EXPECT lets them continue.
      ASSERT_TRUE(ts.has_value()) << c.text;
      EXPECT_EQ(format_timestamp_json(*ts), c.utc) << c.text;
    } else {
      EXPECT_FALSE(ts.has_value()) << c.text;
    }
  }
}

TEST(MimeDate, ReadsStandardAndObsoleteForms) {
  // The offset is subtracted: 09:08:09 +0200 is 07:08:09 UTC, and 07:08:09 -0130 is 08:38:09. A
  // missing zone counts as UTC and missing seconds as 0. Two-digit years go to either century, 98
  // to 1998 and 07 to 2007. The weekday is not compared with the date: 29 Feb 2024 was a Thursday,
  // yet the row with "Mon" is read.
  const DateCase cases[] = {
      {"Tue, 05 Mar 2024 09:08:09 +0200", "2024-03-05T07:08:09Z"},
      {"5 Mar 2024 07:08:09 -0130", "2024-03-05T08:38:09Z"},
      {"Tue, 5 Mar 2024 07:08 +0000", "2024-03-05T07:08:00Z"},
      {"Tue,  5 Mar 2024 07:08:09 GMT", "2024-03-05T07:08:09Z"},
      {"Tue, 5 Mar 2024 07:08:09 EST", "2024-03-05T12:08:09Z"},
      {"Tue, 5 Mar 2024 07:08:09 +0000 (UTC)", "2024-03-05T07:08:09Z"},
      {"Thu, 1 Jan 98 00:00:00 +0000", "1998-01-01T00:00:00Z"},
      {"1 Jan 07 00:00:00 +0000", "2007-01-01T00:00:00Z"},
      {"Mon, 29 Feb 2024 23:59:59 +0000", "2024-02-29T23:59:59Z"},
      {"Wed, 31 Dec 2025 23:30:00 -0100", "2026-01-01T00:30:00Z"},
      {"Tue, 5 Mar 2024 07:08:09", "2024-03-05T07:08:09Z"},
      {"Tue, 5 Mar 2024 07:08:09 +02:00", "2024-03-05T05:08:09Z"},
      {"not a date", nullptr},
      {"", nullptr},
      {"Tue, 30 Feb 2024 07:08:09 +0000", nullptr},
      {"Tue, 5 Foo 2024 07:08:09 +0000", nullptr},
      {"Tue, 5 Mar 2024 25:08:09 +0000", nullptr},
      {"Tue, 5 Mar 2024 07:08:09 +02", nullptr},
  };
  expect_dates(cases);
}

// What mailers other than RFC 5322 ones write: full day and month names, the month before the
// day, a 12-hour clock, the C library's layout and ISO dates. A form open to two readings
// (04/03/2002) is not read.
TEST(MimeDate, ReadsTheOtherUnambiguousFormsMailUses) {
  // On the 12-hour clock 12:05 am is 00:05 and 5:56 PM is 17:56, while hours 0 and 13 are refused
  // next to AM or PM. The zone applies after that: 5:56:07PM -0800 is 17:56:07 plus eight hours,
  // 01:56:07 on the next day. "Mayday" and "Marchy" show that starting with a month's name is not
  // enough.
  const DateCase cases[] = {
      {"Wednesday, April 03, 2002 5:56 AM", "2002-04-03T05:56:00Z"},
      {"Wednesday, April 03, 2002 5:56 PM", "2002-04-03T17:56:00Z"},
      {"April 3, 2002 12:05 am", "2002-04-03T00:05:00Z"},
      {"Apr 3 2002 12:05:09 P.M. +0100", "2002-04-03T11:05:09Z"},
      {"Wed, 3 Apr 2002 5:56:07PM -0800", "2002-04-04T01:56:07Z"},
      {"Wednesday, 3 April 2002 05:56:00 +0100", "2002-04-03T04:56:00Z"},
      {"Wed, 3 Sept. 2002 05:56:00 +0000", "2002-09-03T05:56:00Z"},
      {"Wed Apr  3 05:56:00 2002", "2002-04-03T05:56:00Z"},
      {"Wed Apr 3 05:56:00 PST 2002", "2002-04-03T13:56:00Z"},
      {"2002-04-03 05:56:00 +0200", "2002-04-03T03:56:00Z"},
      {"2002-04-03T05:56:00Z", "2002-04-03T05:56:00Z"},
      {"04/03/2002 05:56", nullptr},
      {"Wednesday, April 03, 2002 13:56 PM", nullptr},
      {"Wednesday, April 03, 2002 0:56 AM", nullptr},
      {"Mayday, 3 2002 05:56:00", nullptr},
      {"3 Marchy 2002 05:56:00", nullptr},
  };
  expect_dates(cases);
}

}  // namespace
}  // namespace tidewell
