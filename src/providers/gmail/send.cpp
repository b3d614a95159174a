#include "providers/gmail/codec.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"

namespace tidewell::gmail {

Result<std::string> thread_of_message(const GmailClient& client, std::string_view message_id) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.get(message_minimal_path(message_id), token));
  if (!response.success()) {
    return fail(ErrorKind::Network,
                "Gmail message " + std::string(message_id) + " failed: " + http_failure_detail(response));
  }
  return decode_thread_id(response.body);
}

Result<std::string> send_raw(const GmailClient& client, std::string_view raw,
                             const std::optional<std::string>& thread_id) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response,
                client.post_json("messages/send", encode_send_body(raw, thread_id), token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail send message failed: " + http_failure_detail(response));
  }
  return decode_send_answer(response.body);
}

}  // namespace tidewell::gmail
