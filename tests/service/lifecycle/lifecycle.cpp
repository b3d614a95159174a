// Accounts coming and going with a real SQLite store and the credential store on libsecret's
// file backend: what a sign-in stores where, what start-up does with accounts it cannot serve,
// and that removal leaves neither rows, secrets nor a provider behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "auth/keyring_store.h"
#include "auth/keyring_testing.h"
#include "auth/recording_vault.h"
#include "search/index.h"
#include "search/search.h"
#include "service/account_lifecycle.h"
#include "storage/store_fixture.h"
#include "util/base64.h"

namespace tidewell::service {
namespace {

using testing::database_bytes;
using testing::imap_account;
using testing::oauth_account;
using testing::RecordingVault;
using testing::stored_secret;
using testing::TempDir;

// Joins three parts with dots: a fixed header, the claims and a fixed last part that is not
// computed from them. The claims are encoded as given, so a test can also pass text that is not
// JSON. The first two parts are URL-safe base64 without padding.
std::string id_token_for(const std::string& claims) {
  auto part = [](const std::string& text) { return base64_encode(text, Base64Alphabet::UrlSafe, false); };
  return part(R"({"alg":"RS256"})") + "." + part(claims) + ".c2ln";
}

// The address is pasted into the JSON as it stands, so it must hold no quote or backslash. Tests
// that need other claims, or no id_token at all, overwrite id_token on the returned value.
TokenExchangeResponse answer(const std::string& email, const std::string& access, const std::string& refresh) {
  TokenExchangeResponse r;
  r.access_token = access;
  r.refresh_token = refresh;
  r.expires_in = 3599;
  r.id_token = id_token_for(R"({"sub":"1","email":")" + email + R"("})");
  return r;
}

class LifecycleTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so tests may use service_ without
  // checking it.
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    // The service takes over the opened store, and from here on tests reach it through
    // service_->store(). The keyring wraps the same vault object the fixture keeps.
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(vault_),
                                std::make_shared<runtime::Runtime>());
    // Nothing may reach a real service: every origin is a closed loopback port.
    settings_.oauth.google_token_url = "http://127.0.0.1:9/token";
    settings_.oauth.microsoft_token_url = "http://127.0.0.1:9/token";
    settings_.gmail.api_base = "http://127.0.0.1:9/gmail/v1/users/me";
    settings_.graph.graph_origin = "http://127.0.0.1:9";
  }

  // Declared before service_, and members are destroyed in reverse order, so the fixture lets go
  // of the service and its store before the folder that holds mail.db.
  TempDir dir_;
  // Shared with every KeyringStore made in these tests, so written() shows what a service sent to
  // the credential store without asking that service.
  std::shared_ptr<RecordingVault> vault_ = std::make_shared<RecordingVault>();
  std::shared_ptr<MailService> service_;
  ProviderSettings settings_;
};

