#include "providers/gmail/gmail_provider.h"

#include "providers/gmail/operations.h"
#include "runtime/runtime.h"
#include "util/log.h"

namespace tidewell::gmail {
namespace {

std::vector<std::string> ids_of(std::span<const Message> messages) {
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& m : messages) ids.push_back(m.id);
  return ids;
}

}  // namespace

Result<std::shared_ptr<GmailProvider>> GmailProvider::create(const Account& account, AccessTokenSource access_token,
                                                             std::shared_ptr<runtime::Runtime> runtime,
                                                             GmailClientOptions options) {
  if (!std::holds_alternative<OAuthTokenData>(account.auth_config)) {
    return fail(ErrorKind::Authentication, "Gmail provider requires OAuth2 credentials");
  }
  TW_TRY_ASSIGN(GmailClient client, GmailClient::create(std::move(options), std::move(access_token)));
  return std::make_shared<GmailProvider>(account.id, std::move(client), std::move(runtime));
}

void GmailProvider::run_concurrently(std::vector<std::function<void()>> tasks) const {
  if (!runtime_) {
    run_on_threads(std::move(tasks));
    return;
  }
  std::vector<runtime::JoinHandle<void>> handles;
  handles.reserve(tasks.size());
  for (auto& task : tasks) handles.push_back(runtime_->spawn_blocking(std::move(task)));
  for (auto& handle : handles) {
    auto joined = handle.join();
    // A cancelled or failed worker leaves its tasks undone, as a failed fetch does: the caller
    // counts what came back (a page missing a message fails, a label's counts are left at 0).
    if (!joined.has_value()) log::warn(kLogTarget, "a Gmail fetch worker ended early: {}", joined.failure());
  }
}

RunConcurrently GmailProvider::concurrently() const {
  return [this](std::vector<std::function<void()>> tasks) { run_concurrently(std::move(tasks)); };
}

Result<bool> GmailProvider::test_connection() { return client_.test_connection(); }

Result<std::vector<Folder>> GmailProvider::sync_folders() {
  return sync_labels(client_, account_id_, concurrently());
}

Result<providers::MessagePage> GmailProvider::sync_messages(const std::string& folder_id,
                                                            const std::optional<std::string>& cursor) {
  TW_TRY_ASSIGN(ListedPage page, list_messages(client_, account_id_, folder_id, cursor, concurrently()));
  // The newest page shows the label whole down to its earliest arrival (Gmail lists by arrival);
  // all of it when nothing follows. Without a known arrival it cannot tell how far down.
  providers::PageCoverage coverage;
  coverage.whole_folder = !page.next_cursor && page.listed_ids.size() < kPageSize;
  coverage.held_ids = std::move(page.listed_ids);
  coverage.received_after = page.oldest_arrival;
  std::optional<providers::PageCoverage> covered;
  if ((!cursor || cursor->empty()) && (coverage.whole_folder || coverage.received_after)) {
    covered = std::move(coverage);
  }
  return providers::MessagePage{std::move(page.messages), std::move(page.next_cursor), {}, std::move(covered)};
}

Result<std::string> GmailProvider::send_message(const providers::OutgoingMessage& message) {
  TW_TRY_ASSIGN(std::string raw, providers::raw_message_for_upload(message));
  // Refused before the conversation is looked up, too: nothing goes to Gmail for it.
  TW_TRY(check_upload_size(raw.size()));
  std::optional<std::string> thread_id;
  if (message.replied_message_id) {
    auto thread = thread_of_message(client_, *message.replied_message_id);
    if (thread) {
      thread_id = std::move(*thread);
    } else if (thread.error().kind == ErrorKind::NotFound) {
      // The message replied to is gone: the reply still goes, in a conversation of its own in
      // the sender's Gmail (its recipients thread it by its headers all the same).
      log::warn(kLogTarget, "Reply sent outside its Gmail conversation: {}", mail_error_display(thread.error()));
    } else {
      // Gmail did not say (busy past the waits, or no answer): the reply waits for the user
      // rather than going out of its conversation.
      log::warn(kLogTarget, "Reply held back: {}", mail_error_display(thread.error()));
      return fail(thread.error().kind, std::string(kReplyThreadUnknown));
    }
  }
  return send_raw(client_, raw, thread_id);
}

Result<void> GmailProvider::move_messages(std::span<const Message> messages, const Folder& source,
                                          const Folder& target) {
  std::vector<std::string> ids = ids_of(messages);
  return gmail::move_messages(client_, ids, source, target);
}

Result<void> GmailProvider::delete_messages(std::span<const Message>, const Folder&) {
  return fail(ErrorKind::Validation, std::string(kDeleteRefusal));
}

Result<std::string> GmailProvider::fetch_attachment(const Message& message, const Attachment& attachment) {
  return gmail::fetch_attachment(client_, message.id, attachment);
}

Result<void> GmailProvider::update_flags(std::span<const Message> messages, const Folder&,
                                         std::optional<bool> is_read, std::optional<bool> is_flagged) {
  std::vector<std::string> ids = ids_of(messages);
  return gmail::update_flags(client_, ids, is_read, is_flagged);
}

}  // namespace tidewell::gmail
