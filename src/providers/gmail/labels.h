#pragma once
// Gmail labels and the local folders that stand for them. A folder id is "{account_id}_{key}":
// the key is a user label id ("Label_12", case kept), a system label id lower-cased ("inbox",
// "draft") or "archive" for the synthetic Archive folder, which has no label behind it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/content.h"

namespace tidewell::gmail {

inline constexpr std::string_view kInboxLabel = "INBOX";
inline constexpr std::string_view kUnreadLabel = "UNREAD";
inline constexpr std::string_view kStarredLabel = "STARRED";
inline constexpr std::string_view kTrashLabel = "TRASH";
inline constexpr std::string_view kSpamLabel = "SPAM";
inline constexpr std::string_view kDraftLabel = "DRAFT";
inline constexpr std::string_view kSentLabel = "SENT";
// Not a Gmail label: what the synthetic Archive folder's id maps back to.
inline constexpr std::string_view kArchiveKey = "ARCHIVE";

// The fixed folder name of a system label shown as a folder ("INBOX" -> "Inbox"), else none.
std::optional<std::string_view> system_folder_name(std::string_view label_id);
// Labels that never become folders: UNREAD, IMPORTANT, CHAT and every CATEGORY_ label.
bool is_hidden_label(std::string_view label_id);
// The key of a label in a folder id: user labels unchanged, any other id lower-cased.
std::string folder_key_for_label(std::string_view label_id);
// "{account_id}_{key}".
std::string folder_id(std::string_view account_id, std::string_view key);

// The folder of a message from its labels: TRASH, SPAM, INBOX, SENT, DRAFT in that priority,
// else its first user label, else Archive.
std::string folder_id_for_labels(std::string_view account_id, std::span<const std::string> labels);

// The label (or "ARCHIVE") a folder id stands for: the account prefix is taken off when present;
// user labels are kept, any other key upper-cased.
std::string label_for_folder_id(std::string_view account_id, std::string_view folder_id);
inline std::string label_for_folder(const Folder& folder) {
  return label_for_folder_id(folder.account_id, folder.id);
}

// The synthetic Archive folder of an account (last in every folder list).
Folder archive_folder(std::string_view account_id);

}  // namespace tidewell::gmail
