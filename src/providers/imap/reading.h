#pragma once
// The reading side of an IMAP session: the INBOX counts and the newest messages of a folder,
// turned into our Message records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/imap/client.h"
#include "providers/imap/session.h"
#include "providers/provider.h"
#include "records/content.h"

namespace tidewell::providers::imap {

struct InboxStatus {
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
};

// EXAMINE INBOX (a read-only SELECT) and count its messages not marked \Deleted, and those of
// them without \Seen.
// Network "IMAP select INBOX failed: {err}", "IMAP SEARCH failed: {err}".
[[nodiscard]] Result<InboxStatus> imap_inbox_status(Session& session);

// The newest `limit` messages of the folder's mailbox not marked \Deleted (found with SEARCH
// UNDELETED over windows of positions from the end), in the server's order; each carries the
// mailbox's UIDVALIDITY. A folder kind without a mailbox gives no messages. Deleted, oversized,
// text-less (NIL or empty: what a server may answer for a message expunged meanwhile) and
// unparsable messages are left out (the last two with a warning naming the UID). Items are
// converted as they arrive; an answer for a position that was not asked for, or for a position or
// UID already taken, is ignored, except that flags sent on their own (before or after the text)
// are the message's flags. Only an answer that proves itself whole makes a page: the EXAMINE
// must give EXISTS, the SEARCH answers must account for every position of their windows (live
// or marked \Deleted), and every asked-for position must be answered with its UID; otherwise the
// fetch fails, so that no message of the mailbox is taken for gone.
// Errors: Network "IMAP {LIST|SELECT|SEARCH|FETCH} failed: {err}".
[[nodiscard]] Result<std::vector<Message>> imap_fetch_recent(Session& session, std::string_view account_id,
                                                            std::string_view folder_id, std::uint32_t limit);

// What a page's fetch saw of one of its messages: its marks, and whether the page gave it (one
// left out as too large or unreadable is known all the same).
struct PageEntry {
  bool is_read = false;
  bool is_flagged = false;
  bool given = false;
  friend bool operator==(const PageEntry&, const PageEntry&) = default;
};
using PageMarks = std::map<std::uint32_t, PageEntry>;  // by UID

// imap_fetch_recent's page of a mailbox already selected (`selected` its SELECT answer); `page`,
// when given, receives every message of the page by UID, those marked \Deleted meanwhile left out;
// `whole`, when given, whether the page holds every live message of the mailbox.
// Errors: Network "IMAP {SELECT|SEARCH|FETCH} failed: {err}" (SELECT: `selected` has no EXISTS).
[[nodiscard]] Result<std::vector<Message>> imap_fetch_page(Session& session, std::string_view account_id,
                                                           std::string_view folder_id,
                                                           const net::imap::SelectInfo& selected,
                                                           std::string_view mailbox, std::uint32_t limit,
                                                           PageMarks* page, bool* whole = nullptr);

// What a page fetched by imap_fetch_page shows whole of its folder (`whole` and `answered` as the
// fetch gave them), for the sync to find the stored messages the server no longer has: none when
// the mailbox gave no UIDVALIDITY or UIDNEXT, or when the server answered for none of the page's
// positions.
std::optional<PageCoverage> page_coverage(std::string_view folder_id, const net::imap::SelectInfo& selected,
                                          bool whole, const PageMarks& answered);

// One FETCH answer item as our Message, or none when it is left out (see imap_fetch_recent). A
// message without a readable Date is dated by the item's INTERNALDATE when it has one.
std::optional<Message> message_from_fetch(net::imap::FetchItem&& item, std::string_view account_id,
                                          std::string_view folder_id);

// The content identity of a message without a Message-ID: a digest of its header block (through
// the blank line that ends it), its RFC822.SIZE and its INTERNALDATE, which the server keeps
// whatever UID it gives the message, in any mailbox. "content:" and 64 hex digits, which no
// Message-ID looks like.
std::string content_identity(std::string_view header_block, std::uint32_t size, std::string_view internal_date);

// The header block of a message's text: through the first empty line, or the whole text.
std::string_view header_block_of(std::string_view text);

// Whether a FETCH answer's FLAGS hold `flag` ("\Seen"), letter case ignored.
bool has_flag(const std::vector<std::string>& flags, std::string_view flag);

}  // namespace tidewell::providers::imap
