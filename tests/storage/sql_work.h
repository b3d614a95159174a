#pragma once
// The work SQLite does for the store, counted by SQLite itself: for every connection opened
// while a SqlWork lives, each statement run, each row it hands back and each step of its
// virtual machine (a row visited, compared or written is a few steps). A test measures an
// operation by calling measure() around it, which shows how the work grows with the size of the
// data, without timing anything.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tidewell::testing {

struct SqlCounts {
  std::int64_t statements = 0;
  std::int64_t rows = 0;
  std::int64_t steps = 0;
};

class SqlWork {
 public:
  SqlWork() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach)); }
  ~SqlWork() {
    counting().store(false);
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&attach));
  }
  SqlWork(const SqlWork&) = delete;
  SqlWork& operator=(const SqlWork&) = delete;

  // What SQLite did for `operation` on the connections opened since this SqlWork was made.
  SqlCounts measure(const std::function<void()>& operation) {
    statements().store(0);
    rows().store(0);
    steps().store(0);
    counting().store(true);
    operation();
    counting().store(false);
    return SqlCounts{statements().load(), rows().load(), steps().load()};
  }

 private:
  static std::atomic<bool>& counting() {
    static std::atomic<bool> value{false};
    return value;
  }
  static std::atomic<std::int64_t>& statements() {
    static std::atomic<std::int64_t> value{0};
    return value;
  }
  static std::atomic<std::int64_t>& rows() {
    static std::atomic<std::int64_t> value{0};
    return value;
  }
  static std::atomic<std::int64_t>& steps() {
    static std::atomic<std::int64_t> value{0};
    return value;
  }

  static int attach(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_ROW | SQLITE_TRACE_PROFILE, &trace, nullptr);
    return SQLITE_OK;
  }

  static int trace(unsigned kind, void*, void* p, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    if (kind == SQLITE_TRACE_PROFILE) {
      // Read and reset at the end of every run, so a cached statement's runs are not summed twice.
      const int ran = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, /*resetFlg=*/1);
      if (!counting().load()) return 0;
      statements().fetch_add(1);
      steps().fetch_add(ran);
    } else if (kind == SQLITE_TRACE_ROW && counting().load()) {
      rows().fetch_add(1);
    }
    return 0;
  }
};

}  // namespace tidewell::testing
