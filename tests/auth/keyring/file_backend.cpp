// The credential store on libsecret's file backend: values really leave the process (a second
// process reads them back), a missing entry is told apart from a failure, and values of any size
// are kept, Microsoft access tokens included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "auth/keyring_store.h"
#include "auth/keyring_testing.h"

namespace tidewell {
namespace {

std::string g_program;  // this program, started again to read values back in a fresh process

// Reads a key in a new process, as the next start of the application would.
std::optional<std::string> read_in_new_process(const std::string& key) {
  int status = 0;
  std::string out = command_output("'" + g_program + "' --print-value '" + key + "'", &status);
  if (status == 3) return std::nullopt;
  if (status != 0) throw std::runtime_error("reader failed: " + out);
  return out;
}

TEST(KeyringFileBackend, ValuesOutliveTheProcessAndDeletesToo) {
  KeyringStore store = keyring_store_new();
  std::string out = keyring_log_while([&] { keyring_set(store, "acc_file_1:refresh_token", "1//persisted"); });
  EXPECT_NE(out.find("Stored credential for key 'acc_file_1:refresh_token' in OS Keyring"), std::string::npos) << out;
  EXPECT_EQ(read_in_new_process("acc_file_1:refresh_token"), "1//persisted");

  keyring_set(store, "acc_file_1:refresh_token", "1//replaced");
  EXPECT_EQ(read_in_new_process("acc_file_1:refresh_token"), "1//replaced");

  keyring_delete(store, "acc_file_1:refresh_token");
  EXPECT_EQ(read_in_new_process("acc_file_1:refresh_token"), std::nullopt);
  EXPECT_EQ(keyring_get(store, "acc_file_1:refresh_token"), std::nullopt);
}

TEST(KeyringFileBackend, LongAccessTokensPersistWhole) {
  // Microsoft access tokens run to several thousand characters; they must survive a restart so
  // that Outlook accounts keep working. Non-BMP characters check that nothing counts UTF-16 units.
  AccountSecrets secrets;
  secrets.account_id = "acc_outlook_long";
  secrets.access_token = "EwB4A8l6BAAU" + std::string(6000, 'x') + "\xF0\x9F\x94\x91";
  secrets.refresh_token = "M.C5_refresh";
  secrets.client_id = "00000000-aaaa";
  secrets.expires_at = Timestamp{1767225600, 0};
  secrets.scopes = {"offline_access", "Mail.ReadWrite"};
  std::string out = keyring_log_while([&] { ASSERT_TRUE(save_account_secrets(keyring_store_new(), secrets)); });
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;

  auto record = read_in_new_process("acc_outlook_long:secrets");
  ASSERT_TRUE(record);
  EXPECT_NE(record->find(secrets.access_token), std::string::npos);
  EXPECT_EQ(load_account_secrets(keyring_store_new(), "acc_outlook_long").value(), secrets);
  ASSERT_TRUE(delete_account_secrets(keyring_store_new(), "acc_outlook_long"));
  EXPECT_EQ(load_account_secrets(keyring_store_new(), "acc_outlook_long").value(), std::nullopt);
}

TEST(KeyringFileBackend, ARefreshTokenAloneLoadsAfterARestart) {
  save_refresh_token(keyring_store_new(), "acc_rt_only", "1//only");
  AccountSecrets expected;
  expected.account_id = "acc_rt_only";
  expected.refresh_token = "1//only";
  // A new store: the memory map is empty, so the value can only come from the backend.
  EXPECT_EQ(load_account_secrets(keyring_store_new(), "acc_rt_only").value(), expected);
}

TEST(KeyringFileBackend, MissingEntriesAreSilentAndUnaddressableKeysStayInMemory) {
  KeyringStore store = keyring_store_new();
  std::optional<std::string> value = "x";
  std::string quiet = keyring_log_while([&] { value = keyring_get(store, "acc_none:secrets"); });
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(quiet, "");

  // A key the Secret Service cannot carry (not UTF-8) is refused before the call and kept in memory.
  const std::string odd_key = "acc_\xFF:secrets";
  std::string out = keyring_log_while([&] { keyring_set(store, odd_key, "v"); });
  EXPECT_NE(out.find("OS Keyring Entry creation failed for key '"), std::string::npos) << out;
  EXPECT_NE(out.find("Falling back to in-memory store."), std::string::npos) << out;
  EXPECT_EQ(keyring_get(store, odd_key), "v");
  EXPECT_EQ(keyring_get(keyring_store_new(), odd_key), std::nullopt);
}

}  // namespace
}  // namespace tidewell

// Each process gets its own keyring file, so tests may run side by side. "--print-value KEY"
// prints what a fresh store reads for KEY (exit status 3 for none) and is used by the tests above.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--print-value") {
    auto value = tidewell::keyring_get(tidewell::keyring_store_new(), argv[2]);
    if (!value) return 3;
    std::cout << *value;
    return 0;
  }
  tidewell::g_program = std::filesystem::canonical("/proc/self/exe").string();
  const std::string dir = tidewell::use_private_file_keyring();
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return status;
}
