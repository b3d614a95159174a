#pragma once
// Microsoft Graph's JSON as this provider reads and writes it: folder lists, message pages and
// the bodies of move and flag requests (messages are sent in MIME form, not JSON). The JSON
// library stays inside the codec's .cpp files. Readers are lenient: a member that is missing or of another JSON type takes its default;
// only a body that is not JSON at all is an error (and a message page that is not whole, below), and half a surrogate pair escaped on its own in
// a string reads as U+FFFD. Objects are written with their members in byte order of their names.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/http_client.h"
#include "records/content.h"

namespace tidewell::providers::outlook {

// One page of a folder's messages and Graph's link to the next page, if any.
struct GraphMessagePage {
  std::vector<Message> messages;
  std::optional<std::string> next_link;  // "@odata.nextLink" when it is a string, even empty
};

// Reads a mailFolders answer: each element of "value", in order, becomes a Folder of the
// account (ids as Graph gives them, counts only from whole unsigned numbers, no cursor), every
// one of kind custom: a display name is in the mailbox's language and any user folder may bear
// "Archive", so the kinds come from the well-known folders' ids (parse_graph_well_known_batch).
// An answer without a "value" array gives no folders. Errors: Network when the body is not JSON.
[[nodiscard]] Result<std::vector<Folder>> parse_graph_folders(std::string_view body, const std::string& account_id);

// Reads one mailFolder answer (a GET of one folder, or the folder a POST made) as a folder of kind
// custom. Errors: Network when the body is not JSON or "Outlook mail folder answer names no
// folder" when it has no id.
[[nodiscard]] Result<Folder> parse_graph_folder(std::string_view body, const std::string& account_id);
// {"displayName": name}: the body of the POST that makes a mail folder.
std::string graph_new_folder_body(std::string_view name);

// A folder id of the mailbox and the kind its well-known name gives it.
struct GraphFolderKind {
  std::string id;
  FolderType kind;
};

// Graph's well-known names of the folders that have a kind here, in this order: inbox,
// sentitems, drafts, archive, deleteditems, junkemail.
std::vector<std::string> graph_well_known_names();

// The body of one POST /v1.0/$batch that asks for the id of each of the well-known `names`
// (all of them by default): a GET /me/mailFolders/{name}?$select=id each, its request id the name.
std::string graph_well_known_batch_body(std::span<const std::string> names = graph_well_known_names());

// What one batch answer gives of the well-known folders asked for.
struct GraphWellKnownAnswer {
  // The folder id of each name answered with one, in the order the names were asked. A name
  // answered 404 (ErrorFolderNotFound: the mailbox has no archive folder until one is made) is in
  // neither list.
  std::vector<GraphFolderKind> kinds;
  // The names Graph turned away as busy (429 or 503 inside the batch), each with its own answer
  // as if it had come alone (status, headers such as Retry-After, body): to be asked again.
  std::vector<std::pair<std::string, net::HttpResponse>> busy;
};
// Reads Graph's answer to the batch that asked for `names`, whose responses come in any order.
// Errors: Network when the body is not JSON, "Outlook well-known folders answer has no
// responses", "... lacks {name}", or "Outlook well-known folder {name} failed: HTTP {status} -
// {body}" for any other status or an answer without a folder id.
[[nodiscard]] Result<GraphWellKnownAnswer> parse_graph_well_known_batch(
    std::string_view body, std::span<const std::string> names = graph_well_known_names());

// Reads a messages answer: each element of "value", in order, becomes a Message of the account
// and folder. The provider fetches no header lines, so nothing about the message's
// authentication is known and every verdict is "none". Errors: Network when the body is not JSON,
// "Outlook sync messages failed: the answer holds no message list" when "value" is no array, and
// "... a message without an id" when an element has no "id" text (or an empty one).
[[nodiscard]] Result<GraphMessagePage> parse_graph_message_page(std::string_view body, const std::string& account_id,
                                                                const std::string& folder_id);

// Reads a /me answer: the user's address, "mail" when it holds one, else "userPrincipalName"
// when that does (a text with "@"); none otherwise. Errors: Network when the body is not JSON.
[[nodiscard]] Result<std::optional<std::string>> parse_graph_me_address(std::string_view body);

// {"destinationId": destination}.
std::string graph_move_body(std::string_view destination);

// {"flag": {"flagStatus": "flagged" | "notFlagged"}, "isRead": bool} with only the given members;
// "{}" when neither is given.
std::string graph_flag_body(std::optional<bool> is_read, std::optional<bool> is_flagged);

// A file attachment added to a message by one POST: {"@odata.type":
// "#microsoft.graph.fileAttachment", "contentBytes": standard base64 (empty without data),
// "contentType", "name"}.
std::string graph_file_attachment_body(const Attachment& attachment);
// The request of an upload session for a file of `size` bytes: {"AttachmentItem":
// {"attachmentType": "file", "contentType", "name", "size"}}.
std::string graph_upload_session_body(const Attachment& attachment, std::uint64_t size);
// A string member of an answer object; none when it is missing or no string. Errors: Network
// when the body is not JSON.
[[nodiscard]] Result<std::optional<std::string>> parse_graph_string_member(std::string_view body, const char* name);

}  // namespace tidewell::providers::outlook
