// A keyring that keeps every caller waiting (locked, or a slow Secret Service) never holds up
// the UI thread: start-up up to the service being handed to the window, the page's first
// answers and the removal of an account all go on while it waits; the secrets are read when a
// request needs them, on the run time's pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "auth/gated_vault.h"
#include "commands/dispatch_harness.h"
#include "records/json.h"
#include "service/account_lifecycle.h"
#include "startup/setup.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

using tidewell::testing::GatedVault;
using tidewell::testing::oauth_account;
using tidewell::testing::TempDir;

constexpr const char* kIdentifier = "com.ostravine.tidewell";

class StartupKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // What an earlier run left: a Google, a Microsoft and an IMAP account with their mail.
    const auto folder = home_.path() / kIdentifier;
    std::filesystem::create_directories(folder);
    auto store = open_mail_store(folder / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->upsert_account(oauth_account("acc_google_1", "g@example.org", ProviderType::Gmail)));
    ASSERT_TRUE(store->upsert_account(oauth_account("acc_microsoft_1", "m@example.org", ProviderType::Outlook)));
    ASSERT_TRUE(store->upsert_account(tidewell::testing::imap_account("acc_imap_1", "i@example.org")));
    ASSERT_TRUE(store->upsert_folder(
        tidewell::testing::folder("acc_google_1_inbox", "acc_google_1", "INBOX", FolderType::Inbox)));
    ASSERT_TRUE(store->store_message(tidewell::testing::message("m1", "acc_google_1", "acc_google_1_inbox", 1)));
    for (const char* id : {"acc_google_1", "acc_microsoft_1", "acc_imap_1"}) {
      AccountSecrets secrets;
      secrets.account_id = id;
      secrets.access_token = std::string("token-of-") + id;
      vault_->preset(account_secrets_key(id), account_secrets_to_json(secrets));
    }
    // Every origin is a closed loopback port: nothing may reach a real service.
    settings_.oauth.google_token_url = "http://127.0.0.1:9/token";
    settings_.oauth.microsoft_token_url = "http://127.0.0.1:9/token";
    settings_.gmail.api_base = "http://127.0.0.1:9/gmail/v1/users/me";
    settings_.graph.graph_origin = "http://127.0.0.1:9";
  }

  std::expected<AppState, std::string> start() {
    SetupOptions options;
    options.data_home = home_.path();
    options.identifier = kIdentifier;
    options.keyring = KeyringStore(vault_);
    options.hooks.load_accounts = [this](service::MailService& service) {
      return service::load_accounts(service, settings_);
    };
    return open_mail_service(options, [](const std::string& text) { ADD_FAILURE() << "fatal: " << text; });
  }

  testing::UiThread ui_;
  TempDir home_;
  std::shared_ptr<GatedVault> vault_ = std::make_shared<GatedVault>();
  service::ProviderSettings settings_;
};

std::shared_ptr<testing::PendingAnswer> send(TableDispatcher& dispatcher, const AppState& state, std::string name,
                                             std::string args = "{}") {
  auto pending = std::make_shared<testing::PendingAnswer>();
  dispatcher.dispatch(Invocation{std::move(name), std::move(args), testing::responder_into(pending)}, state);
  return pending;
}

TEST_F(StartupKeyring, StartUpAndThePagesFirstAnswersDoNotWaitForTheKeyring) {
  auto state = start();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(vault_->callers().size(), 0u) << "start-up called the keyring on the UI thread";
  EXPECT_EQ(state->mail->providers().account_ids(),
            (std::vector<std::string>{"acc_google_1", "acc_imap_1", "acc_microsoft_1"}));

  // What the page asks first, while the keyring still keeps every caller waiting.
  testhost::RecordingFacilities desktop(home_.path() / "desktop");
  TableDispatcher dispatcher(all_commands(), desktop);
  for (const char* name : {"accounts", "folders", "threads"}) {
    const auto answer = send(dispatcher, *state, name);
    ASSERT_TRUE(testing::UiThread::pump_until([&] { return answer->answered; })) << name;
    EXPECT_TRUE(answer->answer.ok) << name << ": " << answer->answer.text;
  }
  EXPECT_NE(send(dispatcher, *state, "accounts")->answer.text.find("g@example.org"), std::string::npos);
  EXPECT_EQ(vault_->callers().size(), 0u) << "the page's first answers called the keyring";

  // Removing an account waits on the keyring off the UI thread: the window goes on meanwhile.
  const auto removal = send(dispatcher, *state, "remove_account", R"({"id":"acc_microsoft_1"})");
  EXPECT_FALSE(removal->answered) << "remove_account answered from the UI thread";
  const auto accounts = send(dispatcher, *state, "accounts");
  EXPECT_TRUE(accounts->answered);
  vault_->open();
  ASSERT_TRUE(testing::UiThread::pump_until([&] { return removal->answered; }));
  EXPECT_TRUE(removal->answer.ok) << removal->answer.text;
  EXPECT_FALSE(vault_->holds(account_secrets_key("acc_microsoft_1")));
  const auto callers = vault_->callers();
  EXPECT_FALSE(callers.empty());
  EXPECT_EQ(std::count(callers.begin(), callers.end(), std::this_thread::get_id()), 0)
      << "the keyring was called on the UI thread";

  // The Google account's secret is read when its first request needs it: the request goes out
  // (and fails at the closed port) with a token, on one of the run time's threads.
  auto provider = state->mail->provider_for("acc_google_1");
  ASSERT_NE(provider, nullptr);
  const auto before = vault_->callers().size();
  auto tested = provider->test_connection();
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().kind, ErrorKind::Network) << tested.error().message;
  const auto after = vault_->callers();
  ASSERT_GT(after.size(), before) << "the provider never read its secret";
  EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(), std::this_thread::get_id()),
            0)
      << "the secret was read on the calling thread";

  // The removal's task holds the service until it is done; the run time must not go on its own
  // thread. (The prepared index rebuild holds it too.)
  state->index_rebuild.reset();
  ASSERT_TRUE(testing::UiThread::pump_until([&] { return state->mail.use_count() <= 1; }));
}

}  // namespace
}  // namespace tidewell::desktop
