#include "sanitize/sanitizer_css.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "sanitize/css_input.h"
#include "sanitize/sanitizer_url.h"
#include "util/text.h"

namespace tidewell::sanitize {
namespace {

// Token kinds of the CSS syntax; comments are skipped and never become tokens.
enum class Tok : std::uint8_t {
  Ident, Function, AtKeyword, Hash, String, BadString, Url, BadUrl, Delim, Number,
  Whitespace, Cdo, Cdc, Colon, Semicolon, Comma, LBracket, RBracket, LParen, RParen,
  LBrace, RBrace,
};

// What the tokenizer learns of a name while reading it, so that judging needs no second read.
enum TokenFlag : std::uint8_t {
  kUrlFunction = 1,      // a Function named url
  kLoadingFunction = 2,  // a Function that loads without the word url(
  kCodeProperty = 4,     // an Ident naming a property that runs code
};

// Sixteen bytes whatever the text: a sheet of nothing but "(" is a token per byte. Decoded text
// (a string's or an address's value, an at-rule's name) is read again from `begin` when judged.
struct Token {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t match;  // for an opener, the index of its closer (the token count when none)
  Tok kind;
  std::uint8_t flags;
  std::uint16_t depth;  // blocks open around the token (it may be larger than this counts)
};
// Offsets are 32 bits; CSS as long as that is nothing a message can hold and is refused whole.
constexpr std::size_t kMaxCssBytes = std::numeric_limits<std::uint32_t>::max() - 1;

// The tokenizer reads preprocessed text (see css_input.h): LF is the only line break left.
bool is_newline(char c) { return c == '\n'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Every non-ASCII code point may start or continue a name, as in the browsers we render with;
// a narrower set would split names where they do not and let a comment or string resync
// differently.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '-'; }
bool is_non_printable(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// Functions that fetch an image or run script without the word url(.
constexpr std::array<std::string_view, 11> kLoadingFunctions = {
    "expression", "image-set", "-webkit-image-set", "image", "-webkit-image", "src",
    "cross-fade", "-webkit-cross-fade", "element", "-moz-element", "-webkit-element"};
constexpr std::array<std::string_view, 3> kCodeProperties = {"behavior", "-ms-behavior",
                                                             "-moz-binding"};

bool in_list(std::string_view name, auto const& list) {
  for (std::string_view item : list) {
    if (iequals_ascii(name, item)) return true;
  }
  return false;
}

class Tokenizer {
 public:
  // `css` is at most kMaxCssBytes long.
  explicit Tokenizer(std::string_view css) : s_(css) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    out.reserve(s_.size());  // never more tokens than bytes; pages are touched only as used
    for (;;) {
      skip_comments();
      if (p_ >= s_.size()) break;
      out.push_back(next());
    }
    return out;
  }

  // The decoded value of the token that starts at `begin`: a string's or an address's text,
  // a name (without "@", "#" or "(").
  std::string value_at(std::size_t begin) {
    p_ = begin;
    next();
    return std::move(value_);
  }

 private:
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool eof(std::size_t i) const { return i >= s_.size(); }

  void skip_comments() {
    while (at(p_) == '/' && at(p_ + 1) == '*') {
      std::size_t close = s_.find("*/", p_ + 2);
      p_ = close == std::string_view::npos ? s_.size() : close + 2;
    }
  }

  // A backslash at the very end is an escape too (for U+FFFD); before a line break it is not.
  bool valid_escape(std::size_t i) const {
    return at(i) == '\\' && !is_newline(at(i + 1));
  }
  bool starts_ident(std::size_t i) const {
    char c = at(i);
    if (eof(i)) return false;
    if (c == '-') {
      return (!eof(i + 1) && (is_ident_start(at(i + 1)) || at(i + 1) == '-')) ||
             valid_escape(i + 1);
    }
    if (is_ident_start(c)) return true;
    return valid_escape(i);
  }
  bool starts_number(std::size_t i) const {
    char c = at(i);
    if (c == '+' || c == '-') {
      return is_digit(at(i + 1)) || (at(i + 1) == '.' && is_digit(at(i + 2)));
    }
    if (c == '.') return is_digit(at(i + 1));
    return is_digit(c) && !eof(i);
  }

  // After a backslash that is a valid escape.
  void consume_escape(std::string& out) {
    ++p_;  // the backslash
    if (eof(p_)) {
      append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex(at(p_))) {
      char32_t cp = 0;
      int digits = 0;
      while (digits < 6 && is_hex(at(p_))) {
        char c = at(p_++);
        cp = cp * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        ++digits;
      }
      if (is_ws(at(p_))) ++p_;
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
      append_utf8(out, cp);
      return;
    }
    // Any other character stands for itself (copied whole when it is multi-byte).
    std::size_t len = 1;
    auto lead = static_cast<unsigned char>(at(p_));
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    len = std::min(len, s_.size() - p_);
    out.append(s_.substr(p_, len));
    p_ += len;
  }

  // Appends the name to value_.
  void consume_ident_sequence() {
    for (;;) {
      if (is_ident_char(at(p_)) && !eof(p_)) {
        value_.push_back(at(p_++));
      } else if (valid_escape(p_)) {
        consume_escape(value_);
      } else {
        return;
      }
    }
  }

  Token make(Tok kind, std::size_t begin, std::uint8_t flags = 0) {
    return Token{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(p_), 0, kind, flags, 0};
  }

  Token next() {
    value_.clear();
    std::size_t begin = p_;
    char c = at(p_);
    if (is_ws(c)) {
      while (is_ws(at(p_)) && !eof(p_)) ++p_;
      return make(Tok::Whitespace, begin);
    }
    switch (c) {
      case '"':
      case '\'':
        return string_token(begin);
      case '#':
        if ((is_ident_char(at(p_ + 1)) && !eof(p_ + 1)) || valid_escape(p_ + 1)) {
          ++p_;
          consume_ident_sequence();
          return make(Tok::Hash, begin);
        }
        break;
      case '(': ++p_; return make(Tok::LParen, begin);
      case ')': ++p_; return make(Tok::RParen, begin);
      case '[': ++p_; return make(Tok::LBracket, begin);
      case ']': ++p_; return make(Tok::RBracket, begin);
      case '{': ++p_; return make(Tok::LBrace, begin);
      case '}': ++p_; return make(Tok::RBrace, begin);
      case ',': ++p_; return make(Tok::Comma, begin);
      case ':': ++p_; return make(Tok::Colon, begin);
      case ';': ++p_; return make(Tok::Semicolon, begin);
      case '+':
      case '.':
        if (starts_number(p_)) return number_token(begin);
        break;
      case '-':
        if (starts_number(p_)) return number_token(begin);
        if (at(p_ + 1) == '-' && at(p_ + 2) == '>') {
          p_ += 3;
          return make(Tok::Cdc, begin);
        }
        if (starts_ident(p_)) return ident_like(begin);
        break;
      case '<':
        if (s_.substr(p_ + 1, 3) == "!--") {
          p_ += 4;
          return make(Tok::Cdo, begin);
        }
        break;
      case '@':
        if (starts_ident(p_ + 1)) {
          ++p_;
          consume_ident_sequence();
          return make(Tok::AtKeyword, begin);
        }
        break;
      case '\\':
        if (valid_escape(p_)) return ident_like(begin);
        break;
      default:
        if (is_digit(c)) return number_token(begin);
        if (is_ident_start(c)) return ident_like(begin);
        break;
    }
    ++p_;
    return make(Tok::Delim, begin);
  }

  Token string_token(std::size_t begin) {
    char quote = at(p_++);
    for (;;) {
      if (eof(p_)) return make(Tok::String, begin);
      char c = at(p_);
      if (c == quote) {
        ++p_;
        return make(Tok::String, begin);
      }
      if (is_newline(c)) return make(Tok::BadString, begin);
      if (c == '\\') {
        if (eof(p_ + 1)) {
          ++p_;
        } else if (is_newline(at(p_ + 1))) {
          p_ += 2;
        } else {
          consume_escape(value_);
        }
        continue;
      }
      value_.push_back(c);
      ++p_;
    }
  }

  Token number_token(std::size_t begin) {
    if (at(p_) == '+' || at(p_) == '-') ++p_;
    while (is_digit(at(p_))) ++p_;
    if (at(p_) == '.' && is_digit(at(p_ + 1))) {
      ++p_;
      while (is_digit(at(p_))) ++p_;
    }
    if ((at(p_) == 'e' || at(p_) == 'E') &&
        (is_digit(at(p_ + 1)) || ((at(p_ + 1) == '+' || at(p_ + 1) == '-') && is_digit(at(p_ + 2))))) {
      p_ += 2;
      while (is_digit(at(p_))) ++p_;
    }
    if (starts_ident(p_)) {
      consume_ident_sequence();  // a dimension's unit
    } else if (at(p_) == '%') {
      ++p_;
    }
    return make(Tok::Number, begin);
  }

  Token ident_like(std::size_t begin) {
    consume_ident_sequence();
    if (at(p_) != '(') return make(Tok::Ident, begin, in_list(value_, kCodeProperties) ? kCodeProperty : 0);
    ++p_;
    if (iequals_ascii(value_, "url")) {
      std::size_t q = p_;
      while (is_ws(at(q)) && !eof(q)) ++q;
      if (at(q) != '"' && at(q) != '\'') {
        p_ = q;
        value_.clear();
        return url_token(begin);
      }
      return make(Tok::Function, begin, kUrlFunction);
    }
    return make(Tok::Function, begin, in_list(value_, kLoadingFunctions) ? kLoadingFunction : 0);
  }

  Token url_token(std::size_t begin) {
    for (;;) {
      if (eof(p_)) return make(Tok::Url, begin);
      char c = at(p_);
      if (c == ')') {
        ++p_;
        return make(Tok::Url, begin);
      }
      if (is_ws(c)) {
        while (is_ws(at(p_)) && !eof(p_)) ++p_;
        if (eof(p_) || at(p_) == ')') {
          if (!eof(p_)) ++p_;
          return make(Tok::Url, begin);
        }
        return bad_url(begin);
      }
      if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) return bad_url(begin);
      if (c == '\\') {
        if (!valid_escape(p_)) return bad_url(begin);
        consume_escape(value_);
        continue;
      }
      value_.push_back(c);
      ++p_;
    }
  }

  Token bad_url(std::size_t begin) {
    for (;;) {
      if (eof(p_)) break;
      if (at(p_) == ')') {
        ++p_;
        break;
      }
      if (valid_escape(p_)) {
        std::string ignored;
        consume_escape(ignored);
      } else {
        ++p_;
      }
    }
    return make(Tok::BadUrl, begin);
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::string value_;  // the decoded value of the last token read (kept for its capacity)
};

// Blocks of every kind ({}, (), [] and functions) nest at most this deep in what the filter
// keeps; a rule or declaration that opens one deeper goes whole. Real mail nests a few levels
// (a rule in @media in @supports, calc() in var()); the bound keeps the filter's own reading of
// at-rules in at-rules, and the browser's reading of what is kept, from following a letter's
// nesting down to the end of the stack.
constexpr std::size_t kMaxDepth = 32;

// Nothing can load or run without a "(" (url(), functions) or an "@" (at-rules).
bool may_load(std::string_view css) {
  return css.find_first_of("(@") != std::string_view::npos;
}
// Nor can anything nest without an opener.
bool may_nest(std::string_view css) {
  return css.find_first_of("({[") != std::string_view::npos;
}

Tok closer_of(Tok open) {
  switch (open) {
    case Tok::LBrace: return Tok::RBrace;
    case Tok::LBracket: return Tok::RBracket;
    default: return Tok::RParen;  // "(" and every function
  }
}
bool opens_block(Tok kind) {
  return kind == Tok::LBrace || kind == Tok::LBracket || kind == Tok::LParen || kind == Tok::Function;
}

class Filter {
 public:
  explicit Filter(std::string_view css) : css_(css), toks_(Tokenizer(css).run()) {
    match_blocks();
  }

  // Whether the text needs judging at all: anything that could load or run, or blocks deeper
  // than kept. Text without either is kept exactly as written.
  bool needed() const { return deepest_ > kMaxDepth || may_load(css_); }

  std::string declarations() {
    declaration_list(0, toks_.size());
    return rebuild();
  }
  std::string sheet() {
    rule_list(0, toks_.size());
    return rebuild();
  }

 private:
  // A block closes only on its own closer; other closers inside are plain tokens, as in the
  // CSS syntax's "consume a simple block". One pass with a stack: every token's depth and every
  // opener's closer are known before any judging, so nothing is read twice.
  void match_blocks() {
    const auto none = static_cast<std::uint32_t>(toks_.size());
    std::vector<std::uint32_t> open;
    for (std::size_t i = 0; i < toks_.size(); ++i) {
      Token& t = toks_[i];
      t.match = none;
      t.depth = static_cast<std::uint16_t>(std::min<std::size_t>(open.size(), UINT16_MAX));
      if (!open.empty() && t.kind == closer_of(toks_[open.back()].kind)) {
        toks_[open.back()].match = static_cast<std::uint32_t>(i);
        open.pop_back();
      } else if (opens_block(t.kind)) {
        open.push_back(static_cast<std::uint32_t>(i));
        deepest_ = std::max(deepest_, open.size());
      }
    }
  }

  std::size_t match(std::size_t i) const { return toks_[i].match; }
  // An opener past the bound: the rule or declaration holding it goes.
  bool too_deep(std::size_t i) const { return toks_[i].depth >= kMaxDepth; }
  std::string value(std::size_t i) const { return Tokenizer(css_).value_at(toks_[i].begin); }

  // The index after the component value starting at i (a whole block for an opener).
  std::size_t skip_value(std::size_t i, std::size_t end) const {
    if (opens_block(toks_[i].kind)) return std::min(match(i) + 1, end);
    return i + 1;
  }

  bool url_value_allowed(std::string_view value) const {
    return judge_url(value, UrlUse::StyleReference).kind != UrlKind::Refused;
  }

  // True when tokens [b, e) hold nothing that loads from outside or runs code, and no block
  // nested past the bound.
  bool harmless(std::size_t b, std::size_t e) const {
    for (std::size_t i = b; i < e; ++i) {
      const Token& t = toks_[i];
      switch (t.kind) {
        case Tok::BadUrl:
        case Tok::BadString:
        case Tok::AtKeyword:
          return false;
        case Tok::Url:
          if (!url_value_allowed(value(i))) return false;
          break;
        case Tok::Function:
          if (too_deep(i) || (t.flags & kLoadingFunction) != 0) return false;
          if ((t.flags & kUrlFunction) != 0) {
            std::size_t j = i + 1;
            while (j < e && toks_[j].kind == Tok::Whitespace) ++j;
            if (j >= e || toks_[j].kind != Tok::String || !url_value_allowed(value(j))) {
              return false;
            }
          }
          break;
        case Tok::LBrace:
        case Tok::LBracket:
        case Tok::LParen:
          if (too_deep(i)) return false;
          break;
        default:
          break;
      }
    }
    return true;
  }

  void drop(std::size_t b, std::size_t e) {
    if (b < e) dropped_.push_back({toks_[b].begin, toks_[e - 1].end});
  }

  std::size_t skip_ws(std::size_t i, std::size_t end) const {
    while (i < end && toks_[i].kind == Tok::Whitespace) ++i;
    return i;
  }

  void declaration_list(std::size_t b, std::size_t e) {
    std::size_t i = b;
    while (i < e) {
      Tok k = toks_[i].kind;
      if (k == Tok::Whitespace || k == Tok::Semicolon) {
        ++i;
        continue;
      }
      std::size_t start = i;
      bool nested_block = false;
      while (i < e && toks_[i].kind != Tok::Semicolon) {
        if (toks_[i].kind == Tok::LBrace) nested_block = true;
        i = skip_value(i, e);
      }
      std::size_t decl_end = i;
      std::size_t drop_end = i < e ? i + 1 : i;  // with its ";"
      if (nested_block || !declaration_ok(start, decl_end)) drop(start, drop_end);
      i = drop_end;
    }
  }

  bool declaration_ok(std::size_t b, std::size_t e) const {
    if (toks_[b].kind != Tok::Ident) return false;
    if ((toks_[b].flags & kCodeProperty) != 0) return false;
    std::size_t colon = skip_ws(b + 1, e);
    if (colon >= e || toks_[colon].kind != Tok::Colon) return false;
    return harmless(colon + 1, e);
  }

  void rule_list(std::size_t b, std::size_t e) {
    std::size_t i = b;
    while (i < e) {
      Tok k = toks_[i].kind;
      if (k == Tok::Whitespace || k == Tok::Cdo || k == Tok::Cdc) {
        ++i;
        continue;
      }
      i = k == Tok::AtKeyword ? at_rule(i, e) : qualified_rule(i, e);
    }
  }

  // Finds the block of a rule that starts at i: the index of its "{", or e when there is none
  // (stop_at_semicolon ends the search at a top-level ";" for at-rules).
  std::size_t find_block(std::size_t i, std::size_t e, bool stop_at_semicolon, std::size_t& after) const {
    while (i < e) {
      Tok k = toks_[i].kind;
      if (k == Tok::LBrace) {
        after = std::min(match(i) + 1, e);
        return i;
      }
      if (stop_at_semicolon && k == Tok::Semicolon) {
        after = i + 1;
        return e;
      }
      i = skip_value(i, e);
    }
    after = e;
    return e;
  }

  std::size_t qualified_rule(std::size_t i, std::size_t e) {
    std::size_t after = e;
    std::size_t block = find_block(i, e, false, after);
    if (block == e || too_deep(block) || !harmless(i, block)) {
      drop(i, after);
      return after;
    }
    declaration_list(block + 1, std::min(match(block), e));
    return after;
  }

  std::size_t at_rule(std::size_t i, std::size_t e) {
    std::size_t after = e;
    std::size_t block = find_block(i + 1, e, true, after);
    const std::string name = value(i);
    // Rule lists in rule lists are read by recursion: the bound on depth is its bound.
    bool prelude_ok = harmless(i + 1, block == e ? after : block) && (block == e || !too_deep(block));
    std::size_t inner_end = block == e ? e : std::min(match(block), e);
    if (prelude_ok && block != e &&
        in_list(name, std::array<std::string_view, 11>{"media", "supports", "document", "-moz-document",
                                                       "container", "layer", "scope", "starting-style",
                                                       "keyframes", "-webkit-keyframes", "-moz-keyframes"})) {
      rule_list(block + 1, inner_end);
    } else if (prelude_ok && block != e &&
               in_list(name, std::array<std::string_view, 4>{"font-face", "page", "counter-style",
                                                             "property"})) {
      declaration_list(block + 1, inner_end);
    } else if (!(prelude_ok && block == e && iequals_ascii(name, "layer"))) {
      // @import, @charset, @namespace and anything unknown go whole.
      drop(i, after);
    }
    return after;
  }

  std::string rebuild() const {
    if (dropped_.empty()) return std::string(css_);
    std::string out;
    out.reserve(css_.size());
    std::size_t pos = 0;
    for (auto [b, e] : dropped_) {
      if (b < pos) continue;  // inside a range already dropped
      out.append(css_.substr(pos, b - pos));
      pos = e;
    }
    out.append(css_.substr(pos));
    return out;
  }

  std::string_view css_;
  std::vector<Token> toks_;
  std::size_t deepest_ = 0;  // the most blocks open at once
  std::vector<std::pair<std::size_t, std::size_t>> dropped_;
};

// "</" could end the <style> element early. Inside a string or url() "<\/" means the same;
// anywhere else a backslash would start an escape (and could turn "/*" into live text), so a
// blank goes between: a comment stays a comment, a lone "<" stays a lone "<".
std::string keep_inside_style_element(std::string css) {
  if (css.find("</") == std::string::npos) return css;
  std::vector<Token> toks = Tokenizer(css).run();
  std::string out;
  out.reserve(css.size() + 16);
  std::size_t tok = 0;
  std::size_t run = 0;
  for (std::size_t at = css.find("</"); at != std::string::npos; at = css.find("</", at + 2)) {
    while (tok < toks.size() && toks[tok].end <= at) ++tok;
    bool quoted = tok < toks.size() && toks[tok].begin <= at &&
                  (toks[tok].kind == Tok::String || toks[tok].kind == Tok::Url);
    out.append(css, run, at + 1 - run);
    out.push_back(quoted ? '\\' : ' ');
    run = at + 1;
  }
  out.append(css, run);
  return out;
}

}  // namespace

std::string filter_style_declarations(std::string_view css) {
  std::string text = preprocess_css(css);
  if (text.size() > kMaxCssBytes) return {};
  if (!may_load(text) && !may_nest(text)) return text;
  Filter filter(text);
  return filter.needed() ? filter.declarations() : text;
}

std::string filter_style_sheet(std::string_view css) {
  std::string text = preprocess_css(css);
  if (text.size() > kMaxCssBytes) return {};
  if (!may_load(text) && !may_nest(text)) return keep_inside_style_element(std::move(text));
  Filter filter(text);
  return keep_inside_style_element(filter.needed() ? filter.sheet() : std::move(text));
}

}  // namespace tidewell::sanitize
