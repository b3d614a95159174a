#pragma once
// The MailProvider of Outlook.com and Microsoft 365 accounts, over Microsoft Graph v1.0 for the
// signed-in user. It keeps no state between calls but the account id and which folder ids are the
// mailbox's well-known folders: the bearer token comes from the injected source before every
// request (the source refreshes it), the message cursor belongs to the caller. Where tokens are refreshed (endpoint, scope) is the token source's business.
// Attachments are never listed or fetched (fetch_attachment is the interface's
// NotFound), and watch_changes is the interface's inert default.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "providers/outlook/graph_client.h"
#include "providers/provider.h"
#include "records/account.h"

namespace tidewell::providers::outlook {

class OutlookProvider final : public MailProvider {
 public:
  // Errors: Authentication "Outlook / M365 provider requires OAuth2 credentials" when the
  // account's settings are not OAuth2 (its provider type is not looked at); Validation for an
  // unusable Graph origin; Network when the HTTP client cannot be built.
  [[nodiscard]] static Result<std::shared_ptr<OutlookProvider>> create(const Account& account,
                                                                       const GraphSettings& settings,
                                                                       AccessTokenSource access_token);

  // true on any 2xx of GET /v1.0/me; Authentication for another status. See GraphClient.
  [[nodiscard]] Result<bool> test_connection() override;
  // The first 100 top-level folders Graph lists, each of the kind its well-known name gives it
  // (custom for every other folder, whatever its display name). The well-known folders' ids are
  // asked for once (GraphClient::well_known_folders) and again only when the list holds a folder
  // that was not there then: a well-known folder made since (Archive) is always a new folder.
  // Without a well-known archive, a top-level folder named "Archive" (the one folder_for_moves
  // makes) is the archive.
  // Errors: see GraphClient::folders and GraphClient::well_known_folders.
  [[nodiscard]] Result<std::vector<Folder>> sync_folders() override;
  // One page of at most 50 messages; the next cursor is Graph's next link. A cursor that is not a
  // next link of the configured Graph origin asks for the first page. Errors: see
  // GraphClient::message_page.
  [[nodiscard]] Result<MessagePage> sync_messages(const std::string& folder_id,
                                                  const std::optional<std::string>& cursor) override;
  // Sends the built message whole (MIME) through Graph, which saves a copy in Sent Items under
  // the message's own Message-ID, and returns "ms_" + a new UUID. In-Reply-To and References go
  // out as built, so a reply stays in its conversation. A message too big for sendMail's one
  // request goes as a draft with its files added (see graph_send). Errors: the builder's
  // (Validation, Mime); see graph_send.
  [[nodiscard]] Result<std::string> send_message(const OutgoingMessage& message) override;
  // The mailbox's archive folder (Graph's well-known one), made as a top-level folder "Archive"
  // when the mailbox has none yet: Outlook makes it only when it first archives. None for other
  // kinds (Deleted Items always exists). Errors: Network "Outlook has no Archive folder and could
  // not make one, so nothing was moved: {why}".
  [[nodiscard]] Result<std::optional<Folder>> folder_for_moves(FolderType kind) override;
  // One request: the folder's messages filtered by internetMessageId.
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> find_copies(
      const Folder& folder, const std::string& message_id_header) override;
  // One request per message, stopping at the first failure (see graph_actions.h).
  [[nodiscard]] Result<void> move_messages(std::span<const Message> messages, const Folder& source,
                                           const Folder& target) override;
  [[nodiscard]] Result<void> delete_messages(std::span<const Message> messages, const Folder& folder) override;
  [[nodiscard]] Result<void> update_flags(std::span<const Message> messages, const Folder& folder,
                                          std::optional<bool> is_read, std::optional<bool> is_flagged) override;

  const std::string& account_id() const { return account_id_; }

 private:
  OutlookProvider(std::string account_id, GraphClient graph)
      : account_id_(std::move(account_id)), graph_(std::move(graph)) {}

  const std::string account_id_;
  const GraphClient graph_;
  // What the last lookup of the well-known folders found, and the folder ids listed then.
  std::mutex well_known_mutex_;
  std::optional<std::vector<GraphFolderKind>> well_known_;
  std::vector<std::string> listed_at_lookup_;
};

}  // namespace tidewell::providers::outlook
