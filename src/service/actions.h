#pragma once
// What the user does to a whole conversation: mark it read or unread, flag or unflag it, archive
// it, move it to the Deleted folder or back to a folder of the account (Undo), or delete it for
// good while it lies in Deleted.
//
// Every change reaches the account's provider first; the store and the search index follow,
// message by message, only once the provider has accepted it. Nothing is rolled back: after a
// failure, what was done before it stays. Blocking (the provider's network work): run on the
// run time's blocking pool.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "records/commands.h"
#include "records/content.h"
#include "service/service.h"

namespace tidewell::service {

// The failure of an action whose request to the server went out and was never answered.
inline constexpr std::string_view kActionUnanswered =
    "The server did not answer, so it cannot be known whether this was done. The next sync shows what it holds.";

// The action words of MessageAction::action, compared byte for byte.
inline constexpr std::string_view kArchiveAction = "archive";
inline constexpr std::string_view kTrashAction = "trash";
inline constexpr std::string_view kDeleteAction = "delete";  // the same as "trash"
inline constexpr std::string_view kPermanentDeleteAction = "permanent_delete";

// What a move carried out, all its Undo needs: the messages it moved (each named by the id the
// store holds it under after the move, its identity, and the copies the server says it put in the
// target), from `from_folder_id` into `to_folder_id`. Three outcomes:
//  - all: `messages` holds every message asked for, not_moved is 0;
//  - nothing: `messages` is empty and not_moved 0 (none lay in the folder, or the target is the
//    folder itself): there is nothing to undo;
//  - part: the server moved `messages` and then refused the rest: not_moved counts the messages
//    left where they were, and `failure` says so in words ("1 of 2 messages could not be
//    archived: {the server's refusal}"). The store shows exactly what the server did.
// A move that moved none because the server refused it is a failure, not an outcome.
struct MovedMessages {
  std::string from_folder_id;
  std::string to_folder_id;
  std::vector<MessageRef> messages;
  std::size_t not_moved = 0;
  std::string failure = {};  // empty unless not_moved
  friend bool operator==(const MovedMessages&, const MovedMessages&) = default;
};

// A request's outcome: what it moved when it asked for a move (also when that moved nothing),
// none for marks alone and for a deletion. Marks and deletions the server carried out for only
// part of the messages fail with words that say how many were not changed ("1 of 3 messages
// could not be marked read: ..."), once the store shows the part that was.
using ActionOutcome = std::optional<MovedMessages>;

// Loads the conversation and its messages and applies the action to them (act_on_messages).
// Errors: NotFound "thread {id}"; those of act_on_messages; the store's.
[[nodiscard]] Result<ActionOutcome> act_on_thread(const MailService& service, std::string_view thread_id,
                                                  const MessageAction& action);

// Applies the action to the conversation's messages (oldest first), listed under
// `thread_folder_id`:
//  - is_read / is_flagged: every message whose state differs, in any folder of the conversation,
//    one provider call per folder in byte order of the folder ids; a FlagsChanged event per
//    changed message when is_read is given;
//  - a move ("archive", "trash", "delete", or target_folder_id when no action word is given) and
//    "permanent_delete" work on the messages that lie in from_folder_id (the folder the user saw
//    the conversation in; `thread_folder_id` when not given) only. The target folder is put into
//    the store before the provider moves anything, and every moved message's indexed folder
//    follows the move;
//  - with `messages` given (an Undo), on exactly those messages of the conversation, each found
//    by its id or, stored anew by a sync, by its Message-ID in from_folder_id; the provider is
//    told they come from from_folder_id, so a Gmail Undo puts back the label the action took off
//    and takes off none it did not put on, and given the copies each names, so that an IMAP Undo
//    moves back those and leaves any other copy the folder held before. When one of them is no longer there (moved or
//    deleted since) nothing is moved and the request fails.
// Errors: Validation "Unknown action {action}", "This account is not connected", "Only messages
// in Deleted can be deleted permanently"; NotFound "folder {id}" for a folder that is neither
// the account's nor one of the words "archive" and "trash", "The message is (messages are) no
// longer in {folder}; nothing was moved", "{n} of the {m} messages are no longer in {folder};
// nothing was moved"; Network kActionUnanswered when a request went out and no answer came; the
// provider's and the store's.
[[nodiscard]] Result<ActionOutcome> act_on_messages(const MailService& service, std::vector<Message> messages,
                                                    std::string_view thread_folder_id, const MessageAction& action);

}  // namespace tidewell::service
