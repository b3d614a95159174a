/*
 * Normalises CSS text in one pass over valid UTF-8, copying other bytes unchanged.
 */
#include "sanitize/css_input.h"

#include "util/text.h"

namespace tidewell::sanitize {

std::string preprocess_css(std::string_view css) {
  // Declared outside the branch because css may view it until the loop ends.
  std::string repaired;
  if (!is_valid_utf8(css)) {
    repaired = utf8_lossy(css);
    css = repaired;
  }
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size(); ++i) {
    char c = css[i];
    if (c == '\r') {
      // Skips the LF, so "a\r\nb" gives "a\nb".
      if (i + 1 < css.size() && css[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else if (c == '\f') {
      out.push_back('\n');
    } else if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tidewell::sanitize
