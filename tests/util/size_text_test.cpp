// Sizes in refusals: the page's MB (1,048,576 bytes), and a size over a limit never reads as the
// limit or less however little it is over.
#include <gtest/gtest.h>

#include "util/size_text.h"

namespace tidewell {
namespace {

TEST(SizeText, ASizeOverTheLimitReadsAsMoreThanIt) {
  constexpr std::uint64_t k35 = 35 * kMegabyte;  // 36,700,160
  struct Case {
    std::uint64_t bytes;
    std::uint64_t limit;
    std::string text;
  };
  const Case cases[] = {
      {k35, k35, "35.0 MB"},                   // at the limit: one decimal, as the page shows sizes
      {k35 + 1, k35, "35.000001 MB"},          // one byte over
      {k35 + 10'486, k35, "35.01 MB"},         // just over a hundredth
      {k35 + 52'429, k35, "35.1 MB"},          // half a tenth rounds up, as the page rounds
      {k35 + 104'857, k35, "35.1 MB"},         // a byte short of a tenth more
      {40 * kMegabyte, k35, "40.0 MB"},
      {3 * kMegabyte + 3, 3 * kMegabyte, "3.000003 MB"},
      {2 * kMegabyte, 3 * kMegabyte, "2.0 MB"},  // within the limit: one decimal
      {kMegabyte / 2, 3 * kMegabyte, "0.5 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(size_over_limit_text(c.bytes, c.limit), c.text);
  }
}

TEST(SizeText, ALimitIsWholeMegabytesWhenItCanBe) {
  EXPECT_EQ(limit_text(35 * kMegabyte), "35 MB");
  EXPECT_EQ(limit_text(3 * kMegabyte), "3 MB");
  EXPECT_EQ(limit_text(3 * kMegabyte / 2), "1.5 MB");
}

}  // namespace
}  // namespace tidewell
