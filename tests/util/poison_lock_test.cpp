/*
 * Takes one lock from working to poisoned, so the steps depend on their order. A callback that
 * returns an error leaves the lock usable; one that throws during a write closes it to later reads
 * and writes.
 */
#include "util/poison_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tidewell {
namespace {

TEST(PoisonLock, ReadsAndWritesUntilAWriterThrows) {
  PoisonLock<std::string> lock("a");
  ASSERT_TRUE(lock.write([](std::string& s) { s += "b"; }));
  auto size = lock.read([](const std::string& s) { return s.size(); });
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 2u);
  // A callback that returns a Result is not wrapped twice.
  auto nested = lock.read([](const std::string&) -> Result<int> { return fail(ErrorKind::Network, "x"); });
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, ErrorKind::Network);

  // The exception still reaches the caller. The value is left half changed, which is why later
  // callers get an error instead of it.
  EXPECT_THROW((void)lock.write([](std::string& s) {
    s = "half";
    throw std::runtime_error("task failed");
  }), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  // The second pass shows that reporting the poison does not clear it.
  for (int i = 0; i < 2; ++i) {
    auto after = lock.read([](const std::string& s) { return s; });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), make_error(ErrorKind::Internal, "poisoned lock: another task failed inside"));
  }
  EXPECT_FALSE(lock.write([](std::string&) {}));
}

}  // namespace
}  // namespace tidewell
