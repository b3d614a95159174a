// The tidewell program: logging, the compiled configuration (built on its own 8 MiB thread),
// then the shell's event loop until the window closes.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands/table_dispatcher.h"
#include "config/context.h"
#include "service/account_lifecycle.h"
#include "shell/shell.h"
#include "startup/background_sync.h"
#include "startup/mail_relay.h"
#include "util/log.h"

int main(int argc, char** argv) {
  using namespace tidewell::desktop;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
      return 0;
    }
  }
  tidewell::log::install_from_environment();
  ApplicationContext context = build_context_on_large_stack(embedded_assets());

  ShellOptions options;
  options.make_dispatcher = [](DesktopFacilities& desktop) {
    return std::make_shared<TableDispatcher>(all_commands(), desktop);
  };
  options.setup.hooks.load_accounts = [](tidewell::service::MailService& service) {
    return tidewell::service::load_accounts(service);
  };
  options.setup.hooks.start_event_relay = [](std::shared_ptr<tidewell::service::MailService> service, Shell& shell) {
    start_event_relay(service, shell.facilities());
  };
  options.setup.hooks.start_background_sync = [](std::shared_ptr<tidewell::service::MailService> service) {
    start_background_sync(service);
  };
  const int status = run_shell(argc, argv, std::move(context), std::move(options));
  // The event loop has ended: the process ends with it, tasks and all, as they stand.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
