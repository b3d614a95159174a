#include "sanitize/sanitizer_nesting.h"
#include "util/ascii.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tidewell::sanitize {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ull;
  return h;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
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

constexpr std::array<std::string_view, 19> kVoid = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
    "source", "track", "wbr", "keygen", "frame", "image", "basefont", "bgsound"};
// Their end tags are optional: the parser closes them when a sibling starts.
constexpr std::array<std::string_view, 6> kOptionalEnd = {"p", "li", "dd", "dt", "option", "colgroup"};
// Table structure: cells bound what end tags close, and none of these deepens a table.
constexpr std::array<std::string_view, 7> kTablePart = {"td", "th", "caption", "tr", "tbody", "thead", "tfoot"};
constexpr std::array<std::string_view, 14> kFormatting = {
    "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};
// Start tags that close the open svg and math elements and go back to HTML (font only with a
// color, face or size attribute).
constexpr std::array<std::string_view, 44> kLeaveForeign = {
    "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
    "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu",
    "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub",
    "sup", "table", "tt", "u", "ul", "var"};
// Start tags that close an open p element.
constexpr std::array<std::string_view, 38> kCloseP = {
    "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
    "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
    "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
    "listing", "form", "table", "hr", "xmp", "li", "plaintext"};
// An end tag does not close an element that one of these holds open.
constexpr std::array<std::string_view, 4> kScopeHtml = {"applet", "marquee", "object", "template"};
constexpr std::array<std::string_view, 5> kMathText = {"mi", "mo", "mn", "ms", "mtext"};
constexpr std::array<std::string_view, 8> kRawText = {
    "script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

struct Tag {
  std::string_view name;
  std::size_t end = 0;  // index after ">", or npos at end of input
  bool self_closing = false;
  bool font_attribute = false;  // color, face or size
  bool html_encoding = false;   // encoding="text/html" or "application/xhtml+xml"
  std::size_t attributes = 0;   // those kept
  std::size_t first_drop = std::string_view::npos;  // the end of the attribute before the first that goes
};

// Whether the attribute `name` (as the tokenizer reads it) is one `wanted` keeps. Names are
// compared in lower case, as the parser stores them; no wanted name is long.
bool is_wanted(std::string_view name, AttributeFilter wanted) {
  if (wanted == nullptr) return true;
  std::array<char, 32> lowered{};
  if (name.size() > lowered.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) lowered[i] = ascii_lower(name[i]);
  return wanted(std::string_view(lowered.data(), name.size()));
}

// Reads a tag from just after "<" or "</" the way the HTML tokenizer does: quoted attribute
// values may hold ">". `allowed_attributes` gives, for the tag's name, how many attributes
// it may keep; the attributes that `wanted` refuses, and those past the allowed number (from
// the end of the attribute before them to the end of the last one: the blanks and "/" before
// ">" stay), are added to `removed`.
template <class Allowed>
Tag read_tag(std::string_view s, std::size_t i, Allowed&& allowed_attributes, AttributeFilter wanted,
             Ranges& removed) {
  Tag tag;
  std::size_t start = i;
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  tag.name = s.substr(start, i - start);
  const std::size_t allowed = allowed_attributes(tag.name);
  std::size_t previous_end = i;  // of the attribute before, or of the name
  std::size_t surplus_begin = std::string_view::npos;
  auto finish = [&](std::size_t end) {
    tag.end = end;
    if (surplus_begin != std::string_view::npos) removed.emplace_back(surplus_begin, previous_end);
    return tag;
  };
  for (;;) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) {
      tag.self_closing = s[i] == '/';
      ++i;
    }
    if (i >= s.size()) return finish(std::string_view::npos);
    if (s[i] == '>') return finish(i + 1);
    tag.self_closing = false;
    std::size_t name_start = i;
    ++i;  // first name character (may be "=")
    while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    std::string_view attr = s.substr(name_start, i - name_start);
    tag.font_attribute = tag.font_attribute || ieq(attr, "color") || ieq(attr, "face") || ieq(attr, "size");
    std::size_t attr_end = i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      std::string_view value;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) return finish(std::string_view::npos);
        value = s.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        std::size_t value_start = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
        value = s.substr(value_start, i - value_start);
      }
      if (ieq(attr, "encoding") && (ieq(value, "text/html") || ieq(value, "application/xhtml+xml"))) {
        tag.html_encoding = true;
      }
      attr_end = i;
    }
    if (surplus_begin == std::string_view::npos) {
      if (!is_wanted(attr, wanted)) {
        // A run of them goes as one, blanks between included.
        if (!removed.empty() && removed.back().second == previous_end) removed.back().second = attr_end;
        else removed.emplace_back(name_start, attr_end);
        if (tag.first_drop == std::string_view::npos) tag.first_drop = previous_end;
      } else if (++tag.attributes > allowed) {
        surplus_begin = previous_end;  // with the blanks before
        if (tag.first_drop == std::string_view::npos) tag.first_drop = previous_end;
      }
    }
    previous_end = attr_end;
  }
}

