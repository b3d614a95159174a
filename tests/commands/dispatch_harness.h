#pragma once
// Calls commands through a TableDispatcher the way the window does: on a thread that owns the
// default main context (the UI thread), with answers handed back to it, over a mail service
// on a real store and run time.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "auth/keyring_store.h"
#include "commands/table_dispatcher.h"
#include "host/contract.h"
#include "host/recording_facilities.h"
#include "runtime/runtime.h"
#include "search/index.h"
#include "shell/main_thread.h"
#include "startup/index_rebuild.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop::testing {

class UiThread {
 public:
  UiThread() { owned_ = g_main_context_acquire(g_main_context_default()) != FALSE; }
  ~UiThread() {
    if (owned_) g_main_context_release(g_main_context_default());
  }
  // Runs the main context until `done` or the deadline; false on the deadline.
  template <typename Done>
  static bool pump_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

 private:
  bool owned_ = false;
};

// One pending answer, filled on the UI thread as the window's responder would.
struct PendingAnswer {
  bool answered = false;
  bool on_ui_thread = false;
  testhost::Answer answer;
};

inline CommandResponder responder_into(const std::shared_ptr<PendingAnswer>& pending) {
  return CommandResponder([pending](bool ok, std::string text) {
    run_on_main_thread([pending, ok, text = std::move(text)]() mutable {
      pending->on_ui_thread = on_main_thread();
      pending->answer = testhost::Answer{ok, std::move(text)};
      pending->answered = true;
    });
  });
}

// A service over mail.db in a fresh folder, its search index rebuilt as at start-up.
struct ServiceFixture {
  explicit ServiceFixture(std::optional<testhost::SeedOptions> seed = std::nullopt,
                          runtime::RuntimeOptions runtime_options = {}) {
    const auto file = dir.path() / "mail.db";
    if (seed) {
      auto store = open_mail_store(file);
      EXPECT_TRUE(store.has_value());
      auto seeded = testhost::seed_store(*store, *seed);
      EXPECT_TRUE(seeded.has_value()) << (seeded ? "" : seeded.error().message);
    }
    auto store = open_mail_store(file);
    EXPECT_TRUE(store.has_value());
    state.mail = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true),
                                           runtime::make_runtime(runtime_options));
  }

  // A spawned body's task holds a reference to the service until it is done with it; the run
  // time must not be destroyed by the last reference dropped on one of its own threads.
  ~ServiceFixture() {
    UiThread::pump_until([this] { return state.mail.use_count() <= 1; }, std::chrono::seconds(30));
  }

  void start_rebuild() {
    state.index_rebuild = IndexRebuild::start(state.mail, [](const MailError& e) { ADD_FAILURE() << e.message; });
  }

  UiThread ui;
  tidewell::testing::TempDir dir;
  testhost::RecordingFacilities desktop{dir.path() / "desktop"};
  AppState state;
};

// A small store (one account, three conversations) behind a run time of one blocking thread,
// so that a blocking task queued behind another runs only once that one has returned.
inline ServiceFixture one_blocking_thread_fixture() {
  testhost::SeedOptions seed;
  seed.accounts = 1;
  seed.threads = 3;
  runtime::RuntimeOptions options;
  options.max_blocking_threads = 1;
  return ServiceFixture(seed, options);
}

}  // namespace tidewell::desktop::testing
