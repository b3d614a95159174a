// The account commands without a mail server: the form's required fields and argument errors,
// a server that cannot be reached, and removal of an account with everything kept for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "auth/gated_vault.h"
#include "auth/keyring_store.h"
#include "commands/account_commands.h"
#include "commands/table_dispatcher.h"
#include "signin/command_fixture.h"
#include "service/fake_provider.h"
#include "util/text.h"

namespace tidewell::desktop {
namespace {

using testing::CommandFixture;

class AccountCommandTest : public CommandFixture {
 protected:
  void SetUp() override {
    open_service(keyring_);
    AccountCommandOptions options;
    options.sync = [this](const std::shared_ptr<service::MailService>&, std::string_view id) {
      synced_.emplace_back(id);
      return Result<std::uint64_t>(0);
    };
    add_account_commands(table_, std::move(options));
  }

  static std::string input_json(const std::string& email, const std::string& imap_host, const std::string& password) {
    return R"({"input":{"name":"","email":")" + email + R"(","username":"","password":")" + password +
           R"(","imap_host":")" + imap_host + R"(","imap_port":993,"smtp_host":"127.0.0.1","smtp_port":9}})";
  }

  KeyringStore keyring_{nullptr, true};
  std::vector<std::string> synced_;
};

TEST_F(AccountCommandTest, AddingRefusesAnIncompleteFormAndBadArguments) {
  struct Case {
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {input_json(" ", "imap.example.org", "pw"), "Email, IMAP server and password are required"},
      {input_json("a@example.org", "", "pw"), "Email, IMAP server and password are required"},
      {input_json("a@example.org", "imap.example.org", ""), "Email, IMAP server and password are required"},
      {"{}", "invalid args `input` for command `add_imap_account`: command add_imap_account missing required key input"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("add_imap_account", c.args), std::unexpected(c.answer)) << c.args;
  auto typed = call("add_imap_account", R"({"input":{"email":"a@example.org"}})");
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().starts_with("invalid args `input` for command `add_imap_account`: ")) << typed.error();
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
  EXPECT_TRUE(synced_.empty());
}

TEST_F(AccountCommandTest, AServerThatCannotBeReachedStoresNothing) {
  // The connection test goes to the SMTP server first: nothing listens on port 9.
  auto answer = call("add_imap_account", input_json("a@example.org", "127.0.0.1", "hunter2"));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("127.0.0.1"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().find("hunter2"), std::string::npos) << "the password is never shown";
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
  EXPECT_TRUE(state_.mail->providers().account_ids().empty());
  EXPECT_TRUE(synced_.empty());
}

TEST_F(AccountCommandTest, AnAddressAlreadyAddedIsRefusedBeforeAnyServerIsAsked) {
  const auto& store = state_.mail->store();
  ASSERT_TRUE(store.upsert_account(::tidewell::testing::imap_account("acc_imap_there", "ada@example.org")));
  const auto before = store.list_accounts();
  ASSERT_TRUE(before);
  // Nothing listens at 127.0.0.1:9: an answer about the server would mean the form was tried.
  for (const std::string email : {"ada@example.org", " Ada@Example.org "}) {
    auto answer = call("add_imap_account", input_json(email, "127.0.0.1", "pw"));
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), std::string(trim_unicode(email)) + " is already added.");
  }
  EXPECT_EQ(store.list_accounts(), before);
  EXPECT_TRUE(state_.mail->providers().account_ids().empty());
  EXPECT_EQ(keyring_.get(account_secrets_key("acc_imap_there")), std::nullopt);
  EXPECT_TRUE(synced_.empty());
}

TEST_F(AccountCommandTest, RemovingTakesTheRowsTheSecretsAndTheProvider) {
  const auto& store = state_.mail->store();
  Account account = ::tidewell::testing::imap_account("acc_imap_gone", "gone@example.org");
  ASSERT_TRUE(store.upsert_account(account));
  ASSERT_TRUE(store.upsert_folder(::tidewell::testing::folder("acc_imap_gone_inbox", account.id, "INBOX",
                                                              FolderType::Inbox)));
  ASSERT_TRUE(save_account_secrets(keyring_, AccountSecrets{account.id, "pw", "refresh", {}, {}, {}, {}}));
  state_.mail->register_provider(account.id, std::make_shared<::tidewell::testing::FakeProvider>());
  ASSERT_TRUE(store.upsert_account(::tidewell::testing::imap_account("acc_imap_kept", "kept@example.org")));

  EXPECT_EQ(call("remove_account", R"({"id":"acc_imap_gone"})"), "null");
  auto accounts = store.list_accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().id, "acc_imap_kept");
  EXPECT_TRUE(store.list_folders(std::nullopt)->empty());
  EXPECT_EQ(state_.mail->provider_for(account.id), nullptr);
  EXPECT_EQ(keyring_.get(account_secrets_key(account.id)), std::nullopt);
  EXPECT_EQ(keyring_.get(refresh_token_key(account.id)), std::nullopt);

  EXPECT_EQ(call("remove_account", R"({"id":"acc_never_there"})"), "null");
  EXPECT_EQ(call("remove_account", "{}"),
            std::unexpected(std::string(
                "invalid args `id` for command `remove_account`: command remove_account missing required key id")));
}

// The window closes while a removal is still deleting the account's secrets (here a keyring that
// answers only at its gate's limit, as a locked one would): the program lets it finish, as it does
// the other changes, so that no secret of a removed account stays behind.
class AccountRemovalOnClose : public CommandFixture {
 protected:
  void SetUp() override {
    open_service(KeyringStore(vault_));
    add_account_commands(table_);
  }
  std::shared_ptr<::tidewell::testing::GatedVault> vault_ = std::make_shared<::tidewell::testing::GatedVault>();
};

TEST_F(AccountRemovalOnClose, TheWindowClosingLetsTheRemovalFinish) {
  const std::string id = "acc_imap_leaving";
  ASSERT_TRUE(state_.mail->store().upsert_account(::tidewell::testing::imap_account(id, "leaving@example.org")));
  vault_->preset(account_secrets_key(id), R"({"account_id":"acc_imap_leaving","access_token":"pw"})");
  vault_->preset(refresh_token_key(id), "refresh");

  auto answered = std::make_shared<std::promise<std::string>>();
  TableDispatcher dispatcher(std::move(table_), desktop_);
  dispatcher.dispatch(Invocation{"remove_account", R"({"id":"acc_imap_leaving"})",
                                 CommandResponder([answered](bool ok, std::string text) {
                                   answered->set_value((ok ? "ok " : "failed ") + text);
                                 })},
                      state_);
  // Held at the keyring: a close now would cut it off, and says so.
  EXPECT_EQ(dispatcher.finish_changes(std::chrono::milliseconds(0)), std::vector<std::string>{"remove_account"});
  // The close waits for it (up to its limit), and the secrets are gone when it returns.
  EXPECT_TRUE(dispatcher.finish_changes(std::chrono::seconds(10)).empty());
  EXPECT_FALSE(vault_->holds(account_secrets_key(id)));
  EXPECT_FALSE(vault_->holds(refresh_token_key(id)));
  EXPECT_EQ(answered->get_future().get(), "ok null");
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
}

}  // namespace
}  // namespace tidewell::desktop
