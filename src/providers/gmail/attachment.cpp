/*
 * Fetches one attachment's bytes by reading its message afresh, finding the file part by position
 * and name, and following that part's handle with a second request unless the data came inline.
 */
#include "providers/gmail/codec.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"
#include "util/base64.h"

namespace tidewell::gmail {

Result<std::string> fetch_attachment(const GmailClient& client, std::string_view message_id,
                                     const Attachment& attachment) {
  TW_TRY_ASSIGN(std::string message_body, client.download(message_path(message_id)));
  TW_TRY_ASSIGN(AttachmentSource source,
                find_attachment_part(message_body, attachment_position(attachment.id), attachment.filename));
  std::string data = std::move(source.inline_data);
  if (source.attachment_id) {
    TW_TRY_ASSIGN(std::string answer, client.download(attachment_path(message_id, *source.attachment_id)));
    TW_TRY_ASSIGN(data, decode_attachment_data(answer));
  }
  // Gmail's base64url may come padded, while the strict decode below takes no padding: "QQ==" is
  // cut to "QQ" and gives the single byte "A".
  std::string_view text = data;
  while (text.ends_with('=')) text.remove_suffix(1);
  auto bytes = base64_decode_strict(text, Base64Alphabet::UrlSafe, /*padded=*/false);
  if (!bytes) {
    return fail(ErrorKind::Mime, "Gmail sent unreadable attachment data: not base64url without padding");
  }
  return std::move(*bytes);
}

}  // namespace tidewell::gmail
