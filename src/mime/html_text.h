#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell {

// One line of readable text from HTML (or plain text): script, style, object and embed blocks
// and every tag become a blank, six common entities are decoded, white space runs collapse to
// one blank, and a text longer than `max_chars` characters is cut there and ends in "...".
// Linear in the length of the input. `html` must be valid UTF-8.
std::string html_to_text(std::string_view html, std::size_t max_chars);

}  // namespace tidewell
