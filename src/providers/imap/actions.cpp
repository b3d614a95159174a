#include "providers/imap/actions.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "net/imap/command.h"
#include "mime/parser.h"
#include "providers/imap/mailboxes.h"
#include "providers/imap/reading.h"
#include "util/log.h"
#include "util/ascii.h"

namespace tidewell::providers::imap {
namespace {

// The unfolded values of every Message-ID field of a header block.
std::vector<std::string> message_id_values(std::string_view header) {
  std::vector<std::string> out;
  bool in_field = false;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t')) {
      if (in_field) out.back() += std::string(line);
      continue;
    }
    std::size_t colon = line.find(':');
    in_field = colon != std::string_view::npos && iequals_ascii(trim_ascii_blanks(line.substr(0, colon)), "Message-ID");
    if (in_field) out.emplace_back(line.substr(colon + 1));
  }
  for (auto& value : out) value = std::string(trim_ascii_blanks(value));
  return out;
}

bool marked_deleted(const net::imap::FetchItem& item) {
  return item.flags && std::ranges::any_of(*item.flags, [](const std::string& flag) {
           return iequals_ascii(flag, "\\Deleted");
         });
}

// The Message-ID values in an answer's header fields (none when it carries no header).
std::vector<std::string> message_ids_in(const net::imap::FetchItem& item) {
  std::vector<std::string> out;
  for (const auto& body : item.bodies) {
    if (!body.data) continue;
    for (auto& value : message_id_values(*body.data)) {
      if (!value.empty()) out.push_back(std::move(value));
    }
  }
  return out;
}

// The stored message's Message-ID as its header gives it, trimmed ("" when it has none).
std::string_view message_id_of(const Message& message) {
  return message.message_id_header ? trim_ascii_blanks(*message.message_id_header) : std::string_view();
}

// The identity of a stored message (message_identity), trimmed as a header search reads it;
// empty when it has none.
std::string_view identity_of(const Message& message) {
  const std::string_view header = message_id_of(message);
  if (!header.empty()) return header;
  return message.content_identity ? std::string_view(*message.content_identity) : std::string_view();
}

// UIDs of the live messages whose Message-ID is exactly `wanted`. A HEADER search matches
// substrings, so each hit is confirmed against its own header before it counts; a copy marked
// \Deleted (what a COPY-based move leaves behind) is none of them.
Result<std::vector<std::uint32_t>> uids_by_message_id(Session& session, std::string_view wanted) {
  auto hits = session.uid_search_header("Message-ID", wanted);
  if (!hits) return std::unexpected(imap_error("SEARCH", hits.error()));
  std::vector<std::uint32_t> out;
  if (hits->empty()) return out;
  auto fetched = session.fetch(net::imap::number_set(*hits), "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                               true, [&](net::imap::FetchItem&& item) {
                                 if (!item.uid || marked_deleted(item)) return;
                                 const auto values = message_ids_in(item);
                                 if (std::ranges::find(values, wanted) != values.end()) out.push_back(*item.uid);
                               });
  if (!fetched) return std::unexpected(imap_error("FETCH", fetched.error()));
  return out;
}

// The answer to a look-up must prove itself whole: a UID asked for that it left out, or gave
// without its UID or its header, would make a message the server holds look gone.
Result<void> check_whole(const std::vector<std::uint32_t>& asked, std::size_t answered) {
  if (answered == asked.size()) return {};
  return fail(ErrorKind::Network, fmt::format("IMAP FETCH failed: the answer left out {} of the {} messages asked for",
                                              asked.size() - answered, asked.size()));
}

// The Message-ID values of each of these UIDs, by UID; one whose header has no Message-ID field
// maps to an empty list. An answer without the header (a flag change another client made, sent
// in between) adds nothing. Network error when the answer is not whole (check_whole).
Result<std::map<std::uint32_t, std::vector<std::string>>> message_ids_of(Session& session,
                                                                         std::vector<std::uint32_t> uids) {
  std::map<std::uint32_t, std::vector<std::string>> out;
  if (uids.empty()) return out;
  std::ranges::sort(uids);
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::size_t answered = 0;
  auto fetched = session.fetch(net::imap::number_set(uids), "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", true,
                               [&](net::imap::FetchItem&& item) {
                                 if (!item.uid || !std::ranges::binary_search(uids, *item.uid)) return;
                                 const bool has_header = std::ranges::any_of(
                                     item.bodies, [](const net::imap::FetchBody& b) { return b.data.has_value(); });
                                 if (!has_header) return;
                                 auto [at, first] = out.try_emplace(*item.uid);
                                 if (first) ++answered;
                                 std::ranges::move(message_ids_in(item), std::back_inserter(at->second));
                               });
  if (!fetched) return std::unexpected(imap_error("FETCH", fetched.error()));
  TW_TRY(check_whole(uids, answered));
  return out;
}