// The end of a comment starting at "<!--" (index after its closing), or npos.
std::size_t comment_end(std::string_view s, std::size_t i) {
  std::size_t body = i + 4;
  if (s.substr(body, 1) == ">") return body + 1;
  if (s.substr(body, 2) == "->") return body + 2;
  for (std::size_t j = body; j < s.size(); ++j) {
    if (s[j] != '-' || j + 1 >= s.size() || s[j + 1] != '-') continue;
    if (s.substr(j + 2, 1) == ">") return j + 3;
    if (s.substr(j + 2, 2) == "!>") return j + 4;
  }
  return std::string_view::npos;
}

// Whether "<" + `name` (or "</" + `name` when `end_tag`) at j is that tag, as the tokenizer
// reads it: the name must be followed by a blank, "/", ">" or the end of the input.
bool tag_at(std::string_view s, std::size_t j, std::string_view name, bool end_tag) {
  std::size_t at = j + (end_tag ? 2 : 1);
  if (s.substr(j, at - j) != (end_tag ? "</" : "<")) return false;
  std::size_t after = at + name.size();
  if (after > s.size() || !ieq(s.substr(at, name.size()), name)) return false;
  return after == s.size() || is_space(s[after]) || s[after] == '/' || s[after] == '>';
}

// Where the raw text of element `name` ends: the "<" of its end tag, or npos.
std::size_t raw_text_end(std::string_view s, std::size_t i, std::string_view name) {
  for (std::size_t j = s.find("</", i); j != std::string_view::npos; j = s.find("</", j + 2)) {
    if (tag_at(s, j, name, true)) return j;
  }
  return std::string_view::npos;
}

// Where a script's text ends. Not always at the first "</script>": after "<!--" a "<script>"
// hides the next "</script>" from the tokenizer until a "-->" or that "</script>".
std::size_t script_end(std::string_view s, std::size_t i) {
  enum class State { Data, Escaped, DoubleEscaped } state = State::Data;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (s[j] == '-' && state != State::Data && s.substr(j, 3) == "-->") {
      state = State::Data;
      j += 2;
    } else if (s[j] != '<') {
      continue;
    } else if (tag_at(s, j, "script", true)) {
      if (state != State::DoubleEscaped) return j;
      state = State::Escaped;
      j += 7;
    } else if (state == State::Data && s.substr(j, 4) == "<!--") {
      state = State::Escaped;
      j += 1;  // its "--" may already be the start of "-->"
    } else if (state == State::Escaped && tag_at(s, j, "script", false)) {
      state = State::DoubleEscaped;
      j += 6;
    }
  }
  return std::string_view::npos;
}

// The estimate follows the parts of tree construction that let depth grow: formatting
// elements (b, font, ...) stay alive across other end tags until their own end tag, and
// table cells and tables bound what an end tag can close.
class DepthModel {
 public:
  static bool deepens(std::string_view name, bool foreign_child) {
    // Inside svg and math only "/>" ends an element at once: <wbr> or <option> there opens one
    // like any other name.
    if (foreign_child) return true;
    if (one_of(name, kVoid) || one_of(name, kOptionalEnd)) return false;
    return !one_of(name, kTablePart);
  }

  std::size_t depth() const { return depth_; }
  // Formatting elements counted as open: the parser reopens every one of them after the end
  // tag of an element around them, at each text, looking each up among the open elements.
  std::size_t formatting() const { return formatting_; }

