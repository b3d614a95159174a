#pragma once
// The compact JSON writer every record uses: no white space, members in the order the caller
// writes them, and the one string escaping the page, the database and the credential store see.
#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other controls below U+0020 as \u00xx
// (lower-case hex), every other byte unchanged.
void append_json_string(std::string& out, std::string_view text);

// The fewest significant digits that read back as the same float; whole values keep ".0";
// plain notation for magnitudes from 1e-6 up to below 1e13, else d.ddde±x with no "+" and no
// leading zeros in the exponent; NaN and infinities as null.
std::string format_f32_json(float value);

class JsonWriter {
 public:
  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void f32(float value);
  void string(std::string_view text);
  void begin_object();
  void key(std::string_view name);  // the member's value follows
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace tidewell
