// The accounts table. Secrets never reach it: the marker stands in their place.
#include "records/json.h"
#include "storage/store_internal.h"

namespace tidewell {
namespace {

using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

// The column order is a contract with account_from_row, which reads the values by position: a
// column added or moved here must be added or moved there too. The order by created_at gives
// callers the oldest account first.
constexpr std::string_view kSelectAccounts =
    "SELECT id, name, email, provider_type, auth_config_json, connection_status, last_sync_at, "
    "unread_count, created_at, updated_at FROM accounts ORDER BY created_at ASC";

// A conflict updates the row in place. Replacing it instead would delete the old row first, and
// the cascade would take the account's messages with it. created_at is left out of the update, so
// an existing account keeps its first creation time and its place in the list, whatever the caller
// passes.
constexpr std::string_view kUpsertAccount =
    "INSERT INTO accounts (id, name, email, provider_type, auth_config_json, connection_status, "
    "last_sync_at, unread_count, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, email = excluded.email, "
    "provider_type = excluded.provider_type, auth_config_json = excluded.auth_config_json, "
    "connection_status = excluded.connection_status, last_sync_at = excluded.last_sync_at, "
    "unread_count = excluded.unread_count, updated_at = excluded.updated_at";

// Works on a copy, so the caller's config keeps its real secrets. Only the stored form carries the
// marker.
AuthConfig masked(const AuthConfig& config) {
  AuthConfig copy = config;
  const std::string marker(kSecretMarker);
  if (auto* oauth = std::get_if<OAuthTokenData>(&copy)) {
    oauth->access_token = marker;
    // Optional secrets are marked only when present, so the stored config still shows which ones
    // the account has: one without a refresh token reads back without one.
    if (oauth->client_secret) oauth->client_secret = marker;
    if (oauth->refresh_token) oauth->refresh_token = marker;
  } else if (auto* password = std::get_if<ImapSmtpConfig>(&copy)) {
    if (password->password) password->password = marker;
  }
  return copy;
}

// Exact, case-sensitive texts; anything else falls back (a row always yields an account).
ProviderType provider_from_column(std::string_view text) {
  auto known = provider_type_from_text(text);
  return known.value_or(ProviderType::ImapSmtp);
}

// A status text that is not recognised reads as Connected instead of failing the row.
ConnectionStatus status_from_column(std::string_view text) {
  return connection_status_from_text(text).value_or(ConnectionStatus::Connected);
}

// An unreadable time becomes the moment of reading, so two reads of such a row can give different
// times.
Timestamp time_or_now(std::string_view text) { return parse_rfc3339(text).value_or(now_utc()); }

// Fails only when a column cannot be read. Text that reads but does not parse gets a fallback
// instead, so one odd value does not make the whole account list fail.
Result<Account> account_from_row(const sql::Statement& row) {
  Account account;
  std::string provider, auth, status, created, updated;
  std::optional<std::string> last_sync;
  sql::RowReader r(row);
  r.text(account.id).text(account.name).text(account.email).text(provider).text(auth).text(status);
  r.optional_text(last_sync).count(account.unread_count).text(created).text(updated);
  TW_TRY(r.status());

  account.provider_type = provider_from_column(provider);
  auto config = auth_config_from_json(auth);
  // A config that does not parse leaves the account listed, with MockAuth in place of its
  // settings.
  account.auth_config = config ? std::move(*config) : AuthConfig{MockAuth{}};
  account.connection_status = status_from_column(status);
  // Unlike the two times below, an unreadable last sync stays empty: the current time would claim
  // a sync that never took place.
  if (last_sync) account.last_sync_at = parse_rfc3339(*last_sync);
  account.created_at = time_or_now(created);
  account.updated_at = time_or_now(updated);
  return account;
}

std::optional<std::string> optional_time_text(const std::optional<Timestamp>& ts) {
  if (!ts) return std::nullopt;
  return timestamp_text(*ts);
}

}  // namespace

Result<std::vector<Account>> MailStore::list_accounts() const {
  return run_hold(*this, "list_accounts", HoldKind::Read, [](Held& held) -> Result<std::vector<Account>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kSelectAccounts));
    return sql::read_rows(stmt, &account_from_row);
  });
}

// Goes through the whole list, so both lookups share one query and one row conversion. An unknown
// id is a success holding an empty optional; an error means the list itself could not be read.
Result<std::optional<Account>> MailStore::get_account(std::string_view id) const {
  TW_TRY_ASSIGN(auto accounts, list_accounts());
  for (auto& account : accounts) {
    if (account.id == id) return std::optional<Account>(std::move(account));
  }
  return std::optional<Account>{};
}

Result<void> MailStore::upsert_account(const Account& account) const {
  // Masked before anything is bound, and outside the hold, so the write lock is not kept while the
  // JSON is built.
  std::string config_json = auth_config_to_json(masked(account.auth_config));
  return run_hold(*this, "upsert_account", HoldKind::Write, [&](Held& held) -> Result<void> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kUpsertAccount));
    // The values follow ?1 to ?10 of kUpsertAccount. An empty last_sync_at also overwrites a
    // stored one, so callers updating an account must pass the time they want kept.
    if (auto ok = stmt.bind_all(account.id, account.name, account.email, to_text(account.provider_type),
                                 config_json, to_text(account.connection_status),
                                 optional_time_text(account.last_sync_at), account.unread_count,
                                 timestamp_text(account.created_at), timestamp_text(account.updated_at));
        !ok) {
      return ok;
    }
    return stmt.run();
  });
}

// Returns the ids of the messages that went with the account.
Result<std::vector<std::string>> MailStore::delete_account_row(std::string_view id) const {
  return run_hold(*this, "delete_account_row", HoldKind::Write, [&](Held& held) -> Result<std::vector<std::string>> {
    TW_TRY_ASSIGN(auto messages, held.connection.cached("SELECT id FROM messages WHERE account_id = ?1"));
    TW_TRY(messages.bind_all(id));
    // The ids must be read before the delete, in the same hold: afterwards the cascade has removed
    // the rows, and between two holds another write could add a message.
    TW_TRY_ASSIGN(auto removed, sql::read_rows(messages, [](const sql::Statement& row) { return row.text(0); }));
    TW_TRY_ASSIGN(auto stmt, held.connection.cached("DELETE FROM accounts WHERE id = ?1"));
    TW_TRY(stmt.bind_all(id));
    TW_TRY(stmt.run());
    // The cascade removed messages that other folders' counts may include.
    held.counters.clear();
    return removed;
  });
}

Result<void> MailStore::set_account_sync_status(std::string_view id, bool success) const {
  return run_hold(*this, "set_account_sync_status", HoldKind::Write, [&](Held& held) -> Result<void> {
    // Both texts take the time as ?1 and the id as ?2, so one bind serves either. A failure leaves
    // last_sync_at alone, which thus keeps telling when the last successful sync was.
    auto stmt = held.connection.cached(
        success ? "UPDATE accounts SET connection_status = 'connected', last_sync_at = ?1, updated_at = ?1 "
                  "WHERE id = ?2"
                : "UPDATE accounts SET connection_status = 'error', updated_at = ?1 WHERE id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_all(timestamp_text(now_utc()), id); !ok) return ok;
    return stmt->run();
  });
}

}  // namespace tidewell
