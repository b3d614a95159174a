// The "sync" command through the command table: the total of new messages, or the store's
// error without its kind prefix.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/event_recording_desktop.h"
#include "service/fake_provider.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

// A server that cannot be reached: every call fails as a connection would.
class UnreachableProvider final : public providers::MailProvider {
 public:
  Result<bool> test_connection() override { return refused(); }
  Result<std::vector<Folder>> sync_folders() override { return refused(); }
  Result<providers::MessagePage> sync_messages(const std::string&, const std::optional<std::string>&) override {
    return refused();
  }
  Result<std::string> send_message(const providers::OutgoingMessage&) override { return refused(); }
  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return refused(); }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return refused(); }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return refused();
  }

 private:
  // One helper serves every method, because `std::unexpected<MailError>` converts to a `Result` of
  // any value type. A method added to the interface can be refused in the same way.
  static std::unexpected<MailError> refused() {
    return std::unexpected(MailError{ErrorKind::Network, "Could not connect to imap.example.org:993"});
  }
};

// Each test has its own database file and a service on top of it, with no accounts at first. An
// account takes part fully only when it is both stored and given a provider, and the tests leave
// out one or the other to provoke failures.
class SyncCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in `SetUp` makes GoogleTest skip the test body, so no test goes on with an
    // empty `state_.mail`.
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    state_.mail = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true));
    add_sync_commands(table_);
  }

  // An account whose server answers with two new messages in its inbox.
  void add_answering_account(const std::string& id) {
    // The folder and message ids below all begin with the account id. Two accounts in one test
    // therefore never share an id, and their messages are counted separately.
    ASSERT_TRUE(state_.mail->store().upsert_account(testing::imap_account(id, id + "@example.org")));
    auto provider = std::make_shared<testing::FakeProvider>();
    provider->folders = {testing::folder(id + "_inbox", id, "INBOX", FolderType::Inbox)};
    provider->messages_by_folder[id + "_inbox"] = {testing::message(id + "_1", id, id + "_inbox", 1),
                                                   testing::message(id + "_2", id, id + "_inbox", 2)};
    state_.mail->register_provider(id, provider);
  }

  // The answer, or "refused: " and the text the call was rejected with.
  std::string run_sync() {
    const CommandEntry* entry = table_.find("sync");
    EXPECT_NE(entry, nullptr);
    // The body is called directly on the test's thread, so nothing here shows where it would run.
    // This check pins that the command is registered to run off the UI thread, where a slow server
    // cannot hold the window.
    EXPECT_EQ(entry->runs, CommandRuns::Spawned);
    CommandOutcome outcome = entry->body(CommandArgs{"sync", "{}"}, CommandContext{state_, desktop_});
    // Success and refusal are folded into one string so that a test compares once. They cannot be
    // confused, since an answer is a JSON object and begins with a brace.
    return outcome ? *outcome : "refused: " + outcome.error();
  }

  // Members are destroyed in reverse order, so the directory, declared first, goes last, after the
  // state that holds the service and its open database.
  testing::TempDir dir_;
  testing::RecordingDesktop desktop_;
  AppState state_;
  CommandTable table_;
};

// With no accounts the sync succeeds with zero rather than being refused. Two accounts with two
// messages each then give 4, and a second run gives 0 because the same messages are already
// stored.
TEST_F(SyncCommandTest, AnswersTheNumberOfNewMessagesOfAllAccounts) {
  EXPECT_EQ(run_sync(), R"({"new_count":0,"failed":[]})");

  add_answering_account("acc_a");
  add_answering_account("acc_b");
  EXPECT_EQ(run_sync(), R"({"new_count":4,"failed":[]})");
  EXPECT_EQ(run_sync(), R"({"new_count":0,"failed":[]})");
}

// One account that answers is enough for the call to succeed: its two messages are counted and the
// other two accounts are listed with their reasons. An account without a provider is reported, not
// skipped.
TEST_F(SyncCommandTest, AccountsThatFailedAreNamedAndTheOthersStillCount) {
  add_answering_account("acc_a");
  ASSERT_TRUE(state_.mail->store().upsert_account(testing::imap_account("acc_down", "down@example.org")));
  state_.mail->register_provider("acc_down", std::make_shared<UnreachableProvider>());
  // Stored, but without a provider (its keyring record could not be read at start-up, say).
  ASSERT_TRUE(state_.mail->store().upsert_account(testing::imap_account("acc_none", "none@example.org")));

  EXPECT_EQ(run_sync(), R"({"new_count":2,"failed":[)"
                       R"({"account_id":"acc_down","email":"down@example.org",)"
                       R"("error":"Could not connect to imap.example.org:993"},)"
                       R"({"account_id":"acc_none","email":"none@example.org",)"
                       R"("error":"This account is not connected"}]})");
}

// With no account left that worked, the call is rejected instead of answering a count of zero. The
// text has one line for each account, its address and then its error, joined by a line break.
TEST_F(SyncCommandTest, ASyncInWhichEveryAccountFailedIsRefusedWithTheirErrors) {
  ASSERT_TRUE(state_.mail->store().upsert_account(testing::imap_account("acc_down", "down@example.org")));
  state_.mail->register_provider("acc_down", std::make_shared<UnreachableProvider>());
  ASSERT_TRUE(state_.mail->store().upsert_account(testing::imap_account("acc_none", "none@example.org")));

  EXPECT_EQ(run_sync(),
            "refused: down@example.org: Could not connect to imap.example.org:993\n"
            "none@example.org: This account is not connected");
  // There are two layers to check: the outer one says whether the store could be read, the inner
  // one whether the account was found.
  auto down = state_.mail->store().get_account("acc_down");
  ASSERT_TRUE(down && *down);
  EXPECT_EQ((*down)->connection_status, ConnectionStatus::Error) << "the rail shows the account in trouble";
}

// The table is dropped through a second connection while the service has the file open, so its
// next read of the accounts fails. The SQLite text must follow "refused: " directly, which shows
// that no kind prefix was left in front.
TEST_F(SyncCommandTest, AnUnreadableAccountListRejectsTheCall) {
  testing::RawDb(dir_.path() / "mail.db").exec("DROP TABLE accounts");
  const std::string answer = run_sync();
  EXPECT_TRUE(answer.starts_with("refused: no such table")) << answer;
}

}  // namespace
}  // namespace tidewell::desktop
