#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tidewell::runtime {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds: for states that settle on their own (threads retiring).
template <typename F>
bool eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(Runtime, OutcomesOfTasksOnBothPools) {
  Runtime rt(RuntimeOptions{.task_threads = 2});

  auto value = rt.spawn([] { return 42; }).join();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value.value(), 42);

  auto with_token = rt.spawn_blocking([](std::stop_token token) { return token.stop_possible(); }).join();
  ASSERT_TRUE(with_token.has_value());
  EXPECT_TRUE(with_token.value());

  auto void_task = rt.spawn([] {}).join();
  EXPECT_EQ(void_task.outcome(), JoinOutcome::Value);

  // A body that throws ends failed with the exception's text; the process and the pools go on.
  for (bool blocking : {false, true}) {
    auto body = []() -> int { throw std::runtime_error("IMAP socket went away"); };
    auto failed = blocking ? rt.spawn_blocking(body).join() : rt.spawn(body).join();
    ASSERT_TRUE(failed.is_failed());
    EXPECT_EQ(failed.failure(), "IMAP socket went away");
    EXPECT_EQ(std::move(failed).into_result().error(),
              make_error(ErrorKind::Internal, "task failed: IMAP socket went away"));
  }
  auto odd = rt.spawn_blocking([] { throw 7; }).join();
  EXPECT_TRUE(odd.is_failed());
  EXPECT_EQ(odd.failure(), "unknown exception");
  EXPECT_EQ(rt.spawn_blocking([] { return 1; }).join().value(), 1);

  // A body that gives up at a stop point ends cancelled, not failed.
  auto stopped = rt.spawn([](std::stop_token token) {
    for (;;) {
      stop_point(token);
      std::this_thread::sleep_for(1ms);
    }
  });
  stopped.request_stop();
  auto cancelled = stopped.join();
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(std::move(cancelled).into_result().error(), make_error(ErrorKind::Internal, "task was cancelled"));
}

TEST(Runtime, FlattenKeepsTheTasksOwnError) {
  Runtime rt(RuntimeOptions{.task_threads = 1});
  auto ok = flatten(rt.spawn_blocking([]() -> Result<int> { return 5; }).join());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  auto own = flatten(rt.spawn_blocking([]() -> Result<int> { return fail(ErrorKind::Network, "reset"); }).join());
  EXPECT_EQ(own.error(), make_error(ErrorKind::Network, "reset"));
  auto crashed = flatten(rt.spawn_blocking([]() -> Result<int> { throw std::logic_error("bug"); }).join());
  EXPECT_EQ(crashed.error(), make_error(ErrorKind::Internal, "task failed: bug"));
}

TEST(Runtime, TaskStoppedBeforeItStartsNeverRuns) {
  Runtime rt(RuntimeOptions{.task_threads = 1});
  std::latch release(1);
  auto busy = rt.spawn([&] { release.wait(); });  // holds the only task thread
  std::atomic<bool> ran = false;
  auto queued = rt.spawn([&] { ran = true; });
  queued.request_stop();
  release.count_down();
  EXPECT_TRUE(queued.join().is_cancelled());
  EXPECT_TRUE(busy.join().has_value());
  EXPECT_FALSE(ran);
}

TEST(Runtime, DelayedTaskRunsAfterItsDelay) {
  Runtime rt(RuntimeOptions{.task_threads = 2});
  auto start = std::chrono::steady_clock::now();
  auto result = rt.spawn_after(50ms, [] { return std::string("synced"); }).join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), "synced");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Runtime, StoppingATimerDrivenTaskCancelsItWhileItWaits) {
  Runtime rt(RuntimeOptions{.task_threads = 2});
  std::atomic<bool> ran = false;
  auto sleeping = rt.spawn_after(std::chrono::hours(1), [&] { ran = true; });
  EXPECT_FALSE(sleeping.wait_for(20ms));
  sleeping.request_stop();
  // The timer is cancelled: the task ends now, not in an hour.
  ASSERT_TRUE(sleeping.wait_for(10s));
  EXPECT_TRUE(sleeping.join().is_cancelled());
  EXPECT_FALSE(ran);

  // A stop requested before the timer is even armed cancels as well.
  auto never = rt.spawn_after(std::chrono::hours(1), [&] { ran = true; });
  never.stop_source().request_stop();
  EXPECT_TRUE(never.join().is_cancelled());
  EXPECT_FALSE(ran);
}

