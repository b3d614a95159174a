#include "providers/outlook/graph_actions.h"

#include <fmt/core.h>

#include "net/retry.h"
#include "net/url.h"
#include "providers/provider.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/random.h"

namespace tidewell::providers::outlook {
namespace {

constexpr std::string_view kLogTarget = "tidewell_core::providers::outlook";

std::string message_path(const Message& message) { return "messages/" + net::encode_path_segment(message.id); }

// The size of a message's MIME text once in base64, the body of sendMail and of a draft's POST.
std::size_t mime_request_size(std::string_view mime) { return (mime.size() + 2) / 3 * 4; }

// The failure of a request of the send whose connection broke after it went out: `unanswered`
// in words; any other failure unchanged.
MailError in_words(MailError error, std::string_view unanswered) {
  if (net::went_out_unanswered(error)) return make_error(ErrorKind::Network, std::string(unanswered));
  return error;
}

// The file's bytes through an upload session: complete only once Graph says the file is whole.
Result<void> upload_attachment(const GraphClient& graph, const std::string& draft, const Attachment& attachment,
                               std::string_view data) {
  const std::string bytes = base64_decode_lenient(data);
  TW_TRY_ASSIGN(std::string answer, graph.me_post(draft + "/attachments/createUploadSession",
                                                  graph_upload_session_body(attachment, bytes.size())));
  TW_TRY_ASSIGN(std::optional<std::string> url, parse_graph_string_member(answer, "uploadUrl"));
  if (!url) return fail(ErrorKind::Network, "Outlook createUploadSession answer has no uploadUrl");
  bool whole = bytes.empty();
  for (std::size_t first = 0; first < bytes.size(); first += kUploadRangeBytes) {
    TW_TRY_ASSIGN(whole, graph.put_upload_range(*url, std::string_view(bytes).substr(first, kUploadRangeBytes), first,
                                                bytes.size()));
  }
  if (!whole) {
    // The last range was answered with ranges still expected: some bytes never arrived.
    return fail(ErrorKind::Network,
                fmt::format("Outlook did not receive all of {}, so the message was not sent. Try sending it again.",
                            attachment.filename));
  }
  return {};
}

// Adds one file to the draft at `draft` ("messages/{id}").
Result<void> add_attachment(const GraphClient& graph, const std::string& draft, const Attachment& attachment) {
  const std::string data = base64_reencode_lenient(attachment.data_base64.value_or(""));
  if (base64_decoded_size(data) < kAttachmentPostLimit) {
    std::string body = graph_file_attachment_body(attachment);
    if (body.size() <= kGraphRequestLimit) {
      const std::string path = draft + "/attachments";
      auto added = graph.me_post_once(path, std::move(body));
      if (!added) return std::unexpected(in_words(std::move(added).error(), kOutlookDraftUnanswered));
      if (added->success()) return {};
      // Graph counts the request otherwise than we do: the session takes any size.
      if (added->status != kGraphRequestTooLarge) {
        return std::unexpected(graph_status_error(ErrorKind::Network, "Outlook " + path, *added));
      }
    }
  }
  return upload_attachment(graph, draft, attachment, data);
}

// Sends the draft. A refusal (4xx) leaves it unsent, so it is deleted rather than left for a
// second try to add another beside it; after a broken connection or a server error it may have
// gone, and then it is left alone (its id may be the sent message's by now) and the words say so.
Result<void> send_draft(const GraphClient& graph, const std::string& draft) {
  const std::string path = draft + "/send";
  auto sent = graph.me_post_once(path, std::nullopt);
  if (!sent) return std::unexpected(in_words(std::move(sent).error(), kOutlookSendUnanswered));
  if (sent->success()) return {};
  if (net::may_have_been_carried_out(*sent)) {
    return fail(ErrorKind::Network, providers::send_server_error_text("Outlook", sent->status_text()));
  }
  if (sent->status >= 400 && sent->status < 500) {
    if (auto removed = graph.me_delete(draft); !removed) {
      log::warn(kLogTarget, "An unsent Outlook draft stays in Drafts: {}", mail_error_display(removed.error()));
    }
  }
  return std::unexpected(graph_status_error(ErrorKind::Network, "Outlook " + path, *sent));
}

// The way of a message whose MIME form is too big for one request: a draft of it without its
// files, the files added, then the draft sent.
Result<void> send_as_draft(const GraphClient& graph, const OutgoingMessage& message) {
  OutgoingMessage text = message;
  text.attachments.clear();
  TW_TRY_ASSIGN(std::string mime, raw_message_for_upload(text));
  if (mime_request_size(mime) > kGraphRequestLimit) return fail(ErrorKind::Validation, std::string(kDraftTextTooLarge));
  auto created = graph.create_draft(mime);
  if (!created) return std::unexpected(in_words(std::move(created).error(), kOutlookDraftUnanswered));
  const std::string draft = "messages/" + net::encode_path_segment(*created);
  for (const Attachment& attachment : message.attachments) {
    auto added = add_attachment(graph, draft, attachment);
    if (added) continue;
    // Nothing has gone out: the draft would only linger in Drafts.
    if (auto removed = graph.me_delete(draft); !removed) {
      log::warn(kLogTarget, "An unsent Outlook draft stays in Drafts: {}", mail_error_display(removed.error()));
    }
    return added;
  }
  return send_draft(graph, draft);
}

}  // namespace

Result<std::string> graph_send(const GraphClient& graph, const OutgoingMessage& message) {
  TW_TRY_ASSIGN(std::string mime, raw_message_for_upload(message));
  bool sent = false;
  if (mime_request_size(mime) <= kGraphRequestLimit) {
    auto answered = graph.send_mail(mime);
    if (!answered) return std::unexpected(in_words(std::move(answered).error(), kOutlookSendUnanswered));
    sent = *answered;  // false: Graph refused it as too large, so the draft's way is taken
  }
  if (!sent) TW_TRY(send_as_draft(graph, message));
  return "ms_" + uuid_v4_hyphenated();
}

std::string graph_move_destination(const Folder& target) {
  switch (target.folder_type) {
    case FolderType::Inbox: return "inbox";
    case FolderType::Trash: return "deleteditems";
    default: return target.id;
  }
}

Result<void> graph_move_messages(const GraphClient& graph, std::span<const Message> messages, const Folder& target) {
  const std::string body = graph_move_body(graph_move_destination(target));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto moved = graph.me_request(net::HttpMethod::Post, message_path(messages[i]) + "/move", body);
    if (!moved) return failed_after(std::move(moved).error(), i);
  }
  return {};
}

Result<void> graph_delete_messages(const GraphClient& graph, std::span<const Message> messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto deleted = graph.me_delete(message_path(messages[i]));
    if (!deleted) return failed_after(std::move(deleted).error(), i);
  }
  return {};
}

Result<void> graph_update_flags(const GraphClient& graph, std::span<const Message> messages,
                                std::optional<bool> is_read, std::optional<bool> is_flagged) {
  const std::string body = graph_flag_body(is_read, is_flagged);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto marked = graph.me_request(net::HttpMethod::Patch, message_path(messages[i]), body);
    if (!marked) return failed_after(std::move(marked).error(), i);
  }
  return {};
}

}  // namespace tidewell::providers::outlook