  // Whether the start tag goes by the svg and math rules (no raw text, no void elements, "/>"
  // closes) rather than by the HTML ones. Below foreignObject, desc and title in svg, the
  // MathML text elements and an annotation-xml that holds HTML, the HTML rules hold again.
  bool foreign_rules(std::string_view name) const {
    if (open_.empty() || open_.back().ns == Ns::Html) return false;
    const Open& top = open_.back();
    if (top.math_text) return ieq(name, "mglyph") || ieq(name, "malignmark");
    return !top.integration;
  }

  // Whether "<![CDATA[" starts a CDATA section (text up to "]]>") rather than a bogus comment:
  // only while the current element is an svg or math one. Below an element where the HTML
  // rules hold, an HTML child (a <p>, say) may be the current element without being counted
  // here, so there it counts only before any such child.
  bool cdata_allowed() const {
    if (open_.empty() || open_.back().ns == Ns::Html) return false;
    return !open_.back().integration || !open_.back().html_child;
  }

  // A tag that leaves foreign content closes the svg and math elements up to HTML (or up to
  // the element whose children follow the HTML rules).
  void leave_foreign() {
    while (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().integration) {
      erase(open_.size() - 1);
    }
  }

  void start(std::string_view name, bool foreign_child, bool html_encoding = false) {
    if (!foreign_child && !open_.empty() && open_.back().integration) open_.back().html_child = true;
    if (!foreign_child && one_of(name, kTablePart)) {
      if (!in_table()) return;  // the parser ignores cells outside a table
      close_cell();
      if (ieq(name, "td") || ieq(name, "th") || ieq(name, "caption")) push({0, Ns::Html, false, false, false, Marker::Cell});
      return;
    }
    if (!deepens(name, foreign_child)) return;
    std::uint64_t h = name_hash(name);
    Ns ns = foreign_child ? open_.back().ns : Ns::Html;
    if (h == svg_) ns = Ns::Svg;
    if (h == math_) ns = Ns::Math;
    bool integration = false;
    if (ns == Ns::Svg && foreign_child) {
      integration = ieq(name, "foreignobject") || ieq(name, "desc") || ieq(name, "title");
    } else if (ns == Ns::Math && foreign_child) {
      integration = one_of(name, kMathText) || (ieq(name, "annotation-xml") && html_encoding);
    }
    Marker marker = Marker::None;
    if (ns == Ns::Html && ieq(name, "table")) marker = Marker::Table;
    if ((ns == Ns::Html && one_of(name, kScopeHtml)) || integration || (ns == Ns::Math && ieq(name, "annotation-xml"))) {
      marker = Marker::Scope;
    }
    bool math_text = ns == Ns::Math && foreign_child && one_of(name, kMathText);
    Open entry{h, ns, integration, math_text, ns == Ns::Html && one_of(name, kFormatting), marker};
    entry.name = name;
    push(entry);
  }

  void end(std::string_view name) {
    if (ieq(name, "td") || ieq(name, "th") || ieq(name, "caption") || ieq(name, "tr")) {
      close_cell();
      return;
    }
    std::uint64_t h = name_hash(name);
    // An end tag reaches no further than the innermost table, cell or other scope boundary.
    std::size_t k = open_.size();
    while (k-- > 0) {
      if (open_[k].hash == h) break;
      if (open_[k].marker != Marker::None) return;
    }
    if (k == static_cast<std::size_t>(-1)) return;
    if (open_[k].formatting) {
      // An element opened inside it and still open makes the parser split the formatting
      // element: one new element, and the elements between are moved.
      bool split = p_open_ && p_at_ > k;
      for (std::size_t j = k + 1; j < open_.size() && !split; ++j) split = !open_[j].formatting;
      if (split) ++reopened_;
      erase(k);
      return;
    }
    // Formatting elements inside survive: the parser reopens them at the next text.
    std::size_t survivors = 0;
    for (std::size_t j = open_.size(); j-- > k;) {
      if (j == k || !open_[j].formatting) erase(j);
      else ++survivors;
    }
    detached_ = std::min(formatting_, detached_ + survivors);
  }

