// The "sync" command through the command table: the total of new messages, or the store's
// error without its kind prefix.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/event_recording_desktop.h"
#include "service/fake_provider.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

class SyncCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    state_.mail = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true));
    add_sync_commands(table_);
  }

  CommandOutcome run_sync() {
    const CommandEntry* entry = table_.find("sync");
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(entry->runs, CommandRuns::Spawned);
    return entry->body(CommandArgs{"sync", "{}"}, CommandContext{state_, desktop_});
  }

  testing::TempDir dir_;
  testing::RecordingDesktop desktop_;
  AppState state_;
  CommandTable table_;
};

TEST_F(SyncCommandTest, AnswersTheNumberOfNewMessagesOfAllAccounts) {
  EXPECT_EQ(run_sync(), CommandOutcome("0"));

  for (const std::string id : {"acc_a", "acc_b"}) {
    ASSERT_TRUE(state_.mail->store().upsert_account(testing::imap_account(id, id + "@example.org")));
    auto provider = std::make_shared<testing::FakeProvider>();
    provider->folders = {testing::folder(id + "_inbox", id, "INBOX", FolderType::Inbox)};
    provider->messages_by_folder[id + "_inbox"] = {testing::message(id + "_1", id, id + "_inbox", 1),
                                                   testing::message(id + "_2", id, id + "_inbox", 2)};
    state_.mail->register_provider(id, provider);
  }
  EXPECT_EQ(run_sync(), CommandOutcome("4"));
  EXPECT_EQ(run_sync(), CommandOutcome("0"));
}

TEST_F(SyncCommandTest, AnUnreadableAccountListRejectsTheCall) {
  testing::RawDb(dir_.path() / "mail.db").exec("DROP TABLE accounts");
  auto answer = run_sync();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("no such table")) << answer.error();
}

}  // namespace
}  // namespace tidewell::desktop
