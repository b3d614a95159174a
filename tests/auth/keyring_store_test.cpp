// The credential store's rules with a substitute for the operating system's store: which store a
// value lands in, which one a read trusts, and the exact log lines of each fallback.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "auth/keyring_store.h"
#include "auth/keyring_testing.h"

namespace tidewell {
namespace {

// An operating system store that can be told to fail at each step, and counts its calls.
class FakeVault : public CredentialVault {
 public:
  std::map<std::string, std::string> entries;  // "service/key" -> value
  // A step fails for as long as its field holds an error, and works again after reset().
  std::optional<VaultError> fail_prepare, fail_write, fail_read, fail_erase;
  int calls = 0;

  VaultResult<void> prepare(std::string_view, std::string_view) override {
    // Counted before the failure check, so refused calls are counted too.
    ++calls;
    if (fail_prepare) return std::unexpected(*fail_prepare);
    return {};
  }
  VaultResult<void> write(std::string_view service, std::string_view key, std::string_view value) override {
    ++calls;
    if (fail_write) return std::unexpected(*fail_write);
    entries[id(service, key)] = std::string(value);
    return {};
  }
  VaultResult<std::string> read(std::string_view service, std::string_view key) override {
    ++calls;
    if (fail_read) return std::unexpected(*fail_read);
    auto found = entries.find(id(service, key));
    // Absence is an error of its own kind, which lets the store tell it apart from a failed read.
    if (found == entries.end()) return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    return found->second;
  }
  VaultResult<void> erase(std::string_view service, std::string_view key) override {
    ++calls;
    if (fail_erase) return std::unexpected(*fail_erase);
    // The map's erase returns the number of entries removed, so 0 means the key was not there.
    if (entries.erase(id(service, key)) == 0) {
      return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    }
    return {};
  }
  // One map serves every service. The tests look entries up by this joined form, so changing the
  // separator breaks them.
  static std::string id(std::string_view service, std::string_view key) {
    return std::string(service) + "/" + std::string(key);
  }
};

// The message matters as well as the kind, because the log line for a failed read is expected to
// quote it.
const VaultError kUnreachable{VaultError::Kind::Unavailable, "the Secret Service cannot be reached: no bus"};

class KeyringStoreTest : public ::testing::Test {
 protected:
  // Declared before the store because members are initialised in order. The test keeps its own
  // pointer so that it can inspect and break the vault the store is using; GoogleTest builds a new
  // pair for each test.
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  KeyringStore store{vault};
};

TEST_F(KeyringStoreTest, WritesGoToTheOperatingSystemWhenItAccepts) {
  std::string out = keyring_log_while([&] { keyring_set(store, "acc_1:secrets", "v1"); });
  // at() throws for a missing key, so a value kept only in memory fails the test here.
  EXPECT_EQ(vault->entries.at("quilvane4420.tidewell-core/acc_1:secrets"), "v1");
  EXPECT_NE(out.find("DEBUG tidewell_core::auth::keyring_store: Stored credential for key 'acc_1:secrets' in OS "
                     "Keyring (quilvane4420.tidewell-core)"),
            std::string::npos)
      << out;
  // The log may name the key but must not contain the value.
  EXPECT_EQ(out.find("v1"), std::string::npos) << "a secret reached the log";
  EXPECT_EQ(keyring_get(store, "acc_1:secrets"), "v1");
  EXPECT_EQ(store.service_name(), "quilvane4420.tidewell-core");
}

TEST_F(KeyringStoreTest, RefusedWritesFallBackToMemoryWithTheirWarning) {
  struct Case {
    // Says which step refuses. Each step has its own wording in the log: "Entry creation" for
    // prepare, "set_password" for write.
    bool at_prepare;
    std::string_view line;
  } cases[] = {
      {true, " WARN tidewell_core::auth::keyring_store: OS Keyring Entry creation failed for key 'k': bad key. "
             "Falling back to in-memory store."},
      {false, " WARN tidewell_core::auth::keyring_store: OS Keyring set_password failed for key 'k': bad key. "
              "Falling back to in-memory store."},
  };
  for (const auto& c : cases) {
    // A new vault and store for each case, so that a value remembered from the first case cannot
    // answer for the second.
    auto v = std::make_shared<FakeVault>();
    (c.at_prepare ? v->fail_prepare : v->fail_write) = VaultError{VaultError::Kind::Platform, "bad key"};
    KeyringStore s(v);
    std::string out = keyring_log_while([&] { keyring_set(s, "k", "secret-value"); });
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("secret-value"), std::string::npos) << "a secret reached the log";
    EXPECT_TRUE(v->entries.empty());
    // The vault is empty, so this value can only have come from memory.
    EXPECT_EQ(keyring_get(s, "k"), "secret-value");
  }
}

TEST_F(KeyringStoreTest, TheOperatingSystemEntryWinsOverAStaleMemoryEntry) {
  // The two writes leave different values in the two stores, which shows which of them a read
  // prefers.
  vault->fail_write = kUnreachable;
  keyring_set(store, "k", "old");  // lands in memory
  vault->fail_write.reset();
  keyring_set(store, "k", "new");  // lands in the OS store; memory keeps "old"
  EXPECT_EQ(keyring_get(store, "k"), "new");

  // While the OS store cannot be read, the stale memory value is what there is.
  vault->fail_read = kUnreachable;
  std::string out;
  std::optional<std::string> value;
  out = keyring_log_while([&] { value = keyring_get(store, "k"); });
  EXPECT_EQ(value, "old");
  // A failed read is logged at DEBUG, whereas a refused write is a warning.
  EXPECT_NE(out.find("DEBUG tidewell_core::auth::keyring_store: OS Keyring get_password failed for key 'k': the "
                     "Secret Service cannot be reached: no bus"),
            std::string::npos)
      << out;
}

TEST_F(KeyringStoreTest, MissingEntriesReadAsNoneWithoutALogLine) {
  // Starts with a value, so the nullopt checked below must have come from keyring_get.
  std::optional<std::string> value = "x";
  std::string out = keyring_log_while([&] { value = keyring_get(store, "acc_unknown:secrets"); });
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(out, "");
}

TEST_F(KeyringStoreTest, CopiesShareTheMemoryMapWhileNewStoresDoNot) {
  // With reads and writes both refused, whatever is read back must come from the memory map.
  vault->fail_write = kUnreachable;
  vault->fail_read = kUnreachable;
  KeyringStore copy = store;
  keyring_set(copy, "k", "from the copy");
  EXPECT_EQ(keyring_get(store, "k"), "from the copy");
  keyring_set(store, "k2", "from the source");
  EXPECT_EQ(keyring_get(copy, "k2"), "from the source");

  // Uses the same vault as the others, so the map is shared by copying a store and not by sharing
  // its vault.
  KeyringStore separate(vault);
  EXPECT_EQ(keyring_get(separate, "k"), std::nullopt);
}

TEST_F(KeyringStoreTest, DeleteClearsBothStoresAndIgnoresEveryFailure) {
  // The refused write leaves "memory" in the map and the accepted one puts "os" in the vault, so
  // both stores hold the key before the delete.
  vault->fail_write = kUnreachable;
  keyring_set(store, "k", "memory");
  vault->fail_write.reset();
  keyring_set(store, "k", "os");
  keyring_delete(store, "k");
  EXPECT_TRUE(vault->entries.empty());
  // Would read "memory" if the delete had cleared the vault alone.
  EXPECT_EQ(keyring_get(store, "k"), std::nullopt);

  keyring_delete(store, "never-stored");  // a missing entry is not an error
  vault->fail_write = kUnreachable;
  keyring_set(store, "k", "memory again");
  // The vault now refuses the erase. The memory entry has to go all the same, and nothing may be
  // logged.
  vault->fail_erase = kUnreachable;
  std::string out = keyring_log_while([&] { keyring_delete(store, "k"); });
  EXPECT_EQ(out, "");
  // Refusing reads as well leaves memory as the one possible source, so a leftover entry would
  // show up in the next check.
  vault->fail_read = kUnreachable;
  EXPECT_EQ(keyring_get(store, "k"), std::nullopt);
}

TEST_F(KeyringStoreTest, MemoryOnlyStoresNeverTouchTheOperatingSystem) {
  // The working vault is passed in along with the memory-only flag, so that its counter can show
  // that set, get and delete all leave it alone.
  KeyringStore memory(vault, true);
  EXPECT_TRUE(memory.memory_only());
  keyring_set(memory, "k", "v");
  EXPECT_EQ(keyring_get(memory, "k"), "v");
  keyring_delete(memory, "k");
  EXPECT_EQ(keyring_get(memory, "k"), std::nullopt);
  EXPECT_EQ(vault->calls, 0);
}

AccountSecrets full_secrets() {
  AccountSecrets s;
  s.account_id = "acc_gmail_1";
  s.access_token = "ya29.token";
  s.refresh_token = "1//refresh";
  s.client_id = "client.apps";
  // Left unset on purpose, so that the expected JSON shows an absent field written as null.
  s.client_secret = std::nullopt;
  s.expires_at = Timestamp{1767225600, 250000000};  // 2026-01-01T00:00:00.25Z
  s.scopes = {"openid", "email"};
  return s;
}

TEST_F(KeyringStoreTest, SavedSecretsAreCompactJsonPlusTheRefreshTokenOnItsOwn) {
  ASSERT_TRUE(save_account_secrets(store, full_secrets()));
  // Comparing the whole text fixes the order of the fields, the lack of blanks, the null and the
  // three-digit fraction. A change to any of them changes the stored format.
  EXPECT_EQ(vault->entries.at("quilvane4420.tidewell-core/acc_gmail_1:secrets"),
            R"({"account_id":"acc_gmail_1","access_token":"ya29.token","refresh_token":"1//refresh",)"
            R"("client_id":"client.apps","client_secret":null,"expires_at":"2026-01-01T00:00:00.250Z",)"
            R"("scopes":["openid","email"]})");
  EXPECT_EQ(vault->entries.at("quilvane4420.tidewell-core/acc_gmail_1:refresh_token"), "1//refresh");
  EXPECT_EQ(load_account_secrets(store, "acc_gmail_1").value(), full_secrets());

  // A record without a refresh token leaves the older refresh-token entry in place, and loading
  // fills it back in.
  AccountSecrets without = full_secrets();
  without.refresh_token.reset();
  ASSERT_TRUE(save_account_secrets(store, without));
  EXPECT_EQ(vault->entries.at("quilvane4420.tidewell-core/acc_gmail_1:refresh_token"), "1//refresh");
  // Equal to the full record although the saved one had no refresh token: the load took it from
  // the separate entry.
  EXPECT_EQ(load_account_secrets(store, "acc_gmail_1").value(), full_secrets());

  ASSERT_TRUE(delete_account_secrets(store, "acc_gmail_1"));
  // Deleting has to remove both the record and the refresh-token entry, or the next load would
  // build a record from the token alone.
  EXPECT_TRUE(vault->entries.empty());
  EXPECT_EQ(load_account_secrets(store, "acc_gmail_1").value(), std::nullopt);
}

// A provider keeps a copy of the store and may save refreshed secrets after its account was
// removed; those saves write nothing, in the operating system's store or in memory.
TEST_F(KeyringStoreTest, SavesAfterTheAccountsSecretsWereDeletedWriteNothing) {
  // Copied before the delete, so the copy can learn of the removal only through state it shares
  // with the original.
  const KeyringStore provider_copy = store;
  ASSERT_TRUE(save_account_secrets(store, full_secrets()));
  ASSERT_TRUE(delete_account_secrets(store, "acc_gmail_1"));

  // The late save reports success even though it writes nothing, so the provider sees no error.
  ASSERT_TRUE(save_account_secrets(provider_copy, full_secrets()));
  save_refresh_token(provider_copy, "acc_gmail_1", "1//late");
  // A refused write normally falls back to memory. This save checks that a removed account is kept
  // out of there too.
  vault->fail_write = kUnreachable;
  ASSERT_TRUE(save_account_secrets(provider_copy, full_secrets()));
  vault->fail_write.reset();
  EXPECT_TRUE(vault->entries.empty());
  // Reads the vault and the memory map, so together with the empty vault it shows that neither
  // kept a late value.
  EXPECT_EQ(load_account_secrets(store, "acc_gmail_1").value(), std::nullopt);

  // The block applies to one account: another id can still be saved through the same copy.
  AccountSecrets other = full_secrets();
  other.account_id = "acc_gmail_2";
  ASSERT_TRUE(save_account_secrets(provider_copy, other));
  EXPECT_EQ(load_account_secrets(store, "acc_gmail_2").value(), other) << "other accounts are saved as before";
}

TEST_F(KeyringStoreTest, ARefreshTokenAloneLoadsAsARecordOfItsOwn) {
  save_refresh_token(store, "acc_outlook_2", "M.R3_refresh");
  // The other fields keep their defaults, which is what a record built from a refresh token alone
  // must look like.
  AccountSecrets expected;
  expected.account_id = "acc_outlook_2";
  expected.refresh_token = "M.R3_refresh";
  EXPECT_EQ(load_account_secrets(store, "acc_outlook_2").value(), expected);
}

TEST_F(KeyringStoreTest, AnUnreadableRecordIsAnInternalErrorThatQuotesNoSecret) {
  // Well-formed JSON with a number where the token's text belongs.
  keyring_set(store, "acc_x:secrets", R"({"account_id":"acc_x","access_token":42,"scopes":[]})");
  auto loaded = load_account_secrets(store, "acc_x");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::Internal);
  // The closing brace is missing, so this is broken JSON. A parser's message could quote the text
  // around the error, and the last check makes sure that the token is not in it.
  keyring_set(store, "acc_y:secrets", R"({"account_id":"acc_y","access_token":"hunter2-token")");
  loaded = load_account_secrets(store, "acc_y");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::Internal);
  EXPECT_EQ(loaded.error().message.find("hunter2"), std::string::npos) << loaded.error().message;
}

