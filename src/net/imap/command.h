#pragma once
// Building one IMAP command line. Our own words (verbs, numbers, UID sets, flag items) go in as
// atoms; every value that comes from outside (a mailbox name, a user name, a password, a
// Message-ID) goes in as a string, which is quoted when quoting can carry it and sent as a literal
// otherwise, so no value can end the line early or add a command of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tidewell::net::imap {

// `text` as an IMAP quoted string: backslashes doubled, double quotes escaped, wrapped in double
// quotes. Only for text without CR, LF, NUL or 8-bit bytes (Command::string checks).
std::string quoted(std::string_view text);

// Whether a quoted string can carry `text` (7-bit, no CR, LF or NUL).
bool quotable(std::string_view text);

class Command {
 public:
  // `words`: our own fixed text, e.g. "UID SEARCH".
  explicit Command(std::string_view words);

  // Our own text. Never pass outside input here.
  Command& atom(std::string_view word);
  // An outside value: quoted string, or a literal when it holds CR, LF or 8-bit bytes.
  Command& string(std::string_view value);

  // What goes on the wire: text, then (when present) a literal whose marker ends that text.
  struct Piece {
    std::string text;
    std::optional<std::string> literal;
  };
  // The pieces after the tag, the final piece without its CRLF. Validation error when a value
  // holds a NUL byte (IMAP cannot carry one in a string) or an atom holds a line break.
  [[nodiscard]] Result<std::vector<Piece>> pieces() const;

  // The command's first word ("LOGIN", "UID"): for messages.
  std::string_view verb() const;

 private:
  struct Part {
    std::string text;
    bool literal = false;
  };
  std::vector<Part> parts_;
  std::optional<std::string> invalid_;
};

// UIDs or sequence numbers as the comma-joined set that commands take ("3,7,9"): ascending, no
// repeats, no ranges.
std::string number_set(std::vector<std::uint32_t> numbers);

}  // namespace tidewell::net::imap
