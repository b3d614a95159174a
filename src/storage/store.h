#pragma once
// The mail store: accounts, folders, conversations, messages and attachments in mail.db.
//
// One SQLite connection lives behind one mutex. Every public operation takes the mutex once
// and runs all of its statements inside one transaction (a "hold"), so a failure never leaves
// half an operation written and no other operation sees one half-done. The mutex is not
// re-entrant. If anything throws inside a hold, the hold's transaction is rolled back, the
// call returns an Internal error and the store is marked broken: every later operation fails
// with Storage instead of touching a connection that was left mid-way.
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "records/account.h"
#include "records/content.h"

namespace tidewell {

namespace storage_detail {
struct StoreState;
struct StoreAccess;
}  // namespace storage_detail

// What storing a message did: the conversation it belongs to, and its copies (same account,
// folder and Message-ID, another id) that it replaced, which the store no longer holds.
struct StoredMessage {
  std::string thread_id;
  std::vector<std::string> replaced_ids;
  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

// What a sync needs of a stored message to tell whether the server still has it: its ids, its
// time and, for IMAP, the UIDVALIDITY it was fetched under.
struct StoredMessageRef {
  std::string id;
  std::optional<std::string> message_id_header;
  std::optional<Timestamp> received_at;  // none when the stored text does not read
  std::optional<std::uint32_t> uid_validity;
  bool kept_copy = false;  // the send command's copy, which no page of the server decides about
  std::optional<std::string> content_identity;  // see Message::content_identity
  friend bool operator==(const StoredMessageRef&, const StoredMessageRef&) = default;
};

inline const std::string* message_identity(const StoredMessageRef& ref) {
  return message_identity(ref.message_id_header, ref.content_identity);
}

// What the user made of the kept copy of a sent message before the server's own copy could be
// found (the server files it in Sent a while after the send): where the message is to lie (none:
// deleted for good) and its marks. A sync that lists the server's copy carries it over to it.
struct KeptCopyAction {
  std::string account_id;
  std::string message_id_header;
  std::optional<std::string> folder_id;
  bool is_read = false;
  bool is_flagged = false;
  friend bool operator==(const KeptCopyAction&, const KeptCopyAction&) = default;
};

// A stored message set aside by set_aside_reused_ids: its old id and its new one (empty when it
// was deleted instead).
struct SetAsideMessage {
  std::string from;
  std::string to;
  friend bool operator==(const SetAsideMessage&, const SetAsideMessage&) = default;
};

class MailStore {
 public:
  // Accounts.
  [[nodiscard]] Result<std::vector<Account>> list_accounts() const;  // oldest created_at first
  [[nodiscard]] Result<std::optional<Account>> get_account(std::string_view id) const;
  // Saves the account with every secret of its configuration replaced by the marker.
  [[nodiscard]] Result<void> upsert_account(const Account& account) const;
  // Removes the account and, by cascade, its folders, conversations, messages and attachments.
  // Returns the ids of the messages removed (whoever keeps an index of the messages must drop
  // them too); an unknown account removes nothing.
  [[nodiscard]] Result<std::vector<std::string>> delete_account_row(std::string_view id) const;
  [[nodiscard]] Result<void> set_account_sync_status(std::string_view id, bool success) const;

  // Folders.
  [[nodiscard]] Result<std::vector<Folder>> list_folders(std::optional<std::string_view> account_id) const;
  [[nodiscard]] Result<std::optional<Folder>> get_folder(std::string_view id) const;
  [[nodiscard]] Result<void> upsert_folder(const Folder& folder) const;
  // Writes a folder as the provider's folder list gives it: its name, kind and cursor. Its counts
  // (and the account's unread count) are what the stored messages say, whatever the list said:
  // a provider may not know them (0/0), and a run that stores no page must not change them.
  [[nodiscard]] Result<void> save_listed_folder(const Folder& folder) const;
  // Deletes the account's folders missing from `listed_ids` that hold no message.
  [[nodiscard]] Result<void> prune_folder(std::string_view account_id, const std::vector<std::string>& listed_ids) const;

  // Messages and attachments.
  [[nodiscard]] Result<std::optional<Message>> get_message(std::string_view id) const;
  // Whether a message of each id is stored, in the order given, read in one hold from the
  // primary key alone (no columns, no attachments). Errors: the store's.
  [[nodiscard]] Result<std::vector<bool>> has_messages(std::span<const std::string_view> ids) const;
  [[nodiscard]] Result<bool> has_message(std::string_view id) const;
  // The id of a message of the account that carries this Message-ID (any one when several do).
  [[nodiscard]] Result<std::optional<std::string>> message_id_with_header(std::string_view account_id,
                                                                          std::string_view message_id_header) const;
  // Whether the account holds each message already, in the order given: under its id, or under
  // another id with the same Message-ID (a server that numbers its copies per folder gives a
  // message it moved, or the kept copy of a sent message, an id of its own). Errors: the store's.
  [[nodiscard]] Result<std::vector<bool>> holds_mail(std::span<const Message> messages) const;
  [[nodiscard]] Result<std::vector<Message>> thread_messages(std::string_view thread_id) const;  // oldest first
  // The same without the attachments' content (data_base64 left empty): what the search index
  // needs, without reading every stored attachment into memory.
  [[nodiscard]] Result<std::vector<Message>> thread_messages_without_attachment_data(std::string_view thread_id) const;
  [[nodiscard]] Result<std::optional<Attachment>> get_attachment(std::string_view id) const;
  // Every message of every stored conversation as the search index reads it: id, conversation,
  // account, folder, sender, To, subject, snippet, plain body, time, flags and the attachments'
  // names (cc, bcc, references, headers, HTML and attachment content stay unread). `each` gets
  // one conversation at a time, or the failure of its first unreadable row. Pages of
  // `page_size` rows are read under separate holds, so other operations run in between: small
  // pages keep a window's first listing from waiting long behind a start-up rebuild.
  // Errors: the store's, when a page cannot be read.
  // The messages handed over are the scan's own, reused for later conversations once `each` returns.
  using IndexScanVisitor =
      std::function<void(std::string_view thread_id, Result<std::span<const Message>> messages)>;
  [[nodiscard]] Result<void> scan_messages_for_index(const IndexScanVisitor& each, std::size_t page_size = 200) const;

