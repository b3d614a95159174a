#include "providers/provider.h"

namespace tidewell::providers {

MailProvider::~MailProvider() = default;

Result<void> MailProvider::watch_changes(runtime::BroadcastSender<MailEvent> events) {
  events.reset();
  return {};
}

Result<std::string> MailProvider::fetch_attachment(const Message&, const Attachment&) {
  return fail(ErrorKind::NotFound, std::string(kAttachmentUnavailableText));
}

tidewell::OutgoingMessage to_built_outgoing(const OutgoingMessage& message) {
  tidewell::OutgoingMessage built;
  built.account_id = message.account_id;
  built.from = Recipient{std::nullopt, message.from_email};
  built.to = message.to;
  built.cc = message.cc;
  built.bcc = message.bcc;
  built.subject = message.subject;
  built.body_text = message.body_text;
  built.body_html = message.body_html;
  built.attachments = message.attachments;
  built.in_reply_to = message.in_reply_to;
  built.references = message.references;
  built.message_id = message.message_id;
  return built;
}

}  // namespace tidewell::providers
