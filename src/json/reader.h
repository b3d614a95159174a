#pragma once
// A pull reader over JSON text with the positions of its failures. Record readers drive it
// value by value; the first failure sticks and every later call returns false.
//
// Failure texts follow the wording of Rust's serde_json (the page and the token endpoints are
// used to it): "invalid type: {found}, expected {what}", "EOF while parsing a value", ...,
// each with the line (from 1) and the byte column where reading stopped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_error.h"

namespace tidewell {

enum class JsonKind { Null, Bool, Number, String, Array, Object };

struct JsonReaderOptions {
  // Failure texts describe a value found by its kind only ("string", "integer", "floating
  // point", "boolean"), never its content: for records that carry tokens and passwords.
  bool redact_values = false;
  // The text stands for a value the caller already parsed (a command's argument): failures
  // carry no position, and records take their members in key order (see record_json.h).
  bool value_mode = false;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, JsonReaderOptions options = {});
  // A reader of the one value that stands at text[begin, end) (a span from skip_value).
  JsonReader(std::string_view text, std::size_t begin, std::size_t end, JsonReaderOptions options);

  const JsonReaderOptions& options() const { return options_; }
  std::string_view text() const { return text_; }
  bool failed() const { return failed_; }
  const JsonError& error() const { return error_; }

  // The kind of the next value, judged by its first byte; fails at the end of the text or on
  // a byte that starts no value.
  bool peek(JsonKind& kind);

  // Containers. begin_* consume the opening bracket. next_member/next_element report whether
  // another member/element follows (consuming the comma) or consume the closing bracket.
  // A member's name is read with its quotes; the ":" is taken by the next value read.
  // When `name_expected` is not empty a name that is not a string fails as an invalid type
  // expecting that text (the one-member object form of an enumeration).
  bool begin_object();
  bool next_member(std::string& name, bool& has, std::string_view name_expected = {});
  bool begin_array();
  bool next_element(bool& has);

  // Scalars. Each fails with "invalid type" on another kind of value.
  bool read_null();
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  // An integer 0..max; negative or larger integers fail with "invalid value", fractions and
  // exponents with "invalid type".
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);

  // Checks and passes over one whole value; `begin`/`end` receive its bytes. Only the form is
  // checked: a number too large to read ("1e400") passes, as the value is never used.
  bool skip_value();
  bool skip_value(std::size_t& begin, std::size_t& end);

  // Nothing but white space may follow: "trailing characters" otherwise.
  bool finish();

  // Failures the caller decides on, at the current position.
  bool fail(std::string message);
  // "invalid type: {the next value}, expected {expected}" (a scalar is consumed first).
  bool fail_invalid_type(std::string_view expected);
  // "invalid value: {description of a string}, expected {expected}", at the current position.
  bool fail_invalid_string_value(std::string_view found, std::string_view expected);
  // A found string as failure texts show it: string "..." (or "string" when redacting).
  std::string describe_string(std::string_view found) const;
  // "trailing characters" at the byte that should not be there.
  bool fail_trailing_characters() { return fail_peek("trailing characters"); }
  // Takes over a failure of a reader over part of the same text.
  bool fail_from(const JsonReader& inner);

 private:
  struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
  };

  bool at_end() const { return pos_ >= end_; }
  unsigned char cur() const { return static_cast<unsigned char>(text_[pos_]); }
  void skip_ws();
  bool prepare_value();
  bool fail_at(std::size_t offset, std::string message);
  bool fail_here(std::string message) { return fail_at(pos_, std::move(message)); }
  bool fail_peek(std::string message) { return fail_at(pos_ + 1, std::move(message)); }
  bool parse_literal(std::string_view rest);
  bool parse_string(std::string& out);
  bool parse_hex4(std::uint32_t& out);
  // `check_range` false reads the form only, leaving `out` unset.
  bool parse_number(Number& out, bool check_range = true);
  std::string describe_number(const Number& n) const;
  bool begin_container(JsonKind kind, std::string_view expected);
  // Before a member or element: the closing bracket (has = false), or the comma after the first.
  bool next_in_container(char close, std::string_view eof, std::string_view expected, bool& has);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  JsonReaderOptions options_;
  bool pending_colon_ = false;
  std::vector<bool> first_;  // per open container: no member/element seen yet
  bool failed_ = false;
  JsonError error_;
};

}  // namespace tidewell
