#pragma once
// The message the user sends, as the send path hands it to a provider, and the one call that
// turns it into standard MIME text with its delivery envelope.
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "compose/builder.h"
#include "records/content.h"

namespace tidewell {

struct OutgoingMessage {
  std::string account_id;  // not read by the builder
  Recipient from;          // the send command sets the account's address and no name
  std::vector<Recipient> to;
  std::vector<Recipient> cc;
  std::vector<Recipient> bcc;
  std::string subject;
  std::string body_text;
  std::optional<std::string> body_html;  // present (even empty) means an HTML alternative
  std::vector<Attachment> attachments;   // filename, content_type, size_bytes, data_base64 are read
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> message_id;  // written as Message-ID when present ("<id@host>")
  friend bool operator==(const OutgoingMessage&, const OutgoingMessage&) = default;
};

// Errors: Validation for an unparsable address (checked From, To, Cc, Bcc in that order), a
// message id (In-Reply-To, References, Message-ID) holding CR, LF or NUL, or attachment data that is not standard base64 (or empty
// while the attachment claims a size); Mime when there is no recipient at all.
// An In-Reply-To or References id too long for a header line (over 997 octets in its angle
// brackets) is left out rather than written on an over-long line.
[[nodiscard]] Result<BuiltMessage> build_outgoing_message(const OutgoingMessage& message);

}  // namespace tidewell
