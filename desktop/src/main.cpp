// The tidewell program: `--version`, else the window until it closes.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/context.h"
#include "program.h"

int main(int argc, char** argv) {
  using namespace tidewell::desktop;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
      return 0;
    }
  }
  const int status = run_program(argc, argv);
  // The window has closed and the user's changes still running have finished (or were cut off
  // at the shell's limit): the process ends, syncs and reads as they stand.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
