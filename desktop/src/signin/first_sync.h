#pragma once
// What follows a finished sign-in: the new account's first sync, and how long the user waited
// for the account's mail (the sync's end, and the first message stored, measured from when the
// account was saved).
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "records/events.h"
#include "runtime/broadcast.h"
#include "service/add_account.h"
#include "service/service.h"

namespace tidewell::desktop {

// Runs `sync` for the account and waits for it. A watcher subscribed before the sync starts logs
// "First message stored {duration} after the account was saved" at the first NewMail event of
// any account; it is stopped once the sync has ended. Logs "First sync failed: {error}" on
// failure and "First sync finished {duration} after the account was saved" in every case.
void first_sync(const std::shared_ptr<service::MailService>& service, const std::string& account_id,
                const service::AccountSyncFunction& sync);

// Receives until the first NewMail event, logs the time since `start` and returns. Other events
// are passed over; a closed channel, a lag (events missed) or `stop` ends it without a line.
void watch_first_message(std::chrono::steady_clock::time_point start, runtime::BroadcastReceiver<MailEvent>& events,
                         std::stop_token stop);

}  // namespace tidewell::desktop
