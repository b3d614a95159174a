// thread_action and send as the page calls them: through the command table, with their
// arguments as JSON text, answering JSON or the page's error text.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "service/mail_service_fixture.h"

namespace tidewell::desktop {
namespace {

using testing::message;

// The desktop is not used by these commands: every call is recorded so a test can say so.
class UnusedDesktop final : public DesktopFacilities {
 public:
  // Raised by each override except open_uri and its like, which go through note(), and
  // cache_folder(), which goes through downloads_folder(); a call through either is counted once.
  int calls = 0;
  std::expected<void, std::string> open_uri(const std::string&) override { return note(); }
  std::expected<void, std::string> open_file(const std::filesystem::path&) override { return note(); }
  std::expected<void, std::string> reveal_file(const std::filesystem::path&) override { return note(); }
  std::expected<std::filesystem::path, std::string> downloads_folder() override {
    ++calls;
    return std::unexpected("unknown path");
  }
  std::expected<std::filesystem::path, std::string> cache_folder() override { return downloads_folder(); }
  bool window_focused() override { return ++calls, false; }
  void present_window() override { ++calls; }
  void notify(const std::string&, const std::string&) override { ++calls; }
  void emit_event(std::string_view, std::string) override { ++calls; }

 private:
  // Answers success, so a command that used the desktop would carry on as usual; the count checked
  // in TearDown is what gives it away.
  std::expected<void, std::string> note() {
    ++calls;
    return {};
  }
};

// Runs a command by calling its table entry directly on the test's thread, with no dispatcher, so
// the outcome is complete when call() returns.
class ActionCommands : public testing::MailServiceTest {
 protected:
  void SetUp() override {
    MailServiceTest::SetUp();
    add_action_commands(table_);
    // The commands work on the same service as the base fixture, so stored() and the providers
    // from add_account() show what a command did.
    state_.mail = service_;
  }
  void TearDown() override {
    // Checked after each test of this fixture, so a new test here cannot use the desktop
    // unnoticed.
    EXPECT_EQ(desktop_.calls, 0);
    MailServiceTest::TearDown();
  }

  CommandOutcome call(const std::string& name, const std::string& args_json) {
    const CommandEntry* entry = table_.find(name);
    // An unknown name becomes an ordinary error outcome, which fails the caller's comparison
    // instead of dereferencing null.
    if (entry == nullptr) return std::unexpected("no command " + name);
    EXPECT_EQ(entry->runs, CommandRuns::Spawned) << name << " waits on the server";
    return entry->body(CommandArgs{name, args_json}, CommandContext{state_, desktop_});
  }

  CommandTable table_;
  AppState state_;
  UnusedDesktop desktop_;
};

TEST_F(ActionCommands, ThreadAction) {
  auto provider = add_account("acc", "me@example.org");
  add_folder("acc_inbox", "acc", FolderType::Inbox);
  Message m = message("m1", "acc", "acc_inbox", 1);
  m.thread_id = "th_1";
  put(m);

  // A move answers with what it moved, for the page's Undo.
  EXPECT_EQ(call("thread_action", R"({"id":"th_1","action":{"action":"archive","is_read":null}})"),
            CommandOutcome(R"({"from_folder_id":"acc_inbox","to_folder_id":"acc_archive",)"
                           R"("messages":[{"id":"m1","message_id_header":"<m1@example.org>"}]})"));
  // The answer alone would not prove the move: the stored message has to be in the new folder too.
  EXPECT_EQ(stored("m1").folder_id, "acc_archive");
  // Its Undo names those messages back; a mark answers null.
  EXPECT_EQ(call("thread_action", R"({"id":"th_1","action":{"target_folder_id":"acc_inbox","from_folder_id":)"
                                  R"("acc_archive","messages":[{"id":"m1","message_id_header":"<m1@example.org>"}]}})"),
            CommandOutcome(R"({"from_folder_id":"acc_archive","to_folder_id":"acc_inbox",)"
                           R"("messages":[{"id":"m1","message_id_header":"<m1@example.org>"}]})"));
  EXPECT_EQ(stored("m1").folder_id, "acc_inbox");
  EXPECT_EQ(call("thread_action", R"({"id":"th_1","action":{"is_flagged":true}})"), CommandOutcome("null"));

  // The first two lack a top-level key. The third has an empty action but fails on the unknown
  // thread. The last is refused because the undo has put the message back in the inbox, outside
  // Deleted.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"action":{}})",
       "invalid args `id` for command `thread_action`: command thread_action missing required key id"},
      {R"({"id":"th_1"})",
       "invalid args `action` for command `thread_action`: command thread_action missing required key action"},
      {R"({"id":"th_nope","action":{}})", "thread th_nope"},
      {R"({"id":"th_1","action":{"action":"permanent_delete"}})", "Only messages in Deleted can be deleted permanently"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(call("thread_action", args), std::unexpected(text)) << args;
  // Two moves and one flag change reached the server; the four refused calls added nothing.
  EXPECT_EQ(provider->calls().size(), 3u);
}

TEST_F(ActionCommands, Send) {
  auto provider = add_account("acc", "me@example.org");
  provider->send_answer = std::string(R"(<a"b@example.org>)");
  const std::string req =
      R"({"req":{"account_id":"acc","to":[{"name":null,"email":"bob@example.net"}],"subject":"Hi","body_text":"Hello"}})";
  EXPECT_EQ(call("send", req), CommandOutcome(R"("<a\"b@example.org>")"));
  ASSERT_EQ(provider->sent().size(), 1u);
  EXPECT_EQ(provider->sent()[0].subject, "Hi");

  // A field missing inside req is named by itself, in a different text from the one for a missing
  // top-level key.
  EXPECT_EQ(call("send", R"({"req":{"account_id":"acc","subject":"Hi","body_text":"Hello"}})"),
            std::unexpected(std::string("invalid args `req` for command `send`: missing field `to`")));
  // The empty subject and body are not what the error is about; the account that does not exist
  // is.
  EXPECT_EQ(call("send", R"({"req":{"account_id":"nobody","to":[{"email":"b@example.net"}],"subject":"",)"
                         R"("body_text":""}})"),
            std::unexpected(std::string("account nobody")));
  // Still the one message from the first call, so neither refused request was handed to the
  // provider.
  EXPECT_EQ(provider->sent().size(), 1u);
}

}  // namespace
}  // namespace tidewell::desktop
