#pragma once
// Changes an Outlook account makes to mail on the server: sending, and moving, deleting and
// flagging messages one request per message. A run stops at the first failed request and returns
// its error; the messages before it stay changed on the server.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "error.h"
#include "providers/outlook/graph_client.h"
#include "providers/provider.h"
#include "records/content.h"

namespace tidewell::providers::outlook {

// Graph takes no request body over 4 MB (MiB, as the service counts) and adds a file under 3 MB
// to a message by one POST; a bigger one goes through an upload session.
inline constexpr std::size_t kGraphRequestLimit = 4 * 1024 * 1024;
inline constexpr std::uint64_t kAttachmentPostLimit = 3 * 1024 * 1024;
// The bytes of one PUT to an upload session: a multiple of 320 KiB, as the sessions ask for.
inline constexpr std::size_t kUploadRangeBytes = 10 * 320 * 1024;

// Sends the message and returns "ms_" + a new random UUID (Graph gives no id for a sent message).
// Both ways hand Graph the message's MIME text as built (Bcc line added), so its threading
// headers, Message-ID and blind copies go out as built:
//  - when its MIME form fits in one request, through sendMail;
//  - otherwise as a draft made from the MIME text without the files (POST messages), each file
//    added by a POST of its own when under kAttachmentPostLimit and its request fits, else
//    through an upload session in ranges of kUploadRangeBytes, then the draft sent (POST
//    messages/{id}/send). When a file cannot be added the draft is deleted again.
// Errors: the builder's (Validation, Mime); those of GraphClient::send_mail, create_draft,
// me_post, me_request and put_upload_range; Network "Outlook createUploadSession answer has no
// uploadUrl".
[[nodiscard]] Result<std::string> graph_send(const GraphClient& graph, const OutgoingMessage& message);

// Graph's well-known name for inbox, archive and trash targets, else the folder's own id.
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
