#pragma once
// The background sync loop: every account is synced 3 seconds after start-up and then again
// 300 seconds after each run has ended, so a long run never shortens the pause. Runs never
// overlap each other (they may overlap a "Sync now" or an account's first sync).
#include <chrono>
#include <functional>
#include <memory>

#include "service/service.h"

namespace tidewell::desktop {

inline constexpr std::chrono::milliseconds kFirstBackgroundSync{3'000};
inline constexpr std::chrono::milliseconds kBackgroundSyncPause{300'000};

// Runs `work` once, `delay` from now, on some thread. The program's timer is the run time's;
// tests bring a clock of their own.
using SyncTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

struct SyncLoopTimes {
  std::chrono::milliseconds first = kFirstBackgroundSync;
  std::chrono::milliseconds pause = kBackgroundSyncPause;
};

// Starts the loop: `run_once` after times.first, then after times.pause counted from the end
// of each run (one that throws included: its exception is logged as a failed run), for as long
// as the timer keeps running what it is given.
void start_sync_loop(SyncTimer timer, std::function<void()> run_once, SyncLoopTimes times = {});

// One run of the loop: sync_all_accounts; a failure is logged ("Background sync failed: {}",
// target "tidewell"), a success is not.
void run_background_sync(const std::shared_ptr<service::MailService>& service);

// The program's loop: timers of the service's run time, the runs on its blocking pool. The loop
// does not keep the service alive; it stops once the service and its run time are gone.
void start_background_sync(const std::shared_ptr<service::MailService>& service, SyncLoopTimes times = {});

}  // namespace tidewell::desktop
