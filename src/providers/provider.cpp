/*
 * Supplies the defaults a provider inherits when its service has no such operation, and the steps
 * that turn an outgoing message into MIME text. The lookup defaults return an empty optional,
 * which callers read as "cannot tell" and not as "nothing found". For an upload the message is
 * copied into the builder's record, built, and then given a Bcc line.
 */
#include "providers/provider.h"

#include "compose/header_writer.h"
#include "compose/mailbox.h"

namespace tidewell::providers {

std::string send_server_error_text(std::string_view service, std::string_view status_text) {
  return std::string(service) + " answered the send with a server error (HTTP " + std::string(status_text) +
         "), so the message may have been sent. Look in Sent before sending it again.";
}

MailProvider::~MailProvider() = default;

Result<void> MailProvider::watch_changes(runtime::BroadcastSender<MailEvent> events) {
  events.reset();
  return {};
}

void MailProvider::note_stored_count(const std::string&, std::size_t) {}

Result<std::optional<Folder>> MailProvider::folder_for_moves(FolderType) { return std::optional<Folder>(); }

Result<std::optional<MessagePlaces>> MailProvider::locate_message_ids(std::span<const std::string>) {
  // An empty map would claim that none of the messages lies in any folder, and stored messages
  // could then be taken for gone.
  return std::optional<MessagePlaces>{};
}

Result<std::optional<std::vector<std::string>>> MailProvider::find_copies(const Folder&, const std::string&) {
  return std::optional<std::vector<std::string>>{};
}

Result<MoveReceipt> MailProvider::move_naming_copies(std::span<const Message> messages, const Folder& source,
                                                    const Folder& target, std::span<const std::optional<MovedCopies>>) {
  TW_TRY(move_messages(messages, source, target));
  return MoveReceipt{};
}

Result<std::string> MailProvider::fetch_attachment(const Message&, const Attachment&) {
  return fail(ErrorKind::NotFound, std::string(kAttachmentUnavailableText));
}

// Copies field by field, so a field added to one record is lost from the built mail until it is
// added here too. replied_message_id stays behind: it serves the send request, not the message
// text.
tidewell::OutgoingMessage to_built_outgoing(const OutgoingMessage& message) {
  tidewell::OutgoingMessage built;
  built.account_id = message.account_id;
  built.from = Recipient{message.from_name, message.from_email};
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

Result<std::string> raw_message_with_bcc(const BuiltMessage& built, std::span<const Recipient> bcc) {
  if (bcc.empty()) return built.text;
  std::vector<Mailbox> mailboxes;
  for (const auto& recipient : bcc) {
    // Each address is parsed before the text is touched, so a bad one fails the call instead of
    // yielding a message that lacks a recipient.
    TW_TRY_ASSIGN(Mailbox mailbox, parse_mailbox(recipient));
    mailboxes.push_back(std::move(mailbox));
  }
  std::string text = built.text;
  // The header block ends at the first empty line; the Bcc line goes last in it.
  std::size_t end = text.find("\r\n\r\n");
  // Without an empty line the whole text counts as headers, and the Bcc line goes at its end.
  if (end == std::string::npos) end = text.size();
  // The CRLF goes in front because the insertion point lies before the last header's own line end:
  // "Subject: x\r\n\r\nHi" is cut at 10 and becomes "Subject: x\r\nBcc: ...\r\n\r\nHi", with the
  // empty line still ahead of the body.
  text.insert(end, "\r\n" + fold_header("Bcc", format_mailbox_list(mailboxes)));
  return text;
}

Result<std::string> raw_message_for_upload(const OutgoingMessage& message) {
  tidewell::OutgoingMessage record = to_built_outgoing(message);
  TW_TRY_ASSIGN(BuiltMessage built, build_outgoing_message(record));
  return raw_message_with_bcc(built, record.bcc);
}

}  // namespace tidewell::providers
