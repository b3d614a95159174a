// Checkpoints off the writer: the log is copied into the file while the writer goes on, every
// commit stays readable, and the log stays bounded whether or not the thread keeps up.
#include "storage/checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "store_fixture.h"

namespace tidewell::testing {
namespace {

using storage_detail::Checkpointer;

constexpr int kCommits = 200;
constexpr int kPagesPerCommit = 4;  // a 16 KB blob in 4 KB pages, plus a page or so of table

class Checkpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_.path() / "wal.db").string();
    ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(writer_, 5000);  // as the store's connection
    exec(writer_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE t (n INTEGER, data BLOB)");
  }
  void TearDown() override { sqlite3_close(writer_); }

  static void exec(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }

  void commit_all() {
    for (int n = 0; n < kCommits; ++n) {
      std::string sql = "INSERT INTO t VALUES (" + std::to_string(n) + ", randomblob(" +
                        std::to_string(kPagesPerCommit * 4096) + "))";
      exec(writer_, sql.c_str());
    }
  }

  // The log file's size: SQLite reuses it from the start after a restart and never shrinks
  // it here, so this is the longest the log has been.
  std::uintmax_t wal_bytes() const { return std::filesystem::file_size(file_ + "-wal"); }
  static std::uintmax_t frames_bytes(int frames) { return 32 + static_cast<std::uintmax_t>(frames) * (24 + 4096); }

  // Every row, read by a connection that opens the file afresh.
  void expect_every_row() {
    RawDb db(file_);
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), kCommits);
    EXPECT_EQ(db.number("SELECT SUM(n) FROM t"), kCommits * (kCommits - 1) / 2);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  }

  TempDir dir_;
  std::string file_;
  sqlite3* writer_ = nullptr;
};

TEST_F(Checkpoints, TheThreadCopiesTheLogIntoTheFileWhileTheWriterGoesOn) {
  {
    Checkpointer checkpointer(writer_, 3 * kPagesPerCommit, 10 * kPagesPerCommit);
    commit_all();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (checkpointer.completed() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(checkpointer.completed(), 0);
    // The first request came at three commits' pages: at least those are in the file now.
    EXPECT_GE(std::filesystem::file_size(file_), 3u * kPagesPerCommit * 4096);
    EXPECT_LE(wal_bytes(), frames_bytes(12 * kPagesPerCommit));
    expect_every_row();
  }
  // Stopped: the writer is on its own again and nothing was lost.
  exec(writer_, "INSERT INTO t VALUES (0, NULL)");
  RawDb db(file_);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), kCommits + 1);
}

TEST_F(Checkpoints, AWriterFarAheadOfTheThreadBoundsTheLogItself) {
  // The thread is never asked: only the writer's own checkpoints keep the log short, and a log
  // restarted after them never holds more than the bound and a commit.
  Checkpointer checkpointer(writer_, 1'000'000, 5 * kPagesPerCommit);
  commit_all();
  EXPECT_EQ(checkpointer.completed(), 0);
  EXPECT_LE(wal_bytes(), frames_bytes(7 * kPagesPerCommit));
  expect_every_row();
}

}  // namespace
}  // namespace tidewell::testing
