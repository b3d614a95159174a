#include "sanitize/filenames.h"

#include "util/text.h"

namespace tidewell {
namespace {

bool is_invisible(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0x061C || cp == 0xFEFF;
}

bool is_replaced(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '|':
      return true;
    default:
      return false;
  }
}

std::string_view last_component(std::string_view name) {
  std::size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

std::string_view trim_trailing_dots_and_blanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(". ");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

bool is_reserved_device_name(std::string_view name) {
  std::string stem = to_lower_ascii(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends on a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Shortens to `limit` bytes, cutting the part before the extension so the type stays.
std::string shorten(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot);
  // Real extensions are short (the longest dangerous one has 17 letters); a longer tail after
  // the last dot is just more name.
  if (ext.size() > 32) ext = {};
  std::string out(utf8_prefix(name.substr(0, name.size() - ext.size()), limit - ext.size()));
  out.append(ext);
  return out;
}

}  // namespace

void strip_invisible_chars(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_invisible(cp)) continue;
    if (is_replaced(cp)) {
      out.push_back('_');
      continue;
    }
    out.append(text.substr(start, pos - start));
  }
}

std::string sanitize_filename(std::string_view name) {
  std::string valid = utf8_lossy(name);
  std::string cleaned;
  strip_invisible_chars(last_component(valid), cleaned);
  std::string result(trim_trailing_dots_and_blanks(cleaned));
  if (result.empty()) return "attachment";
  if (result.size() > kMaxFileNameBytes) {
    result = std::string(trim_trailing_dots_and_blanks(shorten(result, kMaxFileNameBytes)));
    if (result.empty()) return "attachment";
  }
  if (is_reserved_device_name(result)) {
    // Checked after the cut, which can leave a reserved stem; a name starting with "_" is never
    // reserved, so cutting it again is safe.
    result = shorten("_" + result, kMaxFileNameBytes);
  }
  return result;
}

bool is_dangerous_attachment(std::string_view name) {
  std::string safe = sanitize_filename(name);
  std::size_t dot = safe.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = to_lower_ascii(std::string_view(safe).substr(dot + 1));
  for (std::string_view dangerous : DANGEROUS_EXTENSIONS) {
    if (ext == dangerous) return true;
  }
  return false;
}

}  // namespace tidewell
