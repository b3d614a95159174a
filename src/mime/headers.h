#pragma once
// Header blocks: cutting them into (name, value) pairs and looking names up.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/content.h"

namespace tidewell {

// Lower-cased header name -> value; a later header of a name replaces an earlier one.
using HeaderMap = std::unordered_map<std::string, std::string>;

// Cuts a header block (CR LF or LF line ends) into pairs, joining folded continuation lines with
// one blank. Names keep their case; names and values are trimmed of Unicode white space. Lines
// that are neither a header nor a continuation are dropped.
std::vector<HeaderPair> unfold_headers(std::string_view block);

HeaderMap header_map(const std::vector<HeaderPair>& headers);

// The value of `lower_name` in the map, or nullptr.
const std::string* find_header(const HeaderMap& map, const std::string& lower_name);

// A raw header block as text. Valid UTF-8 stays as it is; a line that is not valid UTF-8 (raw
// 8-bit text from an old mailer) is read in `charset_label`, the charset the entity declares,
// or as lossy UTF-8 when there is none.
std::string header_block_text(std::string_view raw, std::string_view charset_label);

// An entity (a whole message or one part of a multipart body) cut into its header block and its
// body. The header block ends at the first line that is neither a header field ("Name:", the
// name printable ASCII without blanks, blanks allowed before the colon) nor a continuation (a
// line starting with a blank, after a field). An empty line there is dropped; any other line
// is the body's first line, so text whose first line is no field has no headers at all.
struct EntitySplit {
  std::string_view headers;
  std::string_view body;
};
EntitySplit split_entity(std::string_view entity);

}  // namespace tidewell
