/*
 * Guards the two places where caller text enters an SMTP dialogue: addresses that could break a
 * command are refused, and the message is rewritten so that no line of it can be taken for the
 * end-of-data mark.
 */
#include "net/smtp/envelope.h"

#include <fmt/core.h>

namespace tidewell::net::smtp {

Result<void> check_envelope_address(std::string_view address) {
  if (address.empty()) return fail(ErrorKind::Validation, "An empty address cannot be used to send mail");
  for (char c : address) {
    std::string_view what;
    switch (c) {
      case '\r': what = "a carriage return"; break;
      case '\n': what = "a line feed"; break;
      case '\0': what = "a NUL character"; break;
      case '<': case '>': what = "an angle bracket"; break;
      default: continue;
    }
    // Only the part before the bad character is shown: the rest may be anything.
    std::string_view shown = address.substr(0, address.find_first_of(std::string_view("\r\n\0<>", 5)));
    return fail(ErrorKind::Validation,
                fmt::format("The address '{}...' cannot be used to send mail: it holds {}", shown, what));
  }
  return {};
}

std::string data_payload(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CRLF pair so that the pair counts as one break: "a\r\n.b" gives
      // "a\r\n..b\r\n.\r\n".
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out.append("\r\n");
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = false;
  }
  // An empty message still has line_start set, so its payload is just ".\r\n".
  if (!line_start) out.append("\r\n");
  out.append(".\r\n");
  return out;
}

bool has_eight_bit(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would fail the comparison without
    // the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace tidewell::net::smtp
