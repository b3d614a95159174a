#pragma once
// Small byte tests shared by the message readers.
#include <string_view>

#include "util/ascii.h"

namespace tidewell::mime_scan {

// The byte two hex digits at s[i], s[i + 1] stand for, or -1.
inline int hex_pair(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return -1;
  int hi = ascii_hex_value(s[i]), lo = ascii_hex_value(s[i + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Folding white space as header syntax knows it.
inline bool is_fws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view trim_fws(std::string_view s) {
  while (!s.empty() && is_fws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_fws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tidewell::mime_scan
