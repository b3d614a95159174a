#pragma once
// Writing an attachment's content into a folder as a new file: under its safe name, or the first
// free "(n) name" when that is taken; created exclusively, so an existing file, folder or
// symbolic link (dangling or not) is never written through or over; never executable; marked
// as coming from the Internet.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::desktop::attachments {

// The mark, as the extended attribute kZoneAttribute: "[ZoneTransfer]" and "ZoneId=3"
// (the Internet zone), each line ended by CR LF.
inline constexpr const char* kZoneAttribute = "user.zone.identifier";
inline constexpr std::string_view kInternetZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";

enum class FileUse {
  Saved,       // the user's Downloads: mode 0644; missing folders as the umask allows
  OpenedCopy,  // the application's cache: mode 0600; missing folders 0700
};

// Creates `folder` with its missing parents and writes `content` into a new file there, named
// safe_file_name(received_name) or numbered_file_name(1, 2, ...). A file that cannot be written
// completely is removed. A file system that refuses the mark is logged as the warning "Could not
// mark {path} as downloaded: {reason}" and the file is kept. Result: the folder joined with the
// name. Error: the operating system's text ("Permission denied (os error 13)").
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_downloaded_file(
    const std::filesystem::path& folder, std::string_view received_name, std::string_view content, FileUse use);

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// A path as the page sees it: its bytes as UTF-8, anything invalid replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tidewell::desktop::attachments
