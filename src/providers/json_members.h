#pragma once
// Reading members of the providers' JSON answers (nlohmann). Include only from a provider's codec
// .cpp files: nlohmann is heavy and stays out of every other header.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tidewell::providers {

// The member of that name when `object` is an object that has it, else nullptr.
inline const nlohmann::json* json_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The member's text when it is a string, else none.
inline std::optional<std::string> json_string_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* m = json_member(object, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

namespace json_members_detail {

// The code unit of the \uXXXX escape at `pos` (which holds the backslash), or -1.
inline long unicode_escape_at(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace json_members_detail

// JSON lets a string carry half of a UTF-16 surrogate pair on its own as an escape (\ud800),
// as answers built from UTF-16 text do when a sender's subject or name holds one; nlohmann refuses
// the whole document for it. The answer with each such escape turned into \ufffd (the
// replacement character), or none when it holds none. Nothing outside strings is touched, and
// a text that is not JSON stays not JSON.
inline std::optional<std::string> json_with_lone_surrogates_replaced(std::string_view text) {
  using json_members_detail::unicode_escape_at;
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;  // text before this offset is in `out` (or still to be copied unchanged)
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const long unit = unicode_escape_at(text, pos);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++pos;  // any other escape: skip its second character, which may be '"' or '\\'
      continue;
    }
    const long next = unicode_escape_at(text, pos + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      pos += 11;  // a whole pair
      continue;
    }
    out.append(text.substr(copied, pos - copied));
    out.append("\\ufffd");
    copied = pos + 6;
    changed = true;
    pos += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Parses a provider's answer as JSON, reading half a surrogate pair escaped on its own as
// U+FFFD (above). Throws nlohmann's exceptions for a text that is not JSON.
inline nlohmann::json parse_answer_json(std::string_view body) {
  if (auto replaced = json_with_lone_surrogates_replaced(body)) return nlohmann::json::parse(*replaced);
  return nlohmann::json::parse(body);
}

// The same as a result: Network "error decoding response body: ..." for a text that is not JSON
// (it is the server's answer that is bad).
[[nodiscard]] inline Result<nlohmann::json> parse_answer(std::string_view body) {
  try {
    return parse_answer_json(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorKind::Network, std::string("error decoding response body: ") + e.what());
  }
}

}  // namespace tidewell::providers
