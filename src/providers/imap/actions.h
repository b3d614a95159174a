#pragma once
// The changes the provider makes on the server (move, delete, flags), run on one logged-in
// session: find and select the folder's mailbox, work out the UIDs of the given messages, then
// send the commands for all of them at once.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "providers/imap/session.h"
#include "providers/provider.h"
#include "records/content.h"
#include "records/enums.h"

namespace tidewell::providers::imap {

struct FlagsAction {
  std::optional<bool> is_read;
  std::optional<bool> is_flagged;
};
struct MoveAction {
  FolderType target = FolderType::Archive;
  // When not empty, one to one with the messages: a message given its copies in the source (as an
  // earlier move named them) has exactly those moved while they are still there under the same
  // UIDVALIDITY; the others are found as usual.
  std::vector<std::optional<MovedCopies>> copies = {};
};
struct DeleteAction {};
using ImapAction = std::variant<FlagsAction, MoveAction, DeleteAction>;

// The UID in one of our message ids of this folder: "msg_imap_{folder_id}_{uid}", the rest a
// 32-bit decimal number (one leading "+" allowed).
std::optional<std::uint32_t> uid_from_message_id(std::string_view message_id, std::string_view folder_id);

// Runs the action. Errors: Network "IMAP {LIST|SELECT|SEARCH|FETCH|CREATE|CAPABILITY|MOVE|COPY|
// STORE|EXPUNGE} failed: {err}"; NotFound "the {name} folder on the mail server" (no mailbox for
// the folder), "a {kind} folder on the mail server" (no target mailbox, kind other than archive
// or trash); Network "The {name} folder is read-only on the mail server" (the server opened the
// mailbox read-only; nothing is sent); NotFound "The message is no longer in the {name} folder on
// the mail server" / "None of the {n} messages is in the {name} folder on the mail server any
// more" when none of the given messages is found (nothing is sent). When some are found the
// action goes on with those and the others are logged. A move answers what it put in the target
// as the server's COPYUID named it (MoveReceipt); other actions, and a server that named nothing,
// answer an empty list.
[[nodiscard]] Result<MoveReceipt> imap_apply_action(Session& session, std::span<const Message> messages, const Folder& folder,
                                                    const ImapAction& action);

// Where the server holds a live message (not marked \Deleted) of each `wanted` identity (a
// Message-ID, or a content identity as content_identity makes it), among the mailboxes of
// `kinds`: the kinds whose mailbox holds it, in the order of `kinds`, by identity; one held
// nowhere is left out, as are kinds without a mailbox. A Message-ID a quoted string carries is
// searched for; any other value is found among the identities read from every header block of
// the mailbox. Only a whole answer says a message is held nowhere: one that leaves out a UID
// asked for fails. Errors: Network "IMAP {LIST|EXAMINE|SEARCH|FETCH} failed: {err}".
[[nodiscard]] Result<std::map<std::string, std::vector<FolderType>>> imap_locate_message_ids(
    Session& session, std::span<const std::string> wanted, std::span<const FolderType> kinds);

// Our ids ("msg_imap_{folder_id}_{uid}") of the live messages of `folder`'s mailbox whose
// Message-ID is `message_id`; none when the folder has no mailbox or the value cannot be part
// of a header. Errors: Network "IMAP {LIST|EXAMINE|SEARCH|FETCH} failed: {err}".
[[nodiscard]] Result<std::vector<std::string>> imap_find_copies(Session& session, const Folder& folder,
                                                                std::string_view message_id);

}  // namespace tidewell::providers::imap
