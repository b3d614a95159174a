/*
 * Draws random bytes from OpenSSL and spells sixteen of them as a version 4 UUID in lower-case
 * hex, with or without hyphens. A failed draw ends the process, so callers have no error to
 * handle.
 */
#include "util/random.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace tidewell {

std::string secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // Without a working random source no identifier or secret can be made safely.
    std::abort();
  }
  return out;
}

namespace {
std::string uuid_v4(bool hyphens) {
  std::string raw = secure_random_bytes(16);
  // Sets the UUID version and variant bits: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  raw[6] = static_cast<char>((static_cast<unsigned char>(raw[6]) & 0x0F) | 0x40);
  raw[8] = static_cast<char>((static_cast<unsigned char>(raw[8]) & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Splits the 32 digits into groups of 8-4-4-4-12.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    auto b = static_cast<unsigned char>(raw[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}
}  // namespace

std::string uuid_v4_hyphenated() { return uuid_v4(true); }
std::string uuid_v4_simple() { return uuid_v4(false); }

}  // namespace tidewell