TEST(Runtime, SleepForEndsEarlyOnStop) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(sleep_for(std::chrono::hours(1), stop.get_token()));
  stopper.join();
  EXPECT_TRUE(sleep_for(1ms));
  EXPECT_FALSE(sleep_for(1ms, stop.get_token()));
}

TEST(Runtime, TasksJoiningTasksDoNotStarveTheTaskPool) {
  // One task thread: without stand-in threads the outer task would wait for ever on inner tasks
  // queued behind it.
  Runtime rt(RuntimeOptions{.task_threads = 1});
  auto outer = rt.spawn([&rt] {
    std::vector<JoinHandle<int>> inner;
    for (int i = 0; i < 6; ++i) inner.push_back(rt.spawn([i] { return i * i; }));
    int sum = 0;
    for (auto& h : inner) sum += h.join().value();
    return sum;
  });
  ASSERT_TRUE(outer.wait_for(30s));
  EXPECT_EQ(outer.join().value(), 0 + 1 + 4 + 9 + 16 + 25);
  // The stand-ins leave again once nobody waits.
  EXPECT_TRUE(eventually([&] { return rt.task_thread_count() == 1; })) << rt.task_thread_count();
}

TEST(Runtime, TheTaskPoolHasAThreadPerProcessorTheProcessMayUse) {
  // A machine of two processors, as a CPU set makes one: the pool must not count the host's.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "needs two processors to choose from";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const std::size_t usable = usable_processors();
  const std::size_t threads = Runtime(RuntimeOptions{}).task_thread_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(usable, 2u);
  EXPECT_EQ(threads, 2u);
}

TEST(Runtime, AWaitWrappedInAnotherStillLeavesTheThreadsPlaceForLaterWaits) {
  // One task thread. The task first waits inside a stretch it marked as waiting itself (a
  // sleep inside a BlockingScope), then waits on a task of its own: that second wait must lend
  // the thread's place again, or the inner task never gets a thread.
  Runtime rt(RuntimeOptions{.task_threads = 1});
  auto outer = rt.spawn([&rt] {
    {
      BlockingScope waiting;
      sleep_for(1ms);
    }
    auto inner = rt.spawn([] { return 7; });
    if (!inner.wait_for(10s)) return -1;  // starved: the inner task never ran
    return inner.join().value();
  });
  ASSERT_TRUE(outer.wait_for(30s));
  EXPECT_EQ(outer.join().value(), 7);
}

TEST(Runtime, BlockingPoolGrowsOnDemandAndRetiresIdleThreads) {
  Runtime rt(RuntimeOptions{.task_threads = 1, .max_blocking_threads = 64, .blocking_keep_alive = 50ms});
  EXPECT_EQ(rt.blocking_thread_count(), 0u);
  // Eight tasks that can only finish when all eight run at once.
  constexpr int kTasks = 8;
  std::latch all_running(kTasks);
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < kTasks; ++i) handles.push_back(rt.spawn_blocking([&] { all_running.arrive_and_wait(); }));
  for (auto& h : handles) {
    ASSERT_TRUE(h.wait_for(30s));
    EXPECT_TRUE(h.join().has_value());
  }
  EXPECT_TRUE(eventually([&] { return rt.blocking_thread_count() == 0; })) << rt.blocking_thread_count();
  // A pool that retired its threads starts new ones.
  EXPECT_EQ(rt.spawn_blocking([] { return 3; }).join().value(), 3);
}

TEST(Runtime, ShutDownStopsRunningTasksAndCancelsWaitingOnes) {
  JoinHandle<void> timer, running, queued_blocking;
  std::atomic<bool> queued_ran = false;
  {
    Runtime rt(RuntimeOptions{.task_threads = 1, .max_blocking_threads = 1});
    timer = rt.spawn_after(std::chrono::hours(1), [] {});
    std::latch started(1);
    running = rt.spawn_blocking([&](std::stop_token token) {
      started.count_down();
      while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    started.wait();
    queued_blocking = rt.spawn_blocking([&] { queued_ran = true; });  // the one blocking thread is busy
  }
  EXPECT_TRUE(timer.join().is_cancelled());
  EXPECT_TRUE(running.join().has_value());  // it returned normally once asked to stop
  EXPECT_TRUE(queued_blocking.join().is_cancelled());
  EXPECT_FALSE(queued_ran);
}

}  // namespace
}  // namespace tidewell::runtime
