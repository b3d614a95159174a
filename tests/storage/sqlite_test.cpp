/*
 * Checks the SQLite wrapper against private in-memory databases: typed column readers, parameter
 * binding, transactions, the statement cache and error text. The reader tests share a fixture that
 * fills a one-column table with values of different storage classes and passes a chosen reader to
 * a single row. The other tests each open their own connection, so no rows or cached statements
 * carry over between tests. Failures are expected as error results, which the tests inspect
 * through their kind and message.
 */
#include "storage/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

namespace tidewell::sql {
namespace {

// Each ":memory:" open yields a separate empty database that disappears with its connection.
Connection memory() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  return std::move(*c);
}

// One value of each storage class, plus the edges of the integer readers.
class ColumnReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The column has no declared type, so SQLite converts nothing on insert: 1.0 stays REAL and
    // '1' stays TEXT. With an INTEGER column both would be stored as integers and the refusals
    // tested below would vanish.
    ASSERT_TRUE(db.exec("CREATE TABLE v (x)"));
    // Insertion order fixes the rowids, 1 for NULL up to 14 for the empty string, and the Row enum
    // relies on them. The cast of x'ff' gives a value of class TEXT whose single byte is not valid
    // UTF-8.
    ASSERT_TRUE(db.exec("INSERT INTO v VALUES (NULL), (1), (2), (-1), (4294967295), (4294967296), "
                        "(2147483648), (-2147483649), (1.0), ('text'), ('1'), (x'00'), (CAST(x'ff' AS TEXT)), ('')"));
  }
  // Reads row `n` (1-based rowid) of the table with `read`.
  template <typename T>
  Result<T> read(int n, Result<T> (Statement::*reader)(int) const) {
    auto stmt = db.prepare("SELECT x FROM v WHERE rowid = ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(n));
    EXPECT_EQ(stmt->step(), Result<bool>(true));
    return ((*stmt).*reader)(0);
  }
  Connection db = memory();
};

// The values are rowids, so the order must match the INSERT in SetUp; a new value belongs at the
// end of both.
enum Row { Null = 1, One, Two, MinusOne, U32Max, U32MaxPlus1, I32MaxPlus1, I32MinMinus1, Real, Text, TextOne, Blob, BadUtf8, Empty };

TEST_F(ColumnReads, TextTakesOnlyValidUtf8Text) {
  EXPECT_EQ(read(Text, &Statement::text), Result<std::string>("text"));
  EXPECT_EQ(read(Empty, &Statement::text), Result<std::string>(""));
  for (int row : {Null, One, Real, Blob, BadUtf8}) {
    auto v = read(row, &Statement::text);
    ASSERT_FALSE(v) << row;
    EXPECT_EQ(v.error().kind, ErrorKind::Storage);
    EXPECT_NE(v.error().message.find("column 0 (x)"), std::string::npos) << v.error().message;
  }
  EXPECT_NE(read(Null, &Statement::text).error().message.find("NULL"), std::string::npos);
  EXPECT_NE(read(Real, &Statement::text).error().message.find("REAL"), std::string::npos);
  EXPECT_NE(read(BadUtf8, &Statement::text).error().message.find("UTF-8"), std::string::npos);
}

