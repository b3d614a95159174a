/*
 * Lowers A to Z in a copy, leaving other bytes unchanged.
 */
#include "util/ascii.h"

namespace tidewell {

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace tidewell
