// Reading a page of Graph messages into Message records.
#include <nlohmann/json.hpp>

#include "providers/outlook/graph_codec.h"
#include "providers/json_members.h"
#include "util/ascii.h"
#include "util/text.h"
#include "util/time.h"

namespace tidewell::providers::outlook {
namespace {

using nlohmann::json;

using providers::json_member;
using providers::json_string_member;

bool bool_member(const json& object, const char* name) {
  const json* m = json_member(object, name);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

// Graph's recipient lists: addresses and names lose surrounding white space, entries without an
// address are dropped, and a name that is empty after trimming is no name.
std::vector<Recipient> recipients_member(const json& object, const char* name) {
  std::vector<Recipient> out;
  const json* list = json_member(object, name);
  if (list == nullptr || !list->is_array()) return out;
  for (const json& element : *list) {
    const json* address = json_member(element, "emailAddress");
    if (address == nullptr) continue;
    std::string email(trim_unicode(json_string_member(*address, "address").value_or("")));
    if (email.empty()) continue;
    Recipient recipient{std::nullopt, std::move(email)};
    if (auto display = json_string_member(*address, "name")) {
      std::string_view trimmed = trim_unicode(*display);
      if (!trimmed.empty()) recipient.name = std::string(trimmed);
    }
    out.push_back(std::move(recipient));
  }
  return out;
}

// The sender is shown as Graph gives it: no trimming and no placeholder.
Recipient sender_member(const json& object) {
  Recipient sender;
  const json* from = json_member(object, "from");
  const json* address = from == nullptr ? nullptr : json_member(*from, "emailAddress");
  if (address == nullptr) return sender;
  sender.email = json_string_member(*address, "address").value_or("");
  sender.name = json_string_member(*address, "name");
  return sender;
}

void fill_bodies(const json& element, Message& message) {
  message.body_text = message.snippet;
  const json* body = json_member(element, "body");
  if (body == nullptr || !body->is_object()) return;
  std::string content = json_string_member(*body, "content").value_or("");
  std::string type = json_string_member(*body, "contentType").value_or("text");
  if (iequals_ascii(type, "html")) {
    message.body_html = std::move(content);
  } else if (!content.empty()) {
    message.body_text = std::move(content);
  }
}

Message convert_message(const json& element, const std::string& account_id, const std::string& folder_id) {
  Message message;
  message.id = json_string_member(element, "id").value_or("");
  message.thread_id = json_string_member(element, "conversationId").value_or(message.id);
  message.account_id = account_id;
  message.folder_id = folder_id;
  message.message_id_header = json_string_member(element, "internetMessageId");
  message.from = sender_member(element);
  message.to = recipients_member(element, "toRecipients");
  message.cc = recipients_member(element, "ccRecipients");
  message.bcc = recipients_member(element, "bccRecipients");
  message.subject = json_string_member(element, "subject").value_or("");
  message.snippet = json_string_member(element, "bodyPreview").value_or("");
  fill_bodies(element, message);
  std::optional<Timestamp> received;
  if (auto text = json_string_member(element, "receivedDateTime")) received = parse_rfc3339(*text);
  message.received_at = received ? *received : now_utc();
  message.is_read = bool_member(element, "isRead");
  const json* flag = json_member(element, "flag");
  message.is_flagged = flag != nullptr && json_string_member(*flag, "flagStatus") == "flagged";
  message.has_attachments = bool_member(element, "hasAttachments");
  // No header lines are fetched, so no verdict is known: SecurityStatus stays "none" throughout
  // rather than claiming checks that were never made.
  message.security_status = SecurityStatus{};
  return message;
}

}  // namespace

Result<GraphMessagePage> parse_graph_message_page(std::string_view body, const std::string& account_id,
                                                  const std::string& folder_id) {
  TW_TRY_ASSIGN(json answer, providers::parse_answer(body));
  GraphMessagePage page;
  page.next_link = json_string_member(answer, "@odata.nextLink");
  // The page must prove itself whole: an answer without its list, or with a message that has no
  // id, would make messages the folder still holds look gone.
  const json* value = json_member(answer, "value");
  if (value == nullptr || !value->is_array()) {
    return fail(ErrorKind::Network, "Outlook sync messages failed: the answer holds no message list");
  }
  page.messages.reserve(value->size());
  for (const json& element : *value) {
    Message message = convert_message(element, account_id, folder_id);
    if (message.id.empty()) {
      return fail(ErrorKind::Network, "Outlook sync messages failed: the answer holds a message without an id");
    }
    page.messages.push_back(std::move(message));
  }
  return page;
}

}  // namespace tidewell::providers::outlook
