#pragma once
// Response bodies as text: the WHATWG encodings, chosen by a Content-Type charset label.
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::net {

// The WHATWG name of the encoding a label stands for ("latin1" -> "windows-1252"), after trimming
// ASCII white space and ignoring ASCII case; none for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; none when absent.
std::optional<std::string> content_type_charset(std::string_view content_type);

// Decodes bytes as the WHATWG "decode" algorithm does: a byte order mark wins over the label,
// an unknown or absent label means UTF-8, malformed input becomes U+FFFD. Returns UTF-8.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace tidewell::net
