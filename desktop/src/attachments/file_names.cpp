/*
 * Builds the names that attachments are stored under. safe_file_name gives the first choice, and
 * numbered_file_name derives the alternatives from it, shortening the stem so that number and
 * extension survive within kMaxFileNameBytes.
 */
#include "attachments/file_names.h"

#include <fmt/core.h>

#include "sanitize/filenames.h"

namespace tidewell::desktop::attachments {
namespace {

// How much of an extension survives a cut; a longer tail after the last dot is just more name.
constexpr std::size_t kLongestKeptExtension = 32;

// Steps back from the limit while the byte there continues a character: "aé" is 3 bytes, so a
// limit of 2 yields "a".
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string safe_file_name(std::string_view received) {
  std::string safe = sanitize_filename(received);
  if (safe.starts_with('.')) safe[0] = '_';
  return safe;
}

std::string numbered_file_name(std::size_t n, std::string_view safe) {
  const std::string prefix = fmt::format("({}) ", n);
  if (prefix.size() + safe.size() <= kMaxFileNameBytes) return prefix + std::string(safe);
  const std::size_t dot = safe.rfind('.');
  std::string_view extension;
  // The length includes the dot. A dot at position 0 starts a name, not an extension, and
  // "x.tar.gz" keeps only ".gz".
  if (dot != std::string_view::npos && dot != 0 && safe.size() - dot <= kLongestKeptExtension) {
    extension = safe.substr(dot);
  }
  const std::string_view stem = safe.substr(0, safe.size() - extension.size());
  const std::size_t room = kMaxFileNameBytes - prefix.size() - extension.size();
  return prefix + std::string(utf8_prefix(stem, room)) + std::string(extension);
}

}  // namespace tidewell::desktop::attachments
