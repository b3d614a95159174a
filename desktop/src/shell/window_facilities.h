#pragma once
// The desktop facilities of the window: GIO opens links and files with the user's default
// programs (never through a shell), the file manager's D-Bus interface reveals saved files,
// libnotify shows notifications (on a thread of its own, never waiting on the UI thread), and the
// window answers focus questions. GTK work is handed to the UI thread; every member may be called
// from any thread.
#include <memory>

#include "commands/command_table.h"

namespace tidewell::desktop {

class Shell;

// The facilities of `shell`'s window "main"; the shell outlives them.
std::unique_ptr<DesktopFacilities> make_window_facilities(Shell& shell);

// The Downloads folder: the XDG download directory, but $HOME/Downloads when that is unset or
// is the home folder itself, also through a symbolic link (saved attachments never land loose in
// $HOME).
std::filesystem::path downloads_folder_for(const char* xdg_download_dir, const std::filesystem::path& home);

}  // namespace tidewell::desktop