  // A p element starts (closing the one open) or ends, or a start tag closes it: the
  // formatting elements opened inside it are left for the parser to reopen.
  void start_p() {
    end_p();
    p_open_ = true;
    p_mark_ = formatting_ - detached_;
    p_at_ = open_.size();
  }
  void end_p() {
    if (!p_open_) return;
    p_open_ = false;
    const std::size_t inside = formatting_ - detached_;
    if (inside > p_mark_) detached_ += inside - p_mark_;
  }
  // Text: the parser reopens every formatting element left open outside the element it was
  // opened in, one new element each. Splits (see end) count among the reopened elements.
  void text() {
    reopened_ += detached_;
    detached_ = 0;
  }
  std::size_t reopened() const { return reopened_; }

  // End tags that close every formatting element counted as open, innermost first; the
  // parser takes each of them off its list, so none is reopened again.
  std::string close_formatting() {
    std::string tags;
    for (std::size_t j = open_.size(); j-- > 0;) {
      if (!open_[j].formatting) continue;
      tags.append("</").append(open_[j].name).append(">");
      erase(j);
    }
    detached_ = 0;
    p_mark_ = 0;
    return tags;
  }

 private:
  // Cell and Table bound cells; Scope (applet, marquee, object, template and the elements
  // where svg and math hand back to HTML) bounds how far an end tag reaches.
  enum class Marker : std::uint8_t { None, Cell, Table, Scope };
  enum class Ns : std::uint8_t { Html, Svg, Math };
  struct Open {
    std::uint64_t hash;
    Ns ns;
    bool integration;  // its children follow the HTML rules
    bool math_text;    // mi, mo, mn, ms, mtext: but not for mglyph and malignmark
    bool formatting;
    Marker marker;
    bool html_child = false;  // an HTML start tag came while it was the innermost
    std::string_view name = {};  // as written
  };

  void push(Open entry) {
    if (entry.marker != Marker::Cell) ++depth_;
    if (entry.formatting) ++formatting_;
    open_.push_back(entry);
  }
  void erase(std::size_t k) {
    if (open_[k].marker != Marker::Cell) --depth_;
    if (open_[k].formatting) --formatting_;
    detached_ = std::min(detached_, formatting_);
    p_mark_ = std::min(p_mark_, formatting_);
    if (p_at_ > k) --p_at_;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // A cell ends with everything opened in it. Formatting elements are counted on until their
  // own end tag: the parser keeps some of them listed past the cell, and a long list costs
  // time on every later tag.
  void close_cell() {
    for (std::size_t k = open_.size(); k-- > 0;) {
      if (open_[k].marker == Marker::Table) return;
      if (open_[k].marker == Marker::Cell) {
        for (std::size_t j = open_.size(); j-- > k;) {
          if (j == k || !open_[j].formatting) erase(j);
        }
        return;
      }
    }
  }
  bool in_table() const {
    for (std::size_t k = open_.size(); k-- > 0;) {
      if (open_[k].marker == Marker::Table) return true;
    }
    return false;
  }

  std::vector<Open> open_;
  std::size_t depth_ = 0;
  std::size_t formatting_ = 0;
  std::size_t detached_ = 0;  // formatting elements the parser will reopen at the next text
  bool p_open_ = false;
  std::size_t p_mark_ = 0;     // formatting elements attached outside the open p
  std::size_t p_at_ = 0;       // entries below the open p
  std::size_t reopened_ = 0;   // elements reopened so far
  const std::uint64_t svg_ = name_hash("svg");
  const std::uint64_t math_ = name_hash("math");
};

}  // namespace

