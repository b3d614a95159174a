#include "startup/background_sync.h"

#include <exception>
#include <utility>

#include "error.h"
#include "runtime/runtime.h"
#include "service/sync.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

// The loop lives in the closure of its next timer; each run sets the next one.
struct SyncLoop : std::enable_shared_from_this<SyncLoop> {
  SyncTimer timer;
  std::function<void()> run_once;
  SyncLoopTimes times;

  void schedule(std::chrono::milliseconds delay) {
    timer(delay, [self = shared_from_this()] {
      // A run that throws (memory running out while a message is indexed) ends its task as
      // failed; the loop must still go on, or the mail would stop coming until a restart.
      try {
        self->run_once();
      } catch (const std::exception& error) {
        log::warn("tidewell", "Background sync failed: {}", error.what());
      } catch (...) {
        log::warn("tidewell", "Background sync failed: unknown exception");
      }
      // Counted from now, when the run has returned.
      self->schedule(self->times.pause);
    });
  }
};

}  // namespace

void start_sync_loop(SyncTimer timer, std::function<void()> run_once, SyncLoopTimes times) {
  auto loop = std::make_shared<SyncLoop>();
  loop->timer = std::move(timer);
  loop->run_once = std::move(run_once);
  loop->times = times;
  loop->schedule(times.first);
}

void run_background_sync(const std::shared_ptr<service::MailService>& service) {
  auto synced = service::sync_all_accounts(service);
  // The run's Synced events have already told the page and the user what came in.
  if (!synced) log::warn("tidewell", "Background sync failed: {}", mail_error_display(synced.error()));
}

void start_background_sync(const std::shared_ptr<service::MailService>& service, SyncLoopTimes times) {
  // Weak: the timers live inside the service's own run time, and a strong reference there would
  // keep the service and its run time from ever being released.
  std::weak_ptr<service::MailService> weak = service;
  SyncTimer timer = [weak](std::chrono::milliseconds delay, std::function<void()> work) {
    auto held = weak.lock();
    if (!held || !held->runtime()) return;
    // The timer fires on the task pool; the sync itself blocks on the network, so it runs on
    // the blocking pool.
    (void)held->runtime()->spawn_after(delay, [weak, work = std::move(work)]() mutable {
      if (auto service = weak.lock()) (void)service->runtime()->spawn_blocking(std::move(work));
    });
  };
  auto run_once = [weak] {
    if (auto service = weak.lock()) run_background_sync(service);
  };
  start_sync_loop(std::move(timer), std::move(run_once), times);
}

}  // namespace tidewell::desktop
