#pragma once
// Writing header fields: RFC 2047 encoded words for text that cannot stand raw, quoting of
// display names and parameter values, RFC 2231 file-name parameters and folding. Nothing that
// comes from the user reaches a header line with a raw CR or LF.
#include <string>
#include <string_view>
#include <vector>

#include "compose/mailbox.h"
#include "util/time.h"

namespace tidewell {

// The longest encoded word written: short enough that "Subject: " and one word fit in 76 columns.
inline constexpr std::size_t kMaxEncodedWordLength = 66;

// The text as UTF-8 encoded words ("=?utf-8?q?...?=" or "=?utf-8?b?...?=", whichever is shorter),
// each at most kMaxEncodedWordLength long and never splitting a character, joined by single
// blanks. The Q form leaves only letters, digits and "!*+-/" unescaped, which is safe in a
// subject, a display name and a quoted parameter alike.
std::string encode_words(std::string_view text);

// The text with every line break (CRLF, CR or LF) turned into one blank and NUL characters
// dropped: header text never carries a line break, not even inside an encoded word, where a
// reader that decodes it and writes the header out again would be open to injection.
std::string single_line(std::string_view text);

// The Subject value, made single_line first: the text itself when it is printable ASCII that no reader could take for an
// encoded word and that fold_header can fold into lines of at most 998 characters, otherwise
// encode_words of all of it.
std::string unstructured_value(std::string_view text);

// "name <address>" with the name made single_line: raw when it is a run of atoms, quoted when it
// holds specials, and with its non-atom words encoded when it holds anything outside printable
// ASCII; the bare address when there is no name or an empty one.
std::string format_mailbox(const Mailbox& mailbox);
std::string format_mailbox_list(const std::vector<Mailbox>& mailboxes);

// A MIME parameter value: the token itself, or a quoted string with '"' and '\' escaped.
// The value must be printable ASCII.
std::string parameter_value(std::string_view value);

// Parameters naming a file (made single_line first), each written as "; " followed by the parameter. A plain name is
// written as name="..." / filename="..."; any other name as an RFC 2047 name= (for readers
// that predate RFC 2231) and as RFC 2231 filename*= parameters, cut into numbered sections
// when long.
std::string content_type_name_parameter(std::string_view filename);
std::string disposition_filename_parameters(std::string_view filename);

// The RFC 5322 date-time of an instant in UTC: "Tue, 05 Mar 2024 07:08:09 +0000".
std::string rfc5322_date(Timestamp ts);

// "Name: value" folded at single blanks so that lines stay within 78 columns where the value
// allows it; continuation lines begin with one blank. No CRLF at the end.
std::string fold_header(std::string_view name, std::string_view value);

}  // namespace tidewell
