#include "mime/address.h"

#include <optional>

#include "mime/encoded_words.h"
#include "util/text.h"

namespace tidewell {
namespace {

bool is_blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Just after the RFC 2047 encoded word ("=?charset?Q?text?=") that starts at `pos`, or npos. Its
// parts end at the next '?', so a failed attempt looks no further than the next two of them.
std::size_t encoded_word_end(std::string_view text, std::size_t pos) {
  if (text.substr(pos, 2) != "=?") return std::string_view::npos;
  std::size_t kind = text.find('?', pos + 2);
  if (kind == std::string_view::npos || kind == pos + 2 || kind + 2 >= text.size() || text[kind + 2] != '?') {
    return std::string_view::npos;
  }
  if (std::string_view("BbQq").find(text[kind + 1]) == std::string_view::npos) return std::string_view::npos;
  std::size_t close = text.find('?', kind + 3);
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '=') {
    return std::string_view::npos;
  }
  for (std::size_t i = pos; i < close; ++i) {
    if (is_blank_or_break(text[i])) return std::string_view::npos;
  }
  return close + 2;
}

// Walks a header text keeping track of quoted strings, comments and angle brackets, so callers
// can tell which bytes stand at the top level of the syntax. With `words_are_atoms`, an encoded
// word is one atom too: senders leave the comma of "=?utf-8?Q?Doe,_John?=" unencoded.
class SyntaxCursor {
 public:
  explicit SyntaxCursor(std::string_view text, bool words_are_atoms = false)
      : text_(text), words_are_atoms_(words_are_atoms) {}

  bool done() const { return pos_ >= text_.size(); }
  std::size_t pos() const { return pos_; }
  char current() const { return text_[pos_]; }
  // Outside quotes, comments, angle brackets (and encoded words), before the current byte.
  bool at_top() const { return !in_quotes_ && !in_angle_ && comment_depth_ == 0 && pos_ >= word_end_; }

  void advance() {
    if (words_are_atoms_ && at_top() && text_[pos_] == '=') {
      if (std::size_t end = encoded_word_end(text_, pos_); end != std::string_view::npos) word_end_ = end;
    }
    char c = text_[pos_++];
    if (pos_ <= word_end_) return;
    if (in_quotes_) {
      if (c == '\\' && pos_ < text_.size()) ++pos_;
      else if (c == '"') in_quotes_ = false;
    } else if (comment_depth_ > 0) {
      if (c == '\\' && pos_ < text_.size()) ++pos_;
      else if (c == '(') ++comment_depth_;
      else if (c == ')') --comment_depth_;
    } else if (in_angle_) {
      if (c == '>') in_angle_ = false;
    } else if (c == '"') {
      in_quotes_ = true;
    } else if (c == '(') {
      comment_depth_ = 1;
    } else if (c == '<') {
      in_angle_ = true;
    }
  }

 private:
  std::string_view text_;
  bool words_are_atoms_ = false;
  std::size_t word_end_ = 0;  // inside an encoded word before this
  std::size_t pos_ = 0;
  bool in_quotes_ = false;
  bool in_angle_ = false;
  int comment_depth_ = 0;
};

// Position of the first byte equal to `wanted` at the top level, or npos.
std::size_t find_top_level(std::string_view text, char wanted, bool words_are_atoms = false) {
  for (SyntaxCursor cursor(text, words_are_atoms); !cursor.done(); cursor.advance()) {
    if (cursor.at_top() && cursor.current() == wanted) return cursor.pos();
  }
  return std::string_view::npos;
}

// The display-name text: quotes removed (with their backslash escapes), encoded words decoded.
std::optional<std::string> read_name(std::string_view raw) {
  raw = trim_unicode(raw);
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') raw = raw.substr(1, raw.size() - 2);
  std::string name;
  name.reserve(raw.size());
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < raw.size()) {
      name.push_back(raw[++i]);
    } else {
      name.push_back(c);
    }
  }
  std::string decoded = decode_encoded_words(name);
  std::string_view trimmed = trim_unicode(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// "a@b (Name)": the address outside the comments and the first comment's text as the name.
Recipient read_bare_address(std::string_view text) {
  std::size_t open = find_top_level(text, '(');
  if (open == std::string_view::npos) return Recipient{std::nullopt, std::string(text)};
  std::string email;
  std::optional<std::string> name;
  SyntaxCursor cursor(text);
  std::size_t comment_start = 0;
  while (!cursor.done()) {
    bool top = cursor.at_top();
    char c = cursor.current();
    std::size_t here = cursor.pos();
    cursor.advance();
    if (top && c == '(') {
      comment_start = here + 1;
    } else if (top) {
      email.push_back(c);
    } else if (cursor.at_top() && c == ')' && !name) {
      name = read_name(text.substr(comment_start, here - comment_start));
    }
  }
  return Recipient{std::move(name), std::string(trim_unicode(email))};
}

}  // namespace

