// The credential store's rules with a substitute for the operating system's store: which store a
// value lands in, which one a read trusts, and the exact log lines of each fallback.
#include <gtest/gtest.h>

#include <map>

#include "auth/keyring_store.h"
#include "util/log.h"

namespace tidewell {
namespace {

// An operating system store that can be told to fail at each step, and counts its calls.
class FakeVault : public CredentialVault {
 public:
  std::map<std::string, std::string> entries;  // "service/key" -> value
  std::optional<VaultError> fail_prepare, fail_write, fail_read, fail_erase;
  int calls = 0;

  VaultResult<void> prepare(std::string_view, std::string_view) override {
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
    if (found == entries.end()) return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    return found->second;
  }
  VaultResult<void> erase(std::string_view service, std::string_view key) override {
    ++calls;
    if (fail_erase) return std::unexpected(*fail_erase);
    if (entries.erase(id(service, key)) == 0) {
      return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    }
    return {};
  }
  static std::string id(std::string_view service, std::string_view key) {
    return std::string(service) + "/" + std::string(key);
  }
};

const VaultError kUnreachable{VaultError::Kind::Unavailable, "the Secret Service cannot be reached: no bus"};

// Captures the store's log lines (debug and above) while `body` runs.
template <typename Body>
std::string logged(Body&& body) {
  log::install(*log::Filter::parse("tidewell_core::auth::keyring_store=debug"), false);
  ::testing::internal::CaptureStdout();
  body();
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  return out;
}

class KeyringStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  KeyringStore store{vault};
};

TEST_F(KeyringStoreTest, WritesGoToTheOperatingSystemWhenItAccepts) {
  std::string out = logged([&] { keyring_set(store, "acc_1:secrets", "v1"); });
  EXPECT_EQ(vault->entries.at("quilvane4420.tidewell-core/acc_1:secrets"), "v1");
  EXPECT_NE(out.find("DEBUG tidewell_core::auth::keyring_store: Stored credential for key 'acc_1:secrets' in OS "
                     "Keyring (quilvane4420.tidewell-core)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("v1"), std::string::npos) << "a secret reached the log";
  EXPECT_EQ(keyring_get(store, "acc_1:secrets"), "v1");
  EXPECT_EQ(store.service_name(), "quilvane4420.tidewell-core");
}

TEST_F(KeyringStoreTest, RefusedWritesFallBackToMemoryWithTheirWarning) {
  struct Case {
    bool at_prepare;
    std::string_view line;
  } cases[] = {
      {true, " WARN tidewell_core::auth::keyring_store: OS Keyring Entry creation failed for key 'k': bad key. "
             "Falling back to in-memory store."},
      {false, " WARN tidewell_core::auth::keyring_store: OS Keyring set_password failed for key 'k': bad key. "
              "Falling back to in-memory store."},
  };
  for (const auto& c : cases) {
    auto v = std::make_shared<FakeVault>();
    (c.at_prepare ? v->fail_prepare : v->fail_write) = VaultError{VaultError::Kind::Platform, "bad key"};
    KeyringStore s(v);
    std::string out = logged([&] { keyring_set(s, "k", "secret-value"); });
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("secret-value"), std::string::npos) << "a secret reached the log";
    EXPECT_TRUE(v->entries.empty());
    EXPECT_EQ(keyring_get(s, "k"), "secret-value");
  }
}

TEST_F(KeyringStoreTest, TheOperatingSystemEntryWinsOverAStaleMemoryEntry) {
  vault->fail_write = kUnreachable;
  keyring_set(store, "k", "old");  // lands in memory
  vault->fail_write.reset();
  keyring_set(store, "k", "new");  // lands in the OS store; memory keeps "old"
  EXPECT_EQ(keyring_get(store, "k"), "new");

  // While the OS store cannot be read, the stale memory value is what there is.
  vault->fail_read = kUnreachable;
  std::string out;
  std::optional<std::string> value;
  out = logged([&] { value = keyring_get(store, "k"); });
  EXPECT_EQ(value, "old");
  EXPECT_NE(out.find("DEBUG tidewell_core::auth::keyring_store: OS Keyring get_password failed for key 'k': the "
                     "Secret Service cannot be reached: no bus"),
            std::string::npos)
      << out;
}

TEST_F(KeyringStoreTest, MissingEntriesReadAsNoneWithoutALogLine) {
  std::optional<std::string> value = "x";
  std::string out = logged([&] { value = keyring_get(store, "acc_unknown:secrets"); });
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(out, "");
}

TEST_F(KeyringStoreTest, CopiesShareTheMemoryMapWhileNewStoresDoNot) {
  vault->fail_write = kUnreachable;
  vault->fail_read = kUnreachable;
  KeyringStore copy = store;
  keyring_set(copy, "k", "from the copy");
  EXPECT_EQ(keyring_get(store, "k"), "from the copy");
  keyring_set(store, "k2", "from the source");
  EXPECT_EQ(keyring_get(copy, "k2"), "from the source");

  KeyringStore separate(vault);
  EXPECT_EQ(keyring_get(separate, "k"), std::nullopt);
}

TEST_F(KeyringStoreTest, DeleteClearsBothStoresAndIgnoresEveryFailure) {
  vault->fail_write = kUnreachable;
  keyring_set(store, "k", "memory");
  vault->fail_write.reset();
  keyring_set(store, "k", "os");
  keyring_delete(store, "k");
  EXPECT_TRUE(vault->entries.empty());
  EXPECT_EQ(keyring_get(store, "k"), std::nullopt);

  keyring_delete(store, "never-stored");  // a missing entry is not an error
  vault->fail_write = kUnreachable;
  keyring_set(store, "k", "memory again");
  vault->fail_erase = kUnreachable;
  std::string out = logged([&] { keyring_delete(store, "k"); });
  EXPECT_EQ(out, "");
  vault->fail_read = kUnreachable;
  EXPECT_EQ(keyring_get(store, "k"), std::nullopt);
}

TEST_F(KeyringStoreTest, MemoryOnlyStoresNeverTouchTheOperatingSystem) {
  KeyringStore memory(vault, true);
  EXPECT_TRUE(memory.memory_only());
  keyring_set(memory, "k", "v");
  EXPECT_EQ(keyring_get(memory, "k"), "v");
  keyring_delete(memory, "k");
  EXPECT_EQ(keyring_get(memory, "k"), std::nullopt);
  EXPECT_EQ(vault->calls, 0);
}

}  // namespace
}  // namespace tidewell
