#include "providers/imap/reading.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

#include "mime/date.h"
#include "mime/html_text.h"
#include "mime/parser.h"
#include "providers/imap/mailboxes.h"
#include "records/enums.h"
#include "util/log.h"
#include "util/ascii.h"

namespace tidewell::providers::imap {
namespace {

// Whether a FETCH item's section is the message's whole text.
bool is_text_section(const net::imap::FetchBody& body) { return body.section == "BODY[]" || body.section == "RFC822"; }

// An INTERNALDATE ("17-Jul-1996 02:44:25 -0700", the day perhaps led by a blank) in UTC.
std::optional<Timestamp> parse_internal_date(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::string date(text);
  const std::size_t time = date.find(' ');
  if (time == std::string::npos) return std::nullopt;
  std::replace(date.begin(), date.begin() + static_cast<std::ptrdiff_t>(time), '-', ' ');
  return parse_rfc2822_date(date);
}

// The most positions one SEARCH for live messages covers.
constexpr std::uint32_t kMaxWindow = 1000;

// The positions first to last that match `criteria`, ascending, each once; numbers outside the
// window are not taken.
Result<std::vector<std::uint32_t>> window_search(Session& session, std::uint32_t first, std::uint32_t last,
                                                 std::string_view criteria) {
  auto found = session.search(fmt::format("{}:{} {}", first, last, criteria), false);
  if (!found) return std::unexpected(imap_error("SEARCH", found.error()));
  std::erase_if(*found, [&](std::uint32_t n) { return n < first || n > last; });
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
  return std::move(*found);
}

// The positions of the newest `limit` of the mailbox's `exists` messages not marked \Deleted,
// ascending. Looked for from the end, in windows that grow (one SEARCH each, at most kMaxWindow
// positions), so that no answer names much more than the page however large the mailbox, and
// however many of its newest messages are marked (on a server without UIDPLUS each message
// moved away stays behind so). Numbers outside the asked-for window are not taken. A window
// whose answer leaves positions out is searched for the marked ones too; when the two answers do
// not make up the window, the page fails (Network) rather than skip newer messages.
Result<std::vector<std::uint32_t>> newest_live_positions(Session& session, std::uint32_t exists, std::uint32_t limit) {
  std::vector<std::uint32_t> found;  // newest first
  std::uint32_t last = exists;
  std::uint32_t window = std::clamp(limit, 1u, kMaxWindow);
  while (last > 0 && found.size() < limit) {
    const std::uint32_t first = last > window ? last - window + 1 : 1;
    TW_TRY_ASSIGN(std::vector<std::uint32_t> live, window_search(session, first, last, "UNDELETED"));
    // The answer must prove itself whole: every position of the window it leaves out is one marked
    // \Deleted. One cut short would make the newer messages it leaves out look gone.
    if (live.size() < std::size_t{last} - first + 1) {
      TW_TRY_ASSIGN(std::vector<std::uint32_t> marked, window_search(session, first, last, "DELETED"));
      std::vector<std::uint32_t> both;
      std::ranges::set_union(live, marked, std::back_inserter(both));
      if (both.size() != live.size() + marked.size() || both.size() != std::size_t{last} - first + 1) {
        return fail(ErrorKind::Network,
                    fmt::format("IMAP SEARCH failed: the answer for {}:{} is not whole ({} live, {} deleted)", first,
                                last, live.size(), marked.size()));
      }
    }
    std::sort(live.begin(), live.end(), std::greater<>());
    for (std::uint32_t n : live) {
      if (found.size() == limit) break;
      found.push_back(n);
    }
    last = first - 1;
    window = std::min(window * 2, kMaxWindow);
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// Ascending positions as a sequence set, runs written as ranges: "2,4:5".
std::string sequence_set(const std::vector<std::uint32_t>& positions) {
  std::string out;
  for (std::size_t i = 0; i < positions.size();) {
    std::size_t j = i;
    while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += j == i ? fmt::format("{}", positions[i]) : fmt::format("{}:{}", positions[i], positions[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string_view header_block_of(std::string_view text) {
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos) break;
    const std::string_view body = text.substr(line, end - line);
    if (body.empty() || body == "\r") return text.substr(0, end + 1);
    line = end + 1;
  }
  return text;
}

std::string content_identity(std::string_view header_block, std::uint32_t size, std::string_view internal_date) {
  while (!internal_date.empty() && internal_date.front() == ' ') internal_date.remove_prefix(1);
  // The parts are joined with their lengths, so that no two different triples read alike.
  const std::string input =
      fmt::format("{}:{}{}:{}:{}", header_block.size(), header_block, internal_date.size(), internal_date, size);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string out = "content:";
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

bool has_flag(const std::vector<std::string>& flags, std::string_view flag) {
  return std::ranges::any_of(flags, [&](const std::string& f) { return iequals_ascii(f, flag); });
}

Result<InboxStatus> imap_inbox_status(Session& session) {
  // A look only: EXAMINE leaves the messages \Recent for the client that opens the mailbox next.
  auto selected = session.examine("INBOX");
  if (!selected) {
    return fail(ErrorKind::Network, fmt::format("IMAP select INBOX failed: {}", selected.error().message));
  }
  // Without EXISTS the size is unknown: counted all the same.
  InboxStatus status{selected->exists.value_or(0), 0};
  if (!selected->exists || status.total > 0) {
    // Messages marked \Deleted are no mail of the Inbox (a fetch leaves them out): on a server
    // without MOVE and UIDPLUS every message moved away stays behind marked so.
    auto live = session.count("UNDELETED");
    if (!live) return std::unexpected(imap_error("SEARCH", live.error()));
    status.total = *live;
    auto unseen = session.count("UNSEEN UNDELETED");
    if (!unseen) return std::unexpected(imap_error("SEARCH", unseen.error()));
    status.unread = *unseen;
  }
  return status;
}

std::optional<Message> message_from_fetch(net::imap::FetchItem&& item, std::string_view account_id,
                                          std::string_view folder_id) {
  const std::vector<std::string> no_flags;
  const auto& flags = item.flags ? *item.flags : no_flags;
  if (has_flag(flags, "\\Deleted")) return std::nullopt;
  net::imap::FetchBody* text = nullptr;
  for (auto& body : item.bodies) {
    // An empty text is no message: it is what some servers answer for a message another client
    // expunged after our SELECT.
    const bool has_text = (body.data && !body.data->empty()) || body.skipped_size;
    if (is_text_section(body) && has_text) {
      text = &body;
      break;
    }
  }
  if (!item.uid || !text) return std::nullopt;
  const std::uint32_t uid = *item.uid;
  if (!text->data) {
    log::warn(kLogTarget, "Message UID {} in folder {} is {} bytes, more than this client reads; left out", uid,
              folder_id, *text->skipped_size);
    return std::nullopt;
  }
  // Named by what the server gives for it besides its UID, when it carries no Message-ID of its
  // own; the size the server states, as a look-up by header reads it, else the text's.
  const std::string identity =
      content_identity(header_block_of(*text->data), item.size.value_or(static_cast<std::uint32_t>(text->data->size())),
                       item.internal_date.value_or(""));
  // The raw bytes go to the parser, which decodes each part by its declared charset.
  auto parsed = parse_message(*text->data);
  text->data.reset();
  if (!parsed) {
    log::warn(kLogTarget, "Message UID {} in folder {} could not be read: {}", uid, folder_id,
              parsed.error().message);
    return std::nullopt;
  }
  Message message;
  message.id = fmt::format("msg_imap_{}_{}", folder_id, uid);
  message.account_id = std::string(account_id);
  message.folder_id = std::string(folder_id);
  message.message_id_header = std::move(parsed->message_id);
  if (!message.message_id_header || message.message_id_header->empty()) message.content_identity = identity;
  message.in_reply_to = std::move(parsed->in_reply_to);
  message.references = std::move(parsed->references);
  message.from = std::move(parsed->from);
  message.to = std::move(parsed->to);
  message.cc = std::move(parsed->cc);
  message.bcc = std::move(parsed->bcc);
  message.subject = std::move(parsed->subject);
  message.snippet = html_to_text(parsed->body_text, 120);
  message.body_text = std::move(parsed->body_text);
  message.body_html = std::move(parsed->body_html);
  message.received_at = parsed->date;
  // Without a readable Date the parser gives the time of parsing, which would move the message's
  // date (and its place in the list) at every sync: the time the server received it stays.
  if (!parsed->date_from_header && item.internal_date) {
    if (auto received = parse_internal_date(*item.internal_date)) message.received_at = *received;
  }
  message.is_read = has_flag(flags, "\\Seen");
  message.is_flagged = has_flag(flags, "\\Flagged");
  message.is_draft = false;
  message.security_status = parsed->security_status;
  message.headers = std::move(parsed->headers);
  message.attachments = std::move(parsed->attachments);
  for (std::size_t i = 0; i < message.attachments.size(); ++i) {
    message.attachments[i].id = fmt::format("att_imap_{}_{}_{}", folder_id, uid, i);
  }
  message.has_attachments = !message.attachments.empty();
  return message;
}

Result<std::vector<Message>> imap_fetch_recent(Session& session, std::string_view account_id,
                                               std::string_view folder_id, std::uint32_t limit) {
  TW_TRY_ASSIGN(auto mailboxes, imap_list_mailboxes(session));
  auto mailbox = find_special_mailbox(mailboxes, folder_type_from_name(folder_key(folder_id)));
  if (!mailbox) return std::vector<Message>{};
  auto selected = session.examine(*mailbox);
  if (!selected) return std::unexpected(imap_error("SELECT", selected.error()));
  return imap_fetch_page(session, account_id, folder_id, *selected, *mailbox, limit, nullptr);
}

Result<std::vector<Message>> imap_fetch_page(Session& session, std::string_view account_id, std::string_view folder_id,
                                             const net::imap::SelectInfo& selected, std::string_view mailbox,
                                             std::uint32_t limit, PageMarks* page, bool* whole) {
  if (limit == 0) return std::vector<Message>{};
  // Without EXISTS the mailbox's size is unknown: taking it for empty would make every stored
  // message of the folder look gone.
  if (!selected.exists) {
    return fail(ErrorKind::Network, fmt::format("IMAP SELECT failed: the answer for {} gave no EXISTS", mailbox));
  }
  const std::uint32_t exists = *selected.exists;
  if (whole) *whole = exists == 0;
  if (exists == 0) return std::vector<Message>{};
  TW_TRY_ASSIGN(const std::vector<std::uint32_t> positions, newest_live_positions(session, exists, limit));
  if (whole) *whole = positions.size() < limit;
  if (positions.empty()) return std::vector<Message>{};
  const std::string set = sequence_set(positions);
  log::debug(kLogTarget, "IMAP fetching sequence set {} from {}", set, mailbox);
  // Only the asked-for positions count, each once, and each UID once: a server that answers for
  // more cannot make the page, or the memory it takes, grow past the limit.
  std::set<std::uint32_t> uids;
  std::vector<Message> out;
  // A server may send a message's flags in an answer of their own, before or after its text
  // (one message's items may be split), and sends the flags another client changes meanwhile:
  // the last flags given for a position count. Kept per position: where a converted message is
  // in `out` with its UID (a position is taken once it has one), and the flags that came before
  // its text.
  struct Slot {
    std::optional<std::size_t> index;
    std::uint32_t uid = 0;
    std::optional<std::vector<std::string>> early_flags;
    std::optional<std::uint32_t> early_uid;
    bool answered = false;  // an item with its text (or in its place) and its UID came
  };
  std::vector<Slot> slots(positions.size());
  std::vector<bool> deleted_later;
  std::vector<std::uint32_t> out_uids;
  auto fetched = session.fetch(set, "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])", false, [&](net::imap::FetchItem&& item) {
    const std::uint32_t position = item.sequence;
    const std::optional<std::uint32_t> uid = item.uid;
    auto asked = std::lower_bound(positions.begin(), positions.end(), position);
    if (asked == positions.end() || *asked != position) return;
    Slot& slot = slots[static_cast<std::size_t>(asked - positions.begin())];
    const bool flags_alone = item.flags && std::none_of(item.bodies.begin(), item.bodies.end(), is_text_section);
    if (flags_alone) {
      if (!slot.index) {
        slot.early_flags = std::move(item.flags);
        slot.early_uid = uid;
      } else if (!uid || *uid == slot.uid) {
        Message& message = out[*slot.index];
        message.is_read = has_flag(*item.flags, "\\Seen");
        message.is_flagged = has_flag(*item.flags, "\\Flagged");
        deleted_later[*slot.index] = has_flag(*item.flags, "\\Deleted");
      }
      return;
    }
    if (slot.index) return;
    if (uid && uids.contains(*uid)) return;
    if (uid) slot.answered = true;
    if (!item.flags && slot.early_flags && (!slot.early_uid || slot.early_uid == uid)) {
      item.flags = std::move(slot.early_flags);
    }
    // A message left out as too large or unreadable is still one of the page's: a later look at
    // the mailbox must not take it for one that came back.
    const bool marked_deleted = item.flags && has_flag(*item.flags, "\\Deleted");
    if (page && uid && !marked_deleted) (*page)[*uid] = PageEntry{};
    if (auto message = message_from_fetch(std::move(item), account_id, folder_id)) {
      message->uid_validity = selected.uidvalidity;
      uids.insert(*uid);
      slot.index = out.size();
      slot.uid = *uid;
      out.push_back(std::move(*message));
      out_uids.push_back(*uid);
      deleted_later.push_back(false);
    }
  });
  if (!fetched) return std::unexpected(imap_error("FETCH", fetched.error()));
  // The answer must prove itself whole: a position it left out, or gave without its UID, is a
  // message of the page that would look gone.
  if (const auto missing = std::ranges::count_if(slots, [](const Slot& s) { return !s.answered; }); missing > 0) {
    return fail(ErrorKind::Network, fmt::format("IMAP FETCH failed: the answer left out {} of the {} messages asked for",
                                                missing, slots.size()));
  }
  // Marked \Deleted while the page was fetched: left out, as it would have been before.
  std::vector<Message> live;
  live.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t uid = out_uids[i];
    if (deleted_later[i]) {
      if (page) page->erase(uid);
      continue;
    }
    if (page) (*page)[uid] = PageEntry{out[i].is_read, out[i].is_flagged, true};
    live.push_back(std::move(out[i]));
  }
  return live;
}

std::optional<PageCoverage> page_coverage(std::string_view folder_id, const net::imap::SelectInfo& selected,
                                          bool whole, const PageMarks& answered) {
  if (!selected.uidvalidity || !selected.uidnext) return std::nullopt;
  // Nothing answered of a mailbox that has live messages tells nothing of it.
  if (answered.empty() && !whole) return std::nullopt;
  PageCoverage coverage;
  coverage.whole_folder = whole;
  coverage.numbered_prefix = fmt::format("msg_imap_{}_", folder_id);
  coverage.lowest = answered.empty() ? 1 : answered.begin()->first;
  coverage.next = *selected.uidnext;
  coverage.generation = selected.uidvalidity;
  for (const auto& [uid, entry] : answered) {
    if (!entry.given) coverage.held_ids.push_back(coverage.numbered_prefix + std::to_string(uid));
  }
  return coverage;
}

}  // namespace tidewell::providers::imap
