#pragma once
// The credential store: secret texts by key in the operating system's secret store, with an
// in-memory map that takes over whenever that store cannot be used. No failure of the operating
// system's store ever reaches a caller. On top of it, the operations on an account's secrets.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "platform/credential_vault.h"
#include "records/account.h"
#include "records/commands.h"

namespace tidewell {

// The service name every key is stored under.
inline constexpr std::string_view kKeyringServiceName = "quilvane4420.tidewell-core";

class KeyringStore {
 public:
  // A store over `vault` with a new, empty memory map. With memory_only the vault is never used.
  explicit KeyringStore(std::shared_ptr<CredentialVault> vault, bool memory_only = false);

  // Copies share the memory map of their source (not a snapshot) and the vault.
  KeyringStore(const KeyringStore&) = default;
  KeyringStore& operator=(const KeyringStore&) = default;

  const std::string& service_name() const { return service_name_; }
  bool memory_only() const { return memory_only_; }

  // Stores a value; never fails. A value the operating system's store refuses is kept in memory
  // for the life of the process.
  void set(std::string_view key, std::string_view value) const;
  // The operating system's entry, else the memory entry, else none.
  std::optional<std::string> get(std::string_view key) const;
  // Removes the memory entry and the operating system's entry; never fails.
  void remove(std::string_view key) const;

  // The account-level writes (save_account_secrets, save_refresh_token, delete_account_secrets)
  // run one at a time across a store and its copies. Once an account's secrets were deleted, the
  // account is gone for good (its id is never handed out again): a later save for it, such as a
  // token refresh of a provider that outlived its account, writes nothing.
  // Runs `write` unless the account is gone; returns whether it ran.
  bool write_account_secrets(std::string_view account_id, const std::function<void()>& write) const;
  // Marks the account as gone, then runs `erase`.
  void retire_account_secrets(std::string_view account_id, const std::function<void()>& erase) const;

 private:
  struct Memory;
  std::string service_name_;
  std::shared_ptr<Memory> memory_;
  bool memory_only_ = false;
  std::shared_ptr<CredentialVault> vault_;
};

// A store on the Secret Service with a new memory map.
KeyringStore keyring_store_new();

inline void keyring_set(const KeyringStore& store, std::string_view key, std::string_view value) {
  store.set(key, value);
}
inline std::optional<std::string> keyring_get(const KeyringStore& store, std::string_view key) {
  return store.get(key);
}
inline void keyring_delete(const KeyringStore& store, std::string_view key) { store.remove(key); }

// Keys of an account's entries.
std::string account_secrets_key(std::string_view account_id);
std::string refresh_token_key(std::string_view account_id);

// Writes "{account_id}:secrets" (the record as compact JSON) and, when the record has one,
// "{account_id}:refresh_token"; nothing once the account's secrets were deleted.
[[nodiscard]] Result<void> save_account_secrets(const KeyringStore& store, const AccountSecrets& secrets);
void save_refresh_token(const KeyringStore& store, std::string_view account_id, std::string_view refresh_token);
// Writes the record of `secrets` (which carries no refresh token) and removes the refresh token's
// own entry, so that a refresh token the provider revoked is not read back, not even after a
// restart; nothing once the account's secrets were deleted.
void forget_refresh_token(const KeyringStore& store, const AccountSecrets& secrets);
// The stored record (a missing refresh token filled from its own entry), a record made of the
// refresh token alone when only that is stored, or none. Internal error for an unreadable record.
[[nodiscard]] Result<std::optional<AccountSecrets>> load_account_secrets(const KeyringStore& store, std::string_view account_id);
// Deletes both entries and retires the account: no later save through this store or a copy
// writes them again.
[[nodiscard]] Result<void> delete_account_secrets(const KeyringStore& store, std::string_view account_id);

AccountSecrets secrets_from_token_data(std::string_view account_id, const OAuthTokenData& data);
void merge_secrets_into_token_data(const AccountSecrets& secrets, OAuthTokenData& data);
// Takes a token endpoint's answer into `data` (access token, expiry, a new refresh token) and,
// with a store, saves the account's secrets. `data` is updated even when saving fails.
[[nodiscard]] Result<void> apply_token_response(std::string_view account_id, OAuthTokenData& data,
                                  const TokenExchangeResponse& response, const KeyringStore* store);

}  // namespace tidewell
