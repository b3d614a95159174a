#pragma once
// The provider of IMAP/SMTP accounts. It holds no connection: every IMAP operation runs on the run
// time's blocking pool over a session of its own (connect, log in, work, log out), with the
// password read afresh each time. It remembers, in memory, what each folder's last sync saw of
// its mailbox, so that a sync of a mailbox that did not change fetches no message; the folder
// list's session asks each such mailbox's state, so that a sync opens no session for a folder
// whose mailbox did not change at all.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "auth/keyring_store.h"
#include "error.h"
#include "providers/imap/actions.h"
#include "providers/imap/folder_sync.h"
#include "providers/imap/session.h"
#include "providers/imap/smtp_send.h"
#include "providers/provider.h"
#include "records/account.h"
#include "runtime/runtime.h"

namespace tidewell::providers {

struct ImapProviderOptions {
  imap::SessionOptions session;
  // Opens the credential store the password is read from, a new handle each time (the
  // operating system's store by default).
  std::function<KeyringStore()> open_keyring;
};

// The configured password unless it is empty or the stored-secret marker (compared exactly),
// else the access token of the account's secrets in a newly opened credential store, else none.
std::optional<std::string> resolve_imap_password(const std::string& account_id, const ImapSmtpConfig& config,
                                                 const std::function<KeyringStore()>& open_keyring);

class ImapSmtpProvider final : public MailProvider {
 public:
  // Authentication "IMAP/SMTP provider requires host and credential configuration" for an
  // account whose settings are not the password kind. Nothing touches the network.
  [[nodiscard]] static Result<std::shared_ptr<ImapSmtpProvider>> create(const Account& account,
                                                                        std::shared_ptr<runtime::Runtime> runtime,
                                                                        ImapProviderOptions options = {});

  ImapSmtpProvider(std::string account_id, ImapSmtpConfig config, std::shared_ptr<runtime::Runtime> runtime,
                   ImapProviderOptions options);

  // The SMTP server's check (connect, log in, NOOP, QUIT) and then, only when it accepted the
  // NOOP, an IMAP log-in and log-out. False when the SMTP server refused the NOOP.
  // Errors: Validation "Hostnames cannot be empty" before anything is tried; those of
  // imap::smtp_test_connection and imap::imap_connect.
  [[nodiscard]] Result<bool> test_connection() override;
  // The five fixed folders; INBOX carries the server's total and unread counts. In the same
  // session, the state of each mailbox that an earlier sync of its folder saw (imap_probe_folders),
  // for the sync_messages that follow.
  [[nodiscard]] Result<std::vector<Folder>> sync_folders() override;
  // The newest 50 live messages of the folder's mailbox, or, when the mailbox did not change since
  // this provider's last sync of the folder, none and only the marks other clients changed on
  // them (imap::imap_sync_folder); the cursor is not read, the next one is "cursor_{unix ms}".
  // When the last sync_folders saw the mailbox exactly as that sync left it (imap::unchanged_since),
  // an empty page without any session.
  // A store that does not agree with the last page (imap::store_agrees) makes it fetch the page
  // whole, whatever the server says of the mailbox.
  [[nodiscard]] Result<MessagePage> sync_messages(const std::string& folder_id,
                                                  const std::optional<std::string>& cursor) override;
  // Kept for the folder's next sync_messages only.
  void note_stored_count(const std::string& folder_id, std::size_t count) override;
  // Looked for in the five folders' mailboxes, in one session (imap::imap_locate_message_ids).
  [[nodiscard]] Result<std::optional<MessagePlaces>> locate_message_ids(
      std::span<const std::string> message_ids) override;
  // Looked for in the folder's mailbox by a HEADER search (imap::imap_find_copies).
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> find_copies(
      const Folder& folder, const std::string& message_id_header) override;
  // Sends over SMTP; the Message-ID of the built message (the one given, or one made here).
  // Errors: those of imap::smtp_send_message.
  [[nodiscard]] Result<std::string> send_message(const OutgoingMessage& message) override;
  [[nodiscard]] Result<void> move_messages(std::span<const Message> messages, const Folder& source,
                                           const Folder& target) override;
  // The copies named by the server's COPYUID (UIDPLUS); a message given copies that still hold
  // (same UIDVALIDITY, still there) has exactly those moved.
  [[nodiscard]] Result<MoveReceipt> move_naming_copies(std::span<const Message> messages, const Folder& source,
                                                       const Folder& target,
                                                       std::span<const std::optional<MovedCopies>> copies) override;
  [[nodiscard]] Result<void> delete_messages(std::span<const Message> messages, const Folder& folder) override;
  [[nodiscard]] Result<void> update_flags(std::span<const Message> messages, const Folder& folder,
                                          std::optional<bool> is_read, std::optional<bool> is_flagged) override;

  // The IMAP half of the connection test: connect, log in, log out. True on success; the errors
  // of imap::imap_connect.
  [[nodiscard]] Result<bool> test_imap_connection() const;

  // resolve_imap_password for this account (the SMTP half uses the same secret).
  std::optional<std::string> resolve_password() const;

  const std::string& account_id() const { return account_id_; }
  const ImapSmtpConfig& config() const { return config_; }

 private:
  // Runs `work` on a fresh logged-in session on the blocking pool and waits for it; the session
  // is logged out afterwards whatever the work gave.
  template <typename T>
  Result<T> in_session(std::function<Result<T>(imap::Session&)> work) const;
  imap::SmtpOptions smtp_options() const;
  // Drops the probes (the action changes mailboxes) and counts the action while it runs.
  Result<MoveReceipt> run_action(std::span<const Message> messages, const Folder& folder, imap::ImapAction action);

  std::string account_id_;
  ImapSmtpConfig config_;
  std::shared_ptr<runtime::Runtime> runtime_;
  ImapProviderOptions options_;
  // By folder id: what the last sync of the folder saw. Lost with the provider, which only costs
  // the next sync a whole page.
  // Guards the snapshots, the probes and the action counts.
  std::mutex state_mutex_;
  std::map<std::string, imap::MailboxSnapshot, std::less<>> snapshots_;
  // By folder id: what the last sync_folders saw of the mailboxes of folders with a snapshot, for
  // the sync_messages of the same run; each is taken by the first sync_messages of its folder.
  // An action changes mailboxes: it drops them, and a listing that overlapped one keeps none.
  imap::FolderProbes probes_;
  // By folder id: what the store holds, as the sync told it for the folder's next page.
  std::map<std::string, std::size_t, std::less<>> stored_counts_;
  std::uint64_t actions_begun_ = 0;
  int actions_running_ = 0;
};

}  // namespace tidewell::providers