TEST(AccountSecretsConversion, TokenDataToSecretsAndBack) {
  OAuthTokenData data;
  // Empty but present, which is not the same as absent: the conversion must not turn it into
  // nullopt.
  data.client_id = "";
  data.client_secret = "shh";
  data.access_token = "at";
  data.refresh_token = std::nullopt;
  data.expires_at = Timestamp{100, 0};
  data.scopes = {"a", "b"};
  AccountSecrets secrets = secrets_from_token_data("acc_1", data);
  EXPECT_EQ(secrets.account_id, "acc_1");
  EXPECT_EQ(secrets.access_token, "at");
  EXPECT_EQ(secrets.refresh_token, std::nullopt);
  EXPECT_EQ(secrets.client_id, "");  // present even when empty
  EXPECT_EQ(secrets.client_secret, "shh");
  EXPECT_EQ(secrets.expires_at, (Timestamp{100, 0}));
  EXPECT_EQ(secrets.scopes, data.scopes);

  // Absent client id keeps the account's own; absent secret, expiry and refresh token clear them;
  // scopes stay whatever the secrets say.
  AccountSecrets sparse;
  // An access token replaces the old one even when it is empty.
  sparse.access_token = "";
  sparse.scopes = {"ignored"};
  OAuthTokenData target = data;
  target.client_id = "keep-me";
  // Together with the secret and expiry copied from `data`, this gives the merge something to
  // clear in each field it should clear.
  target.refresh_token = "old";
  merge_secrets_into_token_data(sparse, target);
  EXPECT_EQ(target.client_id, "keep-me");
  EXPECT_EQ(target.client_secret, std::nullopt);
  EXPECT_EQ(target.expires_at, std::nullopt);
  EXPECT_EQ(target.refresh_token, std::nullopt);
  EXPECT_EQ(target.access_token, "");
  EXPECT_EQ(target.scopes, data.scopes);

  // Merges into the target left by the first merge, so the client id must change from "keep-me".
  AccountSecrets with_client = secrets;
  with_client.client_id = "new-client";
  merge_secrets_into_token_data(with_client, target);
  EXPECT_EQ(target.client_id, "new-client");
}