// How many UIDs one FETCH of whole header blocks asks for: the answer stays a few megabytes.
constexpr std::size_t kHeadersPerFetch = 200;

// The identities of every live message of the selected mailbox: its Message-ID as the page
// stores it, else its content identity, each with the UIDs that carry it. Read from every
// message's header block, for the values a search cannot ask for (an 8-bit Message-ID, a
// content identity). Network error when an answer is not whole (check_whole).
Result<std::map<std::string, std::vector<std::uint32_t>>> mailbox_identities(Session& session) {
  auto live = session.search("UNDELETED", true);
  if (!live) return std::unexpected(imap_error("SEARCH", live.error()));
  std::vector<std::uint32_t> uids = std::move(*live);
  std::ranges::sort(uids);
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::map<std::string, std::vector<std::uint32_t>> out;
  for (std::size_t start = 0; start < uids.size(); start += kHeadersPerFetch) {
    const std::vector<std::uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                           uids.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(uids.size(), start + kHeadersPerFetch)));
    std::vector<std::uint32_t> answered;
    auto fetched = session.fetch(
        net::imap::number_set(batch), "(UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])", true,
        [&](net::imap::FetchItem&& item) {
          if (!item.uid || !std::ranges::binary_search(batch, *item.uid)) return;
          if (!item.size || !item.internal_date || item.bodies.empty() || !item.bodies.front().data) return;
          if (std::ranges::find(answered, *item.uid) != answered.end()) return;
          answered.push_back(*item.uid);
          if (marked_deleted(item)) return;
          const std::string& header = *item.bodies.front().data;
          // Read as the page reads it, so that the value compares with the stored one.
          std::optional<std::string> message_id;
          if (auto parsed = parse_message(header)) message_id = std::move(parsed->message_id);
          const std::string key = message_id && !message_id->empty()
                                      ? *message_id
                                      : content_identity(header_block_of(header), *item.size, *item.internal_date);
          out[key].push_back(*item.uid);
        });
    if (!fetched) return std::unexpected(imap_error("FETCH", fetched.error()));
    TW_TRY(check_whole(batch, answered.size()));
  }
  return out;
}

// Whether a value can be looked for by a HEADER search: a Message-ID that a quoted string carries.
bool searchable(std::string_view value) {
  return !value.starts_with("content:") && net::imap::quotable(value);
}

// How many Message-IDs one search asks for. Kept short: a Message-ID is at most a line long, and a
// server parses the OR chain as a tree.
constexpr std::size_t kPerSearch = 20;

// The other live UIDs of the selected mailbox (not among `uids`) that carry one of these
// Message-IDs exactly, by Message-ID: searched for in batches; only hits not among `uids` are
// read to confirm.
Result<std::map<std::string, std::vector<std::uint32_t>>> other_copies(Session& session,
                                                                        const std::vector<std::string>& message_ids,
                                                                        const std::vector<std::uint32_t>& uids) {
  std::map<std::string, std::vector<std::uint32_t>> out;
  const std::span<const std::string> all(message_ids);
  for (std::size_t start = 0; start < all.size(); start += kPerSearch) {
    const auto batch = all.subspan(start, std::min(kPerSearch, all.size() - start));
    auto hits = session.uid_search_live_with_header("Message-ID", batch);
    if (!hits) return std::unexpected(imap_error("SEARCH", hits.error()));
    std::erase_if(*hits, [&](std::uint32_t hit) { return std::ranges::find(uids, hit) != uids.end(); });
    TW_TRY_ASSIGN(auto carried, message_ids_of(session, std::move(*hits)));
    for (const auto& [uid, values] : carried) {
      for (const std::string& value : values) {
        if (std::ranges::find(batch, value) != batch.end()) out[value].push_back(uid);
      }
    }
  }
  return out;
}

// The UIDs the given messages hold in the selected mailbox, and how many of the messages were
// found there at all.
struct Located {
  std::vector<std::uint32_t> uids;
  std::size_t found = 0;
  // The UIDs of each message, one to one with the messages (empty for one not found).
  std::vector<std::vector<std::uint32_t>> of_message;
};

