#pragma once
// What the Gmail provider does, one function per operation, over a GmailClient. Each blocks the
// calling thread until its requests are answered.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "compose/builder.h"
#include "providers/gmail/client.h"
#include "records/content.h"

namespace tidewell::gmail {

// How many ids a page lists and fetches, and how many fetches run at once.
inline constexpr std::size_t kPageSize = 20;
inline constexpr std::size_t kFetchesInFlight = 6;

inline constexpr std::string_view kLogTarget = "tidewell_core::providers::gmail";
inline constexpr std::string_view kDeleteRefusal =
    "Gmail removes messages from Trash for good after 30 days; Tidewell can't delete them sooner";

// One message in the full format, authorised by `token` (renewed in place when Gmail refuses it).
// Errors: Network when nothing comes back, "Failed to fetch Gmail message {id}: HTTP {status} -
// {body}", or a body that is not JSON; the token renewal's.
[[nodiscard]] Result<Message> fetch_message(const GmailClient& client, std::string& token,
                                            std::string_view account_id, std::string_view message_id);

// Runs every task, some at the same time, and returns when all have finished.
using RunConcurrently = std::function<void(std::vector<std::function<void()>> tasks)>;
// Each task on a thread of its own.
void run_on_threads(std::vector<std::function<void()>> tasks);
// Calls each(i, token) for every i below `count` through `run`, at most kFetchesInFlight at once
// (the next starts when one finishes). Each worker carries its own copy of `token`, which a call
// may renew in place should Gmail refuse it part-way.
void for_each_in_flight(std::size_t count, const std::string& token, const RunConcurrently& run,
                        const std::function<void(std::size_t i, std::string& token)>& each);

// The labels as folders, the Archive folder last, each label folder with the counts of its own
// labels.get: the list carries none. The look-ups run through `run`, at most kFetchesInFlight at
// once; one that fails is logged as a warning and leaves its folder's counts at 0.
// Errors: the token's; Network when nothing comes back, "Gmail sync labels failed: HTTP {status}
// - {body}", or a list body that is not JSON.
[[nodiscard]] Result<std::vector<Folder>> sync_labels(const GmailClient& client, std::string_view account_id,
                                                      const RunConcurrently& run = run_on_threads);

struct ListedPage {
  std::vector<Message> messages;  // newest first
  std::optional<std::string> next_cursor;
  std::vector<std::string> listed_ids = {};  // every id the list gave, fetched or not
  // The earliest arrival (internalDate) of the fetched messages; none when none gave one.
  std::optional<Timestamp> oldest_arrival = {};
};
// The query of a page's list request: maxResults, then labelIds or the Archive search (none for
// "ALL" or an empty key), with includeSpamTrash for Trash and Spam, then pageToken when the
// cursor is not empty.
std::string list_query(std::string_view account_id, std::string_view folder_id,
                       const std::optional<std::string>& cursor);
// One page of a folder: the list request, then every listed message fetched with at most
// kFetchesInFlight at once (the next starts when one finishes). A message gone since the list
// was made (404) or whose answer cannot be read is logged as a warning and left out; one that
// cannot be fetched now fails the page, which is then not the folder as it stands. Errors: the
// token's; Network when nothing comes back, "Gmail list messages failed: HTTP {status} - {body}",
// or a list body that is not JSON; Network "Failed to fetch Gmail message {id}: HTTP {status} -
// {body}" or the transport's text for a message (the first to fail).
[[nodiscard]] Result<ListedPage> list_messages(const GmailClient& client, std::string_view account_id,
                                               std::string_view folder_id, const std::optional<std::string>& cursor,
                                               const RunConcurrently& run);

// The conversation (threadId) of a message. Errors: the token's; Network when nothing comes
// back, "Gmail message {id} failed: HTTP {status} - {body}", or a body that is not JSON; NotFound
// when the message is gone (404) or the answer names no conversation.
[[nodiscard]] Result<std::string> thread_of_message(const GmailClient& client, std::string_view message_id);
// The most bytes of a message that messages.send takes through its upload URI (the discovery
// document's maxSize, 35 MiB).
inline constexpr std::size_t kGmailUploadLimit = 36'700'160;
// Nothing over kGmailUploadLimit is sent. Errors: Validation "This message comes to {x.x} MB
// once encoded for sending, and Gmail takes up to 35 MB. ...".
[[nodiscard]] Result<void> check_upload_size(std::size_t bytes);
// The failure of a send whose connection broke after the message went out.
inline constexpr std::string_view kSendUnanswered =
    "The connection to Gmail was lost before it answered, so the message may have been sent. Look in Sent before "
    "sending it again.";

// The failure of a reply whose conversation Gmail would not name (busy past the waits, no
// answer): the reply is not sent outside it.
inline constexpr std::string_view kReplyThreadUnknown =
    "Gmail is not answering which conversation this reply belongs to, so it was not sent. Try again in a moment.";

// Sends a raw message, into the conversation `thread_id` when given; Gmail's id of it. It goes
// to the media-upload URI of messages.send as multipart/related (the metadata, then the message
// as message/rfc822): the plain path takes no request over 1 MiB, the upload URI messages of up
// to kGmailUploadLimit, counted here over the whole upload (check_upload_size). It is never sent twice unasked; only an answer that turned it away undone
// (429, a 403 rate limit) is waited out and the send tried again. Errors: the token's; Network
// when nothing comes back, kSendUnanswered when the connection broke after the message went
// out, send_server_error_text's words for a server error (500, 502, 503, 504: it may have gone), check_upload_size's, "Gmail send message failed: HTTP {status} - {body}" or an answer that is not JSON;
// Internal "Missing id in Gmail send response".
[[nodiscard]] Result<std::string> send_raw(const GmailClient& client, std::string_view raw,
                                           const std::optional<std::string>& thread_id = std::nullopt);

// Moves by the labels the folders stand for: into Trash with "trash" per message; otherwise one
// label change, followed, out of Trash, by "untrash" per message (Archive adds nothing and takes
// off INBOX besides the source's label, so that a message from Trash or Spam that kept INBOX
// lands in the Archive; SENT and DRAFT, which only Gmail puts on or takes off, are never added
// or removed). Only the system
// Trash label and the Archive folder take those ways; user labels are always labels. A move
// Gmail cannot make sends nothing: into Sent or Drafts (but out of Trash, where untrash brings a
// message back to them), or out of them to anywhere but Inbox, Spam or Trash (the message would
// stay filed there). Errors: Validation "Gmail files messages in {Sent|Drafts} itself: a message
// can't be moved there", "Gmail keeps this message in {Sent|Drafts}: it can only be moved to
// Inbox, Spam or Trash"; as GmailClient::request (the first failure ends the move).
[[nodiscard]] Result<void> move_messages(const GmailClient& client, std::span<const std::string> ids,
                                         const Folder& source, const Folder& target);
// Read and flag marks as the UNREAD and STARRED labels, in one label change (GmailClient::batch_modify).
// Errors: as request().
[[nodiscard]] Result<void> update_flags(const GmailClient& client, std::span<const std::string> ids,
                                        std::optional<bool> is_read, std::optional<bool> is_flagged);
// The bytes of attachment "att_{message}_{n}": the n-th file part of the message, checked by name.
// Errors: the token's; Network as GmailClient::download or a body that is not JSON; NotFound
// "{filename} is no longer in that message"; Mime "Gmail sent unreadable attachment data: ...".
[[nodiscard]] Result<std::string> fetch_attachment(const GmailClient& client, std::string_view message_id,
                                                   const Attachment& attachment);

}  // namespace tidewell::gmail
