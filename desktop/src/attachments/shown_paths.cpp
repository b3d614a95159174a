/*
 * Decides whether a path may be shown by resolving it and each root to real paths and comparing
 * them component by component. The item is resolved once, before the roots, and its resolved form
 * is what the caller gets back.
 */
#include "attachments/shown_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "attachments/downloaded_file.h"

namespace tidewell::desktop::attachments {
namespace {

std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result with malloc, hence std::free as the deleter.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return std::filesystem::path(resolved.get());
}

bool lies_within(const std::filesystem::path& item, const std::filesystem::path& root) {
  auto item_part = item.begin();
  for (const auto& root_part : root) {
    // An item shorter than the root fails here, while one equal to it passes: "/a" is not within
    // "/a/b", but "/a/b" is.
    if (item_part == item.end() || *item_part != root_part) return false;
    ++item_part;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_shown_path(const std::filesystem::path& path,
                                                                     std::span<const std::filesystem::path> roots) {
  auto item = real_path(path);
  if (!item) return std::unexpected(os_error_text(item.error()));
  for (const auto& root : roots) {
    auto real_root = real_path(root);
    if (real_root && lies_within(*item, *real_root)) return *item;
  }
  return std::unexpected(std::string(kOnlySavedAttachmentsText));
}

}  // namespace tidewell::desktop::attachments
