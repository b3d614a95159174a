/*
 * Works out the download and cache folders from GLib's settings. Paths are only computed here; no
 * folder is created.
 */
#include "attachments/user_folders.h"

#include <glib.h>

#include <system_error>

namespace tidewell::desktop::attachments {
namespace {

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // Compares the actual directories, so a link to the home folder counts as the same. An error
  // also returns false and leaves the decision to the textual comparison.
  if (std::filesystem::equivalent(a, b, error)) return true;
  // Also when neither exists yet; "/" "" ends both in one trailing separator.
  return a.lexically_normal() / "" == b.lexically_normal() / "";
}

}  // namespace

std::filesystem::path downloads_folder_for(const char* configured, const std::filesystem::path& home) {
  // The null and empty tests must come first, since a path cannot be built from a null pointer.
  if (configured == nullptr || *configured == '\0' || same_folder(configured, home)) return home / "Downloads";
  return configured;
}

std::filesystem::path user_downloads_folder() {
  return downloads_folder_for(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

std::filesystem::path user_cache_folder(std::string_view identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier);
}

}  // namespace tidewell::desktop::attachments
