#pragma once
// Changes an Outlook account makes to mail on the server: sending, and moving, deleting and
// flagging messages one request per message. A run stops at the first failed request and returns
// its error, whose done_before counts the messages before it: they stay changed on the server.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "providers/outlook/graph_client.h"
#include "providers/provider.h"
#include "records/content.h"

namespace tidewell::providers::outlook {

// Graph takes no request body over "4 MB" and adds a file under "3 MB" to a message by one POST;
// a bigger one goes through an upload session. The references give no unit, so the smaller
// reading (decimal megabytes) is the one that holds either way.
inline constexpr std::size_t kGraphRequestLimit = 4'000'000;
inline constexpr std::uint64_t kAttachmentPostLimit = 3'000'000;
// The bytes of one PUT to an upload session: a multiple of 320 KiB, as the sessions ask for, and
// within the request limit.
inline constexpr std::size_t kUploadRangeBytes = 10 * 320 * 1024;

// The failure of a send whose connection broke after the message (or the request to send its
// draft) went out.
inline constexpr std::string_view kOutlookSendUnanswered =
    "The connection to Outlook was lost before it answered, so the message may have been sent. Look in Sent before "
    "sending it again.";
// The failure of a draft whose connection broke after its request went out: nothing was sent.
inline constexpr std::string_view kOutlookDraftUnanswered =
    "The connection to Outlook was lost while the message was being saved to send, so it was not sent; an unsent "
    "copy may be left in Drafts.";

// Sends the message and returns "ms_" + a new random UUID (Graph gives no id for a sent message).
// Both ways hand Graph the message's MIME text as built (Bcc line added), so its threading
// headers, Message-ID and blind copies go out as built:
//  - when its MIME form fits in one request, through sendMail;
//  - otherwise, or when Graph refuses sendMail as too large (413), as a draft made from the MIME
//    text without the files (POST messages), each file added by a POST of its own when under
//    kAttachmentPostLimit and its request fits (an upload session when Graph refuses that POST
//    as too large), else through an upload session in ranges of kUploadRangeBytes, then the
//    draft sent (POST messages/{id}/send). When a file cannot be added whole, or Graph refuses
//    the send with a 4xx answer, the draft is deleted again: nothing is left in Drafts that a
//    second try would add to.
// No request that sends, makes or adds to the draft is sent twice unasked.
// Errors: the builder's (Validation, Mime); Validation kDraftTextTooLarge (the text alone is
// more than one request carries; nothing is sent); Network kOutlookSendUnanswered, the words of
// send_server_error_text when sendMail or the draft's send is answered with a server error,
// kOutlookDraftUnanswered, "Outlook did not receive all of {file}, so the message was not sent.
// ...", "Outlook createUploadSession answer has no uploadUrl"; those of GraphClient::send_mail,
// create_draft, me_post, me_post_once ("Outlook {path} failed: HTTP {status} - {body}") and
// put_upload_range.
[[nodiscard]] Result<std::string> graph_send(const GraphClient& graph, const OutgoingMessage& message);

// Graph's well-known name for inbox and trash targets, which every mailbox has, else the folder's
// own id: a mailbox's archive may be a folder this program made, which has no well-known name.
std::string graph_move_destination(const Folder& target);

// POST messages/{id}/move for each message in order. Errors: those of GraphClient::me_request.
[[nodiscard]] Result<void> graph_move_messages(const GraphClient& graph, std::span<const Message> messages,
                                               const Folder& target);
// DELETE messages/{id} for each message in order; a message another client deleted first (404)
// counts as deleted. Errors: those of GraphClient::me_delete.
[[nodiscard]] Result<void> graph_delete_messages(const GraphClient& graph, std::span<const Message> messages);
// PATCH messages/{id} with the same flag body for each message in order, even when both values
// are absent (an empty object). Errors: those of GraphClient::me_request.
[[nodiscard]] Result<void> graph_update_flags(const GraphClient& graph, std::span<const Message> messages,
                                              std::optional<bool> is_read, std::optional<bool> is_flagged);

}  // namespace tidewell::providers::outlook
