#pragma once
// The HTML parser spends time (and, with error recording, memory) in proportion to the depth
// of open elements for every tag, so a body of nothing but "<div>" costs quadratic time.
// Mail needs a few dozen levels; hostile input gets its excess start tags removed before
// parsing. What is removed is only markup, and the allowlist runs on the parsed result anyway.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::sanitize {

inline constexpr std::size_t kMaxNesting = 128;

// The input without the start tags that would open more than `max_depth` elements at once,
// or nothing when no tag had to go. The depth is estimated from the tags alone: elements
// whose end tag is optional (p, li, td, ...) and void elements do not count.
std::optional<std::string> limit_nesting(std::string_view html, std::size_t max_depth = kMaxNesting);

}  // namespace tidewell::sanitize