TEST_F(LifecycleTest, SignInStoresSecretsInTheKeyringOnlyAndRemovalTakesEverything) {
  auto google = auth::google_oauth_config("google-client", "google-secret");
  auto account = add_oauth_account(*service_, google, answer("ada@example.org", "ya29.ACCESS", "1//REFRESH"),
                                   settings_);
  ASSERT_TRUE(account) << account.error().message;

  EXPECT_TRUE(account->id.starts_with("acc_google_")) << account->id;
  // The prefix has 11 characters, so the whole id has 43.
  EXPECT_EQ(account->id.size(), std::string("acc_google_").size() + 32);
  EXPECT_EQ(account->name, "ada@example.org (Google)");
  EXPECT_EQ(account->provider_type, ProviderType::Gmail);
  EXPECT_NE(service_->provider_for(account->id), nullptr);

  // The record is searched for its values and not compared whole, so the test does not depend on
  // its layout. The refresh token has a key of its own and is compared exactly.
  auto secrets = stored_secret(account_secrets_key(account->id));
  ASSERT_TRUE(secrets);
  EXPECT_NE(secrets->find("ya29.ACCESS"), std::string::npos);
  EXPECT_NE(secrets->find("google-secret"), std::string::npos);
  EXPECT_EQ(stored_secret(refresh_token_key(account->id)), "1//REFRESH");

  auto rows = service_->store().list_accounts();
  ASSERT_TRUE(rows);
  // Fatal, because front() on an empty list would be undefined behaviour.
  ASSERT_EQ(rows->size(), 1u);
  const auto& row_token = std::get<OAuthTokenData>(rows->front().auth_config);
  EXPECT_EQ(row_token.access_token, kSecretMarker);
  EXPECT_EQ(row_token.refresh_token, kSecretMarker);
  // The row check above covers only the two token fields. Searching the raw bytes also finds a
  // secret written in plain text to another column or table, such as the client secret.
  std::string db = database_bytes(dir_.path());
  for (const char* secret : {"ya29.ACCESS", "1//REFRESH", "google-secret"}) {
    EXPECT_EQ(db.find(secret), std::string::npos) << secret << " is in the database files";
  }

  // Gives removal a folder row to delete. Without one, the empty folder list below could pass even
  // if removal left folders alone.
  ASSERT_TRUE(service_->store().upsert_folder(testing::folder(account->id + "_inbox", account->id, "INBOX",
                                                              FolderType::Inbox)));
  ASSERT_TRUE(remove_account_data(*service_, account->id));
  EXPECT_TRUE(service_->store().list_accounts()->empty());
  EXPECT_TRUE(service_->store().list_folders(std::nullopt)->empty());
  EXPECT_EQ(service_->provider_for(account->id), nullptr);
  EXPECT_EQ(stored_secret(account_secrets_key(account->id)), std::nullopt);
  EXPECT_EQ(stored_secret(refresh_token_key(account->id)), std::nullopt);

  EXPECT_TRUE(remove_account_data(*service_, "acc_unknown")) << "an unknown id is nothing to remove";
}

TEST_F(LifecycleTest, MicrosoftSignInMakesAnOutlookAccount) {
  auto microsoft = auth::microsoft_oauth_config("ms-client", std::nullopt);
  TokenExchangeResponse r = answer("x", "EwB.ACCESS", "M.R3_REFRESH");
  // Replaces the token made by answer(), so its "x" is never used. The email claim has no at sign,
  // so the address has to come from preferred_username.
  r.id_token = id_token_for(R"({"email":"no-at-sign","preferred_username":"grace@contoso.example"})");
  auto account = add_oauth_account(*service_, microsoft, r, settings_);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_TRUE(account->id.starts_with("acc_microsoft_")) << account->id;
  EXPECT_EQ(account->email, "grace@contoso.example");
  EXPECT_EQ(account->name, "grace@contoso.example (Microsoft 365)");
  EXPECT_EQ(account->provider_type, ProviderType::Outlook);
  EXPECT_NE(service_->provider_for(account->id), nullptr);
}