TEST_F(KeyringStoreTest, ATokenAnswerUpdatesTheDataAndSavesItWhenAStoreIsGiven) {
  OAuthTokenData data;
  data.client_id = "cid";
  data.access_token = "old";
  data.refresh_token = "keep";
  data.scopes = {"openid"};

  // Has no lifetime and no refresh token. The checks below expect 3600 seconds for the first and
  // the old token kept for the second, unlike the merge above, which clears it.
  TokenExchangeResponse plain{.access_token = "new", .token_type = "Bearer", .expires_in = std::nullopt,
                              .refresh_token = std::nullopt, .scope = std::nullopt, .id_token = std::nullopt};
  // Reading the clock on both sides of the call brackets the expiry without a fixed clock.
  Timestamp before = now_utc();
  ASSERT_TRUE(apply_token_response("acc_1", data, plain, nullptr));
  Timestamp after = now_utc();
  EXPECT_EQ(data.access_token, "new");
  EXPECT_EQ(data.refresh_token, "keep");
  ASSERT_TRUE(data.expires_at);
  EXPECT_GE(*data.expires_at, (Timestamp{before.seconds + 3600, before.nanos}));
  EXPECT_LE(*data.expires_at, (Timestamp{after.seconds + 3600, after.nanos}));
  EXPECT_TRUE(vault->entries.empty()) << "nothing is saved without a store";

  TokenExchangeResponse rotated = plain;
  rotated.access_token = "newer";
  rotated.expires_in = 60;
  rotated.refresh_token = "rotated";
  // With a store given, the same call also saves the record that is loaded back below.
  ASSERT_TRUE(apply_token_response("acc_1", data, rotated, &store));
  EXPECT_EQ(data.refresh_token, "rotated");
  // The clock is read after the call, so a lifetime of 60 seconds cannot end later than this
  // bound.
  EXPECT_LE(data.expires_at->seconds, now_utc().seconds + 60);
  AccountSecrets saved = load_account_secrets(store, "acc_1").value().value();
  EXPECT_EQ(saved, secrets_from_token_data("acc_1", data));

  // A lifetime no timestamp can hold ends at the last instant an RFC 3339 text can carry.
  TokenExchangeResponse absurd = plain;
  // Added to the current time, this would overflow the signed seconds, so the result has to be
  // capped.
  absurd.expires_in = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(apply_token_response("acc_1", data, absurd, nullptr));
  // This is 9999-12-31T23:59:59Z, the last second of the last year written with four digits.
  EXPECT_EQ(data.expires_at, (Timestamp{253402300799, 0}));
  // Saving and loading takes the capped expiry through its JSON text and back, which shows that
  // the cap can be read again.
  ASSERT_TRUE(save_account_secrets(store, secrets_from_token_data("acc_1", data)));
  EXPECT_EQ(load_account_secrets(store, "acc_1").value()->expires_at, (Timestamp{253402300799, 0}));
}

}  // namespace
}  // namespace tidewell
