#include "startup/index_rebuild.h"

#include "shell/main_thread.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {
constexpr std::string_view kTarget = "tidewell";
}

Result<RebuildCounts> rebuild_search_index(const MailStore& store, SearchIndex& index) {
  RebuildCounts counts;
  TW_TRY(store.scan_messages_for_index([&](std::string_view thread_id, Result<std::vector<Message>> messages) {
    if (!messages) {
      // One damaged conversation must not stop every launch; it is simply not searchable.
      log::warn(kTarget, "Conversation {} skipped by the index rebuild: {}", thread_id,
                mail_error_display(messages.error()));
      ++counts.skipped_threads;
      return;
    }
    for (auto& message : *messages) {
      index_message(index, std::move(message));
      ++counts.messages;
    }
    ++counts.threads;
  }));
  return counts;
}

std::shared_ptr<IndexRebuild> IndexRebuild::start(const std::shared_ptr<service::MailService>& service,
                                                  std::function<void(const MailError&)> on_failure) {
  auto rebuild = std::make_shared<IndexRebuild>();
  auto work = [rebuild, service, on_failure = std::move(on_failure)]() mutable {
    auto counts = rebuild_search_index(service->store(), service->search_index());
    if (!counts) {
      run_on_main_thread([on_failure = std::move(on_failure), error = counts.error()] { on_failure(error); });
      return;  // never finishes: start-up ends instead
    }
    log::info(kTarget, "Search index rebuilt: {} messages in {} conversations ({} skipped)", counts->messages,
              counts->threads, counts->skipped_threads);
    rebuild->finish(*counts);
  };
  if (service->runtime()) {
    service->runtime()->spawn_blocking(std::move(work));
  } else {
    work();
  }
  return rebuild;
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
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  run_on_main_thread(std::move(then));
}

void IndexRebuild::wait() const {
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
