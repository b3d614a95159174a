#pragma once
// IMAP server responses: one response as read from the wire (its text and its literals) and its
// parsed form. The tokenizer understands atoms (with bracketed sections such as
// "BODY[HEADER.FIELDS (MESSAGE-ID)]"), quoted strings, literals, parenthesised lists and NIL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace tidewell::net::imap {

// A literal as received. `bytes` is absent when the literal was longer than the reader's limit:
// it was read and thrown away, only its size is known.
struct Literal {
  std::size_t size = 0;
  std::optional<std::string> bytes;
};

// One response as it came off the wire: its lines joined (CRLF kept, so a "{n}" marker is always
// followed by CRLF) and, in order, the literals those markers announced.
struct RawResponse {
  std::string text;
  std::vector<Literal> literals;
};

struct Token {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Atom;
  std::string text;           // an atom (NIL too) as sent, or a string's content
  std::vector<Token> items;   // a list's members
  std::optional<std::size_t> skipped_size;  // a literal left unread (see Literal)

  bool is_atom() const { return kind == Kind::Atom; }
  bool is_list() const { return kind == Kind::List; }
  bool is_string() const { return kind == Kind::String; }
  // Atoms and strings both name things (a mailbox may come either way).
  bool is_text() const { return kind == Kind::Atom || kind == Kind::String; }
};

enum class Status { Ok, No, Bad, Preauth, Bye };
std::string_view status_word(Status status);

struct Response {
  enum class Kind { Continuation, Tagged, UntaggedStatus, Data };
  Kind kind = Kind::Data;
  std::string tag;                  // Tagged only
  Status status = Status::Ok;       // Tagged and UntaggedStatus
  std::string code;                 // the text inside "[...]" of a status, without the brackets
  std::string text;                 // human-readable text of a status or continuation
  std::optional<std::uint32_t> number;  // "* 12 EXISTS", "* 3 FETCH ..."
  std::string name;                 // data name, upper-cased ("EXISTS", "FETCH", "LIST", ...)
  std::vector<Token> items;         // the data after the name

  // "NO [ALERT] text": what an error message shows of a failed command.
  std::string status_text() const;
};

// Parses one raw response; its literals are moved into the tokens. Network error on a malformed
// response (the server is not speaking IMAP as we understand it).
[[nodiscard]] Result<Response> parse_response(RawResponse raw);

// Whether a response whose first line is `line` may announce literals: only untagged data may
// ("* LIST () "/" {12}", "* 3 FETCH (BODY[] {500}"). Tagged and untagged status lines and
// continuation requests carry text, which may end in "{2}" without announcing anything.
bool may_hold_literals(std::string_view line);

// The words of a "CAPABILITY ..." response code, or empty when the code is another one.
std::vector<std::string> capabilities_from_code(std::string_view code);

// What a UIDPLUS server says of a COPY or MOVE ("COPYUID validity source-set dest-set"): the
// target mailbox's UIDVALIDITY and, for each UID copied, the UID its copy got there.
struct CopyUid {
  std::uint32_t uid_validity = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;  // (source UID, target UID)
  friend bool operator==(const CopyUid&, const CopyUid&) = default;
};

// The COPYUID of a response code, or none when the code is another one or does not parse (two
// sets of different sizes, a range past `max_uids` UIDs, a zero UID). An answer that cannot be
// read whole is no answer: the caller then finds the copies another way.
std::optional<CopyUid> copyuid_from_code(std::string_view code, std::size_t max_uids);

// A decimal number of at most 32 bits, nothing else.
std::optional<std::uint32_t> parse_number(std::string_view text);

}  // namespace tidewell::net::imap
