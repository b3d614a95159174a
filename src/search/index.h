#pragma once
// The in-memory full-text index over every stored message. It is rebuilt from the store at
// each start and then follows the store through index_message, search_update_flags,
// search_update_folder and search_remove; run_search (search/search.h) answers queries from it
// alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/content.h"
#include "search/rw_lock.h"
#include "util/time.h"

namespace tidewell {

// What a search knows of one message without going to the store.
struct IndexedDocument {
  std::string message_id;
  std::string thread_id;
  std::string account_id;
  std::string folder_id;
  std::string from;                    // "Name <address>", or the address alone
  std::vector<std::string> to_emails;  // lower-cased
  std::string subject;
  std::string snippet;
  std::uint64_t length = 1;  // subject and body tokens, at least 1
  Timestamp received_at;
  bool has_attachments = false;
  bool is_unread = false;
  bool is_flagged = false;
  friend bool operator==(const IndexedDocument&, const IndexedDocument&) = default;
};

namespace search_detail {
struct IndexData;
struct RebuildTouches;
}  // namespace search_detail

// Safe to share between threads: updates take the write lock for the merge only (tokenizing
// happens before), searches take the read lock, so a search sees every update whole or not at
// all.
class SearchIndex {
 public:
  SearchIndex();
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // Sum of the subject and body token counts of the indexed messages, kept the way every
  // update adjusts it (see index_message).
  std::uint64_t total_tokens() const;
  std::size_t document_count() const;
  std::optional<IndexedDocument> document(std::string_view message_id) const;
  // Ids of the messages that the term matches, including messages that only an earlier
  // version of a re-indexed message had the term in.
  std::vector<std::string> matching_ids(std::string_view term) const;

  // The start-up rebuild indexes messages it read from the store a moment earlier, while user
  // actions and syncs go on changing them. While a pass lives the index remembers what the
  // ordinary updates (index_message, search_remove, search_update_flags, search_update_folder)
  // did to each message, so that index_rebuilt_message never puts back a state they replaced.
  // Passes may overlap; the record is dropped when the last one ends.
  class RebuildPass {
   public:
    explicit RebuildPass(SearchIndex& index);
    ~RebuildPass();
    RebuildPass(const RebuildPass&) = delete;
    RebuildPass& operator=(const RebuildPass&) = delete;

   private:
    SearchIndex& index_;
  };

 private:
  friend void index_message(SearchIndex& index, const Message& message);
  friend void search_remove(SearchIndex& index, std::string_view message_id);
  friend void search_update_flags(SearchIndex& index, std::string_view message_id, std::optional<bool> is_read,
                                  std::optional<bool> is_flagged);
  friend void search_update_folder(SearchIndex& index, std::string_view message_id, std::string_view folder_id);
  friend void index_rebuilt_message(SearchIndex& index, const Message& message);
  friend struct SearchIndexReader;

  mutable WriterPreferringLock mutex_;
  std::unique_ptr<search_detail::IndexData> data_;
  std::unique_ptr<search_detail::RebuildTouches> touches_;  // under mutex_, like data_
};

std::shared_ptr<SearchIndex> search_index_new();

// Adds the message, replacing an earlier entry with the same id. Postings of terms that only
// the earlier version had stay and keep matching the message until it is removed.
void index_message(SearchIndex& index, const Message& message);
// Removes the message and all its postings; an unknown id is no error.
void search_remove(SearchIndex& index, std::string_view message_id);
// For a message the store has just stored: index_message, then search_remove of each copy the
// store replaced by it (StoredMessage::replaced_ids).
void index_stored_message(SearchIndex& index, const Message& message, std::span<const std::string> replaced_ids);
// Sets the stored unread mark from is_read and the flag, each when given; an unknown id is no error.
void search_update_flags(SearchIndex& index, std::string_view message_id, std::optional<bool> is_read,
                         std::optional<bool> is_flagged);
// Records that the message now lies in another folder (after a move); an unknown id is no error.
void search_update_folder(SearchIndex& index, std::string_view message_id, std::string_view folder_id);

// The rebuild's own write, for a message read from the store after a RebuildPass began: a
// message that index_message or search_remove reached since then stays as they left it; the
// read and flagged marks and the folder that search_update_flags and search_update_folder set
// since then win over the ones read. Outside a pass it is index_message.
void index_rebuilt_message(SearchIndex& index, const Message& message);

// Each recipient's address with full Unicode lower-casing, in order.
std::vector<std::string> lowercase_recipient_texts(const std::vector<Recipient>& recipients);

}  // namespace tidewell
