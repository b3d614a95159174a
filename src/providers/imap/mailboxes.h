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
// match over every name match; names compare ignoring ASCII case, first as they are, then under
// "INBOX" and the mailbox's delimiter (where Cyrus and Courier keep every mailbox).
std::optional<std::string> find_special_mailbox(std::span<const ListedMailbox> mailboxes, FolderType type);

// Makes the missing mailbox of archive ("Archive") or trash ("Trash") where the user's mailboxes
// live, and returns its name: under the first personal namespace when the server offers
// NAMESPACE, else under "INBOX" and its delimiter when LIST shows every other mailbox there, else
// at the top. Network "IMAP {CAPABILITY|NAMESPACE|CREATE} failed: {err}".
[[nodiscard]] Result<std::string> create_special_mailbox(Session& session, std::span<const ListedMailbox> mailboxes,
                                                         FolderType type);

// The text after the last "_" of a folder id (the whole id without one).
std::string_view folder_key(std::string_view folder_id);

}  // namespace tidewell::providers::imap
