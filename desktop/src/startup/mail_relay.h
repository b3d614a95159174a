#pragma once
// The mail-event relay: every event the mail service publishes becomes the page event "mail"
// ({"kind", "account_id", "new_count"}), and a finished sync that brought new mail raises a
// desktop notification first, unless the window has the focus.
#include <cstdint>
#include <memory>
#include <string>

#include "commands/command_table.h"
#include "records/events.h"
#include "service/service.h"

namespace tidewell::desktop {

inline constexpr std::string_view kNotificationTitle = "Tidewell";

// "1 new message", "{n} new messages".
std::string new_mail_notification_body(std::uint64_t count);

// Handles one event: the notification when it is due, then the page event.
void relay_mail_event(const MailEvent& event, DesktopFacilities& desktop);

// Subscribes to the service's events now (earlier events are never seen) and forwards them, one
// at a time and in order, from a task on the service's run time until the channel closes or
// the run time stops. Events lost because the relay fell behind the channel are skipped. The
// task holds no reference to the service; `desktop` must outlive the run time.
void start_event_relay(const std::shared_ptr<service::MailService>& service, DesktopFacilities& desktop);

}  // namespace tidewell::desktop
