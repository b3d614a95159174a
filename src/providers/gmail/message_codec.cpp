// A Gmail message in the "full" format turned into a Message.
#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

#include "mime/address.h"
#include "providers/json_members.h"
#include "mime/charset.h"
#include "mime/date.h"
#include "mime/params.h"
#include "mime/security.h"
#include "providers/gmail/codec.h"
#include "providers/gmail/json_body.h"
#include "providers/gmail/labels.h"
#include "providers/gmail/part_walk.h"
#include "util/base64.h"
#include "util/text.h"

namespace tidewell::gmail {
namespace {

using nlohmann::json;

using providers::json_member;
using providers::json_string_member;

std::vector<std::string> string_elements(const json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& element : *array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  for (const auto& l : labels) {
    if (l == label) return true;
  }
  return false;
}

// Milliseconds since the epoch as a signed decimal text ("+" or "-" allowed); none when the text
// is anything else or overflows.
std::optional<Timestamp> timestamp_from_millis_text(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t millis = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), millis);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  return Timestamp{seconds, static_cast<std::uint32_t>(rest) * 1'000'000u};
}

std::vector<HeaderPair> header_pairs(const json* headers) {
  std::vector<HeaderPair> out;
  if (!headers || !headers->is_array()) return out;
  for (const auto& element : *headers) {
    out.push_back({json_string_member(element, "name").value_or(""), json_string_member(element, "value").value_or("")});
  }
  return out;
}

// The charset of a part from its own Content-Type header (empty when it names none).
std::string part_charset(const json& part) {
  for (const auto& header : header_pairs(json_member(part, "headers"))) {
    if (!iequals_ascii(header.key, "content-type")) continue;
    ParameterizedValue value = parse_parameterized(header.value);
    if (const std::string* charset = value.param("charset")) return *charset;
    return {};
  }
  return {};
}

// The body's "size" when it is an integer from 0 to the largest signed 64-bit value; anything
// else is unknown, 0. The store keeps sizes as signed 64-bit integers and refuses a message
// whose attachment states more, so a larger figure would make the message impossible to save.
std::uint64_t body_size(const json& part) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const json* body = json_member(part, "body");
  const json* size = body ? json_member(*body, "size") : nullptr;
  if (!size) return 0;
  if (size->is_number_unsigned()) {
    std::uint64_t value = size->get<std::uint64_t>();
    return value <= kLargest ? value : 0;
  }
  if (size->is_number_integer() && size->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(size->get<std::int64_t>());
  return 0;
}

struct PartWalk {
  std::string_view message_id;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<Attachment> attachments;
};

// One part of the walk: a file part becomes an attachment, a text part adds to the bodies.
void collect_part(const json& part, PartWalk& walk) {
  std::string type = json_string_member(part, "mimeType").value_or("");
  if (is_file_part(part)) {
    Attachment a;
    a.id = "att_" + std::string(walk.message_id) + "_" + std::to_string(walk.attachments.size() + 1);
    a.message_id = std::string(walk.message_id);
    a.filename = json_string_member(part, "filename").value_or("");
    a.content_type = std::move(type);
    a.size_bytes = body_size(part);
    walk.attachments.push_back(std::move(a));
    return;
  }
  const json* body = json_member(part, "body");
  std::optional<std::string> data = body ? json_string_member(*body, "data") : std::nullopt;
  if (type.starts_with("text/plain")) {
    if (data) walk.body_text += decode_body_data(*data, part_charset(part));
  } else if (type.starts_with("text/html")) {
    if (data) {
      std::string html = decode_body_data(*data, part_charset(part));
      if (!html.empty()) walk.body_html = std::move(html);
    }
  }
}

}  // namespace

std::string decode_body_data(std::string_view data, std::string_view charset) {
  std::string_view text = trim_unicode(data);
  auto bytes = base64_decode_strict(text, Base64Alphabet::UrlSafe, /*padded=*/false);
  if (!bytes) bytes = base64_decode_strict(text, Base64Alphabet::UrlSafe, /*padded=*/true);
  if (!bytes) return {};
  return decode_charset(*bytes, charset);
}

Result<Message> decode_message(std::string_view body, std::string_view message_id, std::string_view account_id) {
  TW_TRY_ASSIGN(ListedMessage listed, decode_listed_message(body, message_id, account_id));
  return std::move(listed.message);
}

Result<ListedMessage> decode_listed_message(std::string_view body, std::string_view message_id,
                                            std::string_view account_id) {
  json doc;
  try {
    doc = providers::parse_answer_json(body);
  } catch (const json::exception& e) {
    return std::unexpected(not_json_error(e.what()));
  }

  Message m;
  m.id = std::string(message_id);
  m.account_id = std::string(account_id);
  std::vector<std::string> labels = string_elements(json_member(doc, "labelIds"));
  m.folder_id = folder_id_for_labels(account_id, labels);
  m.is_read = !has_label(labels, kUnreadLabel);
  m.is_flagged = has_label(labels, kStarredLabel);
  m.is_draft = has_label(labels, kDraftLabel);
  m.thread_id = json_string_member(doc, "threadId").value_or(std::string(message_id));
  m.snippet = json_string_member(doc, "snippet").value_or("");

  m.from = Recipient{std::nullopt, std::string(kPlaceholderSenderEmail)};
  m.received_at = now_utc();
  std::optional<Timestamp> arrival;
  if (auto internal = json_string_member(doc, "internalDate")) arrival = timestamp_from_millis_text(*internal);
  if (arrival) m.received_at = *arrival;

  const json* payload = json_member(doc, "payload");
  if (payload && payload->is_object()) {
    m.headers = header_pairs(json_member(*payload, "headers"));
    for (const auto& [key, value] : m.headers) {
      std::string name = to_lower_ascii(key);
      if (name == "from") {
        std::vector<Recipient> senders = mime_parse_address_list(value);
        m.from = senders.empty() ? Recipient{} : std::move(senders.front());
      } else if (name == "to") {
        m.to = mime_parse_address_list(value);
      } else if (name == "cc") {
        m.cc = mime_parse_address_list(value);
      } else if (name == "bcc") {
        m.bcc = mime_parse_address_list(value);
      } else if (name == "subject") {
        m.subject = value;
      } else if (name == "date") {
        if (auto date = parse_rfc2822_date(value)) m.received_at = *date;
      } else if (name == "message-id") {
        m.message_id_header = value;
      } else if (name == "in-reply-to") {
        // Kept in angle brackets like Message-ID values, so that a reply finds its parent's
        // conversation by an exact match.
        m.in_reply_to = std::string(trim_unicode(value));
      } else if (name == "references") {
        m.references = mime_split_references(value);
      }
    }
    PartWalk walk{message_id, {}, std::nullopt, {}};
    for_each_part(*payload, [&walk](const json& part) { collect_part(part, walk); });
    m.body_text = std::move(walk.body_text);
    m.body_html = std::move(walk.body_html);
    m.attachments = std::move(walk.attachments);
  }
  if (m.body_text.empty()) m.body_text = m.snippet;
  m.has_attachments = !m.attachments.empty();
  m.security_status = security_verdict(m.headers);
  // A letter is not written after it arrived: a later Date line (a sender's clock ahead, a letter
  // dated in the future) gives way to the arrival, which is also what Gmail lists by.
  if (arrival && m.received_at > *arrival) m.received_at = *arrival;
  return ListedMessage{std::move(m), arrival};
}

}  // namespace tidewell::gmail
