// Where the dispatcher runs a body and when it answers.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "dispatch_harness.h"

namespace tidewell::desktop {
namespace {

using testing::PendingAnswer;
using testing::one_blocking_thread_fixture;
using testing::ServiceFixture;
using testing::UiThread;

// The responder shares ownership of the pending answer, so a late answer still has a place to go
// when the test has already returned. An inline command has filled it by the time this returns; a
// spawned one fills it only while the main loop is pumped.
std::shared_ptr<PendingAnswer> send(TableDispatcher& dispatcher, const AppState& state, std::string name,
                                    std::string args = "{}") {
  auto pending = std::make_shared<PendingAnswer>();
  dispatcher.dispatch(Invocation{std::move(name), std::move(args), testing::responder_into(pending)}, state);
  return pending;
}

// Three commands cover the ways a body can end: a value, an error and an exception. The slow one
// is held by a future, so the order of events does not depend on timing.
TEST(TableDispatcher, InlineRunsOnTheUiThreadAndSpawnedOnThePool) {
  ServiceFixture fixture;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id spawned_on;
  std::thread::id inline_on;
  CommandTable table;
  // The future is captured by copy and the rest by reference, so the locals above must outlive the
  // call. The thread id is read by the test only after the answer has arrived.
  table.add("slow", CommandRuns::Spawned, [&, released](const CommandArgs& args, const CommandContext&) -> CommandOutcome {
    spawned_on = std::this_thread::get_id();
    released.wait();
    return args.json;  // the argument object comes through untouched
  });
  table.add("quick", CommandRuns::Inline, [&](const CommandArgs&, const CommandContext&) -> CommandOutcome {
    inline_on = std::this_thread::get_id();
    return std::unexpected(std::string("quick says no"));
  });
  table.add("throws", CommandRuns::Spawned, [](const CommandArgs&, const CommandContext&) -> CommandOutcome {
    throw std::runtime_error("body broke");
  });
  TableDispatcher dispatcher(std::move(table), fixture.desktop);

  // The spawned call is still running while the inline one answers at once.
  const auto slow = send(dispatcher, fixture.state, "slow", R"({"a":[1,2]})");
  // Nothing pumps the main loop between this call and the checks, so an answer that is already
  // there proves that the body ran inside `dispatch`.
  const auto quick = send(dispatcher, fixture.state, "quick");
  EXPECT_TRUE(quick->answered);
  EXPECT_FALSE(quick->answer.ok);
  EXPECT_EQ(quick->answer.text, "quick says no");
  EXPECT_EQ(inline_on, std::this_thread::get_id());
  EXPECT_FALSE(slow->answered);

  release.set_value();
  // The answer of a spawned command is handed back to the UI thread, so it arrives only while this
  // thread runs its main loop. Simply waiting here would never see it.
  ASSERT_TRUE(UiThread::pump_until([&] { return slow->answered; }));
  EXPECT_TRUE(slow->answer.ok);
  EXPECT_EQ(slow->answer.text, R"({"a":[1,2]})");
  EXPECT_TRUE(slow->on_ui_thread);
  EXPECT_NE(spawned_on, std::this_thread::get_id());

  // An exception must not escape on the pool thread, where it would end the program. It comes back
  // as an ordinary rejection that carries the text of `what()`.
  const auto broken = send(dispatcher, fixture.state, "throws");
  ASSERT_TRUE(UiThread::pump_until([&] { return broken->answered; }));
  EXPECT_FALSE(broken->answer.ok);
  EXPECT_EQ(broken->answer.text, "body broke");
}

TEST(TableDispatcher, SearchWaitsForTheIndexRebuildWithoutHoldingTheWindow) {
  // One blocking thread, kept busy, so the rebuild cannot finish until the test lets it.
  ServiceFixture fixture = one_blocking_thread_fixture();
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  // This has to be queued before the rebuild starts. It takes the only blocking thread, and the
  // rebuild lines up behind it until `unblock` is set.
  fixture.state.mail->runtime()->spawn_blocking([unblocked] { unblocked.wait(); });
  fixture.start_rebuild();
  TableDispatcher dispatcher(all_commands(), fixture.desktop);

  const auto search = send(dispatcher, fixture.state, "search", R"({"q":"regards"})");
  const auto accounts = send(dispatcher, fixture.state, "accounts");
  EXPECT_TRUE(accounts->answered);  // other commands answer meanwhile
  // Fifty rounds of 2 ms keep the loop running for at least 100 ms, so an answer given too early
  // would be delivered and noticed. Without these rounds the check below would pass even for a
  // search that did not wait.
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  EXPECT_FALSE(search->answered);
  EXPECT_FALSE(fixture.state.index_rebuild->finished());

  // Setting the promise frees the thread, the rebuild then runs, and only after it the search. The
  // pump delivers the answer at the end of that chain.
  unblock.set_value();
  ASSERT_TRUE(UiThread::pump_until([&] { return search->answered; }));
  EXPECT_TRUE(search->on_ui_thread);
  ASSERT_TRUE(search->answer.ok) << search->answer.text;
  // Every seeded message is found: the search ran on the finished index.
  const auto hits = search->answer.text;
  for (const char* id : {"acc_1_t0_m0", "acc_1_t1_m0", "acc_1_t2_m0"}) {
    EXPECT_NE(hits.find(id), std::string::npos) << id;
  }
}

TEST(TableDispatcher, SearchBeginsARebuildThatWasLeftForLater) {
  ServiceFixture fixture = one_blocking_thread_fixture();
  // `prepare` only sets the rebuild up. Unlike the previous test, nothing here starts it, and any
  // error it reports fails the test.
  fixture.state.index_rebuild =
      IndexRebuild::prepare(fixture.state.mail, [](const MailError& e) { ADD_FAILURE() << e.message; });
  TableDispatcher dispatcher(all_commands(), fixture.desktop);

  // Prepared, it waits: the run time's one blocking thread stays free for commands.
  const auto accounts = send(dispatcher, fixture.state, "accounts");
  EXPECT_TRUE(accounts->answered);
  // At least 200 ms of running main loop in which a rebuild that started by itself would show. The
  // message count must still be zero afterwards, so it has not even begun.
  for (int i = 0; i < 100; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  EXPECT_FALSE(fixture.state.index_rebuild->finished());
  EXPECT_EQ(fixture.state.index_rebuild->counts().messages, 0u);

  // The search is the only trigger in this test, so a finished rebuild with three threads, the
  // same three that the hits name, can only have been started by it.
  const auto search = send(dispatcher, fixture.state, "search", R"({"q":"regards"})");
  ASSERT_TRUE(UiThread::pump_until([&] { return search->answered; }));
  ASSERT_TRUE(search->answer.ok) << search->answer.text;
  EXPECT_TRUE(fixture.state.index_rebuild->finished());
  EXPECT_EQ(fixture.state.index_rebuild->counts().threads, 3u);
  for (const char* id : {"acc_1_t0_m0", "acc_1_t1_m0", "acc_1_t2_m0"}) {
    EXPECT_NE(search->answer.text.find(id), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace tidewell::desktop
