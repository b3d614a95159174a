/*
 * Runs a new account's first sync on the calling thread while a second thread watches the
 * service's events for new mail. Both measure from the same start, so the two logged durations can
 * be compared. The jthread's destructor joins the watcher, so first_sync does not return before
 * the watcher has ended.
 */
#include "signin/first_sync.h"

#include <thread>
#include <utility>
#include <variant>

#include "signin/duration_text.h"
#include "signin/sign_in_presenter.h"
#include "util/log.h"

namespace tidewell::desktop {

void watch_first_message(std::chrono::steady_clock::time_point start, runtime::BroadcastReceiver<MailEvent>& events,
                         std::stop_token stop) {
  for (;;) {
    auto received = events.recv(stop);
    if (received.status != runtime::RecvStatus::Value) return;
    if (std::holds_alternative<NewMailEvent>(*received.value)) {
      log::info(kDesktopLogTarget, "First message stored {} after the account was saved",
                duration_text(std::chrono::steady_clock::now() - start));
      return;
    }
  }
}

void first_sync(const std::shared_ptr<service::MailService>& service, const std::string& account_id,
                const service::AccountSyncFunction& sync) {
  // Stands for the moment the account was saved, so any delay between saving and this call is
  // missing from both durations.
  const auto start = std::chrono::steady_clock::now();
  // Subscribed before the sync starts, so that no event of this sync is missed.
  std::jthread watcher([start, events = service->subscribe_events()](std::stop_token stop) mutable {
    watch_first_message(start, events, std::move(stop));
  });
  if (auto synced = sync(service, account_id); !synced) {
    log::warn(kDesktopLogTarget, "First sync failed: {}", mail_error_display(synced.error()));
  }
  log::info(kDesktopLogTarget, "First sync finished {} after the account was saved",
            duration_text(std::chrono::steady_clock::now() - start));
  watcher.request_stop();
}

}  // namespace tidewell::desktop
