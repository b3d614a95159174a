#pragma once
// UTF-8 text helpers shared by every part of the mail library.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace tidewell {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The 25 code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Full Unicode case mapping (root locale, no language rules): "İ" lowers to "i̇", "ß" uppers to "SS".
// The input must be valid UTF-8 (invalid bytes are replaced first).
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);
// The first `count` scalar values of valid UTF-8 text.
std::string_view take_chars(std::string_view text, std::size_t count);

// The end of the run of ASCII bytes that starts at s[i], eight bytes at a time: most header and
// body text is ASCII.
std::size_t ascii_run_end(std::string_view s, std::size_t i);

// Reads one scalar value of valid UTF-8 at `pos` and advances it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

}  // namespace tidewell
