#pragma once
// The mail provider of Gmail accounts: the Gmail REST interface on the signed-in user's own
// mailbox, authorised by bearer tokens from the injected token source (the refresh side keeps
// and renews them; this class never refreshes). Labels are folders (plus the synthetic Archive),
// moves are label changes, and a page's messages are fetched six at a time on the run time's
// blocking pool.
#include <memory>
#include <string>

#include "providers/gmail/client.h"
#include "providers/gmail/operations.h"
#include "providers/provider.h"
#include "records/account.h"

namespace tidewell::runtime {
class Runtime;
}

namespace tidewell::gmail {

class GmailProvider final : public providers::MailProvider {
 public:
  // No request is made. Errors: Authentication "Gmail provider requires OAuth2 credentials"
  // for an account whose settings are not OAuth2; Network when the HTTP client cannot be built.
  // Without a run time the page fetches run on threads of their own.
  [[nodiscard]] static Result<std::shared_ptr<GmailProvider>> create(const Account& account,
                                                                     AccessTokenSource access_token,
                                                                     std::shared_ptr<runtime::Runtime> runtime,
                                                                     GmailClientOptions options = {});

  // Errors: the token's; Network when nothing comes back; Authentication "Gmail connection test
  // failed: HTTP {status} - {body}".
  [[nodiscard]] Result<bool> test_connection() override;
  // The labels with the counts of each, read at most six at a time on the run time's blocking
  // pool. Errors: the token's; Network (see sync_labels).
  [[nodiscard]] Result<std::vector<Folder>> sync_folders() override;
  // Errors: the token's; Network for the list request or a message that cannot be fetched now
  // (see list_messages). A message gone since the list was made is left out of the page.
  [[nodiscard]] Result<providers::MessagePage> sync_messages(const std::string& folder_id,
                                                             const std::optional<std::string>& cursor) override;
  // A reply to a message the account holds goes into that message's conversation (its threadId
  // is asked for first; when that message is gone the reply goes unthreaded). Nothing is sent
  // for a message over kGmailUploadLimit once built.
  // Errors: the builder's (Validation, Mime); Validation "This message comes to {x.x} MB once
  // encoded for sending, and Gmail takes up to 35 MB. ..."; kReplyThreadUnknown (of the look-up's
  // kind) when the look-up fails otherwise; the token's; Network (kSendUnanswered among them, see
  // send_raw); Internal "Missing id in Gmail send response".
  [[nodiscard]] Result<std::string> send_message(const providers::OutgoingMessage& message) override;
  // Errors: Validation for a move Gmail cannot make (see move_messages in operations.h); the
  // token's; Network "Gmail {path} failed: HTTP {status} - {body}".
  [[nodiscard]] Result<void> move_messages(std::span<const Message> messages, const Folder& source,
                                           const Folder& target) override;
  // Always Validation: Gmail empties its Trash itself.
  [[nodiscard]] Result<void> delete_messages(std::span<const Message> messages, const Folder& folder) override;
  // Errors: see fetch_attachment in providers/gmail/operations.h.
  [[nodiscard]] Result<std::string> fetch_attachment(const Message& message, const Attachment& attachment) override;
  // Errors: the token's; Network "Gmail messages/batchModify failed: HTTP {status} - {body}".
  [[nodiscard]] Result<void> update_flags(std::span<const Message> messages, const Folder& folder,
                                          std::optional<bool> is_read, std::optional<bool> is_flagged) override;

  const std::string& account_id() const { return account_id_; }

  GmailProvider(std::string account_id, GmailClient client, std::shared_ptr<runtime::Runtime> runtime)
      : account_id_(std::move(account_id)), client_(std::move(client)), runtime_(std::move(runtime)) {}

 private:
  void run_concurrently(std::vector<std::function<void()>> tasks) const;
  // run_concurrently as the operations take it.
  RunConcurrently concurrently() const;

  std::string account_id_;
  GmailClient client_;
  std::shared_ptr<runtime::Runtime> runtime_;
};

}  // namespace tidewell::gmail