TEST_F(LifecycleTest, AFailedSignInLeavesNoSecretBehind) {
  auto google = auth::google_oauth_config("google-client", "google-secret");
  auto first = add_oauth_account(*service_, google, answer("ada@example.org", "ya29.FIRST", "1//FIRST"), settings_);
  ASSERT_TRUE(first) << first.error().message;
  // Taken after the first sign-in, so that account's own writes are part of the baseline and a
  // later difference can only come from the refused attempts.
  const auto keys_of_first = vault_->written();

  // A mailbox another kind of account holds (in any letter case): refused before anything is saved.
  ASSERT_TRUE(service_->store().upsert_account(imap_account("acc_imap_bob", "bob@example.org")));
  auto microsoft = auth::microsoft_oauth_config("ms-client", std::nullopt);
  // The configurations are held by reference, which is fine as both outlive the array. Bob's
  // address belongs to an IMAP account and Ada's to a Google one, so Ada is refused only for
  // Microsoft: a Google sign-in for her would renew the account.
  struct Refused {
    const auth::OAuthProviderConfig& config;
    const char* email;
  } refused[] = {{google, "bob@example.org"}, {google, "BOB@example.org"}, {microsoft, "ada@example.org"}};
  for (const Refused& r : refused) {
    auto second = add_oauth_account(*service_, r.config, answer(r.email, "ya29.SECOND", "1//SECOND"), settings_);
    ASSERT_FALSE(second) << r.email;
    EXPECT_EQ(second.error(), (MailError{ErrorKind::Validation, std::string(r.email) + " is already added."}));
  }
  EXPECT_EQ(vault_->written(), keys_of_first) << "the refused sign-in wrote to the credential store";

  // The first account is untouched.
  EXPECT_EQ(stored_secret(refresh_token_key(first->id)), "1//FIRST");
  auto rows = service_->store().list_accounts();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Searches both rows, Ada's and Bob's, so the order of the list does not matter.
  EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const Account& a) { return a.id == first->id; }));

  // Without an address nothing is stored at all.
  const auto before = vault_->written();
  // One claims text without an address, one whose address has no at sign and one that cannot be
  // parsed; all three must end in the same error.
  for (const char* claims : {R"({"sub":"1"})", R"({"email":"nobody"})", "not json"}) {
    TokenExchangeResponse r = answer("x", "ya29.NONE", "1//NONE");
    r.id_token = id_token_for(claims);
    auto result = add_oauth_account(*service_, google, r, settings_);
    ASSERT_FALSE(result) << claims;
    EXPECT_EQ(result.error(), (MailError{ErrorKind::Authentication,
                                         "Token response has no id_token with an e-mail address"}));
  }
  TokenExchangeResponse no_id = answer("x", "ya29.NONE", "1//NONE");
  no_id.id_token.reset();
  EXPECT_FALSE(add_oauth_account(*service_, google, no_id, settings_));
  EXPECT_EQ(vault_->written(), before);
}

// A sign-in of an address that a Google or Microsoft account of the same provider holds renews
// that account: this is how an account whose sign-in ended (revoked, expired) is given new
// secrets. It keeps its id, its name and its mail, and gets a provider of its own.
TEST_F(LifecycleTest, SigningInAgainRenewsTheAccountsSecretsInPlace) {
  auto google = auth::google_oauth_config("google-client", "google-secret");
  auto first = add_oauth_account(*service_, google, answer("ada@example.org", "ya29.FIRST", "1//FIRST"), settings_);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(service_->store().upsert_folder(testing::folder(first->id + "_inbox", first->id, "INBOX", FolderType::Inbox)));
  ASSERT_TRUE(service_->store().store_message(testing::message("m1", first->id, first->id + "_inbox", 1)));
  // Marks the account as failing, so that the Connected status expected below can only come from
  // the second sign-in.
  ASSERT_TRUE(service_->store().set_account_sync_status(first->id, false));
  const auto old_provider = service_->provider_for(first->id);

  auto again = add_oauth_account(*service_, auth::google_oauth_config("google-client", "google-secret-2"),
                                 answer("ADA@example.org", "ya29.SECOND", "1//SECOND"), settings_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->email, "ada@example.org");
  EXPECT_EQ(again->name, first->name);
  auto rows = service_->store().list_accounts();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().connection_status, ConnectionStatus::Connected);
  EXPECT_EQ(rows->front().created_at, first->created_at);
  EXPECT_TRUE(service_->store().get_message("m1")->has_value()) << "its mail stays";
  EXPECT_EQ(stored_secret(refresh_token_key(first->id)), "1//SECOND");
  auto secrets = stored_secret(account_secrets_key(first->id));
  ASSERT_TRUE(secrets);
  EXPECT_NE(secrets->find("ya29.SECOND"), std::string::npos);
  EXPECT_NE(secrets->find("google-secret-2"), std::string::npos);
  EXPECT_NE(service_->provider_for(first->id), nullptr);
  EXPECT_NE(service_->provider_for(first->id), old_provider);
}

