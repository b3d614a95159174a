#include "mime/date.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(MimeDate, ReadsStandardAndObsoleteForms) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: not a date
  };
  const Case cases[] = {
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
  for (const auto& c : cases) {
    auto ts = parse_rfc2822_date(c.text);
    if (c.utc) {
      ASSERT_TRUE(ts.has_value()) << c.text;
      EXPECT_EQ(format_timestamp_json(*ts), c.utc) << c.text;
    } else {
      EXPECT_FALSE(ts.has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace tidewell
