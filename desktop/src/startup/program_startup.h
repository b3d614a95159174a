#pragma once
// The program's own start-up hooks (account loading, the mail-event relay, the background sync
// loop), without the window: the window installs them, and so does the loopback test host when
// it is asked to start as the program does.
#include <memory>

#include "commands/command_table.h"
#include "service/service.h"
#include "startup/setup.h"

namespace tidewell::desktop {

// The hooks the program runs at start-up: a provider for every stored account, then the relay
// of the service's mail events to the page, then the background sync loop.
StartupHooks program_startup_hooks();

// The part of start-up that follows the opening of the service, as the window runs it right
// after set-up: the relay (events reach `desktop`, which must outlive the run time), then the
// sync loop. A hook left empty is skipped.
void start_after_setup(const StartupHooks& hooks, const std::shared_ptr<service::MailService>& service,
                       DesktopFacilities& desktop);

}  // namespace tidewell::desktop
