/*
 * Turns one raw server answer, its text plus the literals already read beside it, into a Response.
 * parse_response tells the kinds apart by the first word, splits status lines into code and text,
 * and hands the data of other untagged answers to a recursive tokenizer. The tokenizer meets
 * literal markers in the text and takes the stored literals in the same order, so the two must
 * match one for one. Separate helpers pick apart the response codes that carry capabilities or
 * copied UIDs.
 */
#include "net/imap/response.h"

#include <fmt/core.h>

#include <charconv>

#include "util/ascii.h"

namespace tidewell::net::imap {
namespace {

// The quoted answer is cut to 200 bytes and its line breaks become blanks, so the error message
// stays short and on one line.
MailError malformed(std::string_view why, std::string_view text) {
  constexpr std::size_t kShown = 200;
  std::string shown(text.substr(0, kShown));
  for (char& c : shown) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return make_error(ErrorKind::Network, fmt::format("malformed IMAP response ({}): {}", why, shown));
}

// The data items whose name a bracketed section follows in a FETCH answer.
bool opens_section(std::string_view name) {
  for (std::string_view item : {"BODY", "BODY.PEEK", "BINARY", "BINARY.PEEK", "BINARY.SIZE"}) {
    if (iequals_ascii(name, item)) return true;
  }
  return false;
}

// '[' and ']' do not end an atom; atom() treats a '[' specially only after a name that opens a
// section.
bool is_atom_end(char c) {
  return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"' || c == '{';
}

// Makes a single pass over a RawResponse that it refers to and does not own: the answer must
// outlive it, and its kept literals are moved out as they are met.
class Tokenizer {
 public:
  explicit Tokenizer(RawResponse& raw) : raw_(raw), text_(raw.text) {}

  // Only a CRLF that is the very last thing counts as the end. One followed by more text is not,
  // and testing the position first keeps substr within range.
  bool at_end() const { return pos_ >= text_.size() || text_.substr(pos_) == "\r\n"; }
  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // The first character picks the token's form. A ')' here has no list to close, because list()
  // takes its own closing one before it asks for another token.
  Result<Token> next(int depth = 0) {
    skip_spaces();
    if (at_end()) return std::unexpected(malformed("unexpected end", text_));
    char c = text_[pos_];
    if (c == '(') return list(depth);
    if (c == '"') return quoted();
    if (c == '{') return literal();
    if (c == ')') return std::unexpected(malformed("unexpected ')'", text_));
    return atom();
  }

  // Everything up to the end of the response, as tokens.
  Result<std::vector<Token>> all() {
    std::vector<Token> out;
    while (true) {
      skip_spaces();
      if (at_end()) return out;
      TW_TRY_ASSIGN(Token token, next());
      out.push_back(std::move(token));
    }
  }

 private:
  // Deeper nesting than any real answer has (a BODYSTRUCTURE of a deep message stays far below).
  static constexpr int kMaxDepth = 100;

  // The outermost list has depth 0, so 100 levels pass and the next is refused. The check bounds
  // the recursion between next() and list(), and with it the stack a hostile or broken answer
  // could use.
  Result<Token> list(int depth) {
    if (depth >= kMaxDepth) return std::unexpected(malformed("lists nested too deeply", text_));
    ++pos_;
    Token out;
    out.kind = Token::Kind::List;
    while (true) {
      skip_spaces();
      if (pos_ >= text_.size()) return std::unexpected(malformed("unclosed list", text_));
      if (text_[pos_] == ')') {
        ++pos_;
        return out;
      }
      if (text_[pos_] == '\r' || text_[pos_] == '\n') return std::unexpected(malformed("unclosed list", text_));
      TW_TRY_ASSIGN(Token item, next(depth + 1));
      out.items.push_back(std::move(item));
    }
  }

