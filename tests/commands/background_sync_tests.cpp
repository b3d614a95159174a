// The background sync loop: its timing on a clock of the test's own, one run's failure, and the
// program's loop on a real run time.
#include "startup/background_sync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "providers/provider.h"
#include "runtime/runtime.h"
#include "storage/store_fixture.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Counts the runs that reached it; every run finds no folders. With `throw_first`, the first
// run ends in an exception, as when indexing a message cannot get the memory it needs.
struct CountingProvider final : providers::MailProvider {
  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
  bool throw_first = false;

  Result<bool> test_connection() override { return true; }
  Result<std::vector<Folder>> sync_folders() override {
    std::lock_guard lock(mutex);
    ++runs;
    changed.notify_all();
    if (throw_first && runs == 1) throw std::bad_alloc();
    return std::vector<Folder>{};
  }
  Result<providers::MessagePage> sync_messages(const std::string&, const std::optional<std::string>&) override {
    return providers::MessagePage{};
  }
  Result<std::string> send_message(const providers::OutgoingMessage&) override { return "sent"; }
  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return {}; }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return {}; }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return {};
  }
};

// Timers on a clock that moves only when a timer fires or a run says it took time.
struct FakeClock {
  milliseconds now{0};
  std::multimap<milliseconds, std::function<void()>> pending;

  SyncTimer timer() {
    return [this](milliseconds delay, std::function<void()> work) { pending.emplace(now + delay, std::move(work)); };
  }
  void fire_next() {
    auto it = pending.begin();
    now = it->first;
    auto work = std::move(it->second);
    pending.erase(it);
    work();
  }
};

TEST(BackgroundSyncLoop, FirstRunAfterThreeSecondsThenFiveMinutesAfterEachRunEnds) {
  FakeClock clock;
  std::vector<milliseconds> starts;
  const std::vector<milliseconds> run_lengths = {40s, 0s, 2min, 1ms};
  start_sync_loop(clock.timer(), [&] {
    // A run only starts when the one before it is over: one timer at a time, none during a run.
    EXPECT_TRUE(clock.pending.empty());
    const milliseconds length = run_lengths[starts.size()];
    starts.push_back(clock.now);
    clock.now += length;
  });
  EXPECT_TRUE(starts.empty());
  ASSERT_EQ(clock.pending.size(), 1u);
  EXPECT_EQ(clock.pending.begin()->first, 3s);

  for (std::size_t i = 0; i < run_lengths.size(); ++i) {
    clock.fire_next();
    ASSERT_EQ(clock.pending.size(), 1u);
  }
  // A 40-second run puts the next start 340 s after its own.
  EXPECT_EQ(starts, (std::vector<milliseconds>{3s, 343s, 643s, 1063s}));
  EXPECT_EQ(clock.pending.begin()->first, 1063s + 1ms + 300s);
}

TEST(BackgroundSyncLoop, AFailedRunIsLoggedUnderTheShellsTarget) {
  testing::TempDir dir;
  auto store = open_mail_store(dir.path() / "mail.db");
  ASSERT_TRUE(store);
  auto service = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true));
  // Without its accounts table the account list cannot be read.
  testing::RawDb(dir.path() / "mail.db").exec("DROP TABLE accounts");

  log::install(*log::Filter::parse("tidewell=warn"), false);
  ::testing::internal::CaptureStdout();
  run_background_sync(service);
  const std::string output = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  EXPECT_NE(output.find(" WARN tidewell: Background sync failed: Storage error: "), std::string::npos) << output;
}

// The program's loop on a real run time, with and without a first run that throws: a run that
// ends in an exception (the run time ends its task as failed) must not end the loop.
class ProgramsLoop : public ::testing::TestWithParam<bool> {};

TEST_P(ProgramsLoop, SyncsAgainAndAgainOnTheRunTime) {
  testing::TempDir dir;
  auto store = open_mail_store(dir.path() / "mail.db");
  ASSERT_TRUE(store);
  // The test keeps its own hold on the run time so that it, not a task, ends it.
  auto runtime = runtime::make_runtime();
  auto service = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime);
  ASSERT_TRUE(service->store().upsert_account(testing::imap_account("acc_a", "a@example.org")));

  auto provider = std::make_shared<CountingProvider>();
  provider->throw_first = GetParam();
  service->register_provider("acc_a", provider);

  start_background_sync(service, {.first = 10ms, .pause = 20ms});
  {
    std::unique_lock lock(provider->mutex);
    EXPECT_TRUE(provider->changed.wait_for(lock, 20s, [&] { return provider->runs >= 3; }))
        << "the loop stopped after " << provider->runs << " run(s)";
  }
  // A run in progress holds the service until it returns, on a pool thread nobody joins; the
  // test waits for it, or that thread could still be syncing while the process exits.
  std::weak_ptr<service::MailService> released = service;
  service.reset();
  runtime.reset();  // cancels the waiting timer; a run in progress finishes first
  for (int i = 0; i < 2'000 && !released.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(released.expired());
}

INSTANTIATE_TEST_SUITE_P(BackgroundSyncLoop, ProgramsLoop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AfterAFirstRunThatThrows") : std::string("Always");
                         });

}  // namespace
}  // namespace tidewell::desktop
