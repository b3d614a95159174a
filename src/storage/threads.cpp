// Listing conversations, and the Starred view: the flagged conversations of a starred folder's
// account, wherever they are filed.
#include <algorithm>

#include "records/json.h"
#include "storage/store_internal.h"

namespace tidewell {
namespace {

using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

constexpr std::string_view kThreadColumns =
    "SELECT id, account_id, folder_id, subject, snippet, last_message_at, message_count, unread_count, "
    "has_attachments, is_flagged, participants_json, latest_from_json ";

Result<ThreadSummary> thread_from_row(const sql::Statement& row) {
  ThreadSummary t;
  std::string last_message_at, participants, latest_from;
  sql::RowReader r(row);
  r.text(t.id).text(t.account_id).text(t.folder_id).text(t.subject).text(t.snippet).text(last_message_at);
  r.count(t.message_count).count(t.unread_count).flag(t.has_attachments).flag(t.is_flagged);
  r.text(participants).text(latest_from);
  TW_TRY(r.status());

  t.last_message_at = parse_rfc3339(last_message_at).value_or(now_utc());
  auto people = recipients_from_json(participants);
  if (people) t.participants = std::move(*people);
  auto sender = recipient_from_json(latest_from);
  t.latest_from = sender ? std::move(*sender) : default_sender();
  return t;
}

template <typename... Args>
Result<std::vector<ThreadSummary>> read_threads(Held& held, std::string_view tail, const Args&... args) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(std::string(kThreadColumns) + std::string(tail)));
  TW_TRY(stmt.bind_all(args...));
  return sql::read_rows(stmt, &thread_from_row);
}

Result<std::vector<ThreadSummary>> list_threads_held(Held& held, std::optional<std::string_view> folder_id,
                                                     std::optional<std::string_view> account_id,
                                                     std::int64_t limit, std::int64_t offset) {
  if (folder_id) {
    auto folder = storage_detail::get_folder_held(held, *folder_id);
    if (!folder) return std::unexpected(folder.error());
    if (*folder && (*folder)->folder_type == FolderType::Starred) {
      // The flagged conversations of the folder's own account; the caller's account plays no part.
      return read_threads(held,
                          "FROM threads WHERE account_id = ?1 AND is_flagged = 1 "
                          "ORDER BY last_message_at DESC LIMIT ?2 OFFSET ?3",
                          (*folder)->account_id, limit, offset);
    }
    if (account_id) {
      return read_threads(held,
                          "FROM threads WHERE folder_id = ?1 AND account_id = ?2 "
                          "ORDER BY last_message_at DESC LIMIT ?3 OFFSET ?4",
                          *folder_id, *account_id, limit, offset);
    }
    return read_threads(held, "FROM threads WHERE folder_id = ?1 ORDER BY last_message_at DESC LIMIT ?2 OFFSET ?3",
                        *folder_id, limit, offset);
  }
  if (account_id) {
    return read_threads(held, "FROM threads WHERE account_id = ?1 ORDER BY last_message_at DESC LIMIT ?2 OFFSET ?3",
                        *account_id, limit, offset);
  }
  return read_threads(held, "FROM threads ORDER BY last_message_at DESC LIMIT ?1 OFFSET ?2", limit, offset);
}

}  // namespace

Result<std::vector<ThreadSummary>> MailStore::list_threads(std::optional<std::string_view> folder_id,
                                                           std::optional<std::string_view> account_id,
                                                           std::int64_t limit, std::int64_t offset) const {
  return run_hold(*this, "list_threads", HoldKind::Read,
                  [&](Held& held) { return list_threads_held(held, folder_id, account_id, limit, offset); });
}

Result<std::vector<ThreadSummary>> MailStore::newest_threads_of_folders(std::span<const std::string> folder_ids,
                                                                       std::int64_t limit) const {
  return run_hold(*this, "newest_threads_of_folders", HoldKind::Read,
                  [&](Held& held) -> Result<std::vector<ThreadSummary>> {
    std::vector<ThreadSummary> merged;
    if (limit <= 0) return merged;
    // The merge runs over each folder's newest times alone (the folder-and-time index holds
    // them with the rows' ids); then only the rows it keeps are read, from the same snapshot.
    struct Entry {
      Timestamp at;
      std::int64_t row = 0;
    };
    std::vector<Entry> entries;
    const Timestamp unreadable = now_utc();  // what reading the whole row makes of an unreadable time
    for (const std::string& folder_id : folder_ids) {
      TW_TRY_ASSIGN(auto times, held.connection.cached(
                                    "SELECT last_message_at, rowid FROM threads WHERE folder_id = ?1 "
                                    "ORDER BY last_message_at DESC LIMIT ?2"));
      TW_TRY(times.bind_all(folder_id, limit));
      for (;;) {
        TW_TRY_ASSIGN(auto found, times.step());
        if (!found) break;
        TW_TRY_ASSIGN(auto text, times.text_view(0));
        TW_TRY_ASSIGN(auto row, times.int64(1));
        entries.push_back({parse_rfc3339(text).value_or(unreadable), row});
      }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at > b.at; });
    if (entries.size() > static_cast<std::size_t>(limit)) entries.resize(static_cast<std::size_t>(limit));
    merged.reserve(entries.size());
    const std::string by_row = std::string(kThreadColumns) + "FROM threads WHERE rowid = ?1";
    for (const Entry& e : entries) {
      TW_TRY_ASSIGN(auto stmt, held.connection.cached(by_row));
      TW_TRY_ASSIGN(auto thread, sql::query_single_value(stmt, &thread_from_row, e.row));
      // One snapshot: every row whose time was read is there.
      if (!thread) return std::unexpected(make_error(ErrorKind::Internal, "a listed conversation vanished while read"));
      merged.push_back(std::move(*thread));
    }
    return merged;
  });
}

Result<std::optional<ThreadSummary>> MailStore::get_thread(std::string_view id) const {
  return run_hold(*this, "get_thread", HoldKind::Read, [&](Held& held) -> Result<std::optional<ThreadSummary>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(std::string(kThreadColumns) + "FROM threads WHERE id = ?1"));
    return sql::query_single_value(stmt, &thread_from_row, id);
  });
}

}  // namespace tidewell
