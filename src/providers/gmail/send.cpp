/*
 * Sends an encoded message through Gmail's multipart upload, and looks up the thread an existing
 * message belongs to. send_raw wraps the message and its thread metadata in one body, checks that
 * body's size, and only then posts it. What comes back is sorted in order: no answer, an answer
 * that leaves the outcome open, a plain failure, then success, whose body is decoded.
 */
#include <fmt/core.h>

#include "providers/gmail/codec.h"
#include "providers/gmail/operations.h"
#include "net/retry.h"
#include "providers/gmail/paths.h"
#include "providers/provider.h"
#include "util/random.h"
#include "util/size_text.h"

namespace tidewell::gmail {
namespace {

// Both fields carry the same boundary, so they must be posted as a pair.
struct SendUpload {
  std::string content_type;
  std::string body;
};

// The multipart/related body of a send upload: the metadata as JSON, then the message as it is.
// The boundary is random, and drawn again in the unlikely case that the message holds it.
SendUpload send_upload(std::string_view raw, const std::optional<std::string>& thread_id) {
  std::string boundary;
  do {
    boundary = "tidewell-" + uuid_v4_simple();
  } while (raw.find(boundary) != std::string_view::npos);
  const std::string metadata = encode_send_metadata(thread_id);
  std::string body;
  // The boundary appears three times and the fixed text around it takes 99 bytes, so 128 covers it
  // without a reallocation.
  body.reserve(raw.size() + metadata.size() + 3 * boundary.size() + 128);
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Type: application/json; charset=UTF-8\r\n\r\n").append(metadata).append("\r\n");
  body.append("--").append(boundary).append("\r\n");
  // The line break appended after the message belongs to the next delimiter, so the message's own
  // bytes stay unchanged.
  body.append("Content-Type: message/rfc822\r\n\r\n").append(raw).append("\r\n");
  body.append("--").append(boundary).append("--\r\n");
  return {"multipart/related; boundary=" + boundary, std::move(body)};
}

}  // namespace

// A body of exactly the limit passes.
Result<void> check_upload_size(std::size_t bytes) {
  if (bytes <= kGmailUploadLimit) return {};
  return fail(ErrorKind::Validation,
              fmt::format("This message comes to {} once encoded for sending, and Gmail takes up to {}. "
                          "Remove an attachment or shorten the text, then send it again.",
                          size_over_limit_text(bytes, kGmailUploadLimit), limit_text(kGmailUploadLimit)));
}

Result<std::string> thread_of_message(const GmailClient& client, std::string_view message_id) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.get(message_minimal_path(message_id), token));
  // Kept apart from other failures so that a caller can tell a vanished message from a failed
  // request.
  if (response.status == 404) {
    return fail(ErrorKind::NotFound, "Gmail message " + std::string(message_id) + " is gone");
  }
  if (!response.success()) {
    return fail(ErrorKind::Network,
                "Gmail message " + std::string(message_id) + " failed: " + http_failure_detail(response));
  }
  return decode_thread_id(response.body);
}

Result<std::string> send_raw(const GmailClient& client, std::string_view raw,
                             const std::optional<std::string>& thread_id) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  SendUpload upload = send_upload(raw, thread_id);
  // Measured on the finished body, since the framing and metadata count towards the limit too.
  TW_TRY(check_upload_size(upload.body.size()));
  auto sent = client.post_upload("messages/send?uploadType=multipart", std::move(upload.content_type),
                                 std::move(upload.body), token);
  if (!sent && net::went_out_unanswered(sent.error())) {
    return fail(ErrorKind::Network, std::string(kSendUnanswered));
  }
  TW_TRY_ASSIGN(net::HttpResponse response, std::move(sent));
  // Must come before the success check, which would report such an answer as an ordinary failed
  // send.
  if (net::may_have_been_carried_out(response)) {
    return fail(ErrorKind::Network, providers::send_server_error_text("Gmail", response.status_text()));
  }
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail send message failed: " + http_failure_detail(response));
  }
  return decode_send_answer(response.body);
}

}  // namespace tidewell::gmail
