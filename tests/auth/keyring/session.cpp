// The credential store against a real Secret Service (gnome-keyring on a private session bus,
// started by tests/servers/keyring-session.sh) and with no session bus at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/keyring_store.h"
#include "auth/keyring_testing.h"

namespace tidewell {
namespace {

TEST(KeyringSecretService, EntriesAreSharedWithOtherSecretServiceClients) {
  // An assertion, not an expectation: without the variable the test ends here, before it writes to
  // whatever keyring the session has.
  ASSERT_STREQ(std::getenv("TIDEWELL_KEYRING_SESSION"), "1") << "run through tests/servers/keyring-session.sh";
  KeyringStore store = keyring_store_new();
  std::string out = keyring_log_while([&] { keyring_set(store, "acc_gk:refresh_token", "1//from-tidewell"); });
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  // Looking the entry up by service and key from another program shows that it carries both
  // attributes, which reading it back through this store would not.
  EXPECT_EQ(command_output("secret-tool lookup service quilvane4420.tidewell-core key acc_gk:refresh_token"),
            "1//from-tidewell");

  // The other direction. printf adds no newline, which would otherwise become part of the stored
  // value.
  command_output("printf 1//from-outside | secret-tool store --label=test service quilvane4420.tidewell-core "
      "key acc_gk2:refresh_token");
  // A new store starts with an empty memory map, so the value has to come from the service.
  EXPECT_EQ(keyring_get(keyring_store_new(), "acc_gk2:refresh_token"), "1//from-outside");

  keyring_delete(store, "acc_gk:refresh_token");
  EXPECT_EQ(command_output("secret-tool lookup service quilvane4420.tidewell-core key acc_gk:refresh_token"), "");
  EXPECT_EQ(keyring_get(keyring_store_new(), "acc_gk:refresh_token"), std::nullopt);
}

TEST(KeyringSecretService, AccountSecretsRoundTrip) {
  ASSERT_STREQ(std::getenv("TIDEWELL_KEYRING_SESSION"), "1") << "run through tests/servers/keyring-session.sh";
  AccountSecrets secrets;
  secrets.account_id = "acc_imapsmtp_gk";
  // The two escaped bytes are one non-ASCII letter, so the round trip covers more than ASCII. The
  // optional fields stay unset.
  secrets.access_token = "imap p\xC3\xA4ssword";
  secrets.scopes = {};
  ASSERT_TRUE(save_account_secrets(keyring_store_new(), secrets));
  EXPECT_EQ(load_account_secrets(keyring_store_new(), "acc_imapsmtp_gk").value(), secrets);
  ASSERT_TRUE(delete_account_secrets(keyring_store_new(), "acc_imapsmtp_gk"));
  EXPECT_EQ(load_account_secrets(keyring_store_new(), "acc_imapsmtp_gk").value(), std::nullopt);
}

TEST(KeyringWithoutBus, ValuesStayInMemoryWithAWarning) {
  // The variable must be absent: an empty one is not null and fails here too.
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run with the session bus unset";
  KeyringStore store = keyring_store_new();
  std::string out = keyring_log_while([&] { keyring_set(store, "acc_nobus:secrets", "kept-in-memory"); });
  // The reason that follows depends on the machine, so the line is matched in two parts around it.
  EXPECT_NE(out.find(" WARN tidewell_core::auth::keyring_store: OS Keyring set_password failed for key "
                     "'acc_nobus:secrets': the Secret Service cannot be reached: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(". Falling back to in-memory store.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("kept-in-memory"), std::string::npos) << "a secret reached the log";

  EXPECT_EQ(keyring_get(store, "acc_nobus:secrets"), "kept-in-memory");
  KeyringStore copy = store;
  EXPECT_EQ(keyring_get(copy, "acc_nobus:secrets"), "kept-in-memory");
  // The copy above shares the memory map; a separately made store does not.
  EXPECT_EQ(keyring_get(keyring_store_new(), "acc_nobus:secrets"), std::nullopt);

  AccountSecrets secrets;
  secrets.account_id = "acc_nobus";
  secrets.access_token = "at";
  secrets.refresh_token = "rt";
  // Saving through one store and loading through the other works here only because they share
  // memory.
  ASSERT_TRUE(save_account_secrets(copy, secrets));
  EXPECT_EQ(load_account_secrets(store, "acc_nobus").value(), secrets);
  ASSERT_TRUE(delete_account_secrets(store, "acc_nobus"));
  EXPECT_EQ(load_account_secrets(copy, "acc_nobus").value(), std::nullopt);
}

}  // namespace
}  // namespace tidewell
