#pragma once
// Shortest round-trip decimal digits of binary floating-point values, for the writer's number
// layout and the reader's descriptions of numbers found.
#include <string>

namespace tidewell {

// A finite value as sign, significant digits and decimal-point position: the value is
// 0.d1d2d3... × 10^point (so "point" digits stand before the decimal point; zero is "0", 1).
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int point = 1;
};

ShortestDecimal shortest_decimal(float value);
ShortestDecimal shortest_decimal(double value);

// Positional notation without exponent, keeping ".0" on whole values: 3600.0, 0.0000001, -0.0.
std::string positional_text(const ShortestDecimal& d);

}  // namespace tidewell
