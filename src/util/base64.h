#pragma once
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

}  // namespace tidewell