TEST_F(LifecycleTest, LoadSkipsAccountsWhoseProviderCannotBeMade) {
  const auto& store = service_->store();
  ASSERT_TRUE(store.upsert_account(imap_account("acc_imap", "imap@example.org")));
  // A password account whose type says gmail is still served over IMAP.
  Account typed_gmail = imap_account("acc_imap_typed_gmail", "typed@example.org");
  typed_gmail.provider_type = ProviderType::Gmail;
  ASSERT_TRUE(store.upsert_account(typed_gmail));
  ASSERT_TRUE(store.upsert_account(oauth_account("acc_google_ok", "g@example.org", ProviderType::Gmail)));
  ASSERT_TRUE(store.upsert_account(oauth_account("acc_microsoft_ok", "m@example.org", ProviderType::Outlook)));
  // Cannot be made: OAuth on an IMAP account, a mock account.
  ASSERT_TRUE(store.upsert_account(oauth_account("acc_oauth_imap", "oi@example.org", ProviderType::ImapSmtp)));
  Account mock = imap_account("acc_mock", "mock@example.org");
  mock.auth_config = MockAuth{};
  ASSERT_TRUE(store.upsert_account(mock));
  // Loading reads no secret (the keyring may keep start-up waiting): unreadable ones fail the
  // account's first request instead.
  ASSERT_TRUE(store.upsert_account(oauth_account("acc_google_bad", "bad@example.org", ProviderType::Gmail)));
  // Written straight to the key the account's secrets are kept under, so the damage shows up only
  // when something reads the record.
  keyring_set(service_->keyring(), account_secrets_key("acc_google_bad"), "{not a record");

  // Lets the service's warnings through to standard output, where the capture picks them up. The
  // filter outlives this test, so the default one is put back afterwards.
  log::install(*log::Filter::parse("tidewell_core::service=warn"), false);
  ::testing::internal::CaptureStdout();
  auto loaded = load_accounts(*service_, settings_);
  // The capture is ended and the filter restored before the first assertion on the result, because
  // a fatal failure there would leave the test early and skip both.
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  ASSERT_TRUE(loaded) << loaded.error().message;

  // The comparison includes order: ids are expected sorted, so acc_google_bad comes first although
  // it was stored last. Five of the seven stored accounts get a provider.
  EXPECT_EQ(service_->providers().account_ids(),
            (std::vector<std::string>{"acc_google_bad", "acc_google_ok", "acc_imap", "acc_imap_typed_gmail",
                                      "acc_microsoft_ok"}));
  for (const char* skipped : {"acc_oauth_imap", "acc_mock"}) {
    EXPECT_NE(out.find(std::string("Account ") + skipped + " could not be loaded: "), std::string::npos)
        << skipped << "\n" << out;
  }
  EXPECT_NE(out.find("OAuth2 is only supported for Gmail and Outlook accounts"), std::string::npos) << out;
  EXPECT_NE(out.find("Unsupported account type"), std::string::npos) << out;
  EXPECT_EQ(out.find("acc_google_ok"), std::string::npos) << "no secrets is not an error at load:\n" << out;
  EXPECT_EQ(store.list_accounts()->size(), 7u) << "skipped accounts stay stored";

  auto bad = service_->provider_for("acc_google_bad");
  ASSERT_NE(bad, nullptr);
  // The first use of the provider is what reads the broken record. An Internal error, not a
  // Network one, shows that the record was the cause and not the closed port.
  auto first_request = bad->test_connection();
  ASSERT_FALSE(first_request);
  EXPECT_EQ(first_request.error().kind, ErrorKind::Internal) << first_request.error().message;
}

