#pragma once
// CSS from message bodies: kept as written, except declarations and rules that would load
// something from outside (remote url(), @import, image-set() and friends) or run code
// (expression(), behavior, -moz-binding). Both functions first normalise the text as a
// browser does before tokenizing (line breaks to LF, NUL and bad bytes to U+FFFD) and return
// that normalised form, so what was judged is exactly what the browser reads.
#include <string>
#include <string_view>

namespace tidewell::sanitize {

// The value of a style="" attribute (a list of declarations).
std::string filter_style_declarations(std::string_view css);
// The text of a <style> element; the result never contains "</", so it cannot end the element
// (a "<" inside a string or url() is followed by "\/", elsewhere by a blank).
std::string filter_style_sheet(std::string_view css);

}  // namespace tidewell::sanitize