std::optional<std::string> limit_markup(std::string_view s, AttributeFilter wanted, std::size_t max_depth,
                                        std::size_t max_attributes, std::size_t max_formatting) {
  DepthModel model;
  Ranges removed;
  // The attributes of every html and body start tag are merged into the one html and body
  // element, each checked against those already there: they share one allowance.
  std::size_t merged_left = max_attributes;
  auto any_tag = [&](std::string_view) { return max_attributes; };
  auto start_tag = [&](std::string_view name) {
    return ieq(name, "html") || ieq(name, "body") ? merged_left : max_attributes;
  };
  // A tag that never ends runs to the end of the input, where the parser drops it, so
  // everything from its first attribute that goes is removed. False at the end.
  auto tag_ends = [&](const Tag& tag, std::size_t removed_before) {
    if (tag.end != std::string_view::npos) return true;
    removed.resize(removed_before);
    if (tag.first_drop != std::string_view::npos) removed.emplace_back(tag.first_drop, s.size());
    return false;
  };
  // Past a number of reopened elements in proportion to the input, every formatting element
  // is closed where the text that would reopen them starts, and none is opened after.
  const std::size_t max_reopened = s.size() / kReopenedPerByte + kMaxFormatting * 64;
  bool formatting_closed = false;
  std::pair<std::size_t, std::string> closing;  // where, and the end tags
  auto text = [&](std::size_t at) {
    model.text();
    if (formatting_closed || model.reopened() <= max_reopened) return;
    closing = {at, model.close_formatting()};
    formatting_closed = true;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char* lt = static_cast<const char*>(std::memchr(s.data() + i, '<', s.size() - i));
    const std::size_t text_end = lt == nullptr ? s.size() : static_cast<std::size_t>(lt - s.data());
    if (text_end > i) text(i);
    if (lt == nullptr) break;
    i = text_end;
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (next == '!' || next == '?' || (next == '/' && !is_ascii_alpha(i + 2 < s.size() ? s[i + 2] : '\0'))) {
      bool comment = s.substr(i, 4) == "<!--";
      if (s.substr(i, 9) == "<![CDATA[" && model.cdata_allowed()) {
        std::size_t close = s.find("]]>", i + 9);
        if (close == std::string_view::npos) break;
        i = close + 3;
        continue;
      }
      std::size_t end = comment ? comment_end(s, i) : s.find('>', i + 1);
      if (end == std::string_view::npos) break;
      i = comment ? end : end + 1;
      continue;
    }
    if (next == '/') {
      const std::size_t removed_before = removed.size();
      Tag tag = read_tag(s, i + 2, any_tag, wanted, removed);
      if (!tag_ends(tag, removed_before)) break;
      if (ieq(tag.name, "p")) model.end_p();
      model.end(tag.name);
      i = tag.end;
      continue;
    }
    if (!is_ascii_alpha(next)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    std::size_t surplus_at = removed.size();
    Tag tag = read_tag(s, i + 1, start_tag, wanted, removed);
    if (ieq(tag.name, "html") || ieq(tag.name, "body")) merged_left -= std::min(merged_left, tag.attributes);
    if (!tag_ends(tag, surplus_at)) break;
    i = tag.end;
    bool foreign = model.foreign_rules(tag.name);
    bool leaves = foreign && (one_of(tag.name, kLeaveForeign) || (ieq(tag.name, "font") && tag.font_attribute));
    if (leaves) {
      if (model.depth() >= max_depth && DepthModel::deepens(tag.name, false)) {
        removed.resize(surplus_at);
        removed.emplace_back(start, tag.end);
        continue;
      }
      model.leave_foreign();
      foreign = model.foreign_rules(tag.name);
    }
    if (!foreign && ieq(tag.name, "plaintext")) break;
    if (!foreign && one_of(tag.name, kRawText)) {
      std::string lowered(tag.name);
      for (char& c : lowered) c = ascii_lower(c);
      std::size_t end = lowered == "script" ? script_end(s, i) : raw_text_end(s, i, lowered);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (foreign && tag.self_closing) continue;
    const bool too_deep = model.depth() >= max_depth && DepthModel::deepens(tag.name, foreign);
    const bool too_much_formatting =
        !foreign && (formatting_closed || model.formatting() >= max_formatting) && one_of(tag.name, kFormatting);
    if (too_deep || too_much_formatting) {
      removed.resize(surplus_at);
      removed.emplace_back(start, tag.end);
      continue;
    }
    if (!foreign && ieq(tag.name, "p")) model.start_p();
    else if (!foreign && one_of(tag.name, kCloseP)) model.end_p();
    model.start(tag.name, foreign, tag.html_encoding);
  }

  if (removed.empty() && !formatting_closed) return std::nullopt;
  std::string out;
  out.reserve(s.size() + closing.second.size());
  std::size_t pos = 0;
  auto keep_up_to = [&](std::size_t end) {
    if (formatting_closed && closing.first >= pos && closing.first <= end) {
      out.append(s.substr(pos, closing.first - pos));
      out.append(closing.second);
      pos = closing.first;
      formatting_closed = false;
    }
    out.append(s.substr(pos, end - pos));
  };
  for (auto [b, e] : removed) {
    keep_up_to(b);
    pos = e;
  }
  keep_up_to(s.size());
  return out;
}

}  // namespace tidewell::sanitize
