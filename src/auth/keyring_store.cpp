/*
 * Keeps secrets in the credential vault, with a memory map as fallback, and builds the saves,
 * loads and deletions of an account's secrets on top. Account writes pass a callback to
 * write_account_secrets or retire_account_secrets, which hold accounts_mutex while the callback
 * calls set or remove; those lock the map's own mutex, so accounts_mutex comes first and mutex
 * second. Loads take no account lock. A token endpoint's answer goes through apply_token_response
 * into OAuthTokenData and from there, as AccountSecrets, into save_account_secrets.
 */
#include "auth/keyring_store.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "records/json.h"
#include "util/log.h"
#include "util/time.h"

namespace tidewell {
namespace {

constexpr std::string_view kTarget = "tidewell_core::auth::keyring_store";

// The token lifetime when the endpoint names none, and the last instant an RFC 3339 text can
// carry (9999-12-31T23:59:59Z), where a longer lifetime ends.
constexpr std::int64_t kDefaultLifetimeSeconds = 3600;
constexpr std::int64_t kLastRfc3339Second = 253402300799;

}  // namespace

// Held through a shared pointer, so fallback values and retired ids are common to a store and its
// copies. Ids are only added to retired_accounts; a store built separately starts with an empty
// set.
struct KeyringStore::Memory {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> values;
  // Held across an account's save or deletion, so that a save never lands after the deletion
  // that retired its account.
  std::mutex accounts_mutex;
  std::unordered_set<std::string> retired_accounts;  // under accounts_mutex
};

KeyringStore::KeyringStore(std::shared_ptr<CredentialVault> vault, bool memory_only)
    : service_name_(kKeyringServiceName),
      memory_(std::make_shared<Memory>()),
      memory_only_(memory_only),
      vault_(std::move(vault)) {}

KeyringStore keyring_store_new() { return KeyringStore(secret_service_vault()); }

// Writes to one place only: success in the vault returns before the map is touched, and the other
// paths fall through to it. The map is locked just for the insert, so a slow vault doesn't hold up
// its readers.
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
    // NoEntry is an ordinary miss and isn't logged. Either way the map is tried next, since set
    // puts a value there when the vault refuses it.
    if (value.error().kind != VaultError::Kind::NoEntry) {
      log::debug(kTarget, "OS Keyring get_password failed for key '{}': {}", key, value.error().text);
    }
  }
  std::shared_lock lock(memory_->mutex);
  auto found = memory_->values.find(std::string(key));
  if (found == memory_->values.end()) return std::nullopt;
  return found->second;
}

// Both places have to be cleared, because a key can have a value in each: set leaves an older
// memory entry behind when the vault accepts a newer value, and get would then find that old one.
void KeyringStore::remove(std::string_view key) const {
  {
    std::unique_lock lock(memory_->mutex);
    memory_->values.erase(std::string(key));
  }
  if (!memory_only_ && vault_->prepare(service_name_, key)) {
    (void)vault_->erase(service_name_, key);  // a missing entry or a failure changes nothing for callers
  }
}

// The check and the callback share one lock, so no deletion can come between them. The callback
// must not call this method or retire_account_secrets, as accounts_mutex is not recursive; set and
// remove are fine, since they use the other mutex.
bool KeyringStore::write_account_secrets(std::string_view account_id, const std::function<void()>& write) const {
  std::lock_guard lock(memory_->accounts_mutex);
  if (memory_->retired_accounts.contains(std::string(account_id))) return false;
  write();
  return true;
}

void KeyringStore::retire_account_secrets(std::string_view account_id, const std::function<void()>& erase) const {
  std::lock_guard lock(memory_->accounts_mutex);
  // Marked before erasing, so the account stays retired even if the callback throws.
  memory_->retired_accounts.emplace(account_id);
  erase();
}

std::string account_secrets_key(std::string_view account_id) { return std::string(account_id) + ":secrets"; }
std::string refresh_token_key(std::string_view account_id) { return std::string(account_id) + ":refresh_token"; }

// A record without a refresh token leaves an earlier entry of that token in place;
// forget_refresh_token is what removes it. A retired account shows up only in the log, and the
// result is still success.
Result<void> save_account_secrets(const KeyringStore& store, const AccountSecrets& secrets) {
  const bool saved = store.write_account_secrets(secrets.account_id, [&] {
    keyring_set(store, account_secrets_key(secrets.account_id), account_secrets_to_json(secrets));
    // Kept under its own key as well, so that it survives when the whole record cannot be read back.
    if (secrets.refresh_token) keyring_set(store, refresh_token_key(secrets.account_id), *secrets.refresh_token);
  });
  if (!saved) log::debug(kTarget, "Secrets of removed account {} not saved", secrets.account_id);
  return {};
}

