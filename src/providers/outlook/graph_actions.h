#pragma once
// Changes an Outlook account makes to mail on the server: sending, and moving, deleting and
// flagging messages one request per message. A run stops at the first failed request and returns
// its error; the messages before it stay changed on the server.
#include <optional>
#include <span>
#include <string>

#include "error.h"
#include "providers/outlook/graph_client.h"
#include "records/content.h"

namespace tidewell::providers::outlook {

// Sends the message (its whole MIME text) through sendMail and returns "ms_" + a new random UUID
// (Graph gives no id for a sent message). Errors: those of GraphClient::send_mail.
[[nodiscard]] Result<std::string> graph_send(const GraphClient& graph, std::string_view mime_message);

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
