#pragma once
#include <string>
#include <string_view>

namespace tidewell {

// Decodes RFC 2047 encoded words ("=?charset?B|Q?text?=") in a header text into UTF-8. White
// space between two adjacent encoded words is dropped, and adjacent words of one charset are
// decoded together, so a character split across two words survives; words of a stateful charset
// (ISO-2022-JP) are each decoded alone and the texts joined. Text that is no encoded word
// is kept; a word whose charset is unknown reads as UTF-8. Line breaks and NULs that a word
// decodes to become blanks, since the result is one header line.
std::string decode_encoded_words(std::string_view text);

}  // namespace tidewell