Result<Located> collect_uids(Session& session, std::span<const Message> messages, const Folder& folder,
                             std::optional<std::uint32_t> uid_validity) {
  // Our own id names the UID this folder's fetch saw. A message that left the folder and came
  // back (archived, then Undo) holds a new UID there, so the named UIDs that are gone are looked
  // for again by Message-ID, as are messages that reached the folder some other way (a local
  // move, a sent copy). A named UID marked \Deleted counts as gone: on a server without MOVE and
  // UIDPLUS it is the copy a move left behind, and the message lives on under a new UID.
  std::vector<std::uint32_t> named;
  for (const Message& message : messages) {
    if (auto uid = uid_from_message_id(message.id, folder.id)) named.push_back(*uid);
  }
  std::vector<std::uint32_t> present;
  if (!named.empty()) {
    auto found = session.search("UID " + net::imap::number_set(named) + " UNDELETED", true);
    if (!found) return std::unexpected(imap_error("SEARCH", found.error()));
    present = std::move(*found);
  }
  // A mailbox that another client deleted and made anew (a new UIDVALIDITY) hands its UIDs out
  // again, to other messages: a named UID counts only while it still carries the Message-ID of
  // the message the user acted on, or, for a message without one, while the mailbox has the
  // UIDVALIDITY the message was fetched under.
  auto is_present = [&](std::uint32_t uid) { return std::ranges::find(present, uid) != present.end(); };
  std::vector<std::uint32_t> to_confirm;
  for (const Message& message : messages) {
    auto uid = uid_from_message_id(message.id, folder.id);
    if (uid && !message_id_of(message).empty() && is_present(*uid)) to_confirm.push_back(*uid);
  }
  TW_TRY_ASSIGN(auto carried, message_ids_of(session, std::move(to_confirm)));
  // The identities of the whole mailbox, read once, when a message must be found by a value no
  // search can ask for.
  std::optional<std::map<std::string, std::vector<std::uint32_t>>> identities;
  auto by_identity = [&](std::string_view wanted) -> Result<std::vector<std::uint32_t>> {
    if (!identities) {
      TW_TRY_ASSIGN(auto read, mailbox_identities(session));
      identities = std::move(read);
    }
    auto at = identities->find(std::string(wanted));
    return at == identities->end() ? std::vector<std::uint32_t>{} : at->second;
  };
  auto still_names = [&](const Message& message, std::uint32_t uid) -> Result<bool> {
    if (!is_present(uid)) return false;
    const std::string_view wanted = message_id_of(message);
    if (wanted.empty()) {
      if (message.uid_validity && uid_validity && *message.uid_validity == *uid_validity) return true;
      if (!message.content_identity) return false;
      TW_TRY_ASSIGN(auto found, by_identity(*message.content_identity));
      return std::ranges::find(found, uid) != found.end();
    }
    auto values = carried.find(uid);
    return values != carried.end() && std::ranges::find(values->second, wanted) != values->second.end();
  };

  Located located;
  located.of_message.resize(messages.size());
  // The store keeps one row for the copies of a message in one folder: the others the mailbox
  // holds besides the named UID are acted on with it, else the next sync brings them back.
  std::vector<std::string> copies_searched;
  // The messages found by their named UID, whose other copies are added below.
  std::vector<std::size_t> with_copies;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    auto uid = uid_from_message_id(message.id, folder.id);
    bool named = false;
    if (uid) {
      TW_TRY_ASSIGN(named, still_names(message, *uid));
    }
    if (named) {
      located.of_message[i].push_back(*uid);
      ++located.found;
      const std::string_view wanted = identity_of(message);
      if (!wanted.empty() && !has_line_break_or_nul(wanted)) {
        if (searchable(wanted)) copies_searched.emplace_back(wanted);
        with_copies.push_back(i);
      }
      continue;
    }
    std::vector<std::uint32_t> found;
    const std::string_view wanted = identity_of(message);
    // A line break cannot be part of a header's value; searching for one could only mislead. A
    // value no search can carry is found among the mailbox's own.
    if (!wanted.empty() && !has_line_break_or_nul(wanted)) {
      if (searchable(wanted)) {
        TW_TRY_ASSIGN(found, uids_by_message_id(session, wanted));
      } else {
        TW_TRY_ASSIGN(found, by_identity(wanted));
      }
    }
    if (found.empty()) {
      log::warn(kLogTarget, "{} is no longer in that folder on the server", message.id);
      continue;
    }
    located.of_message[i] = std::move(found);
    ++located.found;
  }
  std::vector<std::uint32_t> named_uids;
  for (std::size_t i : with_copies) named_uids.push_back(located.of_message[i].front());
  TW_TRY_ASSIGN(auto others, other_copies(session, copies_searched, named_uids));
  for (std::size_t i : with_copies) {
    const std::string wanted(identity_of(messages[i]));
    std::vector<std::uint32_t>& mine = located.of_message[i];
    if (searchable(wanted)) {
      if (auto at = others.find(wanted); at != others.end()) mine.insert(mine.end(), at->second.begin(), at->second.end());
    } else {
      TW_TRY_ASSIGN(auto found, by_identity(wanted));
      mine.insert(mine.end(), found.begin(), found.end());
    }
  }
  for (std::vector<std::uint32_t>& mine : located.of_message) {
    std::ranges::sort(mine);
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    located.uids.insert(located.uids.end(), mine.begin(), mine.end());
  }
  std::ranges::sort(located.uids);
  located.uids.erase(std::unique(located.uids.begin(), located.uids.end()), located.uids.end());
  return located;
}

