/*
 * Picks a transfer encoding for text and applies it to a body. Text should pass through
 * normalize_line_breaks first: choose_text_encoding and encode_quoted_printable share a line walk
 * that knows only CRLF as a break, so a lone CR or LF counts as a byte to escape. encode_body then
 * applies the chosen encoding.
 */
#include "compose/transfer_encode.h"

#include "util/base64.h"

namespace tidewell {
namespace {

constexpr std::size_t kEncodedLineLimit = 76;
// RFC 5322's hard limit for a line without its CRLF.
constexpr std::size_t kSevenBitLineLimit = 998;

// "=" is left out because it introduces an escape. Blanks count as literal here; encode_qp_line
// makes the exception for one that ends a line.
bool is_qp_literal(unsigned char c) { return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t'; }

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('=');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Calls `line` for each line of CRLF text, without its break; `last` tells whether a break follows.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
  // There is always one call with `last` true, even for empty text; "a\r\n" gives "a" and then an
  // empty last line.
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      line(text.substr(start), true);
      return;
    }
    line(text.substr(start, end - start), false);
    start = end + 2;
  }
}

void encode_qp_line(std::string_view line, std::string& out) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    bool at_end = i + 1 == line.size();
    // A blank at the end of a line would be lost to transports that strip trailing blanks.
    bool literal = is_qp_literal(c) && !(at_end && (c == ' ' || c == '\t'));
    std::size_t width = literal ? 1 : 3;
    // Leave room for the "=" of a soft break unless this is the line's last character.
    std::size_t room = at_end ? kEncodedLineLimit : kEncodedLineLimit - 1;
    // Breaking before the write keeps an escape in one piece. At column 73 an escape reaches 76,
    // which fits only as the line's last character; anywhere else the room is 75 and it moves to
    // the next line.
    if (column + width > room) {
      out.append("=\r\n");
      column = 0;
    }
    if (literal) {
      out.push_back(static_cast<char>(c));
    } else {
      append_escape(out, c);
    }
    column += width;
  }
}

}  // namespace

std::string_view transfer_encoding_name(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::SevenBit: return "7bit";
    case TransferEncoding::QuotedPrintable: return "quoted-printable";
    case TransferEncoding::Base64: return "base64";
  }
  // Reached only for a value outside the enum; encode_body falls back to base64 too, so label and
  // body agree.
  return "base64";
}

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.append("\r\n");
      // Consumes the LF of a CRLF pair, which would otherwise be written as a second break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out.append("\r\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TransferEncoding choose_text_encoding(std::string_view crlf_text) {
  bool seven_bit = true;
  std::size_t escaped = 0;
  for_each_line(crlf_text, [&](std::string_view line, bool) {
    if (line.size() > kSevenBitLineLimit) seven_bit = false;
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) seven_bit = false;
    for (char ch : line) {
      auto c = static_cast<unsigned char>(ch);
      // "=" needs no escape in a 7bit body, so it does not rule that encoding out.
      if (!is_qp_literal(c) && c != '=') {
        seven_bit = false;
        ++escaped;
      }
    }
  });
  if (seven_bit) return TransferEncoding::SevenBit;
  // Each escaped byte costs three characters in quoted-printable; base64 costs four per three bytes.
  std::size_t qp_size = crlf_text.size() + 2 * escaped;
  // Rounded up to whole groups of four. For 300 bytes this is 400, so up to 50 escaped bytes (300
  // + 2 * 50) still select quoted-printable, which wins a tie. Neither size counts the line breaks
  // that encoding adds.
  std::size_t base64_size = (crlf_text.size() + 2) / 3 * 4;
  return qp_size <= base64_size ? TransferEncoding::QuotedPrintable : TransferEncoding::Base64;
}

std::string encode_quoted_printable(std::string_view crlf_text) {
  std::string out;
  out.reserve(crlf_text.size() + crlf_text.size() / 8);
  for_each_line(crlf_text, [&](std::string_view line, bool last) {
    encode_qp_line(line, out);
    // The output ends in a CRLF only where the input did.
    if (!last) out.append("\r\n");
  });
  return out;
}

std::string encode_base64_lines(std::string_view bytes) {
  std::string flat = base64_encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / kEncodedLineLimit * 2);
  // 76 is a multiple of four, so a full line carries 19 whole groups, or 57 bytes, and no group is
  // split.
  for (std::size_t i = 0; i < flat.size(); i += kEncodedLineLimit) {
    if (i != 0) out.append("\r\n");
    out.append(flat, i, kEncodedLineLimit);
  }
  return out;
}

std::string encode_body(std::string_view bytes, TransferEncoding encoding) {
  switch (encoding) {
    // Copied unchecked: the caller must already know that the bytes meet the 7bit limits.
    case TransferEncoding::SevenBit: return std::string(bytes);
    case TransferEncoding::QuotedPrintable: return encode_quoted_printable(bytes);
    case TransferEncoding::Base64: return encode_base64_lines(bytes);
  }
  return encode_base64_lines(bytes);
}

}  // namespace tidewell
