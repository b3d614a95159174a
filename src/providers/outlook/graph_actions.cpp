#include "providers/outlook/graph_actions.h"

#include "net/url.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/random.h"

namespace tidewell::providers::outlook {
namespace {

constexpr std::string_view kLogTarget = "tidewell_core::providers::outlook";

std::string message_path(const Message& message) { return "messages/" + net::encode_path_segment(message.id); }

// Adds one file to the draft at `draft` ("messages/{id}").
Result<void> add_attachment(const GraphClient& graph, const std::string& draft, const Attachment& attachment) {
  const std::string data = base64_reencode_lenient(attachment.data_base64.value_or(""));
  const std::uint64_t size = base64_decoded_size(data);
  if (size < kAttachmentPostLimit) {
    std::string body = graph_file_attachment_body(attachment);
    if (body.size() <= kGraphRequestLimit) return graph.me_request(net::HttpMethod::Post, draft + "/attachments", body);
  }
  TW_TRY_ASSIGN(std::string answer,
                graph.me_post(draft + "/attachments/createUploadSession", graph_upload_session_body(attachment, size)));
  TW_TRY_ASSIGN(std::optional<std::string> url, parse_graph_string_member(answer, "uploadUrl"));
  if (!url) return fail(ErrorKind::Network, "Outlook createUploadSession answer has no uploadUrl");
  const std::string bytes = base64_decode_lenient(data);
  for (std::size_t first = 0; first < bytes.size(); first += kUploadRangeBytes) {
    TW_TRY(graph.put_upload_range(*url, std::string_view(bytes).substr(first, kUploadRangeBytes), first, bytes.size()));
  }
  return {};
}

// The way of a message whose MIME form is too big for one request: a draft of it without its
// files, the files added, then the draft sent.
Result<void> send_as_draft(const GraphClient& graph, const OutgoingMessage& message) {
  OutgoingMessage text = message;
  text.attachments.clear();
  TW_TRY_ASSIGN(std::string mime, raw_message_for_upload(text));
  TW_TRY_ASSIGN(std::string draft_id, graph.create_draft(mime));
  const std::string draft = "messages/" + net::encode_path_segment(draft_id);
  for (const Attachment& attachment : message.attachments) {
    auto added = add_attachment(graph, draft, attachment);
    if (added) continue;
    // Nothing has gone out: the draft would only linger in Drafts. (Once the send is asked for,
    // the draft is never touched again: the id may be the sent message's by then.)
    if (auto removed = graph.me_delete(draft); !removed) {
      log::warn(kLogTarget, "An unsent Outlook draft stays in Drafts: {}", mail_error_display(removed.error()));
    }
    return added;
  }
  return graph.me_request(net::HttpMethod::Post, draft + "/send", std::nullopt);
}

}  // namespace

Result<std::string> graph_send(const GraphClient& graph, const OutgoingMessage& message) {
  TW_TRY_ASSIGN(std::string mime, raw_message_for_upload(message));
  // The size of its base64 form, the body of sendMail.
  if ((mime.size() + 2) / 3 * 4 <= kGraphRequestLimit) {
    TW_TRY(graph.send_mail(mime));
  } else {
    TW_TRY(send_as_draft(graph, message));
  }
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
