#pragma once
// The pieces of a mail transaction that carry outside text onto the wire: envelope addresses
// (inside MAIL FROM:<...> and RCPT TO:<...>) and the message data after DATA.
#include <string>
#include <string_view>

#include "error.h"

namespace tidewell::net::smtp {

// Validation when the address is empty or holds CR, LF, NUL, "<" or ">": any of them would end
// the command line or the path early and let the rest of the text act as a command or a
// recipient of its own.
[[nodiscard]] Result<void> check_envelope_address(std::string_view address);

// The DATA payload of a message: every line break made CRLF (a bare LF or a bare CR becomes one),
// a "." doubled at the start of every line, a final CRLF added when missing, then the ".\r\n"
// that ends the data.
std::string data_payload(std::string_view message);

// Whether the text holds a byte outside ASCII.
bool has_eight_bit(std::string_view text);

}  // namespace tidewell::net::smtp
