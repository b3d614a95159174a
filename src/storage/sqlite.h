#pragma once
// A thin RAII layer over SQLite's C interface: a connection with a cache of prepared
// statements, statements that give themselves back on every path, typed binds, strict typed
// column reads and a named transaction guard that rolls back unless committed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tidewell::sql {

class Statement;

class Connection {
 public:
  // `flags` are SQLite's open flags. A failure closes whatever SQLite allocated.
  [[nodiscard]] static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs each statement of `sql` in turn, stepping past any rows; stops at the first failure.
  [[nodiscard]] Result<void> exec(std::string_view sql);
  // Runs one statement through the cache (for the statements every hold repeats).
  [[nodiscard]] Result<void> run(std::string_view sql);
  // A statement of its own, finalised when the Statement goes away.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // A statement kept on the connection for reuse; reset and unbound when the Statement goes
  // away. A text whose cached statement is still in use gets a fresh one instead.
  [[nodiscard]] Result<Statement> cached(std::string_view sql);

  MailError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  struct CacheSlot {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  void close() noexcept;

  sqlite3* db_ = nullptr;
  // Looked up by the statement's text as given, without copying it into a string first: a
  // hold looks up a dozen statements of a few hundred bytes for every message it stores.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  // unique_ptr keeps each slot's address stable while statements point at it.
  std::unordered_map<std::string, std::unique_ptr<CacheSlot>, TextHash, std::equal_to<>> cache_;
};

template <typename T>
inline constexpr bool kBindable =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    std::is_same_v<T, const char*> || std::is_same_v<T, std::optional<std::string>> ||
    std::is_same_v<T, std::optional<std::string_view>> || std::is_same_v<T, bool> ||
    std::is_same_v<T, int> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, std::nullptr_t>;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds ?1 .. ?n in order. The count must match the statement's parameters.
  template <typename... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args) {
    if (auto ok = check_parameter_count(sizeof...(Args)); !ok) return ok;
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Texts bind as TEXT, absent optionals and nullptr as NULL, numbers and booleans as INTEGER.
  // An unsigned value above the signed 64-bit range cannot be stored and fails.
  template <typename T>
    requires kBindable<std::remove_cvref_t<T>> || std::is_array_v<std::remove_cvref_t<T>>
  [[nodiscard]] Result<void> bind(int index, const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_array_v<V> || std::is_same_v<V, const char*>) {
      return bind_text(index, std::string_view(value));
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
      return bind_text(index, value);
    } else if constexpr (std::is_same_v<V, std::optional<std::string>> ||
                         std::is_same_v<V, std::optional<std::string_view>>) {
      return value ? bind_text(index, *value) : bind_null(index);
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<V, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_same_v<V, std::uint64_t>) {
      return bind_uint64(index, value);
    } else {
      return bind_int64(index, static_cast<std::int64_t>(value));
    }
  }

  // Steps once: true when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Steps to the end, ignoring rows (writes).
  [[nodiscard]] Result<void> run();

  // Strict column reads of the current row. Each failure names the column and what it held.
  [[nodiscard]] Result<std::string> text(int column) const;                    // TEXT, valid UTF-8
  // The same without a copy: the view holds until the statement steps, resets or goes.
  [[nodiscard]] Result<std::string_view> text_view(int column) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(int column) const;  // NULL or TEXT
  [[nodiscard]] Result<std::uint32_t> count(int column) const;                 // INTEGER 0 .. 2^32-1
  [[nodiscard]] Result<bool> flag(int column) const;       // INTEGER in signed 32-bit range; true only for 1
  [[nodiscard]] Result<std::int32_t> int32(int column) const;                  // INTEGER in signed 32-bit range
  [[nodiscard]] Result<std::uint64_t> size(int column) const;                  // INTEGER 0 or more
  [[nodiscard]] Result<std::int64_t> int64(int column) const;                  // any INTEGER

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use) : db_(db), stmt_(stmt), in_use_(in_use) {}

  [[nodiscard]] Result<void> check_parameter_count(int given) const;
  [[nodiscard]] Result<void> bind_text(int index, std::string_view text);
  [[nodiscard]] Result<void> bind_null(int index);
  [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind_uint64(int index, std::uint64_t value);
  [[nodiscard]] Result<void> check_bind(int rc);
  [[nodiscard]] Result<std::int64_t> integer_in(int column, std::int64_t min, std::int64_t max) const;
  MailError column_error(int column, std::string_view problem) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* in_use_ = nullptr;  // set for a cached statement, which is reset instead of finalised
};

