#pragma once
// Content-Transfer-Encoding decoders. Both never fail: what cannot be decoded is kept or skipped.
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell {

// "base64" anywhere in the (case-insensitive) encoding: lenient base64 (characters outside the
// alphabet skipped, missing padding accepted); "quoted-printable": decode_quoted_printable;
// anything else (7bit, 8bit, binary, unknown): the bytes unchanged.
std::string decode_transfer_encoding(std::string_view body, std::string_view encoding);

// A body's content as standard padded base64 and its size in bytes: what
// base64_encode(decode_transfer_encoding(body, encoding)) gives. A base64 body is re-encoded
// without being decoded, which is how attachments are kept.
struct Base64Content {
  std::string base64;
  std::size_t size_bytes = 0;
};
Base64Content transfer_content_as_base64(std::string_view body, std::string_view encoding);

// "=XX" escapes (either case) become their byte, "=" before a line end is a soft break and
// vanishes with it; a malformed escape is copied as written.
std::string decode_quoted_printable(std::string_view bytes);

}  // namespace tidewell
