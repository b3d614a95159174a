#pragma once
// The whole program as main() runs it, callable from test and measuring programs that need the
// real window with the real commands: logging, the compiled configuration (built on its own
// 8 MiB thread), the shell with the 17 commands and the start-up hooks, the event loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tidewell::desktop {

class Shell;
struct OAuthServices;  // commands/sign_in_commands.h

struct ProgramOptions {
  std::string application_id;        // "" for the program's identifier
  std::filesystem::path data_home;   // "" for the user's XDG data home
  // Called on the UI thread each time the page has finished loading.
  std::function<void(Shell&)> on_page_loaded;
  // Where Google and Microsoft accounts talk to, for the sign-in, the accounts loaded at start-up
  // and their syncs; none for the providers' own services. Only test runners set it: the program
  // takes no command-line argument, file or variable that could send a sign-in elsewhere.
  std::shared_ptr<const OAuthServices> oauth_services;
};

// Runs until the window closes; the exit status.
int run_program(int argc, char** argv, ProgramOptions options = {});

}  // namespace tidewell::desktop
