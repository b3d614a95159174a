// The mail-event relay: page events for every mail event, and new-mail notifications only for a
// finished sync with new mail while the window is not in front.
#include "startup/mail_relay.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/event_recording_desktop.h"
#include "runtime/runtime.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

using Call = testing::RecordingDesktop::Call;

Call page_event(const std::string& kind, const std::string& account, std::uint64_t count) {
  return {"event", "mail",
          R"({"kind":")" + kind + R"(","account_id":")" + account + R"(","new_count":)" + std::to_string(count) + "}"};
}

TEST(MailRelay, EachEventBecomesAPageEventAndNewMailNotifiesWhenUnfocused) {
  Message message = testing::message("m1", "acc_a", "acc_a_inbox", 1);
  struct Case {
    const char* name;
    MailEvent event;
    bool focused;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"new mail", NewMailEvent{"acc_a", message}, false, {page_event("new_mail", "acc_a", 1)}},
      {"flags", FlagsChangedEvent{"acc_a", "m1", true}, false, {page_event("flags", "acc_a", 0)}},
      {"folders", FoldersChangedEvent{"acc_a", testing::folder("f", "acc_a", "F")}, false,
       {page_event("folders", "acc_a", 0)}},
      {"nothing new", SyncedEvent{"acc_a", 0}, false, {page_event("synced", "acc_a", 0)}},
      {"one new, unfocused", SyncedEvent{"acc_a", 1}, false,
       {{"notify", "Tidewell", "1 new message"}, page_event("synced", "acc_a", 1)}},
      {"many new, unfocused", SyncedEvent{"acc_b", 5}, false,
       {{"notify", "Tidewell", "5 new messages"}, page_event("synced", "acc_b", 5)}},
      {"many new, focused", SyncedEvent{"acc_a", 37}, true, {page_event("synced", "acc_a", 37)}},
  };
  for (const Case& c : cases) {
    testing::RecordingDesktop desktop;
    desktop.focused = c.focused;
    relay_mail_event(c.event, desktop);
    EXPECT_EQ(desktop.calls(), c.calls) << c.name;
  }
}

class RelayTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true),
                                         runtime::make_runtime());
  }
  // The service (with its run time, which ends the relay task) goes before the desktop.
  void TearDown() override { service_.reset(); }

  testing::TempDir dir_;
  testing::RecordingDesktop desktop_;
  std::shared_ptr<service::MailService> service_;
};

TEST_F(RelayTaskTest, ForwardsInOrderFromSubscriptionOn) {
  service_->emit_mail_event(SyncedEvent{"acc_before", 9});  // nobody listens yet
  start_event_relay(service_, desktop_);
  service_->emit_mail_event(NewMailEvent{"acc_a", testing::message("m1", "acc_a", "f", 1)});
  service_->emit_mail_event(SyncedEvent{"acc_a", 1});
  service_->emit_mail_event(SyncedEvent{"acc_b", 2});
  const std::vector<Call> expected = {
      page_event("new_mail", "acc_a", 1), {"notify", "Tidewell", "1 new message"}, page_event("synced", "acc_a", 1),
      {"notify", "Tidewell", "2 new messages"}, page_event("synced", "acc_b", 2),
  };
  EXPECT_EQ(desktop_.wait_for(expected.size()), expected);
}

TEST_F(RelayTaskTest, KeepsDeliveringAfterFallingBehind) {
  desktop_.focused = true;
  start_event_relay(service_, desktop_);
  desktop_.hold();
  service_->emit_mail_event(SyncedEvent{"acc_first", 0});
  // While the relay is stuck on the first event, more are published than the channel keeps.
  const std::size_t burst = service::kMailEventSlots + 100;
  for (std::size_t i = 1; i <= burst; ++i) service_->emit_mail_event(SyncedEvent{"acc_burst", i});
  desktop_.release();
  service_->emit_mail_event(SyncedEvent{"acc_last", 0});
  auto calls = desktop_.wait_for(2);
  // Wait for the event sent after the burst; what came before it in the burst was partly lost.
  for (int i = 0; i < 200 && calls.back() != page_event("synced", "acc_last", 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    calls = desktop_.calls();
  }
  EXPECT_EQ(calls.back(), page_event("synced", "acc_last", 0));
  EXPECT_LT(calls.size(), burst + 2);
  // What got through is still in publishing order and ends with the burst's last event.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], page_event("synced", "acc_burst", burst));
}

}  // namespace
}  // namespace tidewell::desktop
