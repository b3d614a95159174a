/*
 * Reads JSON by moving one position forward over a view of the text, without building a tree. For
 * a value, peek skips white space and a waiting colon and judges the kind, then a parse method
 * consumes the bytes. Containers are opened with begin_object or begin_array and walked by
 * repeated next_member or next_element calls, with one value read or skipped after each call that
 * reports one. Failures end in fail_at or fail_from, which set the flag that later reads test. The
 * text must outlive the reader.
 */
#include "json/reader.h"
#include "util/ascii.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "json/number_text.h"
#include "util/text.h"

namespace tidewell {
namespace {

// Deeper nesting than this fails rather than exhausting the stack.
constexpr std::size_t kMaxDepth = 128;


// Length of the well-formed UTF-8 sequence starting at s[pos] (a byte >= 0x80), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  // A byte past the end reads as 0, which is no continuation byte, so a sequence cut off by the
  // end of the text counts as malformed.
  const auto at = [&](std::size_t i) -> unsigned {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u;
  };
  const auto cont = [&](std::size_t i) { return (at(i) & 0xC0u) == 0x80u; };
  const unsigned b0 = at(0);
  // C0 and C1 could start only overlong forms of ASCII, so they fall through to 0, as does a stray
  // continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
    // encode a surrogate, U+D800 to U+DFFF.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte below 90 is overlong; after F4 one above 8F would pass U+10FFFF.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// A string as Rust's Debug form shows it, without the quotes.
std::string debug_escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

}  // namespace

JsonReader::JsonReader(std::string_view text, JsonReaderOptions options)
    : JsonReader(text, 0, text.size(), options) {}

// The whole text is kept even for a span, so that failure lines and columns count from its start.
// `end` is cut to the text's length; `begin` is taken as given.
JsonReader::JsonReader(std::string_view text, std::size_t begin, std::size_t end, JsonReaderOptions options)
    : text_(text), pos_(begin), end_(std::min(end, text.size())), options_(options) {}

void JsonReader::skip_ws() {
  while (!at_end()) {
    const unsigned char c = cur();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool JsonReader::fail_at(std::size_t offset, std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  if (options_.value_mode) return false;
  // At the end of the text fail_peek asks for one byte more than there is.
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const std::size_t last_nl = before.rfind('\n');
  const std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
  error_.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  error_.column = offset - line_start;
  return false;
}

bool JsonReader::fail(std::string message) { return fail_here(std::move(message)); }

// Copies the position unchanged, so `inner` must have been built over the same whole text, not
// over a substring.
bool JsonReader::fail_from(const JsonReader& inner) {
  if (failed_) return false;
  failed_ = true;
  error_ = inner.error_;
  return false;
}

// Moves to the first byte of the next value. After a member name this also takes the colon, so a
// missing colon is reported when the value is read, not by next_member. Once the colon is taken, a
// second call changes nothing.
bool JsonReader::prepare_value() {
  if (failed_) return false;
  skip_ws();
  if (pending_colon_) {
    if (at_end()) return fail_peek("EOF while parsing an object");
    if (cur() != ':') return fail_peek("expected `:`");
    ++pos_;
    pending_colon_ = false;
    skip_ws();
  }
  return true;
}

// On success the cursor rests on the value's first byte, which the parse methods and
// begin_container rely on. Nothing of the value is consumed, so peeking again gives the same
// answer.
bool JsonReader::peek(JsonKind& kind) {
  if (!prepare_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  const unsigned char c = cur();
  switch (c) {
    case 'n': kind = JsonKind::Null; return true;
    case 't':
    case 'f': kind = JsonKind::Bool; return true;
    case '"': kind = JsonKind::String; return true;
    case '[': kind = JsonKind::Array; return true;
    case '{': kind = JsonKind::Object; return true;
    default:
      if (c == '-' || is_ascii_digit(static_cast<char>(c))) {
        kind = JsonKind::Number;
        return true;
      }
      return fail_peek("expected value");
  }
}

// Checks the spelling only. A byte stuck to the end, as in "nullx", is left for the next container
// step or finish to refuse.
bool JsonReader::parse_literal(std::string_view word) {
  ++pos_;  // the first letter, already seen by peek
  for (char expected : word.substr(1)) {
    if (at_end()) return fail_here("EOF while parsing a value");
    const bool match = text_[pos_] == expected;
    // The wrong byte is consumed before failing, so the reported column includes it.
    ++pos_;
    if (!match) return fail_here("expected ident");
  }
  return true;
}

// Reads exactly four digits, so the result is at most 0xFFFF: "00e9" gives 0xE9.
bool JsonReader::parse_hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const unsigned char c = cur();
    ++pos_;
    unsigned digit;
    if (is_ascii_hex(static_cast<char>(c))) digit = ascii_hex_value(static_cast<char>(c));
    else return fail_here("invalid escape");
    out = out * 16 + digit;
  }
  return true;
}

// Starts on the opening quote and ends just after the closing one. `out` is cleared first and
// holds a partial string after a failure.
bool JsonReader::parse_string(std::string& out) {
  out.clear();
  ++pos_;  // the opening quote
  while (true) {
    // Plain ASCII is copied in one run; the loop stops at whatever needs a decision: a quote, a
    // backslash, a control character or a byte from 0x80 up.
    std::size_t run = pos_;
    while (!at_end() && cur() >= 0x20 && cur() < 0x80 && cur() != '"' && cur() != '\\') ++pos_;
    out.append(text_, run, pos_ - run);
    if (at_end()) return fail_here("EOF while parsing a string");
    const unsigned char c = cur();
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // The view is cut at end_ so that a sequence cannot borrow bytes from beyond the reader's
      // span.
      const std::size_t n = utf8_sequence_length(text_.substr(0, end_), pos_);
      if (n == 0) {
        ++pos_;
        return fail_here("invalid unicode code point");
      }
      out.append(text_, pos_, n);
      pos_ += n;
      continue;
    }
    ++pos_;  // the reverse solidus
    if (at_end()) return fail_here("EOF while parsing a string");
    const unsigned char e = cur();
    ++pos_;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp;
        if (!parse_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // The length test comes first, since the two bytes after it may not exist. pos_ is at
          // most end_ here, so the subtraction cannot wrap.
          if (end_ - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail_here("unexpected end of hex escape");
          pos_ += 2;
          std::uint32_t low;
          if (!parse_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
}

// Checks the form byte by byte, then converts the same bytes with from_chars. The cursor must
// stand on a minus sign or a digit, as peek ensures. The ends of the integer part, fraction and
// exponent are remembered for the range decision further down.
bool JsonReader::parse_number(Number& out, bool check_range) {
  const std::size_t start = pos_;
  const bool negative = cur() == '-';
  if (negative) ++pos_;
  if (at_end()) return fail_here("EOF while parsing a value");
  if (cur() == '0') {
    ++pos_;
    // JSON allows no leading zeros, so "01" fails here while "0", "0.5" and "0e1" go on.
    if (!at_end() && is_ascii_digit(cur())) return fail_peek("invalid number");
  } else if (is_ascii_digit(cur())) {
    while (!at_end() && is_ascii_digit(cur())) ++pos_;
  } else {
    ++pos_;
    return fail_here("invalid number");
  }
  const std::size_t int_end = pos_;
  std::size_t fraction_end = int_end;
  bool is_float = false;
  bool negative_exponent = false;
  std::size_t exponent_begin = pos_, exponent_end = pos_;
  if (!at_end() && cur() == '.') {
    ++pos_;
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (!is_ascii_digit(cur())) return fail_peek("invalid number");
    while (!at_end() && is_ascii_digit(cur())) ++pos_;
    fraction_end = pos_;
    is_float = true;
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    ++pos_;
    if (!at_end() && (cur() == '+' || cur() == '-')) {
      negative_exponent = cur() == '-';
      ++pos_;
    }
    if (at_end()) return fail_here("EOF while parsing a value");
    const bool digit = is_ascii_digit(cur());
    exponent_begin = pos_;
    ++pos_;
    if (!digit) return fail_here("invalid number");
    while (!at_end() && is_ascii_digit(cur())) ++pos_;
    exponent_end = pos_;
    is_float = true;
  }
  if (!check_range) return true;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    // Integers that fit: unsigned, or negative down to the signed 64-bit minimum. Minus zero
    // and integers beyond those ranges count as floating point.
    std::uint64_t magnitude = 0;
    // The sign is stepped over because from_chars takes no minus for an unsigned type. When the
    // digits exceed 64 bits, control falls through to the floating-point conversion.
    const char* digits = first + (negative ? 1 : 0);
    const auto res = std::from_chars(digits, text_.data() + int_end, magnitude);
    if (res.ec == std::errc()) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        out.kind = Number::Kind::Unsigned;
        out.u = magnitude;
        return true;
      }
      // Zero is left out so that "-0" becomes the double -0.0, which keeps its sign.
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        out.kind = Number::Kind::Signed;
        // A magnitude of 2^63 does not fit in int64_t, so it cannot be cast and negated like the
        // others.
        out.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
  }
  out.kind = Number::Kind::Float;
  const auto res = std::from_chars(first, last, out.f);
  // from_chars gives the same error for overflow and underflow and leaves out.f unset, so the two
  // must be told apart from the text.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is refused. Which of the two it is follows from the
    // place of the first significant digit, counted from the point, moved by the exponent.
    const std::size_t digits_begin = start + (negative ? 1 : 0);
    std::int64_t place = 0;  // the digit stands for 10^(place - 1)
    const std::size_t lead = text_.find_first_not_of("0.", digits_begin);
    // Integer digits count leftward from the point: "123" gives place 3. Zeros after the point
    // count down: "0.001" gives place -2.
    if (lead < int_end) {
      place = static_cast<std::int64_t>(int_end - lead);
    } else if (lead < fraction_end) {
      place = -static_cast<std::int64_t>(lead - (int_end + 1));
    }
    // Far beyond any double either way; saturating keeps long exponents from overflowing.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    std::int64_t exponent = 0;
    // The loop stops once kFar is reached, so the value stays below ten times 2^40 plus ten, well
    // inside int64_t.
    for (std::size_t i = exponent_begin; i < exponent_end && exponent < kFar; ++i) {
      exponent = exponent * 10 + (text_[i] - '0');
    }
    // "1e400" gives 1 + 400 = 401 and is refused; "1e-400" gives 1 - 400 = -399 and reads as zero.
    const std::int64_t order = place + (negative_exponent ? -exponent : exponent);
    if (order > 0) return fail_here("number out of range");
    out.f = negative ? -0.0 : 0.0;
  }
  return true;
}

// Floats are shown without an exponent, so an input of 1e3 appears as `1000.0` rather than as it
// was written.
std::string JsonReader::describe_number(const Number& n) const {
  if (options_.redact_values) return n.kind == Number::Kind::Float ? "floating point" : "integer";
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + positional_text(shortest_decimal(n.f)) + "`";
}

std::string JsonReader::describe_string(std::string_view found) const {
  if (options_.redact_values) return "string";
  return "string \"" + debug_escape(found) + "\"";
}

// Parses a scalar before describing it, so a malformed one reports its own fault instead, such as
// "expected ident" for "nul1". Arrays and objects are not consumed, and their failure is placed
// before the bracket.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  JsonKind kind;
  if (!peek(kind)) return false;
  std::string found;
  switch (kind) {
    case JsonKind::Null:
      if (!parse_literal("null")) return false;
      found = "null";
      break;
    case JsonKind::Bool: {
      const bool value = cur() == 't';
      if (!parse_literal(value ? "true" : "false")) return false;
      found = options_.redact_values ? "boolean" : value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonKind::Number: {
      Number n;
      if (!parse_number(n)) return false;
      found = describe_number(n);
      break;
    }
    case JsonKind::String: {
      std::string s;
      if (!parse_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case JsonKind::Array: found = "sequence"; break;
    case JsonKind::Object: found = "map"; break;
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// Meant for a string already read: it consumes nothing, so the position is wherever the caller's
// last read stopped.
bool JsonReader::fail_invalid_string_value(std::string_view found, std::string_view expected) {
  return fail_here("invalid value: " + describe_string(found) + ", expected " + std::string(expected));
}

bool JsonReader::begin_container(JsonKind kind, std::string_view expected) {
  JsonKind found;
  if (!peek(found)) return false;
  if (found != kind) return fail_invalid_type(expected);
  // first_ has one entry per open container, so 128 may be open and the next is refused. This also
  // bounds the recursion of skip_value. A reader made over a span starts counting from zero again.
  if (first_.size() >= kMaxDepth) return fail_here("recursion limit exceeded");
  ++pos_;
  first_.push_back(true);
  return true;
}

bool JsonReader::begin_object() { return begin_container(JsonKind::Object, "a map"); }
bool JsonReader::begin_array() { return begin_container(JsonKind::Array, "a sequence"); }

// Needs an open container, since first_.back() and pop_back() are undefined on an empty vector.
// `has` is set only on success, so callers must test the result before it.
bool JsonReader::next_in_container(char close, std::string_view eof, std::string_view expected, bool& has) {
  if (failed_) return false;
  skip_ws();
  if (at_end()) return fail_peek(std::string(eof));
  if (cur() == close) {
    ++pos_;
    first_.pop_back();
    has = false;
    return true;
  }
  // The first item needs no comma. "[,1]" therefore passes this step and fails in the value read
  // with "expected value".
  if (first_.back()) {
    first_.back() = false;
  } else if (cur() == ',') {
    ++pos_;
    skip_ws();
    // Without this test "[1,]" would be reported as a missing value. If the text ends after the
    // comma, the item is still announced, and the next read reports the end.
    if (!at_end() && cur() == close) return fail_peek("trailing comma");
  } else {
    return fail_peek(std::string(expected));
  }
  has = true;
  return true;
}

bool JsonReader::next_member(std::string& name, bool& has, std::string_view name_expected) {
  // Two outcomes share this exit: the closing brace, which returns true with `has` false, and a
  // failure, which returns false.
  if (!next_in_container('}', "EOF while parsing an object", "expected `,` or `}`", has) || !has) return !failed_;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (cur() != '"') {
    if (!name_expected.empty()) return fail_invalid_type(name_expected);
    return fail_peek("key must be a string");
  }
  if (!parse_string(name)) return false;
  // prepare_value clears this when the value is read, so each member's value must be read or
  // skipped before the next call.
  pending_colon_ = true;
  return true;
}

bool JsonReader::next_element(bool& has) {
  return next_in_container(']', "EOF while parsing a list", "expected `,` or `]`", has);
}

bool JsonReader::read_null() {
  JsonKind kind;
  if (!peek(kind)) return false;
  if (kind != JsonKind::Null) return fail_invalid_type("unit");
  return parse_literal("null");
}

bool JsonReader::read_string(std::string& out, std::string_view expected) {
  JsonKind kind;
  if (!peek(kind)) return false;
  if (kind != JsonKind::String) return fail_invalid_type(expected);
  return parse_string(out);
}

bool JsonReader::read_bool(bool& out, std::string_view expected) {
  JsonKind kind;
  if (!peek(kind)) return false;
  if (kind != JsonKind::Bool) return fail_invalid_type(expected);
  // The first letter decides `out` before the rest of the word is checked, so `out` counts only
  // when the call returns true.
  out = cur() == 't';
  return parse_literal(out ? "true" : "false");
}

// With a max of 255, "256" and "-1" are invalid values, while "1.0" is an invalid type. "-0" and
// integers beyond 64 bits are also invalid types, because parse_number makes them floats. `out` is
// written only on success.
bool JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  JsonKind kind;
  if (!peek(kind)) return false;
  if (kind != JsonKind::Number) return fail_invalid_type(expected);
  Number n;
  if (!parse_number(n)) return false;
  if (n.kind == Number::Kind::Float)
    return fail_here("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
  if (n.kind == Number::Kind::Signed || n.u > max)
    return fail_here("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
  out = n.u;
  return true;
}

// Recurses through containers with the same steps a record reader uses, so commas, colons, escapes
// and UTF-8 are checked in full.
bool JsonReader::skip_value() {
  JsonKind kind;
  if (!peek(kind)) return false;
  switch (kind) {
    case JsonKind::Null: return parse_literal("null");
    case JsonKind::Bool: return parse_literal(cur() == 't' ? "true" : "false");
    case JsonKind::Number: {
      Number n;
      return parse_number(n, /*check_range=*/false);
    }
    case JsonKind::String: {
      std::string s;
      return parse_string(s);
    }
    case JsonKind::Array: {
      if (!begin_array()) return false;
      bool has = false;
      while (next_element(has) && has)
        if (!skip_value()) return false;
      // The loop ends both at the closing bracket and on a failure; the flag tells them apart.
      return !failed_;
    }
    case JsonKind::Object: {
      if (!begin_object()) return false;
      std::string name;
      bool has = false;
      while (next_member(name, has) && has)
        if (!skip_value()) return false;
      return !failed_;
    }
  }
  return false;
}

bool JsonReader::skip_value(std::size_t& begin, std::size_t& end) {
  // Called ahead of the inner skip so that `begin` falls after white space and the colon. After a
  // member name, ": [1, 2] ," yields the span "[1, 2]".
  if (!prepare_value()) return false;
  begin = pos_;
  if (!skip_value()) return false;
  end = pos_;
  return true;
}

// Call it after the outermost value. "{} x" fails at column 4, the byte of the x.
bool JsonReader::finish() {
  if (failed_) return false;
  skip_ws();
  if (!at_end()) return fail_trailing_characters();
  return true;
}

}  // namespace tidewell
