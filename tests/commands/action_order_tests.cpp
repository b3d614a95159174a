// The user's changes to mail as the dispatcher runs them: one account's actions reach its
// server in the order they were given, and a change still on its way when the window closes
// is let finish.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/table_dispatcher.h"
#include "service/mail_service_fixture.h"

namespace tidewell::desktop {
namespace {

using testing::message;
using testing::RecordingProvider;
using namespace std::chrono_literals;

// Nothing of the desktop is used by these commands.
class NoDesktop final : public DesktopFacilities {
 public:
  std::expected<void, std::string> open_uri(const std::string&) override { return {}; }
  std::expected<void, std::string> open_file(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> reveal_file(const std::filesystem::path&) override { return {}; }
  std::expected<std::filesystem::path, std::string> downloads_folder() override { return std::unexpected("none"); }
  std::expected<std::filesystem::path, std::string> cache_folder() override { return std::unexpected("none"); }
  bool window_focused() override { return false; }
  void present_window() override {}
  void notify(const std::string&, const std::string&) override {}
  void emit_event(std::string_view, std::string) override {}
};

class ActionOrder : public testing::MailServiceTest {
 protected:
  void SetUp() override {
    MailServiceTest::SetUp();
    add_action_commands(table);
    state.mail = service_;
  }
  void TearDown() override {
    EXPECT_TRUE(all_answered());
    MailServiceTest::TearDown();
  }

  bool all_answered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return answered == dispatched; });
  }

  // A conversation of one message in the account's inbox.
  std::shared_ptr<RecordingProvider> account_with_conversation(const std::string& account, const std::string& thread) {
    auto provider = add_account(account, account + "@example.org");
    add_folder(account + "_inbox", account, FolderType::Inbox);
    Message m = message(account + "_m1", account, account + "_inbox", 1);
    m.thread_id = thread;
    put(m);
    return provider;
  }

  void call(TableDispatcher& dispatcher, const std::string& thread, const std::string& action) {
    {
      std::lock_guard lock(mutex);
      ++dispatched;
    }
    CommandResponder responder([this, action](bool ok, std::string text) {
      EXPECT_TRUE(ok) << action << ": " << text;
      std::lock_guard lock(mutex);
      ++answered;
      changed.notify_all();
    });
    dispatcher.dispatch(Invocation{"thread_action", R"({"id":")" + thread + R"(","action":)" + action + "}",
                                   std::move(responder)},
                        state);
  }

  CommandTable table;
  AppState state;
  NoDesktop desktop;
  std::mutex mutex;
  std::condition_variable changed;
  int dispatched = 0;
  int answered = 0;
};

TEST_F(ActionOrder, OneAccountsActionsReachItsServerInTheOrderGivenWhileOtherAccountsGoOn) {
  auto provider = account_with_conversation("acc", "th_1");
  auto other = account_with_conversation("other", "th_2");
  add_folder("acc_archive", "acc", FolderType::Archive);

  // The server holds the first action until the other account's action has arrived (accounts
  // run side by side), then for 2 s more unless a later action of its own account overtakes it.
  bool holding = false, other_arrived = false, overtaken = false;
  provider->on_call = [&, first = true](const RecordingProvider::Call&) mutable {
    std::unique_lock lock(mutex);
    if (!first) {
      overtaken = overtaken || holding;
      changed.notify_all();
      return;
    }
    first = false;
    holding = true;
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return other_arrived; })) << "the other account waited";
    changed.wait_for(lock, 2s, [&] { return overtaken; });
    holding = false;
  };
  other->on_call = [&](const RecordingProvider::Call&) {
    std::lock_guard lock(mutex);
    other_arrived = true;
    changed.notify_all();
  };

  TableDispatcher dispatcher(std::move(table), desktop);
  call(dispatcher, "th_1", R"({"action":"archive"})");
  call(dispatcher, "th_1", R"({"target_folder_id":"acc_inbox"})");  // Undo
  call(dispatcher, "th_1", R"({"is_flagged":true})");
  call(dispatcher, "th_2", R"({"is_read":true})");
  ASSERT_TRUE(all_answered());

  EXPECT_FALSE(overtaken);
  const std::vector<RecordingProvider::Call> expected = {
      {"move_messages", {"acc_m1"}, "acc_inbox", "acc_archive", std::nullopt, std::nullopt},
      {"move_messages", {"acc_m1"}, "acc_archive", "acc_inbox", std::nullopt, std::nullopt},
      {"update_flags", {"acc_m1"}, "acc_inbox", "", std::nullopt, true},
  };
  EXPECT_EQ(provider->calls(), expected);
  EXPECT_EQ(stored("acc_m1").folder_id, "acc_inbox");
  EXPECT_TRUE(stored("acc_m1").is_flagged);
  EXPECT_TRUE(stored("other_m1").is_read);
}

TEST_F(ActionOrder, ClosingTheWindowLetsAChangeOnItsWayFinishWithinTheLimit) {
  auto provider = account_with_conversation("acc", "th_1");
  // The server answers the flag 2 s after it arrives.
  provider->on_call = [](const RecordingProvider::Call&) { std::this_thread::sleep_for(2s); };
  TableDispatcher dispatcher(std::move(table), desktop);
  call(dispatcher, "th_1", R"({"is_flagged":true})");

  // The window closes at once: the flag is on the server and in the store when that returns.
  EXPECT_TRUE(dispatcher.finish_changes(10s).empty());
  ASSERT_EQ(provider->calls().size(), 1u);
  EXPECT_EQ(provider->calls()[0].is_flagged, std::optional<bool>(true));
  EXPECT_TRUE(stored("acc_m1").is_flagged);
}

TEST_F(ActionOrder, AChangeThatOutlastsTheLimitIsNamedAsCutOff) {
  auto provider = account_with_conversation("acc", "th_1");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  provider->on_call = [released](const RecordingProvider::Call&) { released.wait(); };
  TableDispatcher dispatcher(std::move(table), desktop);
  call(dispatcher, "th_1", R"({"action":"archive"})");
  call(dispatcher, "th_1", R"({"is_read":true})");  // queued behind it

  EXPECT_EQ(dispatcher.finish_changes(0ms), (std::vector<std::string>{"thread_action", "thread_action"}));
  release.set_value();
  EXPECT_TRUE(dispatcher.finish_changes(60s).empty());
}

}  // namespace
}  // namespace tidewell::desktop
