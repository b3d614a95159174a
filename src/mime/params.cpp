/*
 * Splits a structured header value at its first ';' into a main value and a list of decoded
 * parameters. parse_parameterized walks the text with one cursor, has split_name take the names
 * apart, and gathers plain values and RFC 2231 pieces under their base name. join_sections then
 * sorts, joins and decodes the pieces. That waits until the whole text has been read, because
 * pieces may come in any order and override a plain value seen earlier.
 */
#include "mime/params.h"

#include <algorithm>
#include <map>
#include <optional>

#include "mime/charset.h"
#include "mime/scan.h"
#include "util/text.h"

namespace tidewell {
namespace {

using mime_scan::hex_pair;
using mime_scan::is_fws;

// A '%' without two hex digits after it is kept as written: "%41%4" gives "A%4".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int byte = s[i] == '%' ? hex_pair(s, i + 1) : -1;
    if (byte >= 0) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One RFC 2231 piece of a parameter.
struct Section {
  long index = -1;  // -1: the single unnumbered form "name*="
  bool extended = false;
  std::string raw;
};

struct SplitName {
  std::string base;
  bool rfc2231 = false;
  Section section;
};

// Splits at the first '*': "title*1*" gives base "title", index 1, extended; "title*1" gives the
// same but not extended; "title*" gives index -1, extended.
SplitName split_name(std::string name) {
  SplitName out;
  std::size_t star = name.find('*');
  if (star == std::string::npos) {
    out.base = std::move(name);
    return out;
  }
  std::string_view rest = std::string_view(name).substr(star + 1);
  Section section;
  if (!rest.empty() && rest.back() == '*') {
    section.extended = true;
    rest.remove_suffix(1);
  } else if (rest.empty()) {
    section.extended = true;  // "name*"
  }
  if (!rest.empty()) {
    // The length test keeps std::stol from throwing on a number too large for long. "a*b" fails
    // the digit test and keeps its full name.
    if (rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      out.base = std::move(name);  // not a well-formed piece: an ordinary, oddly named parameter
      return out;
    }
    section.index = std::stol(std::string(rest));
  }
  out.base = name.substr(0, star);
  out.rfc2231 = true;
  out.section = std::move(section);
  return out;
}

std::string join_sections(std::vector<Section>& sections) {
  // Pieces with the same index stay in header order and are both kept; a gap in the numbering is
  // simply closed up.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.index < b.index; });
  std::string charset;
  std::string bytes;
  bool first = true;
  for (auto& s : sections) {
    std::string_view raw = s.raw;
    // The charset prefix is looked for in the lowest-numbered piece alone. In later pieces a
    // single quote is data.
    if (s.extended && first) {
      // charset'language'value; a piece without the two quotes is taken as the value itself.
      std::size_t q1 = raw.find('\'');
      std::size_t q2 = q1 == std::string_view::npos ? q1 : raw.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        charset = std::string(raw.substr(0, q1));
        raw = raw.substr(q2 + 1);
      }
    }
    // Bytes are joined before the charset is applied, so a character may be split across pieces:
    // "utf-8''%C3" followed by "%A9" still makes one character.
    bytes += s.extended ? percent_decode(raw) : std::string(raw);
    first = false;
  }
  return decode_charset(bytes, charset);
}

}  // namespace

// The comparison is exact, so a name passed with capitals finds nothing in a parsed value.
const std::string* ParameterizedValue::param(std::string_view lower_name) const& {
  for (const auto& [name, value] : params) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

ParameterizedValue parse_parameterized(std::string_view text) {
  ParameterizedValue out;
  std::size_t semi = text.find(';');
  out.value = std::string(trim_unicode(text.substr(0, semi)));
  if (semi == std::string_view::npos) return out;

  struct Collected {
    std::optional<std::string> plain;  // the first plain form of the name
    std::vector<Section> pieces;
  };
  std::map<std::string, Collected> collected;
  // The map iterates in name order, so the header's own order has to be kept here.
  std::vector<std::string> order;  // first appearance of every base name

  std::size_t pos = semi + 1;
  const std::size_t n = text.size();
  while (pos < n) {
    while (pos < n && (is_fws(text[pos]) || text[pos] == ';')) ++pos;
    if (pos >= n) break;
    std::size_t name_end = pos;
    while (name_end < n && text[name_end] != '=' && text[name_end] != ';') ++name_end;
    if (name_end >= n || text[name_end] == ';') {
      pos = name_end;  // a parameter without '=' carries nothing
      continue;
    }
    std::string name = to_lower_ascii(mime_scan::trim_fws(text.substr(pos, name_end - pos)));
    pos = name_end + 1;
    while (pos < n && is_fws(text[pos])) ++pos;

    std::string value;
    if (pos < n && text[pos] == '"') {
      ++pos;
      while (pos < n && text[pos] != '"') {
        // Only \" and \\ are unescaped: senders write Windows paths with bare backslashes.
        if (text[pos] == '\\' && pos + 1 < n && (text[pos + 1] == '"' || text[pos + 1] == '\\')) ++pos;
        value.push_back(text[pos]);
        ++pos;
      }
      // Text between the closing quote and the next ';' is dropped. After an unclosed quote pos is
      // already n, and the search finds nothing.
      std::size_t next = text.find(';', pos);
      pos = next == std::string_view::npos ? n : next;
    } else {
      std::size_t next = text.find(';', pos);
      std::size_t end = next == std::string_view::npos ? n : next;
      std::string_view raw = trim_unicode(text.substr(pos, end - pos));
      if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') raw = raw.substr(1, raw.size() - 2);
      value = std::string(raw);
      pos = end;
    }
    // The value has been consumed by now, so skipping a nameless "=x" still leaves the cursor at
    // the next parameter.
    if (name.empty()) continue;

    SplitName split = split_name(std::move(name));
    auto [it, inserted] = collected.try_emplace(split.base);
    if (inserted) order.push_back(split.base);
    if (split.rfc2231) {
      split.section.raw = std::move(value);
      it->second.pieces.push_back(std::move(split.section));
    } else if (!it->second.plain) {
      it->second.plain = std::move(value);
    }
  }

  out.params.reserve(order.size());
  for (auto& base : order) {
    auto& c = collected[base];
    // Pieces win wherever they stand: filename=a.txt; filename*=utf-8''b.txt gives b.txt. Without
    // pieces, plain is set, because an entry is created just before one of the two is stored in
    // it.
    if (!c.pieces.empty()) {
      out.params.emplace_back(std::move(base), join_sections(c.pieces));
    } else {
      out.params.emplace_back(std::move(base), std::move(*c.plain));
    }
  }
  return out;
}

}  // namespace tidewell
