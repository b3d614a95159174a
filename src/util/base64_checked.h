#pragma once
// Canonical standard base64 (the form the store keeps attachment data in) with a description of
// why a text is refused, for error messages that point at the first bad character.
#include <expected>
#include <string>
#include <string_view>

namespace tidewell {

// The decoded bytes of padded standard base64 as base64_decode_strict accepts it, or why not:
//   "Invalid symbol {byte}, offset {index}."       a character outside the alphabet (white space
//                                                  and an "=" before the end included)
//   "Invalid input length: {symbols}"              a symbol count that leaves one symbol over
//   "Invalid padding"                              missing, extra or misplaced "="
//   "Invalid last symbol {byte}, offset {index}."  a last symbol whose unused bits are not zero
// The byte is its decimal value and the index counts from zero.
[[nodiscard]] std::expected<std::string, std::string> base64_decode_checked(std::string_view text);

}  // namespace tidewell
