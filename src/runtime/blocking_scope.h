#pragma once
// Marks a stretch in which the current thread waits (on a join, a channel, a sleep). On a thread
// of a run time's task pool the pool starts a stand-in thread for the length of the wait, so
// that tasks waiting on tasks never leave the pool without a thread to run what they wait for.
// Elsewhere it does nothing. Join, channel receive and sleep_for use it already; a task that
// waits on anything else for long (a latch, a future) wraps that wait in one.

namespace tidewell::runtime {

class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  void* pool_ = nullptr;  // the task pool the current thread belongs to, if any
};

}  // namespace tidewell::runtime
