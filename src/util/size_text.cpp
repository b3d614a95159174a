#include "util/size_text.h"

#include <fmt/core.h>

namespace tidewell {
namespace {

std::uint64_t power_of_ten(int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  return scale;
}

// The size in tenths, hundredths, ... of a MB, rounded to the nearest as the page rounds. Sizes
// times 10^6 stay within 64 bits below 10 TB.
std::uint64_t units_of(std::uint64_t bytes, int decimals) {
  return (bytes * power_of_ten(decimals) + kMegabyte / 2) / kMegabyte;
}

std::string units_text(std::uint64_t units, int decimals) {
  const std::uint64_t scale = power_of_ten(decimals);
  const std::uint64_t whole = units / scale;
  if (decimals == 0) return fmt::format("{} MB", whole);
  return fmt::format("{}.{:0{}} MB", whole, units % scale, decimals);
}

}  // namespace

std::string size_over_limit_text(std::uint64_t bytes, std::uint64_t limit) {
  constexpr int kMostDecimals = 6;  // a millionth of a MB is about a byte: any excess shows
  int decimals = 1;
  // Over the limit while the text reads as no more than it: one more decimal.
  while (bytes > limit && decimals < kMostDecimals &&
         units_of(bytes, decimals) * kMegabyte <= limit * power_of_ten(decimals)) {
    ++decimals;
  }
  return units_text(units_of(bytes, decimals), decimals);
}

std::string limit_text(std::uint64_t limit) {
  if (limit % kMegabyte == 0) return units_text(limit / kMegabyte, 0);
  return units_text(units_of(limit, 1), 1);
}

}  // namespace tidewell