  // Conversations. A folder of type starred lists the flagged conversations of its account.
  [[nodiscard]] Result<std::vector<ThreadSummary>> list_threads(std::optional<std::string_view> folder_id,
                                                  std::optional<std::string_view> account_id,
                                                  std::int64_t limit, std::int64_t offset) const;
  [[nodiscard]] Result<std::optional<ThreadSummary>> get_thread(std::string_view id) const;
  // The newest `limit` conversations of these folders together: what reading the newest `limit`
  // of each folder's own conversations and merging them stably by time, folders in the order
  // given, would list. Read from one snapshot; which rows are kept is decided from the times
  // alone, so only the kept rows are read in full.
  [[nodiscard]] Result<std::vector<ThreadSummary>> newest_threads_of_folders(std::span<const std::string> folder_ids,
                                                                             std::int64_t limit) const;

  // Stores a fetched or sent message: removes its copies in the same folder, finds or makes
  // its conversation and brings the summaries and counters up to date. Returns the conversation
  // the message belongs to and the copies it removed (whoever keeps an index of the messages
  // must drop them too).
  [[nodiscard]] Result<StoredMessage> store_message(const Message& message) const;
  // Stores a page of messages in order, each exactly as store_message would, in one hold:
  // a message that fails leaves nothing of itself behind and does not stop the others. One
  // transaction for the page saves most of the cost of writing each message on its own. A copy
  // replaced by one message of the page may be an earlier message of the same page.
  std::vector<Result<StoredMessage>> store_messages(std::span<const Message> messages) const;
  // The conversation a message would join: by In-Reply-To, References, then subject.
  [[nodiscard]] Result<std::string> assign_thread(const Message& message) const;

  // Changes to one stored message, each followed by the recount of what it touched.
  // A move removes the message's copies in the new folder, as storing it there would, and
  // returns their ids (whoever keeps an index of the messages must drop them too).
  [[nodiscard]] Result<std::vector<std::string>> move_message_row(std::string_view message_id,
                                                                  std::string_view new_folder_id) const;
  [[nodiscard]] Result<void> delete_message_row(std::string_view message_id) const;
  // Every message stored in the folder, as StoredMessageRef (no texts, no attachments).
  [[nodiscard]] Result<std::vector<StoredMessageRef>> folder_message_refs(std::string_view folder_id) const;
  // Deletes the messages of these ids in one hold, each as delete_message_row does; an id no row
  // has is passed over. Returns the ids deleted. Errors: the store's; nothing is deleted then.
  [[nodiscard]] Result<std::vector<std::string>> delete_message_rows(std::span<const std::string> message_ids) const;
  // Sets aside, in one hold, each stored message whose id one of `messages` carries but whose
  // Message-ID is another (a missing and an empty one count as the same), or, both without one,
  // whose uid_validity is not the given one: that id now names a different message, as the ids
  // of a server that numbers its messages anew do (an IMAP mailbox made again, or whose UIDs the
  // server rebuilt, hands its UIDs out a second time), while the old message may still be there
  // under another number. It keeps its place, conversation and marks under the id "{id}~{the
  // uid_validity it was fetched under}" ("{id}~" without one), its attachments' ids likewise
  // suffixed; one whose new id is taken already (set aside before) is deleted instead. Returns
  // what was set aside (whoever keeps an index of the messages must follow). Errors: the store's;
  // nothing changes then.
  [[nodiscard]] Result<std::vector<SetAsideMessage>> set_aside_reused_ids(std::span<const Message> messages) const;
  [[nodiscard]] Result<void> set_message_flag(std::string_view message_id, std::optional<bool> is_read,
                                std::optional<bool> is_flagged) const;
  // Records what the user made of a kept copy, in the place of what was recorded for the same
  // account and Message-ID before; with `only_replacing`, only where something was recorded
  // (the server's copy took the change itself, and an older record must not undo it).
  [[nodiscard]] Result<void> record_kept_copy_action(const KeptCopyAction& action, bool only_replacing) const;
  // The account's recorded actions on kept copies.
  [[nodiscard]] Result<std::vector<KeptCopyAction>> kept_copy_actions(std::string_view account_id) const;
  // Drops the record once carried over; a record written anew meanwhile (another action of the
  // user) differs from `action` and stays.
  [[nodiscard]] Result<void> forget_kept_copy_action(const KeptCopyAction& action) const;

 private:
  friend struct storage_detail::StoreAccess;
  explicit MailStore(std::shared_ptr<storage_detail::StoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<storage_detail::StoreState> state_;
};

// Opens (creating when missing) the database file and puts the schema in place.
[[nodiscard]] Result<MailStore> open_mail_store(const std::filesystem::path& path);

// The subject with its reply/forward prefixes and leading [tags] removed, case kept.
std::string normalize_subject(std::string_view subject);

// The sender shown when a stored sender cannot be read back (kPlaceholderSenderEmail).
Recipient default_sender();

}  // namespace tidewell
