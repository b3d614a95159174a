#include "providers/gmail/codec.h"
#include "providers/gmail/operations.h"

namespace tidewell::gmail {

Result<std::string> send_raw(const GmailClient& client, std::string_view raw) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.post_json("messages/send", encode_send_body(raw), token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail send message failed: " + http_failure_detail(response));
  }
  return decode_send_answer(response.body);
}

}  // namespace tidewell::gmail
