// Feeds arbitrary bytes to the HTML sanitiser and to the style filter, and checks what every
// result must satisfy. The first byte picks the reader: a body with remote pictures blocked or
// shown, a <style> sheet, or a style="" value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sanitize/sanitizer.h"
#include "sanitize/sanitizer_css.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      std::string out = tidewell::sanitize_html(input, data[0] % 4 == 0);
      if (!tidewell::is_valid_utf8(out)) std::abort();
      break;
    }
    case 2: {
      // A sheet never ends its element, and what the filter keeps it would keep again: the
      // browser reads exactly what was judged.
      std::string out = tidewell::sanitize::filter_style_sheet(input);
      if (!tidewell::is_valid_utf8(out) || out.find("</") != std::string::npos) std::abort();
      if (tidewell::sanitize::filter_style_sheet(out) != out) std::abort();
      break;
    }
    default: {
      std::string out = tidewell::sanitize::filter_style_declarations(input);
      if (!tidewell::is_valid_utf8(out)) std::abort();
      if (tidewell::sanitize::filter_style_declarations(out) != out) std::abort();
      break;
    }
  }
  return 0;
}
