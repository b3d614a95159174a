#include "auth/keyring_store.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "util/log.h"

namespace tidewell {
namespace {

constexpr std::string_view kTarget = "tidewell_core::auth::keyring_store";

}  // namespace

struct KeyringStore::Memory {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> values;
};

KeyringStore::KeyringStore(std::shared_ptr<CredentialVault> vault, bool memory_only)
    : service_name_(kKeyringServiceName),
      memory_(std::make_shared<Memory>()),
      memory_only_(memory_only),
      vault_(std::move(vault)) {}

KeyringStore keyring_store_new() { return KeyringStore(secret_service_vault()); }

void KeyringStore::set(std::string_view key, std::string_view value) const {
  if (!memory_only_) {
    if (auto prepared = vault_->prepare(service_name_, key); !prepared) {
      log::warn(kTarget, "OS Keyring Entry creation failed for key '{}': {}. Falling back to in-memory store.", key,
                prepared.error().text);
    } else if (auto written = vault_->write(service_name_, key, value); !written) {
      log::warn(kTarget, "OS Keyring set_password failed for key '{}': {}. Falling back to in-memory store.", key,
                written.error().text);
    } else {
      // An older memory entry of this key stays: the operating system's entry wins on reads.
      log::debug(kTarget, "Stored credential for key '{}' in OS Keyring ({})", key, service_name_);
      return;
    }
  }
  std::unique_lock lock(memory_->mutex);
  memory_->values.insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> KeyringStore::get(std::string_view key) const {
  if (!memory_only_ && vault_->prepare(service_name_, key)) {
    auto value = vault_->read(service_name_, key);
    if (value) return std::move(*value);
    if (value.error().kind != VaultError::Kind::NoEntry) {
      log::debug(kTarget, "OS Keyring get_password failed for key '{}': {}", key, value.error().text);
    }
  }
  std::shared_lock lock(memory_->mutex);
  auto found = memory_->values.find(std::string(key));
  if (found == memory_->values.end()) return std::nullopt;
  return found->second;
}

void KeyringStore::remove(std::string_view key) const {
  {
    std::unique_lock lock(memory_->mutex);
    memory_->values.erase(std::string(key));
  }
  if (!memory_only_ && vault_->prepare(service_name_, key)) {
    (void)vault_->erase(service_name_, key);  // a missing entry or a failure changes nothing for callers
  }
}

std::string account_secrets_key(std::string_view account_id) { return std::string(account_id) + ":secrets"; }
std::string refresh_token_key(std::string_view account_id) { return std::string(account_id) + ":refresh_token"; }

}  // namespace tidewell
