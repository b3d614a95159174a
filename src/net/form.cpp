/*
 * Writes and reads form-encoded text. Encoding works byte by byte, so UTF-8 characters become
 * several escapes; decoding splits the raw text first and unescapes each name and value
 * afterwards, so an escaped "&" or "=" stays data.
 */
#include "net/form.h"

#include "util/ascii.h"
#include "util/text.h"

namespace tidewell::net {
namespace {

bool form_keeps(unsigned char c) {
  return is_ascii_alnum(static_cast<char>(c)) || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

std::string decode_component(std::string_view text) {
  // Plus signs are replaced before the escapes are decoded, so "a+b%2Bc" gives "a b+c".
  std::string plus_as_blank(text);
  for (char& c : plus_as_blank) {
    if (c == '+') c = ' ';
  }
  // UTF-8 is checked only after unescaping, as one character may span several escapes.
  return utf8_lossy(percent_decode(plus_as_blank));
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (form_keeps(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High four bits first: "/" is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string form_encode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair writes "=", so out is empty only before the first pair.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text; a trailing "%4" is copied.
    if (text[i] == '%' && i + 2 < text.size() && ascii_hex_value(text[i + 1]) >= 0 &&
        ascii_hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(ascii_hex_value(text[i + 1]) * 16 + ascii_hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

FormPairs form_decode(std::string_view text) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // When no "&" is left, this moves start past the size and ends the loop.
    start = end + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

}  // namespace tidewell::net
