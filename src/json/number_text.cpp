/*
 * Splits a finite float or double into sign, shortest digits and point position, and lays such a
 * split out as text without an exponent. The digits come from std::to_chars; positional_text then
 * places the point by comparing its position with the digit count.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tidewell {
namespace {

// Generic so that to_chars runs on the caller's own type: 0.1f gives the digit 1, but widened to
// double it would give 10000000149011612.
template <typename F>
ShortestDecimal shortest(F value) {
  ShortestDecimal d;
  d.negative = std::signbit(value);
  if (value == 0) {
    d.digits = "0";
    d.point = 1;
    return d;
  }
  // to_chars' scientific form of the shortest round trip: [-]d[.ddd]e±xx.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  for (char c : sci.substr(0, e_pos))
    if (c != '.') d.digits.push_back(c);
  std::string_view exp = sci.substr(e_pos + 1);
  const bool exp_negative = exp.front() == '-';
  exp.remove_prefix(1);  // to_chars always writes the exponent's sign
  int e = 0;
  std::from_chars(exp.data(), exp.data() + exp.size(), e);
  // 3600 prints as 3.6e+03, so the digits are 36 and the point is 3 + 1 = 4.
  d.point = (exp_negative ? -e : e) + 1;
  return d;
}

}  // namespace

ShortestDecimal shortest_decimal(float value) { return shortest(value); }
ShortestDecimal shortest_decimal(double value) { return shortest(value); }

std::string positional_text(const ShortestDecimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int length = static_cast<int>(d.digits.size());
  if (d.point >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else if (d.point > 0) {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point));
  } else {
    out += "0.";
    // For 1e-7 the point is -6, so six zeros precede the 1.
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  }
  return out;
}

}  // namespace tidewell
