#include "attachments/dangerous_types.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "attachments/file_names.h"
#include "sanitize/filenames.h"
#include "util/ascii.h"

namespace tidewell::desktop::attachments {
namespace {

// Opening these here runs code or installs software.
constexpr std::array<std::string_view, 9> kDesktopRunnableExtensions = {
    "desktop", "sh", "run", "appimage", "deb", "rpm", "flatpakref", "flatpakrepo", "snap"};

// Content types whose default handler runs or installs what the file holds. Sub-types count
// too (g_content_type_is_a): scripts are sub-types of application/x-executable.
constexpr std::array<const char*, 19> kRunnableContentTypes = {
    "application/x-executable",
    "application/x-sharedlib",  // position-independent programs are sniffed as this
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",  // a source of software to install from
    "application/vnd.snap",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
};

// What GIO sniffs from; more adds nothing.
constexpr std::size_t kSniffedBytes = 4096;

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

bool has_runnable_extension(const std::string& safe_name) {
  const std::size_t dot = safe_name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = to_lower_ascii(std::string_view(safe_name).substr(dot + 1));
  return std::ranges::find(kDesktopRunnableExtensions, extension) != kDesktopRunnableExtensions.end();
}

bool is_runnable_type(const char* type) {
  return std::ranges::any_of(kRunnableContentTypes, [&](const char* runnable) {
    return g_content_type_is_a(type, runnable) != FALSE;
  });
}

// Program and script signatures, for when the name gives no type and the MIME database on this
// machine may not know the content either.
bool starts_like_program(std::string_view content) {
  return content.starts_with("\x7F" "ELF") || content.starts_with("MZ") || content.starts_with("#!");
}

}  // namespace

bool is_dangerous_file(std::string_view received_name, std::string_view content) {
  if (is_dangerous_attachment(received_name)) return true;
  const std::string safe = safe_file_name(received_name);
  if (has_runnable_extension(safe)) return true;

  const std::string_view sniffed = content.substr(0, std::min(content.size(), kSniffedBytes));
  gboolean uncertain = FALSE;
  const GText guessed(g_content_type_guess(safe.c_str(), reinterpret_cast<const guchar*>(sniffed.data()),
                                           sniffed.size(), &uncertain));
  if (guessed && is_runnable_type(guessed.get())) return true;

  gboolean name_uncertain = FALSE;
  const GText by_name(g_content_type_guess(safe.c_str(), nullptr, 0, &name_uncertain));
  return name_uncertain != FALSE && starts_like_program(sniffed);
}

}  // namespace tidewell::desktop::attachments
