#include "providers/imap/actions.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "net/imap/command.h"
#include "providers/imap/mailboxes.h"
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

// The Message-ID values of each of these UIDs, by UID. A UID the server does not answer for is
// missing; one whose header has no Message-ID field maps to an empty list. An answer without
// the header (a flag change another client made, sent in between) adds nothing.
Result<std::map<std::uint32_t, std::vector<std::string>>> message_ids_of(Session& session,
                                                                         std::vector<std::uint32_t> uids) {
  std::map<std::uint32_t, std::vector<std::string>> out;
  if (uids.empty()) return out;
  auto fetched = session.fetch(net::imap::number_set(std::move(uids)), "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                               true, [&](net::imap::FetchItem&& item) {
                                 if (!item.uid) return;
                                 auto& values = out[*item.uid];
                                 std::ranges::move(message_ids_in(item), std::back_inserter(values));
                               });
  if (!fetched) return std::unexpected(imap_error("FETCH", fetched.error()));
  return out;
}

// The UIDs the given messages hold in the selected mailbox, and how many of the messages were
// found there at all.
struct Located {
  std::vector<std::uint32_t> uids;
  std::size_t found = 0;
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
  auto still_names = [&](const Message& message, std::uint32_t uid) {
    if (!is_present(uid)) return false;
    const std::string_view wanted = message_id_of(message);
    if (wanted.empty()) return message.uid_validity && uid_validity && *message.uid_validity == *uid_validity;
    auto values = carried.find(uid);
    return values != carried.end() && std::ranges::find(values->second, wanted) != values->second.end();
  };

  Located located;
  std::vector<std::uint32_t>& uids = located.uids;
  for (const Message& message : messages) {
    auto uid = uid_from_message_id(message.id, folder.id);
    if (uid && still_names(message, *uid)) {
      uids.push_back(*uid);
      ++located.found;
      continue;
    }
    std::vector<std::uint32_t> found;
    const std::string_view wanted = message_id_of(message);
    // A line break cannot be part of a header's value; searching for one could only mislead.
    if (!wanted.empty() && !has_line_break_or_nul(wanted)) {
      TW_TRY_ASSIGN(found, uids_by_message_id(session, wanted));
    }
    if (found.empty()) {
      log::warn(kLogTarget, "{} is no longer in that folder on the server", message.id);
      continue;
    }
    uids.insert(uids.end(), found.begin(), found.end());
    ++located.found;
  }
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

Result<void> move_uids(Session& session, Capabilities caps, const std::string& set, const std::string& target) {
  if (caps.move) {
    if (auto done = session.uid_move(set, target); !done) return std::unexpected(imap_error("MOVE", done.error()));
    return {};
  }
  if (auto done = session.uid_copy(set, target); !done) return std::unexpected(imap_error("COPY", done.error()));
  TW_TRY(store(session, set, "+FLAGS.SILENT (\\Deleted)"));
  if (caps.uidplus) {
    if (auto done = session.uid_expunge(set); !done) return std::unexpected(imap_error("EXPUNGE", done.error()));
  }
  // Without UIDPLUS the originals stay, marked \Deleted: a plain EXPUNGE would also remove what
  // other clients marked.
  return {};
}

}  // namespace

std::optional<std::uint32_t> uid_from_message_id(std::string_view message_id, std::string_view folder_id) {
  const std::string prefix = fmt::format("msg_imap_{}_", folder_id);
  if (!message_id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = message_id.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  return net::imap::parse_number(rest);
}

Result<void> imap_apply_action(Session& session, std::span<const Message> messages, const Folder& folder,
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
  TW_TRY_ASSIGN(Located located, collect_uids(session, messages, folder, selected->uidvalidity));
  if (messages.empty()) return {};
  // Nothing to act on is no success: the store would show a change the server never made, and
  // the next sync would quietly take it back. Some found is enough; the rest were logged.
  if (located.found == 0) return fail(ErrorKind::NotFound, none_found_text(messages.size(), folder));
  const std::string set = net::imap::number_set(std::move(located.uids));

  if (const auto* move = std::get_if<MoveAction>(&action)) {
    auto target = find_special_mailbox(mailboxes, move->target);
    if (!target) {
      if (move->target != FolderType::Archive && move->target != FolderType::Trash) {
        return fail(ErrorKind::NotFound, fmt::format("a {} folder on the mail server", to_text(move->target)));
      }
      TW_TRY_ASSIGN(target, create_special_mailbox(session, mailboxes, move->target));
    }
    if (*target == *source) return {};
    TW_TRY_ASSIGN(auto caps, capabilities(session));
    return move_uids(session, caps, set, *target);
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
    return {};
  }
  const auto& flags = std::get<FlagsAction>(action);
  if (flags.is_read) TW_TRY(store(session, set, fmt::format("{}FLAGS.SILENT (\\Seen)", *flags.is_read ? "+" : "-")));
  if (flags.is_flagged) {
    TW_TRY(store(session, set, fmt::format("{}FLAGS.SILENT (\\Flagged)", *flags.is_flagged ? "+" : "-")));
  }
  return {};
}

Result<std::map<std::string, std::vector<FolderType>>> imap_locate_message_ids(Session& session,
                                                                                std::span<const std::string> wanted,
                                                                                std::span<const FolderType> kinds) {
  // Kept short: a Message-ID is at most a line long, and a server parses the OR chain as a tree.
  constexpr std::size_t kPerSearch = 20;
  std::map<std::string, std::vector<FolderType>> found;
  // A value a quoted string cannot carry would go as a literal, which a server may refuse in a
  // search without a charset: such a message is not looked for, rather than none of them.
  std::vector<std::string> asked;
  for (const std::string& id : wanted) {
    if (net::imap::quotable(id)) asked.push_back(id);
  }
  if (asked.empty()) return found;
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
          if (std::ranges::find(batch, value) == batch.end()) continue;
          auto& where = found[value];
          if (std::ranges::find(where, kind) == where.end()) where.push_back(kind);
        }
      }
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
