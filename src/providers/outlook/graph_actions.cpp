#include "providers/outlook/graph_actions.h"

#include "net/url.h"

#include "util/random.h"

namespace tidewell::providers::outlook {
namespace {

std::string message_path(const Message& message) { return "messages/" + net::encode_path_segment(message.id); }

}  // namespace

Result<std::string> graph_send(const GraphClient& graph, std::string_view mime_message) {
  TW_TRY(graph.send_mail(mime_message));
  return "ms_" + uuid_v4_hyphenated();
}

std::string graph_move_destination(const Folder& target) {
  switch (target.folder_type) {
    case FolderType::Inbox: return "inbox";
    case FolderType::Archive: return "archive";
    case FolderType::Trash: return "deleteditems";
    default: return target.id;
  }
}

Result<void> graph_move_messages(const GraphClient& graph, std::span<const Message> messages, const Folder& target) {
  const std::string body = graph_move_body(graph_move_destination(target));
  for (const Message& message : messages) {
    TW_TRY(graph.me_request(net::HttpMethod::Post, message_path(message) + "/move", body));
  }
  return {};
}

Result<void> graph_delete_messages(const GraphClient& graph, std::span<const Message> messages) {
  for (const Message& message : messages) {
    TW_TRY(graph.me_delete(message_path(message)));
  }
  return {};
}

Result<void> graph_update_flags(const GraphClient& graph, std::span<const Message> messages,
                                std::optional<bool> is_read, std::optional<bool> is_flagged) {
  const std::string body = graph_flag_body(is_read, is_flagged);
  for (const Message& message : messages) {
    TW_TRY(graph.me_request(net::HttpMethod::Patch, message_path(message), body));
  }
  return {};
}

}  // namespace tidewell::providers::outlook
