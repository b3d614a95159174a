#include <fmt/core.h>

#include "providers/gmail/labels.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"

namespace tidewell::gmail {

namespace {

// SENT and DRAFT go on and off messages by Gmail's own doing only: it refuses a request that adds
// or removes either ("Invalid label").
bool is_gmail_kept(std::string_view label) { return label == kSentLabel || label == kDraftLabel; }

// Why Gmail cannot make a move that takes no Trash endpoint, or nothing when it can. No request
// puts a message into Sent or Drafts, and none takes it out of them: one moved from there keeps
// its label and stays filed there unless the target outranks it in folder_id_for_labels (Inbox
// or Spam), so any other target would bring it back with the next sync.
std::optional<std::string> move_refusal(const std::string& from, const std::string& to, std::string_view account_id) {
  if (is_gmail_kept(to)) {
    return fmt::format("Gmail files messages in {} itself: a message can't be moved there", *system_folder_name(to));
  }
  if (!is_gmail_kept(from)) return std::nullopt;
  std::vector<std::string> labels{from};
  if (to != kArchiveKey) labels.push_back(to);
  if (folder_id_for_labels(account_id, labels) == folder_id(account_id, folder_key_for_label(to))) return std::nullopt;
  return fmt::format("Gmail keeps this message in {}: it can only be moved to Inbox, Spam or Trash",
                     *system_folder_name(from));
}

}  // namespace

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
    // Out of Trash a message goes back to the folders of its own labels: one that goes back to
    // Sent or Drafts (an Undo) has its SENT or DRAFT still, and untrash alone brings it there.
    for (const auto& id : ids) TW_TRY(client.request(untrash_path(id), "{}"));
    if (is_gmail_kept(to)) return {};
  } else if (auto refusal = move_refusal(from, to, source.account_id)) {
    return fail(ErrorKind::Validation, std::move(*refusal));
  }
  std::vector<std::string> add, remove;
  auto changeable = [](const std::string& label) { return label != kArchiveKey && !is_gmail_kept(label); };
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
