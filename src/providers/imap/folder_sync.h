#pragma once
// A folder's sync that fetches only what changed: what the last fetch saw of the mailbox is kept
// (in memory, by the provider), and a mailbox that still looks the same (same UIDVALIDITY,
// UIDNEXT and number of messages) gives only the marks other clients changed on its page.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "providers/imap/reading.h"
#include "providers/provider.h"

namespace tidewell::providers::imap {

// What a folder's last fetch saw of its mailbox.
struct MailboxSnapshot {
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 0;
  std::uint32_t exists = 0;
  std::optional<std::uint64_t> highest_modseq;  // CONDSTORE servers
  PageMarks page;
  bool whole = false;  // the page held every live message of the mailbox
  // The page's messages as a store keeps them: one per Message-ID.
  std::size_t kept = 0;
  friend bool operator==(const MailboxSnapshot&, const MailboxSnapshot&) = default;
};

struct FolderSync {
  std::vector<Message> messages;  // fetched whole
  std::vector<MarksUpdate> marks;  // of messages a page gave before
  // What to compare with next time; none when the server did not say enough (no UIDVALIDITY or
  // UIDNEXT) or the folder has no mailbox: the next sync fetches the page whole.
  std::optional<MailboxSnapshot> snapshot;
  // What of the folder a page fetched whole shows (page_coverage); none when only marks came.
  std::optional<PageCoverage> coverage = {};
};

// What STATUS said of a folder's mailbox in the session that listed the folders.
struct MailboxProbe {
  std::string mailbox;
  net::imap::MailboxStatus status;
};
using FolderProbes = std::map<std::string, MailboxProbe, std::less<>>;  // by folder id

// STATUS (UIDNEXT UIDVALIDITY MESSAGES, and HIGHESTMODSEQ where the server offers CONDSTORE) of the
// mailbox of each of `folder_ids`, by folder id: one command each in the session at hand, so that
// a sync learns which folders changed without a session per folder. Folders without a mailbox
// are left out; a failed LIST or STATUS ends the look (what was learnt stays), it never fails:
// a folder without a probe is only looked at in a session of its own.
FolderProbes imap_probe_folders(Session& session, std::span<const std::string> folder_ids);

// Whether a store that holds `stored` of the folder's messages agrees with the last page: it holds
// every message of a page that was the whole mailbox and nothing more, and at least the page's
// messages otherwise (the older ones it may keep are no page's); a Message-ID counts once.
bool store_agrees(const MailboxSnapshot& last, std::size_t stored);

// Whether `probe` shows the mailbox exactly as the fetch of `last` saw it, its marks included:
// same UIDVALIDITY, UIDNEXT and number of messages, and a CONDSTORE HIGHESTMODSEQ that did not
// move. Never without HIGHESTMODSEQ on both sides (a changed flag would not show).
bool unchanged_since(const MailboxSnapshot& last, const MailboxProbe& probe);

// The folder's page as imap_fetch_recent gives it, unless `last` describes its mailbox as it still
// is: then no message is fetched, only the marks of the page's messages that changed since (with
// CONDSTORE only when the mailbox's HIGHESTMODSEQ moved, and then by CHANGEDSINCE; without it by
// reading the flags). A page message marked \Deleted meanwhile, or another message that became
// one of the newest live ones, makes it fetch the page whole after all.
// Errors: Network "IMAP {LIST|SELECT|SEARCH|FETCH} failed: {err}".
[[nodiscard]] Result<FolderSync> imap_sync_folder(Session& session, std::string_view account_id,
                                                  std::string_view folder_id, std::uint32_t limit,
                                                  const MailboxSnapshot* last);

}  // namespace tidewell::providers::imap