Recipient parse_address(std::string_view text) {
  text = trim_unicode(text);
  std::size_t lt = find_top_level(text, '<');
  if (lt != std::string_view::npos) {
    std::size_t gt = text.find('>', lt + 1);
    if (gt != std::string_view::npos) {
      return Recipient{read_name(text.substr(0, lt)), std::string(trim_unicode(text.substr(lt + 1, gt - lt - 1)))};
    }
  }
  return read_bare_address(text);
}

std::vector<Recipient> mime_parse_address_list(std::string_view value) {
  std::vector<Recipient> out;
  // Pieces that are neither a name nor an address, waiting for the piece after them: some
  // mailers leave the comma of a "Doe, John <j@x>" display name unquoted.
  std::vector<std::string_view> loose;
  auto flush_loose = [&] {
    for (std::string_view piece : loose) out.push_back(parse_address(piece));
    loose.clear();
  };
  auto take = [&](std::string_view piece) {
    piece = trim_unicode(piece);
    // A group's display name ("Team:") ends at a top-level colon that comes before any address.
    std::size_t colon = find_top_level(piece, ':', /*words_are_atoms=*/true);
    if (colon != std::string_view::npos) {
      std::string_view before = piece.substr(0, colon);
      if (before.find('@') == std::string_view::npos && before.find('<') == std::string_view::npos) {
        flush_loose();
        piece = trim_unicode(piece.substr(colon + 1));
      }
    }
    if (piece.empty()) return;
    Recipient r = parse_address(piece);
    const bool angle = find_top_level(piece, '<', true) != std::string_view::npos;
    if (!r.name && !angle && r.email.find('@') == std::string::npos) {
      loose.push_back(piece);
      return;
    }
    if (!loose.empty() && r.name && angle && r.email.find('@') != std::string::npos) {
      // The pieces are views of `value`: the joined name runs from the first loose piece on.
      const char* first = loose.front().data();
      r = parse_address(std::string_view(first, static_cast<std::size_t>(piece.data() + piece.size() - first)));
      loose.clear();
    }
    flush_loose();
    if (!r.email.empty() || r.name) out.push_back(std::move(r));
  };

  std::size_t start = 0;
  SyntaxCursor cursor(value, /*words_are_atoms=*/true);
  for (; !cursor.done(); cursor.advance()) {
    if (cursor.at_top() && (cursor.current() == ',' || cursor.current() == ';')) {
      take(value.substr(start, cursor.pos() - start));
      start = cursor.pos() + 1;
    }
  }
  take(value.substr(start));
  flush_loose();
  return out;
}

std::vector<std::string> mime_split_references(std::string_view value) {
  std::vector<std::string> ids;
  if (value.find('<') != std::string_view::npos) {
    std::size_t lt = value.find('<');
    while (lt != std::string_view::npos) {
      std::size_t gt = value.find('>', lt + 1);
      if (gt == std::string_view::npos) break;
      // A '<' inside the brackets restarts the id: "<a <b>" is the id "<b>".
      std::size_t inner = value.rfind('<', gt);
      ids.emplace_back(value.substr(inner, gt - inner + 1));
      lt = value.find('<', gt + 1);
    }
    return ids;
  }
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < value.size()) {
    std::size_t here = pos;
    bool space = is_unicode_white_space(next_code_point(value, pos));
    if (!space && start == std::string_view::npos) start = here;
    if (space && start != std::string_view::npos) {
      ids.emplace_back(value.substr(start, here - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) ids.emplace_back(value.substr(start));
  return ids;
}

}  // namespace tidewell