TEST_F(ColumnReads, OptionalTextIsNullOrText) {
  EXPECT_EQ(read(Null, &Statement::optional_text), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(read(Empty, &Statement::optional_text), Result<std::optional<std::string>>(""));
  EXPECT_FALSE(read(One, &Statement::optional_text));
  EXPECT_FALSE(read(BadUtf8, &Statement::optional_text));
}

// The range ends at 4294967295 (2^32 - 1); 4294967296 must be refused rather than wrap to 0. The
// text '1' is refused too, not converted to a number.
TEST_F(ColumnReads, CountsAreUnsigned32BitIntegers) {
  EXPECT_EQ(read(U32Max, &Statement::count), Result<std::uint32_t>(4294967295u));
  EXPECT_EQ(read(One, &Statement::count), Result<std::uint32_t>(1));
  for (int row : {MinusOne, U32MaxPlus1, Real, TextOne, Null}) EXPECT_FALSE(read(row, &Statement::count)) << row;
  EXPECT_NE(read(U32MaxPlus1, &Statement::count).error().message.find("4294967296"), std::string::npos);
}

// Integers within signed 32 bits read as false unless they are 1. One step beyond either end,
// 2147483648 or -2147483649, is an error instead of false.
TEST_F(ColumnReads, FlagsAreTrueOnlyForOne) {
  EXPECT_EQ(read(One, &Statement::flag), Result<bool>(true));
  EXPECT_EQ(read(Two, &Statement::flag), Result<bool>(false));
  EXPECT_EQ(read(MinusOne, &Statement::flag), Result<bool>(false));
  for (int row : {I32MaxPlus1, I32MinMinus1, Real, TextOne, Null}) EXPECT_FALSE(read(row, &Statement::flag)) << row;
}

TEST_F(ColumnReads, SizesAreNonNegativeIntegers) {
  EXPECT_EQ(read(U32MaxPlus1, &Statement::size), Result<std::uint64_t>(4294967296u));
  EXPECT_FALSE(read(MinusOne, &Statement::size));
  EXPECT_FALSE(read(Real, &Statement::size));
}

TEST(Sqlite, BindingChecksTheParameterCountAndTheIntegerRange) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a, b)"));
  auto stmt = db.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(stmt);
  auto wrong = stmt->bind_all(std::string("only one"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");

  // 2^63 is one more than SQLite's largest signed 64-bit integer, so binding it must fail instead
  // of storing a negative number.
  std::uint64_t too_big = std::uint64_t{1} << 63;
  EXPECT_FALSE(stmt->bind_all(too_big, 1));
  // The same statement is bound again after two refused attempts. The empty optional arrives as
  // NULL, and 2^63 - 1 is the largest value that fits.
  ASSERT_TRUE(stmt->bind_all(std::optional<std::string>{}, std::uint64_t{(std::uint64_t{1} << 63) - 1}));
  ASSERT_TRUE(stmt->run());
  auto read = db.prepare("SELECT typeof(a), b FROM t");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->step(), Result<bool>(true));
  EXPECT_EQ(read->text(0), Result<std::string>("null"));
  EXPECT_EQ(read->int64(1), Result<std::int64_t>(std::numeric_limits<std::int64_t>::max()));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a)"));
  {
    auto tx = Transaction::begin(db, "dropped", TransactionMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(db, "kept", TransactionMode::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // Were the first insert still there, the result would be "1,2".
  auto stmt = db.prepare("SELECT group_concat(a) FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->step(), Result<bool>(true));
  EXPECT_EQ(stmt->text(0), Result<std::string>("2"));
}

TEST(Sqlite, CachedStatementsAreReusedAndNeverShared) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);"));
  sqlite3_stmt* first = nullptr;
  {
    auto outer = db.cached("SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(outer);
    first = outer->handle();
    ASSERT_EQ(outer->step(), Result<bool>(true));
    // The same text while the cached statement is mid-way gets a statement of its own.
    auto inner = db.cached("SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->handle(), first);
    ASSERT_EQ(inner->step(), Result<bool>(true));
    EXPECT_EQ(inner->int64(0), Result<std::int64_t>(1));
    // The outer cursor moves on to 2 although the inner one has just read 1, so the two keep
    // separate positions.
    ASSERT_EQ(outer->step(), Result<bool>(true));
    EXPECT_EQ(outer->int64(0), Result<std::int64_t>(2));
  }
  auto again = db.cached("SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->handle(), first);
  ASSERT_EQ(again->step(), Result<bool>(true));  // reset when it was given back
  EXPECT_EQ(again->int64(0), Result<std::int64_t>(1));
}

TEST(Sqlite, FailuresCarrySqlitesText) {
  Connection db = memory();
  auto bad = db.prepare("SELECT nope FROM nowhere");
  // SQLite looks up the table before the columns, so the message names nowhere and not nope.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), storage_error_from_sqlite("no such table: nowhere"));
}

}  // namespace
}  // namespace tidewell::sql
