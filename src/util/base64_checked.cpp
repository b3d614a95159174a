/*
 * Decodes padded standard base64 with the strict decoder and, only when that refuses, scans the
 * text again to word the reason. The scan tests symbols, then length, then padding, then the last
 * symbol's spare bits, so the first failing test names the error.
 */
#include "util/base64_checked.h"

#include <fmt/core.h>

#include "util/base64.h"

namespace tidewell {
namespace {

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Only reached for text the fast decoder refused, so one plain pass is enough.
std::string describe_refusal(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (sextet(c) < 0) return fmt::format("Invalid symbol {}, offset {}.", c, i);
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return fmt::format("Invalid input length: {}", symbols);
  // Tails of 0, 2 and 3 symbols need 0, 2 and 1 "=".
  if (padding != (4 - tail) % 4) return "Invalid padding";
  if (tail != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    // Two symbols hold 12 bits for one byte, leaving 4 spare; three leave 2. "QR==" is refused: R
    // is 17, and 17 & 0x0F is 1.
    const int unused_bits = tail == 2 ? 0x0F : 0x03;
    if ((sextet(last) & unused_bits) != 0) {
      return fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1);
    }
  }
  return "Invalid padding";
}

}  // namespace

std::expected<std::string, std::string> base64_decode_checked(std::string_view text) {
  if (auto bytes = base64_decode_strict(text, Base64Alphabet::Standard, /*padded=*/true)) return std::move(*bytes);
  return std::unexpected(describe_refusal(text));
}

}  // namespace tidewell
