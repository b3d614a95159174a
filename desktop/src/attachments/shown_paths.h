#pragma once
// Which paths the page may have revealed in the file manager: only items inside the folders
// attachments are written to, judged by their real paths (".." and links resolved), so that
// neither a sibling "Downloads2" nor a link out of Downloads passes.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tidewell::desktop::attachments {

inline constexpr std::string_view kOnlySavedAttachmentsText = "Only saved attachments can be shown";

// The real path of `path` when it is one of `roots` or lies below one, comparing whole
// components after realpath. A root that does not resolve (a Downloads folder not made yet) is
// skipped. Errors: the operating system's text when `path` itself does not resolve (a deleted
// file); kOnlySavedAttachmentsText when no root holds it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_shown_path(
    const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

}  // namespace tidewell::desktop::attachments
