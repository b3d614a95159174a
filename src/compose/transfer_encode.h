#pragma once
// Content-Transfer-Encoding on the writing side: every encoded body is 7-bit clean with CRLF
// line ends and lines of at most 76 characters (7bit bodies: at most 998).
#include <string>
#include <string_view>

namespace tidewell {

enum class TransferEncoding { SevenBit, QuotedPrintable, Base64 };

// "7bit", "quoted-printable" or "base64".
std::string_view transfer_encoding_name(TransferEncoding encoding);

// Every line break (CRLF, a lone LF or a lone CR) written as CRLF, the canonical form of text.
std::string normalize_line_breaks(std::string_view text);

// The cheapest encoding that carries text in canonical form unchanged: 7bit for short printable
// ASCII lines without trailing blanks, otherwise quoted-printable or base64, whichever is shorter.
TransferEncoding choose_text_encoding(std::string_view crlf_text);

// Quoted-printable of text whose line breaks are CRLF: the breaks stay hard breaks, trailing
// blanks are escaped and soft breaks keep every line within 76 characters.
std::string encode_quoted_printable(std::string_view crlf_text);

// Standard base64 cut into lines of 76 characters joined by CRLF (no CRLF after the last).
std::string encode_base64_lines(std::string_view bytes);

// The body in the given encoding (the input already in canonical form for text).
std::string encode_body(std::string_view bytes, TransferEncoding encoding);

}  // namespace tidewell
