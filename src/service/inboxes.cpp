#include <algorithm>
#include <cstdint>
#include <limits>

#include "service/service.h"

namespace tidewell::service {

Result<std::vector<ThreadSummary>> MailService::all_inboxes_threads(std::size_t limit) const {
  std::vector<ThreadSummary> threads;
  if (limit == 0) return threads;
  // Each inbox gives at most `limit` of its newest, so the merge holds the true newest overall.
  auto per_inbox = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  TW_TRY_ASSIGN(auto folders, store_.list_folders(std::nullopt));
  for (const auto& folder : folders) {
    if (folder.folder_type != FolderType::Inbox) continue;
    TW_TRY_ASSIGN(auto page, store_.list_threads(folder.id, std::nullopt, per_inbox, 0));
    threads.insert(threads.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  }
  std::stable_sort(threads.begin(), threads.end(),
                   [](const ThreadSummary& a, const ThreadSummary& b) { return a.last_message_at > b.last_message_at; });
  if (threads.size() > limit) threads.resize(limit);
  return threads;
}

}  // namespace tidewell::service