std::string none_found_text(std::size_t count, const Folder& folder) {
  if (count == 1) return fmt::format("The message is no longer in the {} folder on the mail server", folder.name);
  return fmt::format("None of the {} messages is in the {} folder on the mail server any more", count, folder.name);
}

Result<void> store(Session& session, const std::string& set, std::string_view item) {
  if (auto done = session.uid_store(set, item); !done) return std::unexpected(imap_error("STORE", done.error()));
  return {};
}

struct Capabilities {
  bool move = false;
  bool uidplus = false;
};

Result<Capabilities> capabilities(Session& session) {
  if (auto caps = session.capability(); !caps) return std::unexpected(imap_error("CAPABILITY", caps.error()));
  return Capabilities{session.has_capability("MOVE"), session.has_capability("UIDPLUS")};
}

// Moves the UIDs; the server's COPYUID for them when it gave one.
Result<std::optional<net::imap::CopyUid>> move_uids(Session& session, Capabilities caps, const std::string& set,
                                                    const std::string& target) {
  if (caps.move) {
    auto moved = session.uid_move(set, target);
    if (!moved) return std::unexpected(imap_error("MOVE", moved.error()));
    return moved;
  }
  auto copied = session.uid_copy(set, target);
  if (!copied) return std::unexpected(imap_error("COPY", copied.error()));
  TW_TRY(store(session, set, "+FLAGS.SILENT (\\Deleted)"));
  if (caps.uidplus) {
    if (auto done = session.uid_expunge(set); !done) return std::unexpected(imap_error("EXPUNGE", done.error()));
  }
  // Without UIDPLUS the originals stay, marked \Deleted: a plain EXPUNGE would also remove what
  // other clients marked.
  return copied;
}

// What each message became in the target: the copy of each of its UIDs the COPYUID names. A
// message with a UID the answer left out gets none: half its copies would make an Undo leave the
// others behind, while none makes it look for them.
MoveReceipt receipt_of(const Located& located, const std::optional<net::imap::CopyUid>& copied) {
  MoveReceipt out;
  for (const std::vector<std::uint32_t>& mine : located.of_message) {
    std::optional<MovedCopies> copies;
    if (copied && !mine.empty()) {
      copies = MovedCopies{copied->uid_validity, {}};
      for (std::uint32_t uid : mine) {
        auto at = std::ranges::find(copied->moved, uid, &std::pair<std::uint32_t, std::uint32_t>::first);
        if (at == copied->moved.end()) {
          copies.reset();
          break;
        }
        copies->uids.push_back(at->second);
      }
    }
    out.push_back(std::move(copies));
  }
  return out;
}

