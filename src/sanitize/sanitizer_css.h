#pragma once
// CSS from message bodies: kept as written, except declarations and rules that would load
// something from outside (remote url(), @import, image-set() and friends) or run code
// (expression(), behavior, -moz-binding).
#include <string>
#include <string_view>

namespace tidewell::sanitize {

// The value of a style="" attribute (a list of declarations).
std::string filter_style_declarations(std::string_view css);
// The text of a <style> element; the result never contains "</", so it cannot end the element.
std::string filter_style_sheet(std::string_view css);

}  // namespace tidewell::sanitize
