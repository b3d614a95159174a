#pragma once
// Sending what the compose window wrote: the request is checked against its account, handed to
// the account's provider, and a copy of the sent message is kept in the account's Sent folder
// (stored, indexed and announced as NewMail) so that it shows before the next sync brings the
// server's copy. Blocking (the provider's network work): run on the run time's blocking pool.
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "records/commands.h"
#include "service/service.h"

namespace tidewell::service {

// What one message may carry in attachments, as the compose window counts them: 3 MiB for an
// Outlook account (the provider adds larger files through upload sessions, within the request
// limit Graph keeps), 25 MiB for the others (Gmail's provider still refuses a message whose
// encoded form is over what its upload takes).
inline constexpr std::uint64_t kOutlookAttachmentBudget = 3ull * 1024 * 1024;
inline constexpr std::uint64_t kAttachmentBudget = 25ull * 1024 * 1024;

// How the ids of the kept copies begin for the providers whose send gives no id of the server's
// own (all but Gmail): no server's message id begins so.
inline constexpr std::string_view kSentCopyIdPrefix = "msg_";

// Whether the message is a kept copy under an id of this program's: the server holds nothing of
// that id, so a change to it is made here alone. Gmail's copy bears the id Gmail gave the sent
// message, which Gmail holds.
inline bool is_local_copy(const Message& m) { return m.kept_copy && m.id.starts_with(kSentCopyIdPrefix); }

// Sends the request from its account and returns the id the provider gives the sent message.
//
// The message carries one new Message-ID, "<uuid@domain of the account's address>", which the
// local copy keeps too, so that the server's copy replaces ours when a sync brings it. The copy
// is "msg_{id}" ({id} alone for Gmail) in conversation "th_{id}", or, for a reply (it has
// In-Reply-To), in the conversation the store finds for it. Once the provider has sent the
// message nothing fails the call any more: a copy that cannot be stored is logged as a warning
// and left out of the search index (NewMail is published either way).
//
// Errors: NotFound "account {id}"; Validation "Account is not connected", "Add at least one
// recipient", "Attachments add up to {x.x} MB; this account can send up to {3|25} MB per
// message"; the provider's errors (an unparsable address among them; one that says the message
// may have been sent when the connection broke after it went out, in which case no copy is kept:
// a sync brings the server's if it went); the store's while reading the account.
[[nodiscard]] Result<std::string> send_mail(const MailService& service, SendRequest request);

}  // namespace tidewell::service