  // A backslash makes the next character plain text whatever it is, so an escaped quote does not
  // end the string. A bare line break or the end of the text leaves the loop for the error below.
  Result<Token> quoted() {
    ++pos_;
    Token out;
    out.kind = Token::Kind::String;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') break;
      if (c == '\\') {
        if (pos_ >= text_.size()) break;
        c = text_[pos_++];
      }
      out.text.push_back(c);
    }
    return std::unexpected(malformed("unterminated quoted string", text_));
  }

  // The text holds just the marker, such as "{5}" and its CRLF; the five bytes sit in
  // raw_.literals. The announced size must equal that of the next stored literal, otherwise text
  // and literals have slipped apart. A '+' after the digits is accepted.
  Result<Token> literal() {
    std::size_t close = text_.find('}', pos_);
    if (close == std::string_view::npos) return std::unexpected(malformed("bad literal", text_));
    std::string_view digits = text_.substr(pos_ + 1, close - pos_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        text_.substr(close + 1, 2) != "\r\n" || next_literal_ >= raw_.literals.size() ||
        raw_.literals[next_literal_].size != size) {
      return std::unexpected(malformed("bad literal", text_));
    }
    // Steps over '}', CR and LF: with '}' at 12, reading goes on at 15.
    pos_ = close + 3;
    Literal& lit = raw_.literals[next_literal_++];
    Token out;
    out.kind = Token::Kind::String;
    // A literal that was not kept gives a token with its size and no text, which sets it apart
    // from an empty string.
    if (lit.bytes) {
      out.text = std::move(*lit.bytes);
    } else {
      out.skipped_size = lit.size;
    }
    return out;
  }

  Result<Token> atom() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && !is_atom_end(text_[pos_])) {
      if (text_[pos_] == '[' && opens_section(text_.substr(start, pos_ - start))) {
        // A section ("BODY[HEADER.FIELDS (A B)]") may hold blanks and parentheses. Elsewhere a
        // '[' is an ordinary atom character: a mailbox "x[y" or a keyword "tag[1" comes as an atom.
        int depth = 0;
        // Stops on the bracket that matches the first one. The shared step below then takes that
        // ']', and the atom goes on after it, so "BODY[]<0>" stays one token.
        while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') {
          if (text_[pos_] == '[') ++depth;
          if (text_[pos_] == ']' && --depth == 0) break;
          ++pos_;
        }
        if (pos_ >= text_.size() || text_[pos_] != ']') return std::unexpected(malformed("unclosed '['", text_));
      }
      ++pos_;
    }
    // A line break before the end of the answer lands here. Returning an empty atom instead would
    // leave the position unmoved and make all() loop forever.
    if (pos_ == start) return std::unexpected(malformed("unexpected character", text_));
    Token out;
    out.text = std::string(text_.substr(start, pos_ - start));
    // The text stays: where a name is due (a mailbox, a keyword) a bare NIL is that name.
    if (iequals_ascii(out.text, "NIL")) out.kind = Token::Kind::Nil;
    return out;
  }

  RawResponse& raw_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t next_literal_ = 0;
};

std::optional<Status> status_from(std::string_view word) {
  if (iequals_ascii(word, "OK")) return Status::Ok;
  if (iequals_ascii(word, "NO")) return Status::No;
  if (iequals_ascii(word, "BAD")) return Status::Bad;
  if (iequals_ascii(word, "PREAUTH")) return Status::Preauth;
  if (iequals_ascii(word, "BYE")) return Status::Bye;
  return std::nullopt;
}

// "[CODE args] text" or "text".
void split_resp_text(std::string_view line, Response& out) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // The code ends at the first ']': "[UIDNEXT 5] Ok" gives the code "UIDNEXT 5" and the text "Ok".
  // Without a ']' the whole line stays text.
  if (line.starts_with('[')) {
    std::size_t close = line.find(']');
    if (close != std::string_view::npos) {
      out.code = std::string(line.substr(1, close - 1));
      line.remove_prefix(close + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
  }
  out.text = std::string(line);
}

}  // namespace

