// Writing the bodies of Graph's move, flag and attachment requests, and reading the members of
// the answers that send a message. nlohmann's default object keeps its
// members in a std::map, so every object comes out with its members in byte order of names.
#include <nlohmann/json.hpp>

#include "providers/json_members.h"
#include "providers/outlook/graph_codec.h"
#include "util/base64.h"

namespace tidewell::providers::outlook {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  // Outgoing text is not checked for UTF-8 before it gets here; replace bad bytes rather than fail.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string graph_move_body(std::string_view destination) {
  return dump(json{{"destinationId", std::string(destination)}});
}

std::string graph_flag_body(std::optional<bool> is_read, std::optional<bool> is_flagged) {
  json body = json::object();
  if (is_read) body["isRead"] = *is_read;
  if (is_flagged) body["flag"] = json{{"flagStatus", *is_flagged ? "flagged" : "notFlagged"}};
  return dump(body);
}

std::string graph_file_attachment_body(const Attachment& attachment) {
  return dump(json{{"@odata.type", "#microsoft.graph.fileAttachment"},
                   {"name", attachment.filename},
                   {"contentType", attachment.content_type},
                   {"contentBytes", base64_reencode_lenient(attachment.data_base64.value_or(""))}});
}

std::string graph_upload_session_body(const Attachment& attachment, std::uint64_t size) {
  return dump(json{{"AttachmentItem", json{{"attachmentType", "file"},
                                           {"name", attachment.filename},
                                           {"contentType", attachment.content_type},
                                           {"size", size}}}});
}

Result<std::optional<std::string>> parse_graph_string_member(std::string_view body, const char* name) {
  TW_TRY_ASSIGN(json answer, providers::parse_answer(body));
  return providers::json_string_member(answer, name);
}

}  // namespace tidewell::providers::outlook
