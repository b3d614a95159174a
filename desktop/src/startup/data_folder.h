#pragma once
// The per-user data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier. It
// holds mail.db and the web view's profile; only its owner may read it.
#include <expected>
#include <filesystem>
#include <string>

namespace tidewell::desktop {

// The folder under `data_home` ("" for the user's XDG data home), created with its missing
// parents; the folder itself ends up mode 0700. Error: the operating system's text, such as
// "Not a directory (os error 20)".
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_data_folder(
    const std::filesystem::path& data_home, std::string_view identifier);

// Creates `path` empty with mode 0600 when missing and narrows an existing file to 0600, so the
// database (and SQLite's WAL and shared-memory files, which copy its mode) stay private.
[[nodiscard]] std::expected<void, std::string> make_private_file(const std::filesystem::path& path);

std::string os_error_text(int error_number);

}  // namespace tidewell::desktop
