/*
 * Undoes the transfer encoding of a body part, giving either its bytes or base64 text with a size.
 * Both entry points choose the decoder by looking for a known name inside the trimmed encoding
 * value, and an unrecognised encoding passes the body through unchanged. Malformed
 * quoted-printable does not fail: what cannot be decoded is kept as text.
 */
#include "mime/transfer_encoding.h"

#include "mime/scan.h"
#include "util/base64.h"
#include "util/text.h"

namespace tidewell {
namespace {

// A substring is enough, so a value with quotes or extra words around the name still matches.
bool contains_icase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (iequals_ascii(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// Encodings are short tokens; a long value is not worth a case-insensitive scan.
std::string_view encoding_token(std::string_view encoding) { return trim_unicode(encoding.substr(0, 256)); }

}  // namespace

std::string decode_quoted_printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t eq = bytes.find('=', i);
    if (eq == std::string_view::npos) {
      out.append(bytes.substr(i));
      break;
    }
    out.append(bytes.substr(i, eq - i));
    i = eq;
    // Three bytes are at hand here, enough for "=XX" or "=\r\n"; the branches below handle an '='
    // closer to the end.
    if (i + 2 < n) {
      char a = bytes[i + 1], b = bytes[i + 2];
      if (a == '\n') {
        i += 2;
      } else if (a == '\r' && b == '\n') {
        i += 3;
      } else if (int byte = mime_scan::hex_pair(bytes, i + 1); byte >= 0) {
        out.push_back(static_cast<char>(byte));
        i += 3;
      } else {
        // Advancing by one lets the next byte be read afresh: "==41" gives "=A".
        out.push_back('=');
        i += 1;
      }
    } else if (i + 1 < n) {
      // A soft line break may be the last thing in the body.
      if (bytes[i + 1] == '\n') {
        i += 2;
      } else {
        out.push_back('=');
        i += 1;
      }
    } else {
      out.push_back('=');
      i += 1;
    }
  }
  return out;
}

std::string decode_transfer_encoding(std::string_view body, std::string_view encoding) {
  std::string_view e = encoding_token(encoding);
  if (contains_icase(e, "base64")) return base64_decode_lenient(body);
  if (contains_icase(e, "quoted-printable")) return decode_quoted_printable(body);
  return std::string(body);
}

Base64Content transfer_content_as_base64(std::string_view body, std::string_view encoding) {
  Base64Content content;
  if (contains_icase(encoding_token(encoding), "base64")) {
    content.base64 = base64_reencode_lenient(body);
  } else {
    // The same token test has already ruled out base64, so this call decodes quoted-printable or
    // copies.
    content.base64 = base64_encode(decode_transfer_encoding(body, encoding));
  }
  // Measured on the finished base64, so the size describes the decoded content and not the encoded
  // body.
  content.size_bytes = base64_decoded_size(content.base64);
  return content;
}

}  // namespace tidewell