std::string_view status_word(Status status) {
  switch (status) {
    case Status::Ok: return "OK";
    case Status::No: return "NO";
    case Status::Bad: return "BAD";
    case Status::Preauth: return "PREAUTH";
    case Status::Bye: return "BYE";
  }
  return "?";
}

// Rebuilds the status line without its tag, leaving out an empty code or text.
std::string Response::status_text() const {
  std::string out(status_word(status));
  if (!code.empty()) out += fmt::format(" [{}]", code);
  if (!text.empty()) out += " " + text;
  return out;
}

// The whole text must be digits that fit 32 bits: "12a", "-1", "" and "4294967296" give none. Zero
// passes, so callers that need a nonzero number test for it themselves.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Status lines end in free text, where a closing "{5}" is just words; taking it for a marker would
// swallow the following bytes as a literal. So only untagged data such as "* LIST" or "* 5 FETCH"
// qualifies.
bool may_hold_literals(std::string_view line) {
  if (!line.starts_with("* ")) return false;
  std::string_view word = line.substr(2);
  word = word.substr(0, word.find_first_of(" \r\n"));
  return !status_from(word);
}

// Gives an empty list for a code of another kind, and skips the empty words that doubled blanks
// leave.
std::vector<std::string> capabilities_from_code(std::string_view code) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool first = true;
  while (pos < code.size()) {
    std::size_t end = code.find(' ', pos);
    if (end == std::string_view::npos) end = code.size();
    std::string_view word = code.substr(pos, end - pos);
    if (first) {
      if (!iequals_ascii(word, "CAPABILITY")) return {};
      first = false;
    } else if (!word.empty()) {
      out.emplace_back(word);
    }
    pos = end + 1;
  }
  return out;
}

