#pragma once
// Walking a MIME body: multiparts at any depth, transfer encodings, charsets, attachments.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "mime/headers.h"
#include "records/content.h"

namespace tidewell {

// What a body yields; the walk appends to it.
struct BodyParts {
  std::string text;                  // text parts joined by "\n\n"
  std::optional<std::string> html;   // the HTML shown: see parse_entity_body
  std::vector<Attachment> attachments;
};

// Multiparts nested deeper than this are not opened: each is kept whole as one attachment.
inline constexpr int kMaxMultipartDepth = 64;

// Walks the body of an entity whose headers are `headers` (a message's or a part's header map).
// Text parts are decoded from their declared charset; HTML goes to `html` (of the forms of a
// multipart/alternative the last wins; the HTML parts of any other multipart are joined); parts of
// a multipart that are attachments (by disposition, by file name, by a type that is not text, as a
// form of a multipart/alternative other than plain text and HTML, or as a text that the root of a
// multipart/related refers to) are decoded into `attachments`; a plain-text or HTML part with an
// inline disposition and a file name is both body text and an attachment; when no part is body
// text or HTML, the first plain-text or HTML part that is an attachment by its name alone (not by
// its disposition) is the body too, and stays an attachment. A message of one text
// part is always its text, and a message whose body is a multipart is always walked, whatever name
// or disposition it carries. A multipart without a boundary parameter is read as one text part; in
// a multipart/digest a part without Content-Type is a message/rfc822 attachment. `fallback_charset`
// reads raw 8-bit bytes in part headers. Malformed input yields what can be read: no error is
// returned today.
[[nodiscard]] Result<void> parse_entity_body(const HeaderMap& headers, std::string_view body, BodyParts& out,
                               std::string_view fallback_charset = {});

// The same walk for a body known only by its Content-Type and Content-Transfer-Encoding.
[[nodiscard]] Result<void> parse_body(std::string_view content_type, std::string_view transfer_encoding, std::string_view body,
                        BodyParts& out);

// The file name a Content-Disposition or Content-Type value gives: its filename parameter, else
// its name parameter, RFC 2231 forms first, RFC 2047 encoded words decoded, trimmed. nullopt
// when there is none or it is blank.
std::optional<std::string> extract_filename(std::string_view header_value);

}  // namespace tidewell
