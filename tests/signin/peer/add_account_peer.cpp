// Adding password accounts through the add_imap_account command against Dovecot and the SMTP
// server: what is stored where, a second account with the same address, a refused log-in, a
// failed first sync, and removal.
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/account_commands.h"
#include "records/json.h"
#include "service/sync.h"
#include "signin/command_fixture.h"
#include "signin/peer/peer_support.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

class AddAccountPeerTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    open_service(KeyringStore(vault_));
    AccountCommandOptions options;
    options.providers.imap.session.extra_ca_file = peers::test_ca_file();
    options.providers.imap.session.inactivity_limit = std::chrono::seconds(30);
    options.sync = [this](const std::shared_ptr<service::MailService>& service, std::string_view id) -> Result<std::uint64_t> {
      synced_.emplace_back(id);
      if (fail_sync_) return fail(ErrorKind::Network, "folder list timed out");
      return service::sync_account(service, id);
    };
    add_account_commands(table_, std::move(options));
  }

  // The form for a user of the mail peer: IMAP over TLS, SMTP with STARTTLS on the submission port.
  std::string form(const std::string& email, const std::string& user, const std::string& password,
                   const std::string& name = "") {
    return R"({"input":{"name":")" + name + R"(","email":")" + email + R"(","username":")" + user +
           R"(","password":")" + password + R"(","imap_host":"localhost","imap_port":)" +
           std::to_string(peers::port("mail", "IMAPS")) + R"(,"smtp_host":"localhost","smtp_port":)" +
           std::to_string(peers::port("mail", "SMTP_SUBMISSION")) + "}}";
  }

  // A user both servers know; the tests only read its mailboxes, so they may share it. Each
  // test's store is its own, so the addresses need not differ.
  std::string user_ = "alice";
  std::string password_ = "alicepw";
  std::shared_ptr<testing::RecordingVault> vault_ = std::make_shared<testing::RecordingVault>();
  std::vector<std::string> synced_;
  bool fail_sync_ = false;
};

TEST_F(AddAccountPeerTest, AnAccountAddedAgainstTheServersIsStoredRegisteredAndSynced) {
  const std::string email = user_ + "@example.org";
  auto answer = call("add_imap_account", form(" " + email + " ", user_, password_, "Work mail"));
  ASSERT_TRUE(answer) << answer.error();

  auto accounts = state_.mail->store().list_accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  const Account& account = accounts->front();
  // The answer shows the account as it was before its first sync.
  Account before_sync = account;
  before_sync.connection_status = ConnectionStatus::Connected;
  before_sync.last_sync_at.reset();
  EXPECT_EQ(*answer, account_summary_to_json(account_summary(before_sync)));
  EXPECT_TRUE(account.last_sync_at) << "the first sync ran before the answer";
  EXPECT_EQ(account.email, email);
  EXPECT_EQ(account.name, "Work mail");
  const auto& config = std::get<ImapSmtpConfig>(account.auth_config);
  EXPECT_TRUE(config.imap_tls);
  EXPECT_TRUE(config.smtp_starttls) << "the submission port is not 465";
  EXPECT_FALSE(config.smtp_tls);
  EXPECT_EQ(config.password, std::string(kSecretMarker)) << "the row keeps the marker, not the password";
  EXPECT_EQ(testing::database_bytes(dir_.path()).find(password_), std::string::npos);

  auto secrets = load_account_secrets(keyring_store_new(), account.id);
  ASSERT_TRUE(secrets);
  ASSERT_TRUE(*secrets);
  EXPECT_EQ((*secrets)->access_token, password_);
  EXPECT_EQ(synced_, std::vector<std::string>{account.id});
  auto folders = state_.mail->store().list_folders(account.id);
  ASSERT_TRUE(folders);
  EXPECT_FALSE(folders->empty()) << "the first sync reached the server through the registered provider";

  // Removed again: row, secrets and provider go.
  EXPECT_EQ(call("remove_account", R"({"id":")" + account.id + R"("})"), "null");
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
  EXPECT_EQ(state_.mail->provider_for(account.id), nullptr);
  EXPECT_EQ(testing::stored_secret(account_secrets_key(account.id)), std::nullopt);
}

TEST_F(AddAccountPeerTest, ASecondAccountWithTheSameAddressIsRefusedAndChangesNothing) {
  const std::string email = user_ + "@example.org";
  ASSERT_TRUE(call("add_imap_account", form(email, user_, password_)));
  const auto first = state_.mail->store().list_accounts()->front();
  const auto keys_of_first = vault_->written();

  // The same address, also in other letter case, whatever the other fields say.
  for (const std::string& again_email : {email, std::string("Alice@Example.ORG")}) {
    auto again = call("add_imap_account", form(again_email, user_, password_, "Again"));
    EXPECT_EQ(again, std::unexpected(again_email + " is already added."));
  }
  EXPECT_EQ(vault_->written(), keys_of_first) << "the refused account wrote to the credential store";
  auto accounts = state_.mail->store().list_accounts();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front(), first);
  EXPECT_EQ(state_.mail->providers().account_ids(), std::vector<std::string>{first.id});
  EXPECT_NE(testing::stored_secret(account_secrets_key(first.id)), std::nullopt) << "the first account keeps its own";
  EXPECT_EQ(synced_.size(), 1u);
}

TEST_F(AddAccountPeerTest, AWrongPasswordStoresNothing) {
  auto answer = call("add_imap_account", form(user_ + "@example.org", user_, "not-the-password"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().find("not-the-password"), std::string::npos) << answer.error();
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
  EXPECT_TRUE(state_.mail->providers().account_ids().empty());
  EXPECT_TRUE(vault_->written().empty());
  EXPECT_TRUE(synced_.empty());
}

TEST_F(AddAccountPeerTest, AFailedFirstSyncStillAddsTheAccount) {
  fail_sync_ = true;
  log::install(*log::Filter::parse("tidewell_core::service=warn"), false);
  ::testing::internal::CaptureStdout();
  // A blank user name logs in with the trimmed address, here the bare user name.
  auto answer = call("add_imap_account", form(" " + user_ + " ", "", password_));
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  ASSERT_TRUE(answer) << answer.error();
  auto accounts = state_.mail->store().list_accounts();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_NE(answer->find(R"("connection_status":"connected","last_sync_at":null)"), std::string::npos) << *answer;
  EXPECT_NE(out.find("Initial sync failed for " + accounts->front().id + ": Network error: folder list timed out"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tidewell::desktop
