#pragma once
// The message counts behind the folder and account counters, kept in memory so that a change
// to one message does not recount whole folders and accounts.
//
// A value is either unknown (then it is counted with COUNT(*) when next needed) or exactly the
// count that COUNT(*) would give in the current transaction: every write of the store that adds,
// removes or changes a message reports it here. Values touched by a transaction that rolls back
// are forgotten, and the whole cache is forgotten when another connection changes the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tidewell::storage_detail {

struct FolderCounts {
  std::int64_t total = 0;
  std::int64_t unread = 0;
};

class MessageCounters {
 public:
  std::optional<FolderCounts> folder(std::string_view folder_id) const;
  std::optional<std::int64_t> account_unread(std::string_view account_id) const;
  void set_folder(std::string_view folder_id, FolderCounts counts);
  void set_account_unread(std::string_view account_id, std::int64_t unread);

  // A message of the account appeared in (+1) or left (-1) the folder.
  void add_message(std::string_view account_id, std::string_view folder_id, bool unread, int sign);
  // A message's read state changed in place.
  void change_unread(std::string_view account_id, std::string_view folder_id, bool was_unread,
                     bool now_unread);

  void commit();    // the transaction's values are now the file's
  void rollback();  // forget every value the transaction touched
  void clear();

 private:
  void touch_folder(std::string_view folder_id);
  void touch_account(std::string_view account_id);

  std::unordered_map<std::string, FolderCounts> folders_;
  std::unordered_map<std::string, std::int64_t> accounts_;
  std::unordered_set<std::string> touched_folders_;
  std::unordered_set<std::string> touched_accounts_;
};

}  // namespace tidewell::storage_detail