// Reads consecutive columns of the current row into fields, from column 0 on, keeping the
// first failure and skipping every read after it.
class RowReader {
 public:
  explicit RowReader(const Statement& row, int first_column = 0) : row_(row), column_(first_column) {}

  template <typename T>
  RowReader& into(T& field, Result<T> (Statement::*read)(int) const) {
    if (error_) return *this;
    auto value = (row_.*read)(column_++);
    if (value) field = std::move(*value);
    else error_ = value.error();
    return *this;
  }
  // Assigned, so a string that already has room keeps it.
  RowReader& text(std::string& f) {
    std::string_view view;
    text_view(view);
    if (!error_) f.assign(view);
    return *this;
  }
  RowReader& text_view(std::string_view& f) { return into(f, &Statement::text_view); }
  RowReader& optional_text(std::optional<std::string>& f) { return into(f, &Statement::optional_text); }
  RowReader& count(std::uint32_t& f) { return into(f, &Statement::count); }
  RowReader& flag(bool& f) { return into(f, &Statement::flag); }
  RowReader& size(std::uint64_t& f) { return into(f, &Statement::size); }

  // The first failure, or success once every read went well.
  [[nodiscard]] Result<void> status() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  const Statement& row_;
  int column_ = 0;
  std::optional<MailError> error_;
};

// The text of the failure when a single-row query found nothing and the caller needs a row.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// Binds the arguments, steps once and hands the first row to `read` (which returns a Result);
// further rows are never read. No row gives nullopt. The statement is reset afterwards.
template <typename Read, typename... Args>
[[nodiscard]] auto query_single_value(Statement& stmt, Read&& read, const Args&... args)
    -> Result<std::optional<typename std::invoke_result_t<Read, const Statement&>::value_type>> {
  using Value = typename std::invoke_result_t<Read, const Statement&>::value_type;
  TW_TRY(stmt.bind_all(args...));
  TW_TRY_ASSIGN(auto row, stmt.step());
  if (!row) return std::optional<Value>{};
  TW_TRY_ASSIGN(auto value, read(static_cast<const Statement&>(stmt)));
  return std::optional<Value>{std::move(value)};
}

// Steps through every row, reading each with `read`; the first failure drops the rows read.
template <typename Read>
[[nodiscard]] auto read_rows(Statement& stmt, Read&& read)
    -> Result<std::vector<typename std::invoke_result_t<Read, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<Read, const Statement&>::value_type> out;
  for (;;) {
    TW_TRY_ASSIGN(auto row, stmt.step());
    if (!row) return out;
    TW_TRY_ASSIGN(auto value, read(static_cast<const Statement&>(stmt)));
    out.push_back(std::move(value));
  }
}

enum class TransactionMode { Deferred, Immediate };

// BEGIN on construction; ROLLBACK when destroyed without a successful commit(). The name
// appears in the log line of a rollback.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Connection& connection, std::string_view name,
                                   TransactionMode mode);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Result<void> commit();
  void rollback() noexcept;

 private:
  Transaction(Connection* connection, std::string_view name) : connection_(connection), name_(name) {}
  Connection* connection_ = nullptr;
  std::string name_;
  bool open_ = false;
};

// A savepoint inside an open transaction: rolled back to (and released) when destroyed
// without release(), so one step of a longer transaction can fail on its own.
class Savepoint {
 public:
  [[nodiscard]] static Result<Savepoint> begin(Connection& connection);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  [[nodiscard]] Result<void> release();
  [[nodiscard]] Result<void> rollback();  // undoes everything since begin() and ends the savepoint

 private:
  explicit Savepoint(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;
  bool open_ = false;
};

}  // namespace tidewell::sql
