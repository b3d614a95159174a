/*
 * Checks which targets and levels a parsed filter lets through, and the layout of a log line. Each
 * filter is parsed once and tested for success before it is queried, because parse can refuse its
 * text.
 */
#include "util/log.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

using log::Filter;
using log::Level;

TEST(LogFilter, DefaultPassesTheLibraryAtInfo) {
  auto f = Filter::parse(log::kDefaultFilter);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled("tidewell_core::service", Level::Info));
  EXPECT_TRUE(f->enabled("tidewell_core", Level::Error));
  EXPECT_FALSE(f->enabled("tidewell_core::service", Level::Debug));
  // Even Error is refused: a target that no directive covers logs nothing, and a directive does
  // not reach names shorter than its own.
  EXPECT_FALSE(f->enabled("tidewell", Level::Error));
  EXPECT_FALSE(f->enabled("hyper", Level::Error));
}

TEST(LogFilter, MostSpecificDirectiveDecides) {
  auto f = Filter::parse("warn,tidewell_core=info,tidewell_core::providers=debug,tidewell=warn");
  ASSERT_TRUE(f);
  // Two directives cover this target, at info and at debug; the longer path wins, wherever it
  // stands in the list.
  EXPECT_TRUE(f->enabled("tidewell_core::providers::imap_smtp", Level::Debug));
  EXPECT_FALSE(f->enabled("tidewell_core::service", Level::Debug));
  EXPECT_TRUE(f->enabled("tidewell", Level::Warn));
  // The bare "warn" is the fallback for targets without a directive of their own.
  EXPECT_TRUE(f->enabled("other", Level::Warn));
  EXPECT_FALSE(f->enabled("other", Level::Info));
  auto shell = Filter::parse("tidewell=debug");
  ASSERT_TRUE(shell);
  EXPECT_TRUE(shell->enabled("tidewell", Level::Debug));
  EXPECT_TRUE(shell->enabled("tidewell::relay", Level::Debug));
  // Sharing leading letters is not enough. The match must end at the end of the target or at "::",
  // so "tidewell" does not cover "tidewell_core".
  EXPECT_FALSE(shell->enabled("tidewell_core::service", Level::Error));
  auto off = Filter::parse("tidewell_core=off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled("tidewell_core", Level::Error));
}

TEST(LogFilter, AnInvalidDirectiveRejectsTheWholeFilter) {
  EXPECT_FALSE(Filter::parse("tidewell_core=info,tidewell=loud"));
  EXPECT_FALSE(Filter::parse("tidewell_core=info,=warn"));
  EXPECT_FALSE(Filter::parse("a b=info"));
}

TEST(LogLine, HasTimeLevelTargetAndMessage) {
  EXPECT_EQ(log::format_line("2026-01-02T03:04:05.123456Z", Level::Info, "tidewell_core::service", "started"),
            "2026-01-02T03:04:05.123456Z  INFO tidewell_core::service: started");
  // Shorter labels are padded on the left to five characters, which gives the two blanks before
  // INFO above.
  EXPECT_EQ(log::level_label(Level::Warn), " WARN");
  EXPECT_EQ(log::level_label(Level::Error), "ERROR");
  EXPECT_EQ(log::level_label(Level::Trace), "TRACE");
}

}  // namespace
}  // namespace tidewell
