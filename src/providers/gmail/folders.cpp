#include "providers/gmail/codec.h"
#include "providers/gmail/operations.h"

namespace tidewell::gmail {

Result<std::vector<Folder>> sync_labels(const GmailClient& client, std::string_view account_id) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.get("labels", token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail sync labels failed: " + http_failure_detail(response));
  }
  return decode_label_list(response.body, account_id);
}

}  // namespace tidewell::gmail
