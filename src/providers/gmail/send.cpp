#include "compose/header_writer.h"
#include "compose/mailbox.h"
#include "providers/gmail/codec.h"
#include "providers/gmail/operations.h"

namespace tidewell::gmail {

Result<std::string> raw_message_with_bcc(const BuiltMessage& built, std::span<const Recipient> bcc) {
  if (bcc.empty()) return built.text;
  std::vector<Mailbox> mailboxes;
  for (const auto& recipient : bcc) {
    TW_TRY_ASSIGN(Mailbox mailbox, parse_mailbox(recipient));
    mailboxes.push_back(std::move(mailbox));
  }
  std::string text = built.text;
  // The header block ends at the first empty line; the Bcc line goes last in it.
  std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) end = text.size();
  text.insert(end, "\r\n" + fold_header("Bcc", format_mailbox_list(mailboxes)));
  return text;
}

Result<std::string> send_raw(const GmailClient& client, std::string_view raw) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.post_json("messages/send", encode_send_body(raw), token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail send message failed: " + http_failure_detail(response));
  }
  return decode_send_answer(response.body);
}

}  // namespace tidewell::gmail
