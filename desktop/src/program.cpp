/*
 * Prepares the environment, logging and compiled context, then fills the shell's options with a
 * dispatcher factory and start-up hooks and hands control to run_shell, whose status it returns.
 */
#include "program.h"

#include "commands/sign_in_commands.h"
#include "commands/table_dispatcher.h"
#include "config/context.h"
#include "service/account_lifecycle.h"
#include "shell/compositing.h"
#include "shell/shell.h"
#include "startup/program_startup.h"
#include "util/log.h"

namespace tidewell::desktop {

int run_program(int argc, char** argv, ProgramOptions program) {
  // May set an environment variable, so it runs before the context thread and the shell start.
  keep_dmabuf_renderer_for_gpu(gpu_render_node_usable());
  log::install_from_environment();
  ApplicationContext context = build_context_on_large_stack(embedded_assets());

  ShellOptions options;
  if (!program.application_id.empty()) options.application_id = program.application_id;
  options.setup.data_home = program.data_home;
  options.on_page_loaded = std::move(program.on_page_loaded);
  // Both lambdas below share ownership of this object, so sign-in commands and account loading use
  // the same services.
  std::shared_ptr<const OAuthServices> services =
      program.oauth_services ? program.oauth_services : std::make_shared<const OAuthServices>();
  options.make_dispatcher = [services](DesktopFacilities& desktop) {
    return std::make_shared<TableDispatcher>(all_commands(*services), desktop);
  };
  options.setup.hooks = program_startup_hooks();
  // Replaces one hook of the set assigned just above; in the reverse order that assignment would
  // overwrite it.
  options.setup.hooks.load_accounts = [services](service::MailService& service) {
    return service::load_accounts(service, services->providers);
  };
  return run_shell(argc, argv, std::move(context), std::move(options));
}

}  // namespace tidewell::desktop
