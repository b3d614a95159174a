#pragma once
// An attachment's content for the save and open commands: the copy kept in the store when there
// is one, else downloaded again through the account's provider (and not kept).
#include <memory>
#include <string>
#include <string_view>

#include "error.h"
#include "records/content.h"
#include "service/service.h"

namespace tidewell::service {

struct AttachmentContent {
  Attachment attachment;  // the stored record
  std::string bytes;      // the whole content
};

// Blocks on the provider when the store holds no data: run on the blocking pool. Errors:
//   NotFound "attachment" when no attachment has the id;
//   Mime with the decoder's text when the stored data is not canonical base64 (an empty text is
//     an empty content, and the provider is not asked);
//   NotFound "the message of this attachment" when its message is gone;
//   Validation "This account is not connected" when the account has no provider;
//   the store's errors and the provider's fetch_attachment errors unchanged.
[[nodiscard]] Result<AttachmentContent> load_attachment_bytes(const MailService& service,
                                                              std::string_view attachment_id);

}  // namespace tidewell::service
