#pragma once

#include <cstdint>
#include <string>

namespace tidewell {

// Sizes in refusals use the page's unit: "MB" of 1,048,576 bytes.
inline constexpr std::uint64_t kMegabyte = 1'048'576;

// "{x.x} MB" for a size over `limit`, with as many decimals as it takes to read as more than the
// limit: a message a few bytes over 35 MB rounded to one decimal would read "35.0 MB", as if it
// fitted. A size within the limit gets one decimal.
std::string size_over_limit_text(std::uint64_t bytes, std::uint64_t limit);

// A limit, "{n} MB"; one decimal when it is not a whole number of MB.
std::string limit_text(std::uint64_t limit);

}  // namespace tidewell
