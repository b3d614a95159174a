#include "providers/gmail/paths.h"

#include <charconv>

namespace tidewell::gmail {

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  // "." and ".." are removed from paths by URL normalisation; escaped they stay a segment.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

std::string message_path(std::string_view message_id) {
  return "messages/" + encode_path_segment(message_id) + "?format=full";
}

std::string attachment_path(std::string_view message_id, std::string_view attachment_id) {
  return "messages/" + encode_path_segment(message_id) + "/attachments/" + encode_path_segment(attachment_id);
}

std::string trash_path(std::string_view message_id) { return "messages/" + encode_path_segment(message_id) + "/trash"; }

std::string untrash_path(std::string_view message_id) {
  return "messages/" + encode_path_segment(message_id) + "/untrash";
}

std::size_t attachment_position(std::string_view attachment_id) {
  std::size_t underscore = attachment_id.rfind('_');
  if (underscore == std::string_view::npos) return 0;
  std::string_view digits = attachment_id.substr(underscore + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return 0;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

}  // namespace tidewell::gmail
