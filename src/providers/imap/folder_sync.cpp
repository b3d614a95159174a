#include "providers/imap/folder_sync.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "providers/imap/mailboxes.h"
#include "records/enums.h"
#include "util/ascii.h"
#include "util/log.h"

namespace tidewell::providers::imap {
namespace {

// No message came or went: UIDNEXT grows with every message added, so with it unchanged the
// same number of messages means none was expunged either.
bool looks_the_same(const MailboxSnapshot& last, std::string_view mailbox, const net::imap::SelectInfo& now) {
  return last.mailbox == mailbox && now.uidvalidity == last.uid_validity && now.uidnext == last.uid_next &&
         now.exists == last.exists;
}

// The marks changed on `page` since `last`, or none when the page itself changed (one of its
// messages marked \Deleted, or another message became one of the newest live ones).
Result<std::optional<std::vector<MarksUpdate>>> changed_marks(Session& session, std::string_view folder_id,
                                                              const MailboxSnapshot& last, bool changed_since,
                                                              std::uint32_t limit, PageMarks& page) {
  std::vector<MarksUpdate> marks;
  // Messages older than the page's oldest stay out of it, unless the page is short (the mailbox
  // holds fewer live messages than a page).
  const bool full_page = page.size() >= limit;
  const std::uint32_t from = full_page && !page.empty() ? page.begin()->first : 1;
  std::string items = "(UID FLAGS)";
  if (changed_since) items += fmt::format(" (CHANGEDSINCE {})", *last.highest_modseq);
  bool page_moved = false;
  auto fetched = session.fetch(fmt::format("{}:*", from), items, true, [&](net::imap::FetchItem&& item) {
    if (!item.uid || !item.flags) return;
    const bool deleted = has_flag(*item.flags, "\\Deleted");
    auto entry = page.find(*item.uid);
    if (entry == page.end()) {
      if (!deleted && (!full_page || *item.uid > from)) page_moved = true;
      return;
    }
    if (deleted) {
      page_moved = true;
      return;
    }
    const bool is_read = has_flag(*item.flags, "\\Seen");
    const bool is_flagged = has_flag(*item.flags, "\\Flagged");
    if (is_read == entry->second.is_read && is_flagged == entry->second.is_flagged) return;
    entry->second.is_read = is_read;
    entry->second.is_flagged = is_flagged;
    if (entry->second.given) {
      marks.push_back(MarksUpdate{fmt::format("msg_imap_{}_{}", folder_id, *item.uid), is_read, is_flagged});
    }
  });
  if (!fetched) return std::unexpected(imap_error("FETCH", fetched.error()));
  if (page_moved) return std::optional<std::vector<MarksUpdate>>();
  return std::optional<std::vector<MarksUpdate>>(std::move(marks));
}

}  // namespace

FolderProbes imap_probe_folders(Session& session, std::span<const std::string> folder_ids) {
  FolderProbes probes;
  if (folder_ids.empty()) return probes;
  auto mailboxes = imap_list_mailboxes(session);
  if (!mailboxes) {
    log::debug(kLogTarget, "Folders not looked at: {}", mailboxes.error().message);
    return probes;
  }
  const std::string_view items = session.has_capability("CONDSTORE") ? "(UIDNEXT UIDVALIDITY MESSAGES HIGHESTMODSEQ)"
                                                                     : "(UIDNEXT UIDVALIDITY MESSAGES)";
  for (const std::string& folder_id : folder_ids) {
    auto mailbox = find_special_mailbox(*mailboxes, folder_type_from_name(folder_key(folder_id)));
    if (!mailbox) continue;
    auto status = session.status(*mailbox, items);
    if (!status) {
      log::debug(kLogTarget, "Folder {} not looked at: {}", folder_id, status.error().message);
      break;
    }
    probes.emplace(folder_id, MailboxProbe{std::move(*mailbox), *status});
  }
  return probes;
}

bool store_agrees(const MailboxSnapshot& last, std::size_t stored) {
  return last.whole ? stored == last.kept : stored >= last.kept;
}

bool unchanged_since(const MailboxSnapshot& last, const MailboxProbe& probe) {
  const net::imap::MailboxStatus& now = probe.status;
  // A HIGHESTMODSEQ of 0 is a mailbox that keeps no mod-sequences.
  return probe.mailbox == last.mailbox && now.uidvalidity == last.uid_validity && now.uidnext == last.uid_next &&
         now.messages == last.exists && last.highest_modseq && *last.highest_modseq != 0 &&
         now.highest_modseq == last.highest_modseq;
}

Result<FolderSync> imap_sync_folder(Session& session, std::string_view account_id, std::string_view folder_id,
                                    std::uint32_t limit, const MailboxSnapshot* last) {
  TW_TRY_ASSIGN(auto mailboxes, imap_list_mailboxes(session));
  auto mailbox = find_special_mailbox(mailboxes, folder_type_from_name(folder_key(folder_id)));
  if (!mailbox) return FolderSync{};
  const bool condstore = session.has_capability("CONDSTORE");
  // Read-only (EXAMINE): a sync changes nothing on the server, not even \Recent.
  auto selected = session.examine(*mailbox, condstore);
  if (!selected) return std::unexpected(imap_error("SELECT", selected.error()));

  FolderSync sync;
  if (selected->uidvalidity && selected->uidnext && selected->exists) {
    sync.snapshot = MailboxSnapshot{*mailbox, *selected->uidvalidity, *selected->uidnext, *selected->exists,
                                    condstore ? selected->highest_modseq : std::nullopt, {}, false, 0};
  }
  if (last && sync.snapshot && looks_the_same(*last, *mailbox, *selected)) {
    sync.snapshot->page = last->page;
    sync.snapshot->whole = last->whole;
    sync.snapshot->kept = last->kept;
    // Nothing at all changed in the mailbox since: not even a flag.
    if (sync.snapshot->highest_modseq && sync.snapshot->highest_modseq == last->highest_modseq) return sync;
    const bool changed_since = last->highest_modseq && sync.snapshot->highest_modseq;
    TW_TRY_ASSIGN(auto marks, changed_marks(session, folder_id, *last, changed_since, limit, sync.snapshot->page));
    if (marks) {
      sync.marks = std::move(*marks);
      return sync;
    }
    sync.snapshot->page.clear();
  }
  // Without a snapshot the mailbox gave no UIDVALIDITY or UIDNEXT (the page covers nothing) or no
  // EXISTS (the fetch fails).
  if (!sync.snapshot) {
    TW_TRY_ASSIGN(sync.messages, imap_fetch_page(session, account_id, folder_id, *selected, *mailbox, limit, nullptr));
    return sync;
  }
  bool whole = false;
  TW_TRY_ASSIGN(sync.messages, imap_fetch_page(session, account_id, folder_id, *selected, *mailbox, limit,
                                               &sync.snapshot->page, &whole));
  sync.snapshot->whole = whole;
  std::set<std::string_view> headers;
  for (const Message& m : sync.messages) {
    const bool has_header = m.message_id_header && !m.message_id_header->empty();
    if (!has_header || headers.insert(*m.message_id_header).second) ++sync.snapshot->kept;
  }
  sync.coverage = page_coverage(folder_id, *selected, whole, sync.snapshot->page);
  return sync;
}

}  // namespace tidewell::providers::imap