// The messages whose copies a move names exactly: each given copies under the mailbox's present
// UIDVALIDITY gets those of them still there (live); the others, and one whose copies are all
// gone, are left to collect_uids. A UID is never given to another message while the validity
// holds, so a copy still there needs no confirming.
Result<std::vector<std::vector<std::uint32_t>>> named_copies(Session& session,
                                                             std::span<const std::optional<MovedCopies>> copies,
                                                             std::size_t count,
                                                             std::optional<std::uint32_t> uid_validity) {
  std::vector<std::vector<std::uint32_t>> out(count);
  if (copies.size() != count || !uid_validity) return out;
  std::vector<std::uint32_t> asked;
  for (const auto& c : copies) {
    if (c && c->uid_validity == *uid_validity) asked.insert(asked.end(), c->uids.begin(), c->uids.end());
  }
  std::erase(asked, 0u);
  if (asked.empty()) return out;
  auto live = session.search("UID " + net::imap::number_set(asked) + " UNDELETED", true);
  if (!live) return std::unexpected(imap_error("SEARCH", live.error()));
  for (std::size_t i = 0; i < count; ++i) {
    if (!copies[i] || copies[i]->uid_validity != *uid_validity) continue;
    for (std::uint32_t uid : copies[i]->uids) {
      if (std::ranges::find(*live, uid) != live->end()) out[i].push_back(uid);
    }
  }
  return out;
}

// collect_uids, but a message whose copies the move names exactly (named_copies) takes those.
Result<Located> locate(Session& session, std::span<const Message> messages, const Folder& folder,
                       std::optional<std::uint32_t> uid_validity, std::span<const std::optional<MovedCopies>> copies) {
  TW_TRY_ASSIGN(auto exact, named_copies(session, copies, messages.size(), uid_validity));
  std::vector<Message> rest;
  std::vector<std::size_t> rest_at;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!exact[i].empty()) continue;
    rest.push_back(messages[i]);
    rest_at.push_back(i);
  }
  if (rest.size() == messages.size()) return collect_uids(session, messages, folder, uid_validity);
  Located located;
  if (!rest.empty()) {
    TW_TRY_ASSIGN(located, collect_uids(session, rest, folder, uid_validity));
  }
  std::vector<std::vector<std::uint32_t>> of_rest = std::move(located.of_message);
  located.of_message = std::move(exact);
  for (std::size_t j = 0; j < rest_at.size(); ++j) located.of_message[rest_at[j]] = std::move(of_rest[j]);
  for (const std::vector<std::uint32_t>& mine : located.of_message) {
    if (mine.empty()) continue;
    located.uids.insert(located.uids.end(), mine.begin(), mine.end());
  }
  located.found += messages.size() - rest.size();
  std::ranges::sort(located.uids);
  located.uids.erase(std::unique(located.uids.begin(), located.uids.end()), located.uids.end());
  return located;
}

}  // namespace

