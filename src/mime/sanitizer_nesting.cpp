/*
 * Caps how deeply HTML elements nest by cutting out the start tags that would go past the limit,
 * while their content and end tags stay. limit_nesting makes one forward pass, using the helpers
 * to step over tags, comments and raw text as an HTML tokenizer would, so that a "<" inside them
 * is not counted. A stack of open elements gives the current depth, and a list of byte ranges
 * records what to cut. When the input ends inside a construct, the scan stops and the rest is kept
 * as it stands.
 */
#include "mime/sanitizer_nesting.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tidewell::sanitize {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Letters are folded to lower case first, so "DIV" and "div" give the same value. The stack stores
// this number in place of the name.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(lower(c))) * 1099511628211ull;
  return h;
}

// Folds a alone, so b must already be lower case: ieq("DIV", "div") is true, ieq("div", "DIV") is
// false.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list) {
    if (ieq(name, item)) return true;
  }
  return false;
}

// These have no content and no end tag to pop them, so pushing them would make the depth grow with
// every line break or image.
constexpr std::array<std::string_view, 19> kVoid = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
    "source", "track", "wbr", "keygen", "frame", "image", "basefont", "bgsound"};
// Their end tags are optional: the parser closes them when a sibling starts.
constexpr std::array<std::string_view, 13> kSelfClosing = {
    "p", "li", "dd", "dt", "tr", "td", "th", "tbody", "thead", "tfoot", "option", "colgroup", "caption"};
// The parser reads the content of these as text, so tags inside must not touch the stack.
constexpr std::array<std::string_view, 8> kRawText = {
    "script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};

// The name is a view into the scanned text and must not outlive it.
struct Tag {
  std::string_view name;
  std::size_t end = 0;  // index after ">", or npos at end of input
  bool self_closing = false;
};

// Reads a tag from just after "<" or "</" the way the HTML tokenizer does: quoted attribute
// values may hold ">".
Tag read_tag(std::string_view s, std::size_t i) {
  Tag tag;
  std::size_t start = i;
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  tag.name = s.substr(start, i - start);
  for (;;) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) {
      // The last character before ">" decides: "<g/>" is self-closing, "<g/ >" is not.
      tag.self_closing = s[i] == '/';
      ++i;
    }
    if (i >= s.size()) {
      tag.end = std::string_view::npos;
      return tag;
    }
    if (s[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    tag.self_closing = false;
    // Taking one character untested guarantees progress even when an attribute begins with "=".
    ++i;  // first name character (may be "=")
    while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) {
          tag.end = std::string_view::npos;
          return tag;
        }
        i = close + 1;
      } else {
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      }
    }
  }
}

// The end of a comment starting at "<!--" (index after its closing), or npos.
std::size_t comment_end(std::string_view s, std::size_t i) {
  std::size_t body = i + 4;
  // "<!-->" and "<!--->" are complete comments; without these two tests the scan would run on to a
  // later "-->".
  if (s.substr(body, 1) == ">") return body + 1;
  if (s.substr(body, 2) == "->") return body + 2;
  for (std::size_t j = body; j < s.size(); ++j) {
    if (s[j] != '-' || j + 1 >= s.size() || s[j + 1] != '-') continue;
    if (s.substr(j + 2, 1) == ">") return j + 3;
    if (s.substr(j + 2, 2) == "!>") return j + 4;
  }
  return std::string_view::npos;
}

// Where the raw text of element `name` ends: the "<" of its end tag, or npos.
std::size_t raw_text_end(std::string_view s, std::size_t i, std::string_view name) {
  for (std::size_t j = s.find("</", i); j != std::string_view::npos; j = s.find("</", j + 2)) {
    std::size_t after = j + 2 + name.size();
    if (after > s.size() || !ieq(s.substr(j + 2, name.size()), name)) continue;
    // The name must end here, so "</scripted>" does not close a script.
    if (after == s.size() || is_space(s[after]) || s[after] == '/' || s[after] == '>') return j;
  }
  return std::string_view::npos;
}

}  // namespace

// Returns nullopt when nothing had to go, which spares a copy. The stack never grows past
// max_depth, so an end tag costs at most that many comparisons.
std::optional<std::string> limit_nesting(std::string_view s, std::size_t max_depth) {
  struct Open {
    std::uint64_t hash;
    bool foreign;  // svg or math: "/>" really closes there
  };
  std::vector<Open> open;
  std::vector<std::pair<std::size_t, std::size_t>> removed;
  const std::uint64_t svg = name_hash("svg");
  const std::uint64_t math = name_hash("math");
  // Looking at the innermost element is enough, because the flag is inherited when a child is
  // pushed.
  auto in_foreign = [&] { return !open.empty() && open.back().foreign; };

  std::size_t i = 0;
  while (i < s.size()) {
    const char* lt = static_cast<const char*>(std::memchr(s.data() + i, '<', s.size() - i));
    if (lt == nullptr) break;
    i = static_cast<std::size_t>(lt - s.data());
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // Declarations, "<?" and "</" before a non-letter run to the first ">"; real comments have
    // their own end rule.
    if (next == '!' || next == '?' || (next == '/' && !is_alpha(i + 2 < s.size() ? s[i + 2] : '\0'))) {
      bool comment = s.substr(i, 4) == "<!--";
      std::size_t end = comment ? comment_end(s, i) : s.find('>', i + 1);
      if (end == std::string_view::npos) break;
      i = comment ? end : end + 1;
      continue;
    }
    if (next == '/') {
      Tag tag = read_tag(s, i + 2);
      if (tag.end == std::string_view::npos) break;
      std::uint64_t h = name_hash(tag.name);
      // The innermost match closes along with everything opened inside it: "</div>" after
      // "<div><b><i>" empties the stack. An end tag without a match changes nothing.
      for (std::size_t k = open.size(); k-- > 0;) {
        if (open[k].hash == h) {
          open.resize(k);
          break;
        }
      }
      i = tag.end;
      continue;
    }
    if (!is_alpha(next)) {
      ++i;
      continue;
    }
    Tag tag = read_tag(s, i + 1);
    if (tag.end == std::string_view::npos) break;
    std::size_t start = i;
    i = tag.end;
    bool foreign = in_foreign();
    // After this tag the parser treats everything as text, so there is no more nesting to count.
    if (!foreign && ieq(tag.name, "plaintext")) break;
    if (!foreign && one_of(tag.name, kRawText)) {
      std::string lowered(tag.name);
      for (char& c : lowered) c = lower(c);
      std::size_t end = raw_text_end(s, i, lowered);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    // A slash counts in foreign content alone; in HTML "<div/>" still opens an element.
    if (one_of(tag.name, kVoid) || one_of(tag.name, kSelfClosing) || (foreign && tag.self_closing)) {
      continue;
    }
    // A removed tag is not pushed, so the stack describes the output. With a limit of 2,
    // "<b><i><u>x</u>" loses "<u>", and its "</u>" finds no match.
    if (open.size() >= max_depth) {
      removed.emplace_back(start, tag.end);
      continue;
    }
    std::uint64_t h = name_hash(tag.name);
    open.push_back({h, foreign || h == svg || h == math});
  }

  if (removed.empty()) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  // The ranges are ascending and disjoint because the scan only moves forward, so b - pos cannot
  // wrap around.
  for (auto [b, e] : removed) {
    out.append(s.substr(pos, b - pos));
    pos = e;
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace tidewell::sanitize
