#include "program.h"

#include "commands/table_dispatcher.h"
#include "config/context.h"
#include "shell/shell.h"
#include "startup/program_startup.h"
#include "util/log.h"

namespace tidewell::desktop {

int run_program(int argc, char** argv, ProgramOptions program) {
  log::install_from_environment();
  ApplicationContext context = build_context_on_large_stack(embedded_assets());

  ShellOptions options;
  if (!program.application_id.empty()) options.application_id = program.application_id;
  options.setup.data_home = program.data_home;
  options.on_page_loaded = std::move(program.on_page_loaded);
  options.make_dispatcher = [](DesktopFacilities& desktop) {
    return std::make_shared<TableDispatcher>(all_commands(), desktop);
  };
  options.setup.hooks = program_startup_hooks();
  return run_shell(argc, argv, std::move(context), std::move(options));
}

}  // namespace tidewell::desktop
