#include "startup/index_rebuild.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "config/log_target.h"
#include "shell/main_thread.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {


// How far the rebuild steps back (in nice values): on a machine with a free core it runs as fast
// as ever; on a busy one the window, the web process and the page's first answers go first.
constexpr int kRebuildNice = 10;

}  // namespace

void run_at_rebuild_priority(std::function<void()> work) {
  std::thread worker;
  try {
    worker = std::thread([&work] {
      ::pthread_setname_np(::pthread_self(), "tw-index");
      // A new thread starts at its creator's nice value; the rebuild steps back from there.
      const auto self = static_cast<id_t>(::gettid());
      errno = 0;
      const int inherited = ::getpriority(PRIO_PROCESS, self);
      const int lowered = std::min(inherited + kRebuildNice, 19);
      if (errno != 0 || ::setpriority(PRIO_PROCESS, self, lowered) != 0) {
        log::debug(kDesktopLogTarget, "The index rebuild keeps its priority: {}", std::strerror(errno));
      }
      work();
    });
  } catch (const std::system_error& error) {
    log::debug(kDesktopLogTarget, "The index rebuild runs at the pool's priority: {}", error.what());
    work();
    return;
  }
  worker.join();
}

Result<RebuildCounts> rebuild_search_index(const MailStore& store, SearchIndex& index,
                                           const RebuildReadHook& after_read) {
  RebuildCounts counts;
  // Begun before the first read: whatever a user action or a sync writes to the index from now
  // on is newer than what the scan hands over, even for a conversation read pages ago.
  const SearchIndex::RebuildPass pass(index);
  TW_TRY(store.scan_messages_for_index([&](std::string_view thread_id, Result<std::span<const Message>> messages) {
    if (!messages) {
      // One damaged conversation must not stop every launch; it is simply not searchable.
      log::warn(kDesktopLogTarget, "Conversation {} skipped by the index rebuild: {}", thread_id,
                mail_error_display(messages.error()));
      ++counts.skipped_threads;
      return;
    }
    if (after_read) after_read(thread_id);
    for (const Message& message : *messages) {
      index_rebuilt_message(index, message);
      ++counts.messages;
    }
    ++counts.threads;
  }));
  return counts;
}

std::shared_ptr<IndexRebuild> IndexRebuild::prepare(const std::shared_ptr<service::MailService>& service,
                                                    std::function<void(const MailError&)> on_failure) {
  auto rebuild = std::make_shared<IndexRebuild>();
  rebuild->run_ = [service, on_failure = std::move(on_failure)](std::shared_ptr<IndexRebuild> self) mutable {
    auto work = [self = std::move(self), service, on_failure = std::move(on_failure)]() mutable {
      auto counts = rebuild_search_index(service->store(), service->search_index());
      if (!counts) {
        run_on_main_thread([on_failure = std::move(on_failure), error = counts.error()] { on_failure(error); });
        return;  // never finishes: start-up ends instead
      }
      log::info(kDesktopLogTarget, "Search index rebuilt: {} messages in {} conversations ({} skipped)", counts->messages,
                counts->threads, counts->skipped_threads);
      self->finish(*counts);
    };
    if (service->runtime()) {
      service->runtime()->spawn_blocking(
          [work = std::move(work)]() mutable { run_at_rebuild_priority(std::move(work)); });
    } else {
      work();
    }
  };
  return rebuild;
}

std::shared_ptr<IndexRebuild> IndexRebuild::start(const std::shared_ptr<service::MailService>& service,
                                                  std::function<void(const MailError&)> on_failure) {
  auto rebuild = prepare(service, std::move(on_failure));
  rebuild->begin();
  return rebuild;
}

void IndexRebuild::begin() {
  std::function<void(std::shared_ptr<IndexRebuild>)> run;
  {
    std::lock_guard lock(mutex_);
    run.swap(run_);
  }
  if (run) run(shared_from_this());
}

std::shared_ptr<IndexRebuild> IndexRebuild::finished_already() {
  auto rebuild = std::make_shared<IndexRebuild>();
  rebuild->finish({});
  return rebuild;
}

bool IndexRebuild::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void IndexRebuild::when_finished(std::function<void()> then) {
  begin();
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  run_on_main_thread(std::move(then));
}

void IndexRebuild::wait() {
  begin();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return finished_; });
}

RebuildCounts IndexRebuild::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void IndexRebuild::finish(RebuildCounts counts) {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    counts_ = counts;
    waiting.swap(waiting_);
  }
  done_.notify_all();
  for (auto& then : waiting) run_on_main_thread(std::move(then));
}

}  // namespace tidewell::desktop
