#pragma once
// A mail service on a store in a temporary folder, a command table and a scripted desktop, for
// calling the account and sign-in commands the way the dispatcher does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/command_table.h"
#include "service/service.h"
#include "signin/scripted_desktop.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop::testing {

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvGuard() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CommandFixture : public ::testing::Test {
 protected:
  // A store in a folder of this test's own; `keyring` decides where secrets go.
  void open_service(KeyringStore keyring) {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    state_.mail = service::mail_service_new(std::move(*store), search_index_new(), std::move(keyring),
                                            std::make_shared<runtime::Runtime>());
  }

  // Background work (a first sync) holds the service; it must end before the service goes, or
  // the run time would be shut down from one of its own threads.
  void TearDown() override {
    for (int i = 0; i < 2000 && state_.mail && state_.mail.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Runs the body of `name` on this thread, as the dispatcher's inline path or a spawned task
  // would; "missing command" when the table has no such entry.
  CommandOutcome call(const std::string& name, const std::string& args_json) {
    const CommandEntry* entry = table_.find(name);
    if (!entry) return std::unexpected("missing command " + name);
    return entry->body(CommandArgs{name, args_json}, CommandContext{state_, desktop_});
  }

  // In this order, so that the service's run time (which waits for its tasks) goes before the
  // desktop its tasks may still be using.
  ::tidewell::testing::TempDir dir_;
  ScriptedDesktop desktop_;
  AppState state_;
  CommandTable table_;
};

}  // namespace tidewell::desktop::testing
