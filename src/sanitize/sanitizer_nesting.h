#pragma once
// Bounds on markup that make the HTML parser slow. The parser spends time (and, with error
// recording, memory) in proportion to the depth of open elements for every tag, so a body of
// nothing but "<div>" costs quadratic time; after the end tag of an element around open
// formatting elements (b, font, ...) it reopens each of them at the next text, looking each up
// among the open elements; and it checks every attribute of a tag against those before it (and
// every attribute of an html or body tag against those the element already has), so one tag
// with many attributes costs quadratic time too; every attribute also costs the parser several
// blocks of memory, so a body made of short attributes costs many times an ordinary one,
// although only the few that the allowlist keeps are of any use. Mail needs a few dozen
// levels, a few formatting elements and a few dozen attributes on a tag; hostile input gets
// the excess removed before parsing, and attributes that nothing reads never reach the parser. What is removed is only markup, and the allowlist runs on the parsed
// result anyway.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::sanitize {

inline constexpr std::size_t kMaxNesting = 128;
inline constexpr std::size_t kMaxAttributes = 64;
inline constexpr std::size_t kMaxFormatting = 24;
// The parser may reopen one formatting element for this many bytes of input (and a few
// thousand in any input) before every formatting element is closed.
inline constexpr std::size_t kReopenedPerByte = 32;

// Whether an attribute, by its name in lower case, is worth parsing; nullptr keeps every one.
using AttributeFilter = bool (*)(std::string_view name);

// The input without the start tags that would open more than `max_depth` elements at once or
// more than `max_formatting` formatting elements (b, font, a, ...), and without the attributes
// that `wanted` refuses and those past the first `max_attributes` of a tag that it keeps (of
// all html and body start tags together), and with every formatting element closed once the
// parser would have reopened too many, or nothing when nothing had to go. The depth is
// estimated from the tags alone: elements whose end tag is optional (p, li, td, ...) and void
// elements do not count. Linear in the input.
std::optional<std::string> limit_markup(std::string_view html, AttributeFilter wanted = nullptr,
                                        std::size_t max_depth = kMaxNesting,
                                        std::size_t max_attributes = kMaxAttributes,
                                        std::size_t max_formatting = kMaxFormatting);

}  // namespace tidewell::sanitize
