#pragma once
// What parse_message makes of one raw message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/content.h"
#include "util/time.h"

namespace tidewell {

struct ParsedMessage {
  std::optional<std::string> message_id;   // Message-ID as written, angle brackets kept
  std::optional<std::string> in_reply_to;  // In-Reply-To as written
  std::vector<std::string> references;     // the ids of References, brackets kept
  Recipient from;
  std::vector<Recipient> to;
  std::vector<Recipient> cc;
  std::vector<Recipient> bcc;
  std::string subject;                     // encoded words decoded; "(No Subject)" when missing
  Timestamp date;                          // UTC; the parse time when Date is missing or unreadable
  // Whether `date` was read from the Date header. False when it is the parse time (no Date
  // header, or one that no known form reads): a caller that knows a better time, such as the
  // server's arrival time, uses that instead.
  bool date_from_header = false;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<Attachment> attachments;     // document order
  SecurityStatus security_status;
  std::vector<HeaderPair> headers;         // every header line in order, values as written

  friend bool operator==(const ParsedMessage&, const ParsedMessage&) = default;
};

}  // namespace tidewell
