#include "service/attachments.h"

#include "util/base64_checked.h"

namespace tidewell::service {

Result<AttachmentContent> load_attachment_bytes(const MailService& service, std::string_view attachment_id) {
  TW_TRY_ASSIGN(auto attachment, service.store().get_attachment(attachment_id));
  if (!attachment) return fail(ErrorKind::NotFound, "attachment");

  if (attachment->data_base64) {
    auto bytes = base64_decode_checked(*attachment->data_base64);
    if (!bytes) return fail(ErrorKind::Mime, std::move(bytes).error());
    return AttachmentContent{std::move(*attachment), std::move(*bytes)};
  }

  TW_TRY_ASSIGN(auto message, service.store().get_message(attachment->message_id));
  if (!message) return fail(ErrorKind::NotFound, "the message of this attachment");
  auto provider = service.provider_for(message->account_id);
  if (!provider) return fail(ErrorKind::Validation, "This account is not connected");
  // Downloaded content is deliberately not written back: the row stays without data and the
  // next save or open asks the provider again.
  TW_TRY_ASSIGN(auto bytes, provider->fetch_attachment(*message, *attachment));
  return AttachmentContent{std::move(*attachment), std::move(bytes)};
}

}  // namespace tidewell::service
