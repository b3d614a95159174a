/*
 * Turns SQLite's C calls into Result values, with every handle owned by an object that gives it
 * back on destruction. A Connection compiles text into Statements, which are bound, stepped and
 * then read column by column. A cached Statement shares its compiled form with the connection
 * through an in-use mark and resets it when it goes; one that is not cached finalises its own.
 * Transaction and Savepoint send their control statements through the same cache and undo their
 * work unless told to keep it.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "util/log.h"
#include "util/text.h"

namespace tidewell::sql {
namespace {

constexpr std::string_view kLogTarget = "tidewell_core::storage";

std::string_view class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// SQLite keeps only the latest message per connection, so this has to run before another call on
// that connection replaces it.
MailError error_of(sqlite3* db) { return storage_error_from_sqlite(sqlite3_errmsg(db)); }

}  // namespace

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message is copied from
    // it before it is closed. The handle is null only when there was no memory for one.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code, so extended forms match too: SQLITE_CANTOPEN_ISDIR is 526,
    // and 526 & 0xff is 14, SQLITE_CANTOPEN.
    if ((rc & 0xff) == SQLITE_CANTOPEN) text = std::string(sqlite3_errstr(SQLITE_CANTOPEN)) + ": " + path;
    sqlite3_close_v2(db);
    return std::unexpected(storage_error_from_sqlite(text));
  }
  return Connection(db);
}

// The source is left with a null handle, so its destructor closes nothing. The slots stay where
// they are on the heap, so marks held by live cached Statements remain valid.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Cached statements are finalised first, because sqlite3_close_v2 puts off the real close while
// any statement remains. No cached Statement may outlive this call, as it would reset a finalised
// handle.
void Connection::close() noexcept {
  for (auto& [text, slot] : cache_) sqlite3_finalize(slot->stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

MailError Connection::last_error() const { return error_of(db_); }

// Each statement is compiled only after the one before it has run, so an index can name a table
// created earlier in the same text. Without a surrounding transaction, statements that ran before
// a failure keep their effect.
Result<void> Connection::exec(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_));
    tail = next;
    if (raw == nullptr) continue;  // white space or a comment
    Statement stmt(db_, raw, nullptr);
    if (auto ok = stmt.run(); !ok) return ok;
  }
  return {};
}

Result<void> Connection::run(std::string_view sql) {
  TW_TRY_ASSIGN(auto stmt, cached(sql));
  return stmt.run();
}

// Only the first statement in the text is compiled; no tail is asked for, so anything after it is
// ignored.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(error_of(db_));
  }
  return Statement(db_, raw, nullptr);
}

Result<Statement> Connection::cached(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    // A compiled statement has one cursor and one set of bindings. Handing it out twice would
    // disturb the loop still reading from it.
    if (found->second->in_use) return prepare(sql);
    found->second->in_use = true;
    return Statement(db_, found->second->stmt, &found->second->in_use);
  }
  sqlite3_stmt* raw = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, so it avoids its
  // small lookaside memory pool.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(error_of(db_));
  }
  auto slot = std::make_unique<CacheSlot>(CacheSlot{raw, true});
  // Taken before the move below empties the local pointer; the slot itself does not move, even
  // when the map rehashes.
  bool* in_use = &slot->in_use;
  cache_.emplace(std::string(sql), std::move(slot));
  return Statement(db_, raw, in_use);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), in_use_(std::exchange(other.in_use_, nullptr)) {}

// A moved-from Statement holds null and does nothing. For a cached one, the reset ends any read
// still open, and clearing the bindings keeps old values from the next user; only then is the slot
// marked free.
Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

// SQLite treats an unbound parameter as NULL, so a missing argument would otherwise pass
// unnoticed. The count is the highest parameter number: a text using ?1 twice needs one argument.
Result<void> Statement::check_parameter_count(int given) const {
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (given != needed) {
    return fail(ErrorKind::Storage, "Wrong number of parameters passed to query. Got " +
                                        std::to_string(given) + ", needed " + std::to_string(needed));
  }
  return {};
}

Result<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go before the
  // statement is stepped.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_uint64(int index, std::uint64_t value) {
  // Without this test, 9223372036854775808 (2^63) would be stored as a negative number.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(ErrorKind::Storage, "parameter " + std::to_string(index) + " holds " +
                                        std::to_string(value) + ", above the largest storable integer");
  }
  return bind_int64(index, static_cast<std::int64_t>(value));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_));
}

Result<void> Statement::run() {
  for (;;) {
    TW_TRY_ASSIGN(auto row, step());
    if (!row) return {};
  }
}

// For a NULL in column 2 named subject, the text reads "column 2 (subject) holds NULL where TEXT
// is required".
MailError Statement::column_error(int column, std::string_view problem) const {
  const char* name = sqlite3_column_name(stmt_, column);
  std::string text = "column " + std::to_string(column);
  if (name != nullptr) text += std::string(" (") + name + ")";
  text += ' ';
  text += problem;
  return make_error(ErrorKind::Storage, std::move(text));
}

Result<std::string_view> Statement::text_view(int column) const {
  // The class is read before the value, since sqlite3_column_text converts: an INTEGER 7 would
  // come back as "7" and hide the mismatch.
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) {
    return std::unexpected(column_error(column, "holds " + std::string(class_name(type)) + " where TEXT is required"));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string_view value(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(value)) return std::unexpected(column_error(column, "holds text that is not valid UTF-8"));
  return value;
}

Result<std::string> Statement::text(int column) const {
  TW_TRY_ASSIGN(const std::string_view value, text_view(column));
  return std::string(value);
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
  TW_TRY_ASSIGN(auto value, text(column));
  return std::optional<std::string>{std::move(value)};
}

// Checks the full 64-bit value before a caller narrows it, so count() fails on 4294967296 instead
// of returning 0.
Result<std::int64_t> Statement::integer_in(int column, std::int64_t min, std::int64_t max) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) {
    return std::unexpected(column_error(column, "holds " + std::string(class_name(type)) + " where INTEGER is required"));
  }
  std::int64_t value = sqlite3_column_int64(stmt_, column);
  if (value < min || value > max) {
    return std::unexpected(column_error(column, "holds " + std::to_string(value) + ", out of range"));
  }
  return value;
}

Result<std::uint32_t> Statement::count(int column) const {
  TW_TRY_ASSIGN(auto v, integer_in(column, 0, std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(v);
}

Result<std::int32_t> Statement::int32(int column) const {
  TW_TRY_ASSIGN(auto v, integer_in(column, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(v);
}

Result<bool> Statement::flag(int column) const {
  TW_TRY_ASSIGN(auto v, int32(column));
  return v == 1;
}

Result<std::uint64_t> Statement::size(int column) const {
  TW_TRY_ASSIGN(auto v, integer_in(column, 0, std::numeric_limits<std::int64_t>::max()));
  return static_cast<std::uint64_t>(v);
}

Result<std::int64_t> Statement::int64(int column) const {
  return integer_in(column, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, std::string_view name, TransactionMode mode) {
  // The guard starts out not open, so a failed BEGIN destroys it without a ROLLBACK.
  Transaction tx(&connection, name);
  // Immediate takes the write lock now; a plain BEGIN takes no lock until a statement needs one.
  if (auto ok = connection.run(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !ok) {
    return std::unexpected(ok.error());
  }
  tx.open_ = true;
  return tx;
}

// Only the new guard may end the transaction. Both point at the Connection, which must not be
// moved while a guard is open.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), name_(std::move(other.name_)), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (!open_) return fail(ErrorKind::Storage, "transaction " + name_ + " is not open");
  auto ok = connection_->run("COMMIT");
  if (ok) open_ = false;
  return ok;  // a failed COMMIT leaves the transaction open for the rollback
}

void Transaction::rollback() noexcept {
  if (!open_) return;
  // Cleared first, so the destructor does nothing after an explicit rollback, whether or not it
  // succeeded.
  open_ = false;
  // ROLLBACK fails only when SQLite already ended the transaction itself.
  if (sqlite3_get_autocommit(connection_->handle()) == 0) {
    if (!connection_->run("ROLLBACK")) {
      log::warn(kLogTarget, "rolling back {} failed: {}", name_, sqlite3_errmsg(connection_->handle()));
      return;
    }
  }
  log::debug(kLogTarget, "rolled back {}", name_);
}

// ---- Savepoint ----

Result<Savepoint> Savepoint::begin(Connection& connection) {
  Savepoint sp(&connection);
  // Every savepoint has the same name, and SQLite picks the most recent match, so nested ones must
  // end in the reverse order of their opening.
  TW_TRY(connection.run("SAVEPOINT step"));
  sp.open_ = true;
  return sp;
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Savepoint::~Savepoint() {
  if (open_ && !rollback()) {
    log::warn(kLogTarget, "rolling back a savepoint failed: {}", sqlite3_errmsg(connection_->handle()));
  }
}

Result<void> Savepoint::rollback() {
  open_ = false;
  // ROLLBACK TO undoes the changes but leaves the savepoint in place; the RELEASE after it removes
  // it.
  if (auto ok = connection_->run("ROLLBACK TO step"); !ok) return ok;
  return connection_->run("RELEASE step");
}

Result<void> Savepoint::release() {
  // Inside a transaction this only merges the changes into it, and they are still lost if it rolls
  // back. On failure the guard stays open, so its destructor rolls back.
  auto ok = connection_->run("RELEASE step");
  if (ok) open_ = false;
  return ok;
}

}  // namespace tidewell::sql