namespace {

// A UID set as COPYUID gives it ("4,7:9"), its UIDs in the order given, ranges counted up or
// down as written (RFC 4315 pairs the two sets element by element). None past `max_uids`.
std::optional<std::vector<std::uint32_t>> uid_set_members(std::string_view set, std::size_t max_uids) {
  std::vector<std::uint32_t> out;
  std::size_t pos = 0;
  // The test is <= so that an empty set, or the nothing after a trailing comma, is still looked at
  // as a piece and refused by parse_number.
  while (pos <= set.size()) {
    std::size_t end = set.find(',', pos);
    if (end == std::string_view::npos) end = set.size();
    const std::string_view piece = set.substr(pos, end - pos);
    const std::size_t colon = piece.find(':');
    auto first = parse_number(piece.substr(0, colon));
    auto last = colon == std::string_view::npos ? first : parse_number(piece.substr(colon + 1));
    if (!first || !last || *first == 0 || *last == 0) return std::nullopt;
    // One less than the number of UIDs in the range: 7:9 gives 2 and adds three. The limit is
    // tested before the loop, so a tiny text like "1:4294967295" cannot fill memory.
    const std::uint64_t span = *first <= *last ? *last - *first : *first - *last;
    if (span >= max_uids || out.size() + span + 1 > max_uids) return std::nullopt;
    for (std::uint64_t i = 0; i <= span; ++i) {
      out.push_back(static_cast<std::uint32_t>(*first <= *last ? *first + i : *first - i));
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

// "COPYUID 42 4,7:9 20:23" gives validity 42 and the pairs 4-20, 7-21, 8-22 and 9-23. Sets of
// unequal length cannot be paired, so the whole code is then dropped instead of being cut to the
// shorter one.
std::optional<CopyUid> copyuid_from_code(std::string_view code, std::size_t max_uids) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // Collects up to five words, one more than wanted, so that a surplus word shows in the count and
  // the code is refused.
  while (pos < code.size() && words.size() <= 4) {
    std::size_t end = code.find(' ', pos);
    if (end == std::string_view::npos) end = code.size();
    if (end > pos) words.push_back(code.substr(pos, end - pos));
    pos = end + 1;
  }
  if (words.size() != 4 || !iequals_ascii(words[0], "COPYUID")) return std::nullopt;
  auto validity = parse_number(words[1]);
  auto from = uid_set_members(words[2], max_uids);
  auto to = uid_set_members(words[3], max_uids);
  if (!validity || *validity == 0 || !from || !to || from->size() != to->size()) return std::nullopt;
  CopyUid out{*validity, {}};
  for (std::size_t i = 0; i < from->size(); ++i) out.moved.emplace_back((*from)[i], (*to)[i]);
  return out;
}

// Takes the answer by value because the literals are moved on into the tokens. An answer starting
// with '+' is a continuation, "*" in the tag's place marks an untagged one, and another first word
// is the tag of the command being answered.
Result<Response> parse_response(RawResponse raw) {
  Response out;
  std::string_view text = raw.text;
  if (text.starts_with("+")) {
    out.kind = Response::Kind::Continuation;
    std::string_view rest = text.substr(1);
    if (rest.ends_with("\r\n")) rest.remove_suffix(2);
    split_resp_text(rest, out);
    return out;
  }
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::unexpected(malformed("no tag", text));
  std::string_view tag = text.substr(0, space);
  if (tag != "*") {
    out.kind = Response::Kind::Tagged;
    out.tag = std::string(tag);
    // Stopping at CR as well as a blank lets a bare "A1 OK" with its CRLF pass, with empty text.
    std::size_t word_end = text.find_first_of(" \r\n", space + 1);
    if (word_end == std::string_view::npos) word_end = text.size();
    auto status = status_from(text.substr(space + 1, word_end - space - 1));
    // PREAUTH and BYE are known words but come only untagged, so a tagged one is malformed.
    if (!status || *status == Status::Preauth || *status == Status::Bye) {
      return std::unexpected(malformed("bad status", text));
    }
    out.status = *status;
    std::string_view rest = text.substr(word_end);
    if (rest.ends_with("\r\n")) rest.remove_suffix(2);
    split_resp_text(rest, out);
    return out;
  }

  // Untagged: a status, or data with an optional leading number.
  std::size_t word_start = space + 1;
  std::size_t word_end = text.find_first_of(" \r\n", word_start);
  if (word_end == std::string_view::npos) word_end = text.size();
  std::string_view word = text.substr(word_start, word_end - word_start);
  if (auto status = status_from(word)) {
    out.kind = Response::Kind::UntaggedStatus;
    out.status = *status;
    std::string_view rest = text.substr(word_end);
    if (rest.ends_with("\r\n")) rest.remove_suffix(2);
    split_resp_text(rest, out);
    return out;
  }
  out.kind = Response::Kind::Data;
  // In "* 5 FETCH (UID 9)" the 5 becomes the number and FETCH the name, leaving the list as data.
  if (auto number = parse_number(word)) {
    out.number = number;
    word_start = word_end + 1;
    word_end = word_start <= text.size() ? text.find_first_of(" \r\n", word_start) : std::string_view::npos;
    if (word_end == std::string_view::npos) word_end = text.size();
    // Catches "* 5" with nothing behind it: the search for a name then starts past the CR and
    // finds no characters before the line ends.
    if (word_start >= word_end) return std::unexpected(malformed("number without a name", text));
    word = text.substr(word_start, word_end - word_start);
  }
  out.name = std::string(word);
  // Upper-cased by hand for ASCII letters only, so the result does not depend on the locale and
  // names can be compared directly.
  for (char& c : out.name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The data after the name is tokenized from there on.
  RawResponse rest{std::string(text.substr(word_end)), std::move(raw.literals)};
  Tokenizer data(rest);
  TW_TRY_ASSIGN(out.items, data.all());
  return out;
}

}  // namespace tidewell::net::imap
