#pragma once
// Where attachments go on this desktop, for the window's and the test host's facilities.
#include <filesystem>
#include <string_view>

namespace tidewell::desktop::attachments {

// The XDG download folder, unless it is unset or the home folder itself (an unconfigured
// user-dirs file points it there, and saving into $HOME would put attachments where the shell
// and other programs read their settings): then $HOME/Downloads.
std::filesystem::path user_downloads_folder();
// The same rule over given values: `configured` is the XDG download folder or null.
std::filesystem::path downloads_folder_for(const char* configured, const std::filesystem::path& home);

// $XDG_CACHE_HOME (or ~/.cache) joined with the application identifier.
std::filesystem::path user_cache_folder(std::string_view identifier);

}  // namespace tidewell::desktop::attachments
