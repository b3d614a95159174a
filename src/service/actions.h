#pragma once
// What the user does to a whole conversation: mark it read or unread, flag or unflag it, archive
// it, move it to the Deleted folder or back to a folder of the account (Undo), or delete it for
// good while it lies in Deleted.
//
// Every change reaches the account's provider first; the store and the search index follow,
// message by message, only once the provider has accepted it. Nothing is rolled back: after a
// failure, what was done before it stays. Blocking (the provider's network work): run on the
// run time's blocking pool.
#include <string_view>
#include <vector>

#include "error.h"
#include "records/commands.h"
#include "records/content.h"
#include "service/service.h"

namespace tidewell::service {

// The action words of MessageAction::action, compared byte for byte.
inline constexpr std::string_view kArchiveAction = "archive";
inline constexpr std::string_view kTrashAction = "trash";
inline constexpr std::string_view kDeleteAction = "delete";  // the same as "trash"
inline constexpr std::string_view kPermanentDeleteAction = "permanent_delete";

// Loads the conversation and its messages and applies the action to them (act_on_messages).
// Errors: NotFound "thread {id}"; those of act_on_messages; the store's.
[[nodiscard]] Result<void> act_on_thread(const MailService& service, std::string_view thread_id,
                                         const MessageAction& action);

// Applies the action to the conversation's messages (oldest first), listed under
// `thread_folder_id`:
//  - is_read / is_flagged: every message whose state differs, in any folder of the conversation,
//    one provider call per folder in byte order of the folder ids; a FlagsChanged event per
//    changed message when is_read is given;
//  - a move ("archive", "trash", "delete", or target_folder_id when no action word is given) and
//    "permanent_delete" work on the messages that lie in the conversation's own folder only. The
//    target folder is put into the store before the provider moves anything, and every moved
//    message's indexed folder follows the move.
// Errors: Validation "Unknown action {action}", "This account is not connected", "Only messages
// in Deleted can be deleted permanently"; NotFound "folder {id}" for a folder that is neither
// the account's nor one of the words "archive" and "trash"; the provider's and the store's.
[[nodiscard]] Result<void> act_on_messages(const MailService& service, std::vector<Message> messages,
                                           std::string_view thread_folder_id, const MessageAction& action);

}  // namespace tidewell::service
