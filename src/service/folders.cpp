#include <fmt/core.h>

#include "service/service.h"

namespace tidewell::service {

Result<Folder> MailService::ensure_folder_of_kind(std::string_view account_id, FolderType kind) const {
  TW_TRY_ASSIGN(auto folders, store_.list_folders(account_id));
  for (auto& folder : folders) {
    if (folder.folder_type == kind) return std::move(folder);
  }
  // The standard folders of the Gmail and IMAP providers get this same id once synced; until
  // then the store has no row for it.
  Folder placeholder;
  placeholder.id = fmt::format("{}_{}", account_id, to_text(kind));
  placeholder.account_id = std::string(account_id);
  placeholder.name = std::string(to_text(kind));
  placeholder.folder_type = kind;
  return placeholder;
}

Result<Folder> MailService::resolve_target_folder(std::string_view account_id, std::string_view target_folder_id) const {
  TW_TRY_ASSIGN(auto stored, store_.get_folder(target_folder_id));
  if (stored) {
    // Messages never move between accounts: another account's folder is no target here.
    if (stored->account_id == account_id) return std::move(*stored);
    return fail(ErrorKind::NotFound, fmt::format("folder {}", target_folder_id));
  }
  auto names_kind = [&](std::string_view word) {
    return target_folder_id == word ||
           (target_folder_id.size() == account_id.size() + 1 + word.size() && target_folder_id.starts_with(account_id) &&
            target_folder_id[account_id.size()] == '_' && target_folder_id.ends_with(word));
  };
  if (names_kind(to_text(FolderType::Archive))) return ensure_folder_of_kind(account_id, FolderType::Archive);
  if (names_kind(to_text(FolderType::Trash))) return ensure_folder_of_kind(account_id, FolderType::Trash);
  return fail(ErrorKind::NotFound, fmt::format("folder {}", target_folder_id));
}

}  // namespace tidewell::service
