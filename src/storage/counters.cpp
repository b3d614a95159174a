/*
 * Keeps running message counts per folder and per account beside the database's transactions. A
 * count enters through the setters, is then moved by deltas as messages change, and is noted as
 * touched on each such change. The end of the transaction decides what happens to the touched
 * ones: commit keeps their values, rollback drops them so that they are counted afresh. An id
 * without an entry is unknown, which is not the same as zero.
 */
#include "storage/counters.h"

namespace tidewell::storage_detail {

std::optional<FolderCounts> MessageCounters::folder(std::string_view folder_id) const {
  auto found = folders_.find(std::string(folder_id));
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int64_t> MessageCounters::account_unread(std::string_view account_id) const {
  auto found = accounts_.find(std::string(account_id));
  if (found == accounts_.end()) return std::nullopt;
  return found->second;
}

void MessageCounters::set_folder(std::string_view folder_id, FolderCounts counts) {
  touch_folder(folder_id);
  folders_[std::string(folder_id)] = counts;
}

void MessageCounters::set_account_unread(std::string_view account_id, std::int64_t unread) {
  touch_account(account_id);
  accounts_[std::string(account_id)] = unread;
}

// Only known counts move: a delta on an unknown one would pass for a full count. With a folder at
// 10 total and 3 unread and its account at 7 unread, removing an unread message (sign -1) gives 9,
// 2 and 6; removing a read one changes only the total, to 9.
void MessageCounters::add_message(std::string_view account_id, std::string_view folder_id, bool unread,
                                  int sign) {
  if (auto found = folders_.find(std::string(folder_id)); found != folders_.end()) {
    touch_folder(folder_id);
    found->second.total += sign;
    if (unread) found->second.unread += sign;
  }
  if (!unread) return;
  if (auto found = accounts_.find(std::string(account_id)); found != accounts_.end()) {
    touch_account(account_id);
    found->second += sign;
  }
}

void MessageCounters::change_unread(std::string_view account_id, std::string_view folder_id,
                                    bool was_unread, bool now_unread) {
  // Marking a read message as read again must not shift the counts.
  if (was_unread == now_unread) return;
  int delta = now_unread ? 1 : -1;
  if (auto found = folders_.find(std::string(folder_id)); found != folders_.end()) {
    touch_folder(folder_id);
    found->second.unread += delta;
  }
  if (auto found = accounts_.find(std::string(account_id)); found != accounts_.end()) {
    touch_account(account_id);
    found->second += delta;
  }
}

void MessageCounters::touch_folder(std::string_view folder_id) { touched_folders_.emplace(folder_id); }
void MessageCounters::touch_account(std::string_view account_id) { touched_accounts_.emplace(account_id); }

void MessageCounters::commit() {
  touched_folders_.clear();
  touched_accounts_.clear();
}

// Erases instead of restoring, since no earlier values are kept. The touched sets are walked
// before commit empties them.
void MessageCounters::rollback() {
  for (const auto& id : touched_folders_) folders_.erase(id);
  for (const auto& id : touched_accounts_) accounts_.erase(id);
  commit();
}

void MessageCounters::clear() {
  folders_.clear();
  accounts_.clear();
  commit();
}

}  // namespace tidewell::storage_detail