std::optional<std::uint32_t> uid_from_message_id(std::string_view message_id, std::string_view folder_id) {
  const std::string prefix = fmt::format("msg_imap_{}_", folder_id);
  if (!message_id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = message_id.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  return net::imap::parse_number(rest);
}

Result<MoveReceipt> imap_apply_action(Session& session, std::span<const Message> messages, const Folder& folder,
                                      const ImapAction& action) {
  TW_TRY_ASSIGN(auto mailboxes, imap_list_mailboxes(session));
  auto source = find_special_mailbox(mailboxes, folder.folder_type);
  if (!source) return fail(ErrorKind::NotFound, fmt::format("the {} folder on the mail server", folder.name));
  auto selected = session.select(*source);
  if (!selected) return std::unexpected(imap_error("SELECT", selected.error()));
  // A read-only mailbox answers a STORE with OK and keeps the flags as they were: the change
  // would be reported done while the next sync brings the old state back.
  if (selected->read_only) {
    return fail(ErrorKind::Network, fmt::format("The {} folder is read-only on the mail server", folder.name));
  }
  const auto* move = std::get_if<MoveAction>(&action);
  TW_TRY_ASSIGN(Located located, locate(session, messages, folder, selected->uidvalidity,
                                        move ? std::span<const std::optional<MovedCopies>>(move->copies)
                                             : std::span<const std::optional<MovedCopies>>()));
  if (messages.empty()) return MoveReceipt{};
  // Nothing to act on is no success: the store would show a change the server never made, and
  // the next sync would quietly take it back. Some found is enough; the rest were logged.
  if (located.found == 0) return fail(ErrorKind::NotFound, none_found_text(messages.size(), folder));
  const std::string set = net::imap::number_set(located.uids);

  if (move) {
    auto target = find_special_mailbox(mailboxes, move->target);
    if (!target) {
      if (move->target != FolderType::Archive && move->target != FolderType::Trash) {
        return fail(ErrorKind::NotFound, fmt::format("a {} folder on the mail server", to_text(move->target)));
      }
      TW_TRY_ASSIGN(target, create_special_mailbox(session, mailboxes, move->target));
    }
    if (*target == *source) return MoveReceipt{};
    TW_TRY_ASSIGN(auto caps, capabilities(session));
    TW_TRY_ASSIGN(auto copied, move_uids(session, caps, set, *target));
    return receipt_of(located, copied);
  }
  if (std::holds_alternative<DeleteAction>(action)) {
    TW_TRY_ASSIGN(auto caps, capabilities(session));
    TW_TRY(store(session, set, "+FLAGS.SILENT (\\Deleted)"));
    if (caps.uidplus) {
      if (auto done = session.uid_expunge(set); !done) return std::unexpected(imap_error("EXPUNGE", done.error()));
    } else {
      // A plain EXPUNGE would also purge what other clients marked; the messages stay marked.
      log::info(kLogTarget, "the server has no UIDPLUS: {} message(s) in {} left marked \\Deleted", set, *source);
    }
    return MoveReceipt{};
  }
  const auto& flags = std::get<FlagsAction>(action);
  if (flags.is_read) TW_TRY(store(session, set, fmt::format("{}FLAGS.SILENT (\\Seen)", *flags.is_read ? "+" : "-")));
  if (flags.is_flagged) {
    TW_TRY(store(session, set, fmt::format("{}FLAGS.SILENT (\\Flagged)", *flags.is_flagged ? "+" : "-")));
  }
  return MoveReceipt{};
}

Result<std::map<std::string, std::vector<FolderType>>> imap_locate_message_ids(Session& session,
                                                                                std::span<const std::string> wanted,
                                                                                std::span<const FolderType> kinds) {
  std::map<std::string, std::vector<FolderType>> found;
  // A value a quoted string cannot carry would go as a literal, which a server may refuse in a
  // search without a charset, and a content identity is no header at all: those are found among
  // each mailbox's own identities, read from its header blocks.
  std::vector<std::string> asked;
  std::vector<std::string> read_for;
  for (const std::string& id : wanted) {
    if (id.empty()) continue;
    (searchable(id) ? asked : read_for).push_back(id);
  }
  if (asked.empty() && read_for.empty()) return found;
  auto note_found = [&](const std::string& value, FolderType kind) {
    auto& where = found[value];
    if (std::ranges::find(where, kind) == where.end()) where.push_back(kind);
  };
  const std::span<const std::string> ask(asked);
  TW_TRY_ASSIGN(auto mailboxes, imap_list_mailboxes(session));
  for (FolderType kind : kinds) {
    auto mailbox = find_special_mailbox(mailboxes, kind);
    if (!mailbox) continue;
    auto selected = session.examine(*mailbox);
    if (!selected) return std::unexpected(imap_error("EXAMINE", selected.error()));
    for (std::size_t start = 0; start < ask.size(); start += kPerSearch) {
      const auto batch = ask.subspan(start, std::min(kPerSearch, ask.size() - start));
      auto hits = session.uid_search_live_with_header("Message-ID", batch);
      if (!hits) return std::unexpected(imap_error("SEARCH", hits.error()));
      // A HEADER search matches substrings: each hit counts only for the values its own header holds.
      TW_TRY_ASSIGN(auto carried, message_ids_of(session, std::move(*hits)));
      for (const auto& [uid, values] : carried) {
        for (const std::string& value : values) {
          if (std::ranges::find(batch, value) != batch.end()) note_found(value, kind);
        }
      }
    }
    if (read_for.empty()) continue;
    TW_TRY_ASSIGN(auto identities, mailbox_identities(session));
    for (const std::string& value : read_for) {
      if (identities.contains(value)) note_found(value, kind);
    }
  }
  return found;
}

Result<std::vector<std::string>> imap_find_copies(Session& session, const Folder& folder,
                                                  std::string_view message_id) {
  std::vector<std::string> out;
  const std::string_view wanted = trim_ascii_blanks(message_id);
  if (wanted.empty() || has_line_break_or_nul(wanted)) return out;
  TW_TRY_ASSIGN(auto mailboxes, imap_list_mailboxes(session));
  auto mailbox = find_special_mailbox(mailboxes, folder.folder_type);
  if (!mailbox) return out;
  auto examined = session.examine(*mailbox);
  if (!examined) return std::unexpected(imap_error("EXAMINE", examined.error()));
  TW_TRY_ASSIGN(auto uids, uids_by_message_id(session, wanted));
  for (std::uint32_t uid : uids) out.push_back(fmt::format("msg_imap_{}_{}", folder.id, uid));
  return out;
}

}  // namespace tidewell::providers::imap
