#include <algorithm>
#include <cstdint>
#include <limits>

#include "service/service.h"

namespace tidewell::service {

Result<std::vector<ThreadSummary>> MailService::all_inboxes_threads(std::size_t limit) const {
  if (limit == 0) return std::vector<ThreadSummary>{};
  // Each inbox gives at most `limit` of its newest, so the merge holds the true newest overall.
  auto per_inbox = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  TW_TRY_ASSIGN(auto folders, store_.list_folders(std::nullopt));
  std::vector<std::string> inboxes;
  for (const auto& folder : folders) {
    if (folder.folder_type == FolderType::Inbox) inboxes.push_back(folder.id);
  }
  return store_.newest_threads_of_folders(inboxes, per_inbox);
}

}  // namespace tidewell::service
