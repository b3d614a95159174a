#include "storage/checkpointer.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "storage/store_internal.h"

namespace tidewell::storage_detail {
namespace {

// The connection the thread checkpoints through; null when the file cannot be opened, in
// which case the writer's own fallback keeps the log bounded.
sqlite3* open_second_connection(const std::string& file) {
  if (file.empty()) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    log::warn(kLogTarget, "background checkpoints are off: {}", db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // The same guarantees as the writer's: the log is synced before its pages are copied over,
  // and the main file after.
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace

Checkpointer::Checkpointer(sqlite3* writer, int request_pages, int writer_pages)
    : writer_(writer), request_pages_(request_pages), writer_pages_(writer_pages) {
  const char* file = sqlite3_db_filename(writer, "main");
  if (file != nullptr) file_ = file;
  sqlite3_wal_hook(writer_, &on_commit, this);
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_autocheckpoint(writer_, writer_pages_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

int Checkpointer::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
  auto* checkpointer = static_cast<Checkpointer*>(self);
  if (pages >= checkpointer->writer_pages_) {
    checkpointer->checkpoint_here(db, schema);
  } else if (pages >= checkpointer->request_pages_) {
    checkpointer->request();
  }
  // The commit succeeded whatever happened to the checkpoint.
  return SQLITE_OK;
}

void Checkpointer::checkpoint_here(sqlite3* db, const char* schema) {
  {
    std::unique_lock lock(mutex_);
    writer_turn_ = true;
    idle_.wait(lock, [this] { return !passing_; });
  }
  // Frames already copied by the thread are not copied again: this finishes its work.
  int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) log::warn(kLogTarget, "checkpoint after a commit failed: {}", sqlite3_errstr(rc));
  {
    std::lock_guard lock(mutex_);
    writer_turn_ = false;
  }
  wake_.notify_one();
}

void Checkpointer::request() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    requested_ = true;
    if (!thread_.joinable()) {
      // Nothing may be thrown through SQLite's commit; without the thread the writer's own
      // checkpoints keep the log bounded.
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        log::warn(kLogTarget, "background checkpoints are off: {}", e.what());
        stopping_ = true;
      }
    }
  }
  wake_.notify_one();
}

void Checkpointer::run() {
  sqlite3* db = open_second_connection(file_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return (requested_ && !writer_turn_) || stopping_; });
    if (stopping_) break;
    requested_ = false;
    if (db == nullptr) continue;
    passing_ = true;
    lock.unlock();
    // Passive: never waits for the writer or for readers, and copies what it can.
    int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) log::warn(kLogTarget, "background checkpoint failed: {}", sqlite3_errstr(rc));
    lock.lock();
    passing_ = false;
    idle_.notify_all();
    if (rc == SQLITE_OK) ++completed_;
  }
  lock.unlock();
  sqlite3_close(db);
}

}  // namespace tidewell::storage_detail
