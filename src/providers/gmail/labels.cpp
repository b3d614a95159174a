/*
 * Maps Gmail label ids to local folder ids and back by plain string work, with no state kept
 * between calls. A message's labels are narrowed to one folder by a fixed priority, turned into a
 * key and joined to the account id; the way back strips that prefix and upper-cases system keys.
 * The two directions must stay inverse, or a folder would map back to a different label.
 */
#include "providers/gmail/labels.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.h"

namespace tidewell::gmail {
namespace {

constexpr std::string_view kUserLabelPrefix = "Label_";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSystemFolders{{
    {"INBOX", "Inbox"},
    {"SENT", "Sent"},
    {"DRAFT", "Drafts"},
    {"SPAM", "Spam"},
    {"TRASH", "Trash"},
    {"STARRED", "Starred"},
}};

bool has(std::span<const std::string> labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

std::optional<std::string_view> system_folder_name(std::string_view label_id) {
  for (const auto& [id, name] : kSystemFolders) {
    if (id == label_id) return name;
  }
  return std::nullopt;
}

bool is_hidden_label(std::string_view label_id) {
  return label_id == "UNREAD" || label_id == "IMPORTANT" || label_id == "CHAT" || label_id.starts_with("CATEGORY_");
}

std::string folder_key_for_label(std::string_view label_id) {
  if (label_id.starts_with(kUserLabelPrefix)) return std::string(label_id);
  return to_lower_unicode(label_id);
}

std::string folder_id(std::string_view account_id, std::string_view key) {
  std::string id(account_id);
  id.push_back('_');
  id.append(key);
  return id;
}

std::string folder_id_for_labels(std::string_view account_id, std::span<const std::string> labels) {
  // Order decides when several match: INBOX with TRASH gives the trash folder. STARRED isn't
  // tested, so a message with only that label lands in the Archive.
  for (std::string_view system : {"TRASH", "SPAM", "INBOX", "SENT", "DRAFT"}) {
    if (has(labels, system)) return folder_id(account_id, folder_key_for_label(system));
  }
  for (const auto& label : labels) {
    if (label.starts_with(kUserLabelPrefix)) return folder_id(account_id, label);
  }
  return folder_id(account_id, "archive");
}

std::string label_for_folder_id(std::string_view account_id, std::string_view folder_id) {
  std::string_view key = folder_id;
  // The length test comes first so that the index stays in range, and the underscore test keeps
  // account "a1" from claiming "a12_inbox".
  if (key.size() > account_id.size() && key.starts_with(account_id) && key[account_id.size()] == '_') {
    key.remove_prefix(account_id.size() + 1);
  }
  if (key.starts_with(kUserLabelPrefix)) return std::string(key);
  return to_upper_unicode(key);
}

Folder archive_folder(std::string_view account_id) {
  Folder f;
  f.id = folder_id(account_id, "archive");
  f.account_id = std::string(account_id);
  f.name = "Archive";
  f.folder_type = FolderType::Archive;
  return f;
}

}  // namespace tidewell::gmail
