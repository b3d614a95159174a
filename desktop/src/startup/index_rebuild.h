#pragma once
// The search index lives in memory and is rebuilt from mail.db at every launch. The rebuild
// runs off the UI thread, from a task of the run time's blocking pool, at a lower CPU priority,
// so the window paints, the page loads and commands answer meanwhile; `search` waits for it
// (when_finished) so that no search sees half an index. The window starts it only once its page
// is up (begin): reading the whole store and filling the index slows everything else down.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "error.h"
#include "search/index.h"
#include "service/service.h"
#include "storage/store.h"

namespace tidewell::desktop {

struct RebuildCounts {
  std::size_t threads = 0;
  std::size_t messages = 0;
  std::size_t skipped_threads = 0;  // conversations whose messages could not be read
};

// Runs once a conversation's messages are read and before they are indexed.
using RebuildReadHook = std::function<void(std::string_view thread_id)>;

// Indexes every stored message (attachment names, not their content), conversation by
// conversation in one keyed pass over the store. A conversation whose messages cannot be read is
// logged and skipped. The index goes on taking the ordinary updates meanwhile and keeps what
// they wrote after the pass began (SearchIndex::RebuildPass). `after_read` lets tests change mail
// at the moment the rebuild holds messages it has not indexed yet. Errors: the store's error
// when the messages cannot be listed.
[[nodiscard]] Result<RebuildCounts> rebuild_search_index(const MailStore& store, SearchIndex& index,
                                                         const RebuildReadHook& after_read = {});

// Runs `work` on a thread of its own at the rebuild's lower priority and waits for it. An
// unprivileged process cannot take a nice value back, so the calling thread (a pool thread that
// goes on to serve commands) never carries it; the new thread ends with the work. Where the
// priority cannot be lowered the work runs all the same.
void run_at_rebuild_priority(std::function<void()> work);

class IndexRebuild : public std::enable_shared_from_this<IndexRebuild> {
 public:
  // A rebuild that runs once begun: from a blocking task of the service's run time (on a thread
  // of its own, at a lower priority, which the task waits for). `on_failure` runs on the UI
  // thread when the conversations cannot be listed (start-up treats that as fatal).
  static std::shared_ptr<IndexRebuild> prepare(const std::shared_ptr<service::MailService>& service,
                                               std::function<void(const MailError&)> on_failure);
  // prepare, then begin.
  static std::shared_ptr<IndexRebuild> start(const std::shared_ptr<service::MailService>& service,
                                             std::function<void(const MailError&)> on_failure);
  // A rebuild that is already over (tests, and stores known to be empty).
  static std::shared_ptr<IndexRebuild> finished_already();

  // Starts the rebuild; later calls do nothing. Any thread.
  void begin();
  bool finished() const;
  // Runs `then` on the UI thread once the rebuild is over (at once when it is); begins it.
  void when_finished(std::function<void()> then);
  // Begins the rebuild and blocks until it is over; never call it on the UI thread.
  void wait();
  RebuildCounts counts() const;

 private:
  void finish(RebuildCounts counts);

  mutable std::mutex mutex_;
  std::function<void(std::shared_ptr<IndexRebuild>)> run_;  // taken by the first begin
  mutable std::condition_variable done_;
  bool finished_ = false;
  RebuildCounts counts_;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace tidewell::desktop
