// Writing the bodies of Graph's sendMail, move and flag requests. nlohmann's default object keeps
// its members in a std::map, so every object comes out with its members in byte order of names.
#include <nlohmann/json.hpp>

#include "providers/outlook/graph_codec.h"

namespace tidewell::providers::outlook {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  // Outgoing text is not checked for UTF-8 before it gets here; replace bad bytes rather than fail.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json recipients_json(std::span<const Recipient> recipients) {
  json out = json::array();
  for (const Recipient& r : recipients) {
    out.push_back({{"emailAddress", {{"address", r.email}, {"name", r.name.value_or("")}}}});
  }
  return out;
}

json attachments_json(std::span<const Attachment> attachments) {
  json out = json::array();
  for (const Attachment& a : attachments) {
    out.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                   {"name", a.filename},
                   {"contentType", a.content_type},
                   {"contentBytes", a.data_base64.value_or("")}});
  }
  return out;
}

}  // namespace

std::string graph_send_mail_body(const GraphSendMail& mail) {
  json body = mail.body_html ? json{{"contentType", "HTML"}, {"content", std::string(*mail.body_html)}}
                             : json{{"contentType", "Text"}, {"content", std::string(mail.body_text)}};
  json message = {{"subject", std::string(mail.subject)},
                  {"body", std::move(body)},
                  {"toRecipients", recipients_json(mail.to)},
                  {"ccRecipients", recipients_json(mail.cc)},
                  {"bccRecipients", recipients_json(mail.bcc)}};
  if (!mail.attachments.empty()) message["attachments"] = attachments_json(mail.attachments);
  // Graph reads the string form as well as the boolean; the string is what this client has
  // always sent.
  return dump(json{{"message", std::move(message)}, {"saveToSentItems", "true"}});
}

std::string graph_move_body(std::string_view destination) {
  return dump(json{{"destinationId", std::string(destination)}});
}

std::string graph_flag_body(std::optional<bool> is_read, std::optional<bool> is_flagged) {
  json body = json::object();
  if (is_read) body["isRead"] = *is_read;
  if (is_flagged) body["flag"] = json{{"flagStatus", *is_flagged ? "flagged" : "notFlagged"}};
  return dump(body);
}

}  // namespace tidewell::providers::outlook
