#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

enum class Base64Alphabet { Standard, UrlSafe };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          bool pad = true);
// Strict canonical decoding: only the alphabet's characters, padding exactly as the encoder
// writes it (required when `padded`, refused otherwise), unused trailing bits zero.
std::optional<std::string> base64_decode_strict(std::string_view text,
                                                Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                bool padded = true);
// Lenient decoding for mail bodies: characters of neither alphabet are skipped, "=" ends the
// data, missing padding is accepted, both alphabets are understood. Never fails.
std::string base64_decode_lenient(std::string_view text);

// What base64_encode(base64_decode_lenient(text)) gives (standard alphabet, padded), made without
// decoding: the alphabet characters are copied and only the last group is rewritten. Keeping a
// mail body's content in base64 costs one pass over it this way.
std::string base64_reencode_lenient(std::string_view text);
// The number of bytes that padded standard base64 (as base64_encode writes it) stands for.
std::size_t base64_decoded_size(std::string_view canonical);

}  // namespace tidewell
