/*
 * Builds one IMAP command as a list of parts and turns it into the pieces to send. A part is text
 * that can stand on the command line or a value that has to travel as a literal; the choice falls
 * when the value is added. A value that cannot be sent is only noted at that point, so calls can
 * be chained, and pieces() reports it at the end.
 */
#include "net/imap/command.h"

#include <fmt/core.h>

#include <algorithm>

#include "util/ascii.h"

namespace tidewell::net::imap {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The cast matters where char is signed: an 8-bit byte would be negative there and never compare
// as 0x80 or more.
bool quotable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\r' || byte == '\n' || byte == 0 || byte >= 0x80;
  });
}

Command::Command(std::string_view words) { atom(words); }

Command& Command::atom(std::string_view word) {
  if (has_line_break_or_nul(word)) {
    invalid_ = "a command word holds a line break";
  }
  parts_.push_back({std::string(word), false});
  return *this;
}

Command& Command::string(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    invalid_ = "a value holds a NUL byte, which IMAP cannot carry";
  }
  if (quotable(value)) {
    parts_.push_back({quoted(value), false});
  } else {
    parts_.push_back({std::string(value), true});
  }
  return *this;
}

Result<std::vector<Command::Piece>> Command::pieces() const {
  if (invalid_) return fail(ErrorKind::Validation, fmt::format("{} command refused: {}", verb(), *invalid_));
  // A literal closes its piece and opens a new one, so a literal in last place leaves a final
  // piece with empty text. LOGIN, a quotable user and an 8-bit password give the text up to and
  // including the blank, the password as its literal, then an empty piece.
  std::vector<Piece> out(1);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (i > 0) out.back().text.push_back(' ');
    if (parts_[i].literal) {
      out.back().literal = parts_[i].text;
      out.emplace_back();
    } else {
      out.back().text += parts_[i].text;
    }
  }
  return out;
}

std::string_view Command::verb() const {
  std::string_view first = parts_.empty() ? std::string_view() : std::string_view(parts_.front().text);
  return first.substr(0, first.find(' '));
}

std::string number_set(std::vector<std::uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  // unique drops only neighbouring repeats, hence the sort first: 9,3,3 becomes "3,9".
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string out;
  for (std::uint32_t n : numbers) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(n);
  }
  return out;
}

}  // namespace tidewell::net::imap
