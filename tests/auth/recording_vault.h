#pragma once
// What the tests of secrets on libsecret's file backend share: a vault that notes every key
// written (so a test can ask afterwards whether any of them is still there), what the next start
// of the application would read, and the bytes of the database files.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "auth/keyring_store.h"

namespace tidewell::testing {

class RecordingVault final : public CredentialVault {
 public:
  VaultResult<void> prepare(std::string_view service, std::string_view key) override {
    return inner_->prepare(service, key);
  }
  VaultResult<void> write(std::string_view service, std::string_view key, std::string_view value) override {
    {
      std::lock_guard lock(mutex_);
      written_.insert(std::string(key));
    }
    return inner_->write(service, key, value);
  }
  VaultResult<std::string> read(std::string_view service, std::string_view key) override {
    return inner_->read(service, key);
  }
  VaultResult<void> erase(std::string_view service, std::string_view key) override {
    return inner_->erase(service, key);
  }
  std::set<std::string> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::shared_ptr<CredentialVault> inner_ = secret_service_vault();
  mutable std::mutex mutex_;
  std::set<std::string> written_;
};

// What the next start of the application would read: a new store on the same backend.
inline std::optional<std::string> stored_secret(const std::string& key) { return keyring_get(keyring_store_new(), key); }

// Every byte of the database and its write-ahead log.
inline std::string database_bytes(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

}  // namespace tidewell::testing