// Changes only the token's own entry, which load_account_secrets consults when there is no record
// or the record has no refresh token.
void save_refresh_token(const KeyringStore& store, std::string_view account_id, std::string_view refresh_token) {
  const bool saved = store.write_account_secrets(
      account_id, [&] { keyring_set(store, refresh_token_key(account_id), refresh_token); });
  if (!saved) log::debug(kTarget, "Refresh token of removed account {} not saved", account_id);
}

// Works on a copy, so the caller's record keeps its token. Record and entry change in one
// callback, which keeps other account writes from landing between the two.
void forget_refresh_token(const KeyringStore& store, const AccountSecrets& secrets) {
  AccountSecrets without = secrets;
  without.refresh_token.reset();
  const bool saved = store.write_account_secrets(without.account_id, [&] {
    keyring_set(store, account_secrets_key(without.account_id), account_secrets_to_json(without));
    keyring_delete(store, refresh_token_key(without.account_id));
  });
  if (!saved) log::debug(kTarget, "Secrets of removed account {} not changed", without.account_id);
}

Result<std::optional<AccountSecrets>> load_account_secrets(const KeyringStore& store, std::string_view account_id) {
  std::optional<std::string> text = keyring_get(store, account_secrets_key(account_id));
  if (!text) {
    std::optional<std::string> token = keyring_get(store, refresh_token_key(account_id));
    if (!token) return std::optional<AccountSecrets>();
    AccountSecrets only_token;
    only_token.account_id = std::string(account_id);
    only_token.refresh_token = std::move(*token);
    return only_token;
  }
  auto secrets = account_secrets_from_json(*text);
  if (!secrets) return std::unexpected(secrets.error().to_mail_error());
  // The token inside the record wins; the separate entry only fills a gap.
  if (!secrets->refresh_token) secrets->refresh_token = keyring_get(store, refresh_token_key(account_id));
  return std::move(*secrets);
}

// An account with no stored entries is retired all the same.
Result<void> delete_account_secrets(const KeyringStore& store, std::string_view account_id) {
  store.retire_account_secrets(account_id, [&] {
    keyring_delete(store, account_secrets_key(account_id));
    keyring_delete(store, refresh_token_key(account_id));
  });
  return {};
}

AccountSecrets secrets_from_token_data(std::string_view account_id, const OAuthTokenData& data) {
  AccountSecrets secrets;
  secrets.account_id = std::string(account_id);
  secrets.access_token = data.access_token;
  secrets.refresh_token = data.refresh_token;
  secrets.client_id = data.client_id;
  secrets.client_secret = data.client_secret;
  secrets.expires_at = data.expires_at;
  secrets.scopes = data.scopes;
  return secrets;
}

// A missing client id keeps the one in `data`, but the other fields are overwritten even when
// empty: secrets without a refresh token clear it in `data`. Scopes are not copied back.
void merge_secrets_into_token_data(const AccountSecrets& secrets, OAuthTokenData& data) {
  data.access_token = secrets.access_token;
  data.refresh_token = secrets.refresh_token;
  data.expires_at = secrets.expires_at;
  if (secrets.client_id) data.client_id = *secrets.client_id;
  data.client_secret = secrets.client_secret;
}

Result<void> apply_token_response(std::string_view account_id, OAuthTokenData& data,
                                  const TokenExchangeResponse& response, const KeyringStore* store) {
  data.access_token = response.access_token;
  Timestamp now = now_utc();
  // The min keeps the difference from going negative, which the unsigned cast below relies on. A
  // clock at or past the last instant gives 0, and then any lifetime ends at the cap.
  std::int64_t seconds_left = kLastRfc3339Second - std::min(now.seconds, kLastRfc3339Second);
  std::uint64_t lifetime = response.expires_in.value_or(kDefaultLifetimeSeconds);
  // Compared before adding, while both are unsigned: with now at 1000 and a lifetime of 3600 the
  // expiry is 4600, whereas a lifetime near the 64-bit maximum takes the cap and never reaches the
  // signed cast.
  if (lifetime >= static_cast<std::uint64_t>(seconds_left)) {
    data.expires_at = Timestamp{kLastRfc3339Second, 0};  // saturates instead of overflowing
  } else {
    data.expires_at = Timestamp{now.seconds + static_cast<std::int64_t>(lifetime), now.nanos};
  }
  // An answer to a refresh may leave the refresh token out, which means the old one remains in
  // use, so it is kept.
  if (response.refresh_token) data.refresh_token = response.refresh_token;
  if (!store) return {};
  return save_account_secrets(*store, secrets_from_token_data(account_id, data));
}

}  // namespace tidewell
