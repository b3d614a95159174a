#pragma once
// Which server mailbox stands for each local folder kind: special-use attributes first, then
// well-known names, and the folder key inside our folder ids.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/imap/session.h"
#include "records/enums.h"

namespace tidewell::providers::imap {

// The server mailbox of a folder kind: "INBOX" for inbox; none for starred and custom. An
// earlier attribute of the kind wins over a later one anywhere in the list, and any attribute
// match over every name match; names compare ignoring ASCII case.
std::optional<std::string> find_special_mailbox(std::span<const ListedMailbox> mailboxes, FolderType type);

// The text after the last "_" of a folder id (the whole id without one).
std::string_view folder_key(std::string_view folder_id);

}  // namespace tidewell::providers::imap
