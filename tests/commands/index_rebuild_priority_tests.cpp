// The start-up rebuild steps back for the window: it runs at a lower CPU priority, and the pool
// thread it was started from goes on serving commands at the program's own priority.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>

#include "commands/dispatch_harness.h"

namespace tidewell::desktop {
namespace {

using testing::one_blocking_thread_fixture;
using testing::ServiceFixture;
using testing::UiThread;

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(IndexRebuildPriority, WorkRunsLowerOnAThreadOfItsOwn) {
  const int caller_nice = own_nice();
  ASSERT_LT(caller_nice, 19) << "the test runs at a priority nothing can step below";
  int work_nice = caller_nice;
  bool ran = false;
  run_at_rebuild_priority([&] {
    work_nice = own_nice();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_GT(work_nice, caller_nice);
  EXPECT_EQ(own_nice(), caller_nice);  // the caller goes on as it was
}

TEST(IndexRebuildPriority, PoolThreadThatStartedTheRebuildServesOnAsItWas) {
  // One blocking thread: the task after the rebuild runs on the very thread that started it.
  ServiceFixture fixture = one_blocking_thread_fixture();
  std::promise<int> pool_before;
  fixture.state.mail->runtime()->spawn_blocking([&pool_before] { pool_before.set_value(own_nice()); });
  const int pool_nice = pool_before.get_future().get();

  // The store's visitor does not reach the test, so the rebuild's own thread is seen through a
  // blocking task queued behind it: it can only run once the rebuild's task has returned.
  fixture.start_rebuild();
  std::promise<int> pool_after;
  fixture.state.mail->runtime()->spawn_blocking([&pool_after] { pool_after.set_value(own_nice()); });
  ASSERT_TRUE(UiThread::pump_until([&] { return fixture.state.index_rebuild->finished(); }));
  EXPECT_EQ(pool_after.get_future().get(), pool_nice);
  EXPECT_EQ(fixture.state.index_rebuild->counts().threads, 3u);
}

}  // namespace
}  // namespace tidewell::desktop
