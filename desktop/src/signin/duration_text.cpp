/*
 * Writes a duration as decimal text with integer arithmetic alone, so no digit is lost to
 * floating-point rounding.
 */
#include "signin/duration_text.h"

#include <cstdint>
#include <string_view>

namespace tidewell::desktop {

std::string duration_text(std::chrono::nanoseconds duration) {
  struct Unit {
    std::int64_t nanos;
    int fraction_digits;
    std::string_view name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  const bool negative = duration.count() < 0;
  // Magnitudes as unsigned, so that the most negative count does not overflow.
  const std::uint64_t n = negative ? 0 - static_cast<std::uint64_t>(duration.count())
                                   : static_cast<std::uint64_t>(duration.count());
  // Zero matches no unit in the loop, as even ns needs n >= 1, so it keeps this default.
  const Unit* unit = &kUnits[3];
  for (const Unit& u : kUnits) {
    if (n >= static_cast<std::uint64_t>(u.nanos)) {
      unit = &u;
      break;
    }
  }
  const auto per_unit = static_cast<std::uint64_t>(unit->nanos);
  std::string text = negative ? "-" : "";
  text += std::to_string(n / per_unit);
  if (unit->fraction_digits > 0) {
    std::string fraction = std::to_string(n % per_unit);
    // Restores the leading zeros that to_string drops: 1'050'000 ns is 1 ms with remainder 50'000,
    // padded to "050000" and trimmed to "05", giving "1.05ms". The remainder is below per_unit, so
    // the subtraction cannot wrap.
    fraction.insert(0, static_cast<std::size_t>(unit->fraction_digits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
  }
  text += unit->name;
  return text;
}

}  // namespace tidewell::desktop
