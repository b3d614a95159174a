/*
 * Builds Gmail request paths by joining fixed text around encoded ids, and reads the position back
 * out of an attachment id, with no I/O and no error result.
 */
#include "providers/gmail/paths.h"

#include <charconv>

namespace tidewell::gmail {

std::string message_path(std::string_view message_id) {
  return "messages/" + encode_path_segment(message_id) + "?format=full";
}

std::string message_minimal_path(std::string_view message_id) {
  return "messages/" + encode_path_segment(message_id) + "?format=minimal";
}

std::string label_path(std::string_view label_id) { return "labels/" + encode_path_segment(label_id); }

std::string attachment_path(std::string_view message_id, std::string_view attachment_id) {
  return "messages/" + encode_path_segment(message_id) + "/attachments/" + encode_path_segment(attachment_id);
}

std::string trash_path(std::string_view message_id) { return "messages/" + encode_path_segment(message_id) + "/trash"; }

std::string untrash_path(std::string_view message_id) {
  return "messages/" + encode_path_segment(message_id) + "/untrash";
}

// For "att_m_1_+3" the last "_" leaves "+3", which gives 3. A result of 0 may also come from an id
// ending in "_0", so it does not prove the id malformed.
std::size_t attachment_position(std::string_view attachment_id) {
  std::size_t underscore = attachment_id.rfind('_');
  if (underscore == std::string_view::npos) return 0;
  std::string_view digits = attachment_id.substr(underscore + 1);
  // from_chars takes no leading "+", so one is dropped here; a second sign is refused below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return 0;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the rest: "12a" stops early and gives 0, as does an overflow.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

}  // namespace tidewell::gmail
