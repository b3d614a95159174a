#pragma once
// A small MIME message builder: single parts and multipart containers, header lines, and the
// finished message as RFC 5322 text with CRLF line ends together with its SMTP envelope.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "compose/mailbox.h"
#include "compose/transfer_encode.h"
#include "records/content.h"

namespace tidewell {

struct ContentType {
  std::string type;     // lower case
  std::string subtype;  // lower case
  std::vector<std::pair<std::string, std::string>> parameters;  // attribute, unquoted value
  friend bool operator==(const ContentType&, const ContentType&) = default;
};

// Reads "type/subtype" with optional "; attribute=value" parameters (token or quoted-string
// values). Anything else, a control character or a non-ASCII byte included, does not parse.
std::optional<ContentType> parse_content_type(std::string_view text);
// The header value: "type/subtype; attribute=value..." with values quoted where they must be.
std::string format_content_type(const ContentType& content_type);

// One node of a MIME tree. A leaf carries its already transfer-encoded body; a container carries
// its boundary and parts. `headers` hold ready-to-write values (encoded, not yet folded).
struct MimePart {
  std::vector<HeaderPair> headers;
  std::string body;
  std::string boundary;
  std::vector<MimePart> parts;
  bool is_multipart() const { return !boundary.empty(); }
};

// A text part ("text/plain" or "text/html") in UTF-8; the line breaks become CRLF and the
// transfer encoding is the cheapest that carries the text unchanged.
MimePart text_part(std::string_view subtype, std::string_view text);
// A file: the given content type with a name= parameter, Content-Disposition attachment with
// the file name, and the bytes in base64 so that they arrive exactly.
MimePart attachment_part(const ContentType& content_type, std::string_view filename, std::string_view bytes);
// A multipart container ("mixed", "alternative", ...) with a fresh random boundary.
MimePart multipart(std::string_view subtype, std::vector<MimePart> parts);

// The part's headers, a blank line and its body, appended to `out`. Leaves end without a CRLF
// (the CRLF before a delimiter belongs to the delimiter); containers end with the close delimiter.
void write_part(const MimePart& part, std::string& out);

struct Envelope {
  std::string from;
  std::vector<std::string> to;  // To, then Cc, then Bcc; each address once (domain case ignored)
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

struct BuiltMessage {
  std::vector<HeaderPair> headers;  // the message's header lines as written, unfolded
  std::string text;                 // headers, blank line, body; CRLF line ends; never a Bcc line
  Envelope envelope;
};

class MessageBuilder {
 public:
  void set_from(Mailbox mailbox) { from_ = std::move(mailbox); }
  void set_subject(std::string subject) { subject_ = std::move(subject); }
  void add_to(Mailbox mailbox) { to_.push_back(std::move(mailbox)); }
  void add_cc(Mailbox mailbox) { cc_.push_back(std::move(mailbox)); }
  void add_bcc(Mailbox mailbox) { bcc_.push_back(std::move(mailbox)); }
  // Values as they are to be written, e.g. "<id@host>"; they must not hold CR, LF or NUL.
  void set_in_reply_to(std::string value) { in_reply_to_ = std::move(value); }
  void set_references(std::string value) { references_ = std::move(value); }
  void set_message_id(std::string value) { message_id_ = std::move(value); }

  // Adds MIME-Version, a Date of now and the Message-ID when one is set, and writes the message
  // with the given body. Fails with Mime when there is no sender or no recipient in To, Cc and
  // Bcc together.
  [[nodiscard]] Result<BuiltMessage> build(const MimePart& body) const;

 private:
  std::optional<Mailbox> from_;
  std::optional<std::string> subject_;
  std::vector<Mailbox> to_, cc_, bcc_;
  std::optional<std::string> in_reply_to_;
  std::optional<std::string> references_;
  std::optional<std::string> message_id_;
};

}  // namespace tidewell
