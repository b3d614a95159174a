#include "sanitize/sanitizer_css.h"

#include <array>
#include <cstdint>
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

struct Token {
  Tok kind;
  std::size_t begin;
  std::size_t end;
  std::string value;  // decoded name or text, only for the kinds that need judging
};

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

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view css) : s_(css) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_comments();
      if (p_ >= s_.size()) break;
      out.push_back(next());
    }
    return out;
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

  std::string consume_ident_sequence() {
    std::string out;
    for (;;) {
      if (is_ident_char(at(p_)) && !eof(p_)) {
        out.push_back(at(p_++));
      } else if (valid_escape(p_)) {
        consume_escape(out);
      } else {
        return out;
      }
    }
  }

  Token make(Tok kind, std::size_t begin, std::string value = {}) {
    return Token{kind, begin, p_, std::move(value)};
  }

  Token next() {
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
          return make(Tok::Hash, begin, consume_ident_sequence());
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
          return make(Tok::AtKeyword, begin, consume_ident_sequence());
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
    std::string value;
    for (;;) {
      if (eof(p_)) return make(Tok::String, begin, std::move(value));
      char c = at(p_);
      if (c == quote) {
        ++p_;
        return make(Tok::String, begin, std::move(value));
      }
      if (is_newline(c)) return make(Tok::BadString, begin);
      if (c == '\\') {
        if (eof(p_ + 1)) {
          ++p_;
        } else if (is_newline(at(p_ + 1))) {
          p_ += 2;
        } else {
          consume_escape(value);
        }
        continue;
      }
      value.push_back(c);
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
    std::string name = consume_ident_sequence();
    if (at(p_) != '(') return make(Tok::Ident, begin, std::move(name));
    ++p_;
    if (iequals_ascii(name, "url")) {
      std::size_t q = p_;
      while (is_ws(at(q)) && !eof(q)) ++q;
      if (at(q) != '"' && at(q) != '\'') {
        p_ = q;
        return url_token(begin);
      }
    }
    return make(Tok::Function, begin, std::move(name));
  }

  Token url_token(std::size_t begin) {
    std::string value;
    for (;;) {
      if (eof(p_)) return make(Tok::Url, begin, std::move(value));
      char c = at(p_);
      if (c == ')') {
        ++p_;
        return make(Tok::Url, begin, std::move(value));
      }
      if (is_ws(c)) {
        while (is_ws(at(p_)) && !eof(p_)) ++p_;
        if (eof(p_) || at(p_) == ')') {
          if (!eof(p_)) ++p_;
          return make(Tok::Url, begin, std::move(value));
        }
        return bad_url(begin);
      }
      if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) return bad_url(begin);
      if (c == '\\') {
        if (!valid_escape(p_)) return bad_url(begin);
        consume_escape(value);
        continue;
      }
      value.push_back(c);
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
};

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
  // CSS syntax's "consume a simple block".
  void match_blocks() {
    match_.assign(toks_.size(), toks_.size());
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < toks_.size(); ++i) {
      Tok k = toks_[i].kind;
      if (!open.empty() && k == closer_of(toks_[open.back()].kind)) {
        match_[open.back()] = i;
        open.pop_back();
      } else if (opens_block(k)) {
        open.push_back(i);
      }
    }
  }

  // The index after the component value starting at i (a whole block for an opener).
  std::size_t skip_value(std::size_t i, std::size_t end) const {
    if (opens_block(toks_[i].kind)) return std::min(match_[i] + 1, end);
    return i + 1;
  }

  bool url_value_allowed(std::string_view value) const {
    return judge_url(value, UrlUse::StyleReference).kind != UrlKind::Refused;
  }

  // True when tokens [b, e) hold nothing that loads from outside or runs code.
  bool harmless(std::size_t b, std::size_t e) const {
    for (std::size_t i = b; i < e; ++i) {
      const Token& t = toks_[i];
      switch (t.kind) {
        case Tok::BadUrl:
        case Tok::BadString:
        case Tok::AtKeyword:
          return false;
        case Tok::Url:
          if (!url_value_allowed(t.value)) return false;
          break;
        case Tok::Function:
          if (in_list(t.value, kLoadingFunctions)) return false;
          if (iequals_ascii(t.value, "url")) {
            std::size_t j = i + 1;
            while (j < e && toks_[j].kind == Tok::Whitespace) ++j;
            if (j >= e || toks_[j].kind != Tok::String || !url_value_allowed(toks_[j].value)) {
              return false;
            }
          }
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
    if (in_list(toks_[b].value, kCodeProperties)) return false;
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
        after = std::min(match_[i] + 1, e);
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
    if (block == e || !harmless(i, block)) {
      drop(i, after);
      return after;
    }
    declaration_list(block + 1, std::min(match_[block], e));
    return after;
  }

  std::size_t at_rule(std::size_t i, std::size_t e) {
    std::size_t after = e;
    std::size_t block = find_block(i + 1, e, true, after);
    const std::string& name = toks_[i].value;
    bool prelude_ok = harmless(i + 1, block == e ? after : block);
    std::size_t inner_end = block == e ? e : std::min(match_[block], e);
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
  std::vector<std::size_t> match_;
  std::vector<std::pair<std::size_t, std::size_t>> dropped_;
};

// Nothing can load or run without a "(" (url(), functions) or an "@" (at-rules).
bool may_load(std::string_view css) {
  return css.find_first_of("(@") != std::string_view::npos;
}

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
  if (!may_load(text)) return text;
  return Filter(text).declarations();
}

std::string filter_style_sheet(std::string_view css) {
  std::string text = preprocess_css(css);
  return keep_inside_style_element(may_load(text) ? Filter(text).sheet() : std::move(text));
}

}  // namespace tidewell::sanitize
