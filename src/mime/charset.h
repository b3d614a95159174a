#pragma once
// Turning the bytes of a declared character set into UTF-8 text.
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

// The canonical encoding name that a charset label stands for ("latin1" -> "windows-1252"),
// matched the way browsers match labels: ASCII case-insensitive, surrounding blanks ignored;
// a comment after the label ("iso-8859-1 (Latin)") is ignored too. UTF-7, which browsers
// refuse, is known as "utf-7". nullopt for any other label no browser knows.
std::optional<std::string_view> canonical_encoding(std::string_view label);

// Whether the charset `label` stands for switches between character sets with escape or shift
// sequences (ISO-2022-JP, -KR, -CN, HZ, UTF-7). Text in such a charset cannot be cut and joined
// as bytes: each piece ends in the initial state and is decoded on its own.
bool is_stateful_charset(std::string_view label);

// Decodes bytes written in the charset `label` into UTF-8. An empty or unknown label, or one
// whose converter is missing, reads the bytes as UTF-8. Never fails: every byte sequence the
// charset cannot map becomes U+FFFD. 8-bit text under an ASCII label is read as UTF-8 when it is
// valid UTF-8, else as windows-1252.
std::string decode_charset(std::string_view bytes, std::string_view label);

}  // namespace tidewell
