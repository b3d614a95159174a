/*
 * Supplies the program's start-up hooks and runs the two that follow set-up; load_accounts is not
 * run here, since open_mail_service calls it before it returns the state.
 */
#include "startup/program_startup.h"

#include "service/account_lifecycle.h"
#include "startup/background_sync.h"
#include "startup/mail_relay.h"
#include "util/log.h"

namespace tidewell::desktop {

StartupHooks program_startup_hooks() {
  StartupHooks hooks;
  hooks.load_accounts = [](service::MailService& service) { return service::load_accounts(service); };
  hooks.start_event_relay = [](std::shared_ptr<service::MailService> service, DesktopFacilities& desktop) {
    start_event_relay(service, desktop);
  };
  hooks.start_background_sync = [](std::shared_ptr<service::MailService> service) { start_background_sync(service); };
  return hooks;
}

void start_after_setup(const StartupHooks& hooks, const std::shared_ptr<service::MailService>& service,
                       DesktopFacilities& desktop) {
  // The relay subscribes during this call and never sees earlier events, so it must come before
  // the sync loop: an event published ahead of it would not reach the page.
  if (hooks.start_event_relay) {
    hooks.start_event_relay(service, desktop);
  } else {
    log::debug("tidewell", "mail event relay is not wired");
  }
  if (hooks.start_background_sync) {
    hooks.start_background_sync(service);
  } else {
    log::debug("tidewell", "background sync is not wired");
  }
}

}  // namespace tidewell::desktop
