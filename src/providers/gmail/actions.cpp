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
  // One request per message: a failure tells how many went before it.
  auto each = [&](std::string (*path)(std::string_view)) -> Result<void> {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto done = client.request(path(ids[i]), "{}");
      if (!done) return failed_after(std::move(done).error(), i);
    }
    return {};
  };
  if (to == kTrashLabel) return each(trash_path);
  std::vector<std::string> add, remove;
  auto changeable = [](const std::string& label) { return label != kArchiveKey && !is_gmail_kept(label); };
  if (changeable(to)) add.push_back(to);
  if (changeable(from) && from != kTrashLabel) remove.push_back(from);
  // A moved message is in no folder but its target: archived, it loses INBOX wherever it comes
  // from. Trash and Spam outrank INBOX, so a message filed there may still carry it, and untrash
  // (or SPAM taken off) alone would send it back to the Inbox from there to a label as well.
  const bool may_carry_inbox = from == kTrashLabel || from == kSpamLabel;
  const bool leaves_inbox = to == kArchiveKey ? from != kInboxLabel && from != kArchiveKey
                                              : may_carry_inbox && to != kInboxLabel && changeable(to);
  if (leaves_inbox) remove.emplace_back(kInboxLabel);
  if (from == kTrashLabel) {
    // The labels change first, while the messages still lie in Trash: should an untrash then
    // fail, the messages before it have moved and the rest are still in Trash, none elsewhere.
    // Labels changed while in Trash move nothing yet.
    if (auto changed = client.batch_modify(ids, add, remove); !changed) return failed_after(changed.error(), 0);
    // Out of Trash a message goes back to the folders of its own labels: one that goes back to
    // Sent or Drafts (an Undo) has its SENT or DRAFT still, and untrash alone brings it there.
    return each(untrash_path);
  }
  if (auto refusal = move_refusal(from, to, source.account_id)) {
    return fail(ErrorKind::Validation, std::move(*refusal));
  }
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
