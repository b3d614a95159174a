#include "service/send.h"

#include <fmt/core.h>

#include <utility>

#include "mime/html_text.h"
#include "providers/imap/smtp_send.h"
#include "search/index.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/size_text.h"
#include "util/text.h"
#include "util/time.h"

namespace tidewell::service {
namespace {

constexpr std::string_view kLog = "tidewell_core::service";
constexpr std::size_t kSnippetChars = 120;

// The size the attachments will have once decoded, estimated from their base64 text the way the
// page does: every full quartet is three bytes. An attachment without data adds nothing.
std::uint64_t decoded_attachment_bytes(const std::vector<Attachment>& attachments) {
  std::uint64_t total = 0;
  for (const Attachment& a : attachments) {
    if (a.data_base64) total += a.data_base64->size() / 4 * 3;
  }
  return total;
}

Result<void> check_attachment_budget(ProviderType provider_type, const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return {};
  const std::uint64_t limit = provider_type == ProviderType::Outlook ? kOutlookAttachmentBudget : kAttachmentBudget;
  const std::uint64_t total = decoded_attachment_bytes(attachments);
  if (total <= limit) return {};
  return fail(ErrorKind::Validation,
              fmt::format("Attachments add up to {}; this account can send up to {} per message",
                          size_over_limit_text(total, limit), limit_text(limit)));
}

// The name the account's mail goes out under, as compose shows it: none when it is blank or holds
// the address (the add form's stand-in for an empty name, and the sign-in's "{address} (Google)").
std::optional<std::string> sender_name(const Account& account) {
  const std::string_view name = trim_unicode(account.name);
  const std::string_view email = trim_unicode(account.email);
  if (name.empty() || (!email.empty() && to_lower_ascii(name).find(to_lower_ascii(email)) != std::string::npos)) {
    return std::nullopt;
  }
  return std::string(name);
}

providers::OutgoingMessage outgoing_from(const Account& account, SendRequest& request) {
  providers::OutgoingMessage out;
  out.account_id = request.account_id;
  out.from_email = account.email;
  out.from_name = sender_name(account);
  out.to = std::move(request.to);
  out.cc = std::move(request.cc);
  out.bcc = std::move(request.bcc);
  out.subject = std::move(request.subject);
  out.body_text = std::move(request.body_text);
  out.body_html = std::move(request.body_html);
  out.attachments = std::move(request.attachments);
  out.in_reply_to = std::move(request.in_reply_to);
  out.references = std::move(request.references);
  out.message_id = providers::imap::make_message_id(account.email);
  return out;
}

// The account's own message that a reply answers, for Gmail, which threads the reply only when
// the send names that message's conversation. A failed look-up only costs the threading.
std::optional<std::string> replied_message(const MailService& service, const Account& account,
                                           const std::optional<std::string>& in_reply_to) {
  if (account.provider_type != ProviderType::Gmail || !in_reply_to || in_reply_to->empty()) return std::nullopt;
  auto found = service.store().message_id_with_header(account.id, *in_reply_to);
  if (!found) {
    log::warn(kLog, "The message replied to could not be looked up: {}", mail_error_display(found.error()));
    return std::nullopt;
  }
  return std::move(*found);
}

// The copy of the sent message kept in the account's Sent folder.
Message sent_copy(const Account& account, const std::string& provider_id, const std::string& sent_folder_id,
                  providers::OutgoingMessage&& out) {
  Message m;
  m.id = account.provider_type == ProviderType::Gmail ? provider_id : std::string(kSentCopyIdPrefix) + provider_id;
  // A reply joins its conversation: an empty thread id lets the store find it by In-Reply-To.
  const bool is_reply = out.in_reply_to && !out.in_reply_to->empty();
  if (!is_reply) m.thread_id = "th_" + provider_id;
  m.account_id = out.account_id;
  m.folder_id = sent_folder_id;
  m.message_id_header = out.message_id;
  m.in_reply_to = std::move(out.in_reply_to);
  m.references = std::move(out.references);
  m.from = Recipient{std::move(out.from_name), out.from_email};
  m.to = std::move(out.to);
  m.cc = std::move(out.cc);
  m.bcc = std::move(out.bcc);
  m.subject = std::move(out.subject);
  m.snippet = html_to_text(out.body_text, kSnippetChars);
  m.body_text = std::move(out.body_text);
  m.body_html = std::move(out.body_html);
  m.received_at = now_utc();
  m.is_read = true;
  m.has_attachments = !out.attachments.empty();
  m.security_status = SecurityStatus{AuthResult::Pass, AuthResult::Pass, AuthResult::Pass, TlsVersion::Tls13};
  m.attachments = std::move(out.attachments);
  // Ours until the server lists the message: a page of Sent that does not list it yet (Gmail's
  // list lags behind its send) says nothing about it.
  m.kept_copy = true;
  return m;
}

// The account's Sent folder, put into the store when no sync has listed one yet, so that the
// copy has a folder to lie in.
Result<Folder> stored_sent_folder(const MailService& service, const std::string& account_id) {
  TW_TRY_ASSIGN(Folder sent, service.ensure_folder_of_kind(account_id, FolderType::Sent));
  TW_TRY_ASSIGN(auto stored, service.store().get_folder(sent.id));
  if (!stored) TW_TRY(service.store().upsert_folder(sent));
  return sent;
}

// Stores, indexes and announces the copy. The message has gone out by now: a failure here is
// only logged, since failing the send would have the user send it again.
void keep_sent_copy(const MailService& service, const Account& account, const std::string& provider_id,
                    providers::OutgoingMessage&& out) {
  auto sent = stored_sent_folder(service, account.id);
  if (!sent) {
    log::warn(kLog, "Sent message {} could not be saved locally: {}", provider_id, mail_error_display(sent.error()));
    return;
  }
  Message copy = sent_copy(account, provider_id, sent->id, std::move(out));
  {
    // Stored and indexed as one step, as a sync page and an account's removal are: either of
    // them coming between the two would leave search with a copy the store no longer holds.
    LocalChanges::Writing writing(service.local_changes());
    auto stored = service.store().store_message(copy);
    if (stored) {
      copy.thread_id = std::move(stored->thread_id);
      // A copy of the same message that reached Sent first (the server's, by a sync) is gone.
      index_stored_message(service.search_index(), copy, stored->replaced_ids);
    } else {
      log::warn(kLog, "Sent message {} could not be saved locally: {}", provider_id, mail_error_display(stored.error()));
    }
  }
  const std::string account_id = copy.account_id;
  service.emit_mail_event(NewMailEvent{account_id, std::move(copy)});
}

}  // namespace

Result<std::string> send_mail(const MailService& service, SendRequest request) {
  TW_TRY_ASSIGN(auto account, service.store().get_account(request.account_id));
  if (!account) return fail(ErrorKind::NotFound, fmt::format("account {}", request.account_id));
  auto provider = service.provider_for(account->id);
  if (!provider) return fail(ErrorKind::Validation, "Account is not connected");
  if (request.to.empty()) return fail(ErrorKind::Validation, "Add at least one recipient");
  TW_TRY(check_attachment_budget(account->provider_type, request.attachments));

  providers::OutgoingMessage out = outgoing_from(*account, request);
  out.replied_message_id = replied_message(service, *account, out.in_reply_to);
  TW_TRY_ASSIGN(std::string provider_id, provider->send_message(out));
  keep_sent_copy(service, *account, provider_id, std::move(out));
  return provider_id;
}

}  // namespace tidewell::service
