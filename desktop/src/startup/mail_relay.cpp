#include "startup/mail_relay.h"

#include <fmt/core.h>

#include <utility>

#include "records/json.h"
#include "runtime/runtime.h"

namespace tidewell::desktop {

std::string new_mail_notification_body(std::uint64_t count) {
  return count == 1 ? std::string("1 new message") : fmt::format("{} new messages", count);
}

void relay_mail_event(const MailEvent& event, DesktopFacilities& desktop) {
  const MailEventPayload payload = mail_event_payload(event);
  if (const auto* synced = std::get_if<SyncedEvent>(&event); synced != nullptr && synced->new_count > 0) {
    // The user sees new mail in the window when it is in front; anywhere else they need telling.
    if (!desktop.window_focused()) {
      desktop.notify(std::string(kNotificationTitle), new_mail_notification_body(synced->new_count));
    }
  }
  desktop.emit_event("mail", mail_event_payload_to_json(payload));
}

void start_event_relay(const std::shared_ptr<service::MailService>& service, DesktopFacilities& desktop) {
  auto receiver = service->subscribe_events();
  auto relay = [receiver = std::move(receiver), &desktop](std::stop_token stop) mutable {
    for (;;) {
      auto next = receiver.recv(stop);
      switch (next.status) {
        case runtime::RecvStatus::Value:
          relay_mail_event(*next.value, desktop);
          break;
        case runtime::RecvStatus::Lagged:
          break;  // the lost events are gone; go on with the oldest one still kept
        default:
          return;  // closed (no sender left) or the run time is stopping
      }
    }
  };
  // It waits on the channel for the life of the program: a blocking-pool thread of its own.
  (void)service->runtime()->spawn_blocking(std::move(relay));
}

}  // namespace tidewell::desktop
