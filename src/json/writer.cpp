/*
 * Builds compact JSON by appending to one string. A single flag, need_comma_, handles separators:
 * values and keys pass through before_value, which writes a comma when one is due, and opening a
 * container or writing a key clears it. Nesting is not checked, so the caller must pair begin and
 * end calls and write a key before each member's value.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/number_text.h"

namespace tidewell {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes before the escape in one piece; the run then restarts after the
    // escaped byte.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

std::string format_f32_json(float value) {
  if (!std::isfinite(value)) return "null";
  const ShortestDecimal d = shortest_decimal(value);
  // Plain notation from 1e-6 up to below 1e13, else one digit, the rest after a point, and
  // the exponent with its minus sign only.
  if (d.point > -6 && d.point <= 13) return positional_text(d);
  // 1.5e-7 has digits 15 and point -6, which gives "1.5e-7"; 1e13 has point 14 and gives "1e13".
  std::string out = d.negative ? "-" : "";
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(d.point - 1);
  return out;
}

void JsonWriter::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::f32(float value) {
  before_value();
  out_ += format_f32_json(value);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  // The value follows its colon without a comma.
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_.push_back('}');
  // Set even for an empty object, as the object itself is a value that a sibling may follow.
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

}  // namespace tidewell