TEST_F(LifecycleTest, AStoredRefreshTokenAloneIsUsedForTheFirstRequest) {
  ASSERT_TRUE(service_->store().upsert_account(oauth_account("acc_google_r", "r@example.org", ProviderType::Gmail)));
  // No secrets record is written beside it, so the provider has a refresh token but neither an
  // access token nor a stored client secret.
  save_refresh_token(service_->keyring(), "acc_google_r", "1//ONLY");
  auto provider = create_provider(*service_, *service_->store().get_account("acc_google_r").value(), settings_);
  ASSERT_TRUE(provider) << provider.error().message;
  // No access token: the provider goes to the configured token endpoint before anything else.
  auto result = (*provider)->test_connection();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Network) << result.error().message;
  // The mail API's base has the same host and port as the token endpoint, so the address alone
  // would not tell which one was tried; these words do.
  EXPECT_NE(result.error().message.find("Token request failed"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("127.0.0.1:9"), std::string::npos) << result.error().message;
}

// Removing an account takes its mail out of search, also when the start-up rebuild read that
// mail before the removal and indexes it after.
TEST_F(LifecycleTest, RemovalTakesTheAccountsMailOutOfSearch) {
  struct Case {
    const char* name;
    bool rebuild_running;
  };
  for (const Case c : {Case{"no rebuild running", false}, Case{"while the rebuild runs", true}}) {
    SCOPED_TRACE(c.name);
    auto index = search_index_new();
    // Each case has its own database file and index, so the second starts empty and the counts at
    // the end hold for both.
    auto store = open_mail_store(dir_.path() / (std::string(c.rebuild_running ? "rebuild" : "plain") + ".db"));
    ASSERT_TRUE(store) << store.error().message;
    auto service = mail_service_new(std::move(*store), index, KeyringStore(vault_));
    for (const std::string id : {"acc_gone", "acc_kept"}) {
      ASSERT_TRUE(service->store().upsert_account(imap_account(id, id + "@example.org")));
      ASSERT_TRUE(service->store().upsert_folder(testing::folder(id + "_inbox", id, "INBOX", FolderType::Inbox)));
      for (int i = 0; i < 2; ++i) {
        Message m = testing::message(id + "_m" + std::to_string(i), id, id + "_inbox", i);
        m.subject = "Quarterly report " + std::to_string(i);
        auto stored = service->store().store_message(m);
        ASSERT_TRUE(stored) << stored.error().message;
        // The store decides the conversation, so its id is copied into the message before
        // indexing.
        m.thread_id = stored->thread_id;
        if (!c.rebuild_running) index_message(*index, m);
      }
    }

    // Optional, so that the pass can begin before the scan and end at a chosen point. The order
    // matters: begin the pass, read all mail, remove the account, index what was read, end the
    // pass.
    std::optional<SearchIndex::RebuildPass> pass;
    std::vector<Message> read;
    if (c.rebuild_running) {
      pass.emplace(*index);
      auto scanned = service->store().scan_messages_for_index(
          [&](std::string_view, Result<std::span<const Message>> page) {
            ASSERT_TRUE(page.has_value());
            // The page is only a view of the messages, so they are copied to be indexed after the
            // removal.
            read.insert(read.end(), page->begin(), page->end());
          });
      ASSERT_TRUE(scanned);
      // Two accounts with two messages each. This also stops the test when the assertion in the
      // callback fails, since that one leaves only the callback.
      ASSERT_EQ(read.size(), 4u);
    }
    ASSERT_TRUE(remove_account_data(*service, "acc_gone"));
    // With no rebuild running the list is empty and this does nothing; otherwise it offers the
    // removed account's two messages to the index again, which must not take them.
    for (const Message& m : read) index_rebuilt_message(*index, m);
    pass.reset();

    std::vector<std::string> found;
    // The limit of 10 is above the four messages that could match, so a leftover of the removed
    // account could not be cut off unseen.
    for (const SearchHit& hit : run_search(*index, "quarterly", 10)) found.push_back(hit.message_id);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"acc_kept_m0", "acc_kept_m1"}));
    // Looks past the search at the index itself, where a document that no query returns would
    // still be counted.
    EXPECT_FALSE(index->document("acc_gone_m0").has_value());
    EXPECT_EQ(index->document_count(), 2u);
  }
}

}  // namespace
}  // namespace tidewell::service
