/*
 * Carries out the mail provider's operations on a Microsoft 365 mailbox through graph_, adding the
 * decisions a single Graph answer cannot settle. A folder listing arrives without kinds, so
 * sync_folders joins it by id with a separate lookup of the well-known folders, kept between calls
 * under well_known_mutex_. folder_for_moves finds or makes the archive folder, and sync_folders
 * recognises one made that way by its name. Message pages gain a note of how much of the folder
 * they cover, while sending, moving, deleting and flagging pass straight to the graph_ functions.
 */
#include "providers/outlook/outlook_provider.h"

#include <algorithm>
#include <variant>

#include "providers/outlook/graph_actions.h"

namespace tidewell::providers::outlook {
namespace {

// The name of the archive folder this provider makes in a mailbox that has none.
constexpr std::string_view kArchiveFolderName = "Archive";

}  // namespace

Result<std::shared_ptr<OutlookProvider>> OutlookProvider::create(const Account& account,
                                                                 const GraphSettings& settings,
                                                                 AccessTokenSource access_token) {
  // Only the presence of OAuth data is checked here; the client gets its tokens through
  // access_token.
  if (!std::holds_alternative<OAuthTokenData>(account.auth_config)) {
    return fail(ErrorKind::Authentication, "Outlook / M365 provider requires OAuth2 credentials");
  }
  TW_TRY_ASSIGN(GraphClient graph, GraphClient::create(settings, std::move(access_token)));
  return std::shared_ptr<OutlookProvider>(new OutlookProvider(account.id, std::move(graph)));
}

Result<bool> OutlookProvider::test_connection() { return graph_.test_connection(); }

Result<std::vector<Folder>> OutlookProvider::sync_folders() {
  TW_TRY_ASSIGN(std::vector<Folder> folders, graph_.folders(account_id_));
  if (folders.empty()) return folders;  // nothing to tell apart
  std::optional<std::vector<GraphFolderKind>> known;
  {
    std::lock_guard lock(well_known_mutex_);
    // The kept lookup serves only while every listed folder was already there when it was made.
    // After a listing of a and b, a listing of a alone reuses it, but a, b and c asks Graph again,
    // since c might be a new archive folder.
    const bool all_seen = std::ranges::all_of(folders, [&](const Folder& folder) {
      return std::ranges::find(listed_at_lookup_, folder.id) != listed_at_lookup_.end();
    });
    if (well_known_ && all_seen) known = well_known_;
  }
  // The request runs with the mutex released, so two syncs may both ask; the later one to finish
  // overwrites both members together.
  if (!known) {
    TW_TRY_ASSIGN(known, graph_.well_known_folders());
    std::lock_guard lock(well_known_mutex_);
    well_known_ = known;
    listed_at_lookup_.clear();
    for (const Folder& folder : folders) listed_at_lookup_.push_back(folder.id);
  }
  for (Folder& folder : folders) {
    const auto it = std::ranges::find(*known, folder.id, &GraphFolderKind::id);
    folder.folder_type = it != known->end() ? it->kind : FolderType::Custom;
  }
  // Runs on kept lookups too. The name must match byte for byte, and the first match wins.
  if (std::ranges::find(*known, FolderType::Archive, &GraphFolderKind::kind) == known->end()) {
    const auto made = std::ranges::find(folders, kArchiveFolderName, &Folder::name);
    if (made != folders.end()) made->folder_type = FolderType::Archive;
  }
  return folders;
}

Result<std::optional<Folder>> OutlookProvider::folder_for_moves(FolderType kind) {
  if (kind != FolderType::Archive) return std::optional<Folder>();
  // Finding and making share one lambda so that a failure of either ends in the same message
  // below.
  auto made = [&]() -> Result<Folder> {
    TW_TRY_ASSIGN(std::optional<Folder> archive, graph_.archive_folder(account_id_));
    if (archive) return std::move(*archive);
    return graph_.make_folder(account_id_, kArchiveFolderName);
  }();
  if (!made) {
    return fail(made.error().kind, "Outlook has no Archive folder and could not make one, so nothing was moved: " +
                                       mail_error_user_text(made.error()));
  }
  made->name = kArchiveFolderName;
  made->folder_type = FolderType::Archive;
  return std::optional<Folder>(std::move(*made));
}

Result<MessagePage> OutlookProvider::sync_messages(const std::string& folder_id,
                                                   const std::optional<std::string>& cursor) {
  TW_TRY_ASSIGN(GraphMessagePage page, graph_.message_page(account_id_, folder_id, cursor));
  // The first page shows the folder whole from its oldest message on; all of it when nothing follows.
  std::optional<PageCoverage> coverage;
  // Later pages carry no coverage. A first page of 49 messages without a next link is the whole
  // folder; a full 50 is not taken as whole even without a link.
  if (!cursor || cursor->empty()) {
    coverage = PageCoverage{};
    coverage->whole_folder = !page.next_link && page.messages.size() < kMessagePageSize;
  }
  return MessagePage{std::move(page.messages), std::move(page.next_link), {}, std::move(coverage)};
}

Result<std::string> OutlookProvider::send_message(const OutgoingMessage& message) {
  return graph_send(graph_, message);
}

Result<std::optional<std::vector<std::string>>> OutlookProvider::find_copies(const Folder& folder,
                                                                           const std::string& message_id_header) {
  TW_TRY_ASSIGN(auto ids, graph_.messages_with_internet_id(account_id_, graph_move_destination(folder), message_id_header));
  // The optional is filled even when no ids were found, so an empty list stays distinct from no
  // answer.
  return std::optional(std::move(ids));
}

Result<void> OutlookProvider::move_messages(std::span<const Message> messages, const Folder&, const Folder& target) {
  return graph_move_messages(graph_, messages, target);
}

Result<void> OutlookProvider::delete_messages(std::span<const Message> messages, const Folder&) {
  return graph_delete_messages(graph_, messages);
}

Result<void> OutlookProvider::update_flags(std::span<const Message> messages, const Folder&,
                                           std::optional<bool> is_read, std::optional<bool> is_flagged) {
  return graph_update_flags(graph_, messages, is_read, is_flagged);
}

}  // namespace tidewell::providers::outlook
