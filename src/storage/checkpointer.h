#pragma once
// Copies the write-ahead log back into the database file on a thread of its own.
//
// SQLite's automatic checkpoint runs inside the commit that crosses its threshold: the writer
// then waits for tens of megabytes of page writes and two fsyncs. A checkpoint does not need
// the writer, so here the commit only asks for one and this thread, with a connection of its
// own, does the work while the writer goes on. Committed data is in the log either way; what
// moves is only when it reaches the main file.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace tidewell::storage_detail {

class Checkpointer {
 public:
  // A commit leaving this many pages in the log asks the thread for a checkpoint.
  static constexpr int kRequestPages = 5'000;
  // The log starts again from its beginning only when a write begins with every frame
  // copied, which a writer that never pauses rarely lets the thread reach; and the thread may
  // lag or fail. A commit leaving this many pages waits for the thread's pass, copies the
  // rest and has the log restarted, so the log stays bounded: at about 40 MB of 4 KB pages,
  // as long as it grew before checkpoints left the writer.
  static constexpr int kWriterPages = 2 * kRequestPages;

  // Takes over checkpointing from `writer`, which must be a file database in WAL mode. The
  // thread and its connection start with the first request.
  explicit Checkpointer(sqlite3* writer, int request_pages = kRequestPages, int writer_pages = kWriterPages);
  // Hands checkpointing back to SQLite's automatic one (at the writer's bound), stops the
  // thread and closes its connection. Runs on whichever thread drops the store; the writer
  // must be idle.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // How many checkpoints the thread has finished, for tests and benchmarks.
  int completed() const;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void request();
  void checkpoint_here(sqlite3* db, const char* schema);
  void run();

  sqlite3* writer_;
  const int request_pages_;
  const int writer_pages_;
  std::string file_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool requested_ = false;
  // SQLite gives a second checkpointer SQLITE_BUSY at once, without its busy handler: the
  // writer's own checkpoint waits here for the thread's pass instead, and holds the next off.
  bool passing_ = false;
  bool writer_turn_ = false;
  bool stopping_ = false;
  int completed_ = 0;
  std::thread thread_;
};

}  // namespace tidewell::storage_detail
