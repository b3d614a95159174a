#include "providers/gmail/labels.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"

namespace tidewell::gmail {

Result<void> move_messages(const GmailClient& client, std::span<const std::string> ids, const Folder& source,
                           const Folder& target) {
  // The folders' labels decide, not their types: a user label named "Trash" or "Bin" has the
  // trash type but is an ordinary label, and must never send mail to the real Trash.
  std::string from = label_for_folder(source);
  std::string to = label_for_folder(target);
  if (to == kTrashLabel) {
    for (const auto& id : ids) TW_TRY(client.request(trash_path(id), "{}"));
    return {};
  }
  if (from == kTrashLabel) {
    for (const auto& id : ids) TW_TRY(client.request(untrash_path(id), "{}"));
  }
  std::vector<std::string> add, remove;
  // Gmail puts SENT and DRAFT on messages itself and refuses a request that adds or removes
  // either ("Invalid label"). No message loses them, so one that goes back to Sent or Drafts (out
  // of Trash) still has its own, and one moved out of them stays there as well, as in Gmail.
  auto changeable = [](const std::string& label) {
    return label != kArchiveKey && label != kSentLabel && label != kDraftLabel;
  };
  if (changeable(to)) add.push_back(to);
  if (changeable(from) && from != kTrashLabel) remove.push_back(from);
  return client.batch_modify(ids, add, remove);
}

Result<void> update_flags(const GmailClient& client, std::span<const std::string> ids, std::optional<bool> is_read,
                          std::optional<bool> is_flagged) {
  std::vector<std::string> add, remove;
  if (is_read) (*is_read ? remove : add).emplace_back(kUnreadLabel);
  if (is_flagged) (*is_flagged ? add : remove).emplace_back(kStarredLabel);
  return client.batch_modify(ids, add, remove);
}

}  // namespace tidewell::gmail
