#include "service/actions.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "net/http_client.h"
#include "search/index.h"
#include "service/account_lifecycle.h"
#include "service/send.h"
#include "util/log.h"

namespace tidewell::service {
namespace {

// The store and index writes that carry out the user's change to one message: a sync page
// fetched before them must not put the message back as it was.
template <typename Write>
Result<void> write_local_change(const MailService& service, const Message& message, Write&& write) {
  LocalChanges::Writing writing(service.local_changes());
  writing.note(message);
  return write();
}

// The stored row that stands for `m` now that its own is gone: a sync stored the server's copy of
// the message under another id meanwhile (same folder and identity). None when there is none.
Result<std::optional<std::string>> replacement_of(const MailService& service, const Message& m) {
  const std::string* identity = message_identity(m);
  if (identity == nullptr) return std::optional<std::string>();
  TW_TRY_ASSIGN(auto stored, service.store().folder_message_refs(m.folder_id));
  for (StoredMessageRef& ref : stored) {
    const std::string* theirs = message_identity(ref);
    if (theirs && *theirs == *identity) return std::optional<std::string>(std::move(ref.id));
  }
  return std::optional<std::string>();
}

// A user's change to `m` that the server has carried out, written to the store by `write` (given
// the id of the row to change). A sync may have replaced the row meanwhile: then the row that
// stands for the message now takes the change, and with none the store has nothing to change
// (the next sync brings what the server holds). Either way the change was made where it
// counts, on the server, and is no failure.
template <typename Write>
Result<void> write_server_change(const MailService& service, const Message& m, Write&& write) {
  return write_local_change(service, m, [&]() -> Result<void> {
    auto done = write(m.id);
    if (done) return done;
    TW_TRY_ASSIGN(bool still_stored, service.store().has_message(m.id));
    if (still_stored) return done;
    TW_TRY_ASSIGN(auto replacement, replacement_of(service, m));
    if (!replacement) {
      log::info(kServiceLogTarget, "{} left the store while the server changed it", m.id);
      return {};
    }
    log::info(kServiceLogTarget, "{} was stored anew as {} while the server changed it", m.id, *replacement);
    return write(*replacement);
  });
}

// The kept copies of sent messages taken out of a request's messages, and the server's own
// copies of them in the folder they lie in, which the server is asked about in their place: the
// user acts on the message, wherever the server keeps it, not on a row of ours. A kept copy whose
// server's copy cannot be found yet (the server files it a while after the send) changes here,
// and what the user made of it is recorded for the sync that lists the server's copy.
struct KeptCopies {
  std::vector<Message> rows;
  std::vector<bool> found;  // per row: whether the server holds a copy of it
  std::vector<Message> on_server;
};

Result<KeptCopies> take_kept_copies(providers::MailProvider& provider, std::vector<Message>& messages,
                                    const Folder& folder) {
  KeptCopies kept;
  auto local = std::ranges::stable_partition(messages, [](const Message& m) { return !is_local_copy(m); });
  kept.rows.assign(std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
  messages.erase(local.begin(), local.end());
  for (const Message& row : kept.rows) {
    std::optional<std::vector<std::string>> ids;
    if (row.message_id_header && !row.message_id_header->empty()) {
      TW_TRY_ASSIGN(ids, provider.find_copies(folder, *row.message_id_header));
    }
    kept.found.push_back(ids && !ids->empty());
    for (std::string& id : ids.value_or(std::vector<std::string>{})) {
      Message server_copy = row;
      server_copy.id = std::move(id);
      server_copy.folder_id = folder.id;
      server_copy.kept_copy = false;
      kept.on_server.push_back(std::move(server_copy));
    }
  }
  return kept;
}

// Records what the kept copy `row` is now (`folder_id` none: deleted for good), to be carried over
// to the server's copy by the sync that lists it. Where the server's copy took the change itself,
// only a record of an earlier change is brought up to date. A failure is logged: the change
// itself was made.
void note_kept_copy(const MailService& service, const Message& row, bool found, std::optional<std::string> folder_id,
                    bool is_read, bool is_flagged) {
  if (!row.message_id_header || row.message_id_header->empty()) return;
  KeptCopyAction action{row.account_id, *row.message_id_header, std::move(folder_id), is_read, is_flagged};
  if (auto noted = service.store().record_kept_copy_action(action, found); !noted) {
    log::warn(kServiceLogTarget, "What was done to {} could not be kept for the server's copy: {}", row.id,
              mail_error_display(noted.error()));
  }
}

// The server is asked about `selection` and the server's copies of the kept ones together.
std::vector<Message> asked_of_server(const std::vector<Message>& selection, const KeptCopies& kept) {
  std::vector<Message> asked = selection;
  asked.insert(asked.end(), kept.on_server.begin(), kept.on_server.end());
  return asked;
}

// The words of a change the server carried out for only part of `total` messages before `error`
// stopped it, `not_done` of them left as they were. A request that went out and was never
// answered may have been carried out: of those messages it cannot be said that they were not.
std::string part_words(std::size_t not_done, std::size_t total, std::string_view change, const MailError& error) {
  if (net::went_out_unanswered(error)) {
    return fmt::format(
        "{} of {} messages may not have been {}: the server did not answer, so it cannot be known whether they "
        "were. The next sync shows what it holds.",
        not_done, total, change);
  }
  return fmt::format("{} of {} messages could not be {}: {}", not_done, total, change, mail_error_user_text(error));
}

// How many of the `asked` messages the server changed before `error` stopped it.
std::size_t done_before(const MailError& error, std::size_t asked) { return std::min(error.done_before, asked); }

// "marked read", "unflagged", "marked unread and flagged".
std::string marks_words(const MessageAction& action) {
  std::string words;
  if (action.is_read) words = *action.is_read ? "marked read" : "marked unread";
  if (action.is_flagged) {
    if (!words.empty()) words += " and ";
    words += *action.is_flagged ? "flagged" : "unflagged";
  }
  return words;
}

bool is_action_word(std::string_view word) {
  return word == kArchiveAction || word == kTrashAction || word == kDeleteAction || word == kPermanentDeleteAction;
}

// Read and flag changes: the messages whose state differs from the request, grouped by the
// folder they lie in. std::string's ordering compares bytes as unsigned values, so the groups
// go to the provider in plain byte order of the folder ids.
Result<void> apply_flags(const MailService& service, providers::MailProvider& provider,
                         const std::string& account_id, const std::vector<Message>& messages,
                         const MessageAction& action) {
  std::map<std::string, std::vector<Message>> groups;
  for (const Message& m : messages) {
    const bool read_differs = action.is_read && *action.is_read != m.is_read;
    const bool flag_differs = action.is_flagged && *action.is_flagged != m.is_flagged;
    if (read_differs || flag_differs) groups[m.folder_id].push_back(m);
  }
  std::size_t picked = 0, marked = 0;
  for (const auto& [folder_id, group] : groups) picked += group.size();
  auto mark_here = [&](const Message& m) -> Result<void> {
    TW_TRY(write_server_change(service, m, [&](const std::string& id) -> Result<void> {
      TW_TRY(service.store().set_message_flag(id, action.is_read, action.is_flagged));
      search_update_flags(service.search_index(), id, action.is_read, action.is_flagged);
      return {};
    }));
    if (action.is_read) service.emit_mail_event(FlagsChangedEvent{account_id, m.id, *action.is_read});
    ++marked;
    return {};
  };
  auto mark_kept = [&](const Message& m, bool found) -> Result<void> {
    TW_TRY(mark_here(m));
    note_kept_copy(service, m, found, m.folder_id, action.is_read.value_or(m.is_read),
                   action.is_flagged.value_or(m.is_flagged));
    return {};
  };
  // A kept copy the server holds no copy of changes only once every request to the server about
  // the others has succeeded, so that a refusal leaves no copy showing a change the server never
  // made.
  std::vector<Message> here_only;
  for (auto& [folder_id, on_server] : groups) {
    TW_TRY_ASSIGN(Folder folder, service.resolve_target_folder(account_id, folder_id));
    TW_TRY_ASSIGN(KeptCopies kept, take_kept_copies(provider, on_server, folder));
    const std::vector<Message> asked = asked_of_server(on_server, kept);
    if (!asked.empty()) {
      auto answer = provider.update_flags(asked, folder, action.is_read, action.is_flagged);
      if (!answer) {
        // What the server changed before it refused is stored as changed; the words say the rest.
        const std::size_t done = std::min(done_before(answer.error(), asked.size()), on_server.size());
        if (marked + done == 0) return std::unexpected(std::move(answer).error());
        for (std::size_t i = 0; i < done; ++i) TW_TRY(mark_here(on_server[i]));
        return fail(answer.error().kind, part_words(picked - marked, picked, marks_words(action), answer.error()));
      }
    }
    for (const Message& m : on_server) TW_TRY(mark_here(m));
    for (std::size_t i = 0; i < kept.rows.size(); ++i) {
      if (kept.found[i]) {
        TW_TRY(mark_kept(kept.rows[i], true));
      } else {
        here_only.push_back(std::move(kept.rows[i]));
      }
    }
  }
  for (const Message& m : here_only) TW_TRY(mark_kept(m, false));
  return {};
}

// Where a move goes; none when the request moves nothing.
Result<std::optional<Folder>> move_target(const MailService& service, const std::string& account_id,
                                          const MessageAction& action) {
  if (action.action) {
    if (*action.action == kArchiveAction) return service.ensure_folder_of_kind(account_id, FolderType::Archive);
    if (*action.action == kTrashAction || *action.action == kDeleteAction) {
      return service.ensure_folder_of_kind(account_id, FolderType::Trash);
    }
    return std::optional<Folder>();
  }
  if (action.target_folder_id) return service.resolve_target_folder(account_id, *action.target_folder_id);
  return std::optional<Folder>();
}

// The server and the store must never disagree about where a message is once the server has
// moved it: a target the store does not hold yet (the account's Archive or Trash before the
// first sync lists it) is stored before the provider is asked. A stored folder of that id that
// belongs to another account is no target.
Result<void> store_target_folder(const MailService& service, const std::string& account_id, const Folder& target) {
  TW_TRY_ASSIGN(auto stored, service.store().get_folder(target.id));
  if (stored) {
    if (stored->account_id != account_id) return fail(ErrorKind::NotFound, fmt::format("folder {}", target.id));
    return {};
  }
  return service.store().upsert_folder(target);
}

// The folder a move goes into: `target`, or, when the store does not hold it yet (the account's
// Archive before a sync lists one), the server's own folder of its kind when the provider makes
// one on request, so that nothing is moved into a folder that exists only here.
Result<Folder> on_server(const MailService& service, providers::MailProvider& provider, Folder target) {
  TW_TRY_ASSIGN(auto stored, service.store().get_folder(target.id));
  if (stored) return target;
  TW_TRY_ASSIGN(std::optional<Folder> made, provider.folder_for_moves(target.folder_type));
  if (!made) return target;
  made->account_id = target.account_id;
  return std::move(*made);
}

Result<void> delete_for_good(const MailService& service, providers::MailProvider& provider,
                             std::vector<Message> selection, const Folder& source) {
  if (source.folder_type != FolderType::Trash) {
    return fail(ErrorKind::Validation, "Only messages in Deleted can be deleted permanently");
  }
  auto delete_row = [&](const std::string& id) -> Result<void> {
    TW_TRY(service.store().delete_message_row(id));
    search_remove(service.search_index(), id);
    return {};
  };
  TW_TRY_ASSIGN(KeptCopies kept, take_kept_copies(provider, selection, source));
  const std::vector<Message> asked = asked_of_server(selection, kept);
  if (!asked.empty()) {
    auto answer = provider.delete_messages(asked, source);
    if (!answer) {
      const std::size_t done = std::min(done_before(answer.error(), asked.size()), selection.size());
      if (done == 0) return std::unexpected(std::move(answer).error());
      for (std::size_t i = 0; i < done; ++i) TW_TRY(write_server_change(service, selection[i], delete_row));
      const std::size_t total = selection.size() + kept.rows.size();
      return fail(answer.error().kind, part_words(total - done, total, "deleted", answer.error()));
    }
  }
  for (const Message& m : selection) TW_TRY(write_server_change(service, m, delete_row));
  for (std::size_t i = 0; i < kept.rows.size(); ++i) {
    const Message& m = kept.rows[i];
    TW_TRY(write_server_change(service, m, delete_row));
    note_kept_copy(service, m, kept.found[i], std::nullopt, m.is_read, m.is_flagged);
  }
  return {};
}

// What a move's record finds the message by once a sync stored it anew: its identity.
std::optional<std::string> named_by(const Message& m) {
  const std::string* identity = message_identity(m);
  return identity ? std::optional<std::string>(*identity) : std::nullopt;
}

// The copies an Undo names, by the id of the message they are copies of.
using NamedCopies = std::map<std::string, MovedCopies>;

// The record of the move names the kept copies too, so that its Undo puts them back, here and
// on the server; and what the server named of each copy it moved, so that the Undo moves back
// those and no other copy the target holds. `change` names the move in words ("archived", "moved
// to Inbox"); `exactly`: the copies to move of each message that has them named.
Result<MovedMessages> move(const MailService& service, providers::MailProvider& provider,
                           const std::string& account_id, std::vector<Message> selection, const Folder& source,
                           const Folder& target, std::string_view change, const NamedCopies& exactly = {}) {
  MovedMessages moved{source.id, target.id, {}};
  if (target.id == source.id) return moved;
  TW_TRY(store_target_folder(service, account_id, target));
  // The id the message is stored under once moved, for the Undo to name it by.
  std::string moved_id;
  auto move_row = [&](const std::string& id) -> Result<void> {
    TW_TRY_ASSIGN(auto replaced, service.store().move_message_row(id, target.id));
    for (const std::string& gone : replaced) search_remove(service.search_index(), gone);
    search_update_folder(service.search_index(), id, target.id);
    moved_id = id;
    return {};
  };
  TW_TRY_ASSIGN(KeptCopies kept, take_kept_copies(provider, selection, source));
  const std::vector<Message> asked = asked_of_server(selection, kept);
  providers::MoveReceipt receipt;
  if (!asked.empty()) {
    std::vector<std::optional<MovedCopies>> copies;
    if (!exactly.empty()) {
      for (const Message& m : asked) {
        auto at = exactly.find(m.id);
        copies.push_back(at == exactly.end() ? std::nullopt : std::optional<MovedCopies>(at->second));
      }
    }
    auto answer = provider.move_naming_copies(asked, source, target, copies);
    if (answer) {
      receipt = std::move(*answer);
    } else {
      // The server moved the first `done` and refused the next: the store shows those moved and
      // the rest where they were, and the answer says which. Kept copies follow only a whole move.
      const std::size_t done = std::min(done_before(answer.error(), asked.size()), selection.size());
      if (done == 0) return std::unexpected(std::move(answer).error());
      const std::size_t total = selection.size() + kept.rows.size();
      moved.not_moved = total - done;
      moved.failure = part_words(moved.not_moved, total, change, answer.error());
      selection.erase(selection.begin() + static_cast<std::ptrdiff_t>(done), selection.end());
      kept = KeptCopies{};
    }
  }
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const Message& m = selection[i];
    moved_id = m.id;
    TW_TRY(write_server_change(service, m, move_row));
    moved.messages.push_back(
        MessageRef{std::move(moved_id), named_by(m), i < receipt.size() ? receipt[i] : std::nullopt});
  }
  for (std::size_t i = 0; i < kept.rows.size(); ++i) {
    const Message& m = kept.rows[i];
    moved_id = m.id;
    TW_TRY(write_server_change(service, m, move_row));
    note_kept_copy(service, m, kept.found[i], target.id, m.is_read, m.is_flagged);
    moved.messages.push_back(MessageRef{std::move(moved_id), named_by(m), std::nullopt});
  }
  return moved;
}

// The conversation's message that `ref` names in `folder`: the one of its id, or else (a sync
// stored it anew under another id) the one there of its identity. None when it has gone.
const Message* find_named(const std::vector<Message>& messages, const MessageRef& ref, std::string_view folder) {
  for (const Message& m : messages) {
    if (m.id == ref.id) return &m;
  }
  if (!ref.message_id_header || ref.message_id_header->empty()) return nullptr;
  for (const Message& m : messages) {
    const std::string* identity = message_identity(m);
    if (m.folder_id == folder && identity && *identity == *ref.message_id_header) return &m;
  }
  return nullptr;
}

// Whether `m` still lies where a request that names it expects it, in `source`. Gmail files an
// archived message that keeps a label of the user's under that label: it is in the Archive all
// the same.
Result<bool> lies_in(const MailService& service, const Message& m, const Folder& source) {
  if (m.folder_id == source.id) return true;
  if (source.folder_type != FolderType::Archive) return false;
  TW_TRY_ASSIGN(auto filed, service.store().get_folder(m.folder_id));
  return filed && filed->account_id == source.account_id && filed->folder_type == FolderType::Custom;
}

// The messages a request that names them (an Undo) acts on, each once. One that is no longer in
// the folder the request says fails it before anything is moved: putting back only part of what
// an action moved, or something else in its place, would leave the user a mailbox they never had.
Result<std::vector<Message>> named_selection(const MailService& service, const std::vector<Message>& messages,
                                             const std::vector<MessageRef>& refs, const Folder& source,
                                             NamedCopies& copies) {
  std::vector<Message> selection;
  std::size_t missing = 0;
  for (const MessageRef& ref : refs) {
    const Message* m = find_named(messages, ref, source.id);
    bool there = false;
    if (m) {
      TW_TRY_ASSIGN(there, lies_in(service, *m, source));
    }
    if (!there) {
      ++missing;
      continue;
    }
    if (std::ranges::none_of(selection, [&](const Message& s) { return s.id == m->id; })) selection.push_back(*m);
    if (ref.copies) {
      // Two records of one message (stored anew meanwhile) name their copies together.
      auto [at, first] = copies.try_emplace(m->id, *ref.copies);
      if (!first && at->second.uid_validity == ref.copies->uid_validity) {
        at->second.uids.insert(at->second.uids.end(), ref.copies->uids.begin(), ref.copies->uids.end());
      }
    }
  }
  if (missing == 0) return selection;
  if (missing == refs.size()) {
    return fail(ErrorKind::NotFound, fmt::format("The {} no longer in {}; nothing was moved",
                                                 missing == 1 ? "message is" : "messages are", source.name));
  }
  return fail(ErrorKind::NotFound, fmt::format("{} of the {} messages {} no longer in {}; nothing was moved", missing,
                                               refs.size(), missing == 1 ? "is" : "are", source.name));
}

// What the action asks, for the log: its word or target folder, and the marks it sets.
std::string action_text(const MessageAction& action) {
  std::string text = action.action ? *action.action : action.target_folder_id ? "move to " + *action.target_folder_id : "";
  for (const auto& [given, on, off] : {std::tuple{action.is_read, "read", "unread"},
                                       std::tuple{action.is_flagged, "flag", "unflag"}}) {
    if (!given) continue;
    if (!text.empty()) text += ' ';
    text += *given ? on : off;
  }
  return text;
}

// act_on_messages without its log lines.
Result<ActionOutcome> apply_action(const MailService& service, std::vector<Message> messages,
                                   std::string_view thread_folder_id, const MessageAction& action) {
  if (action.action && !is_action_word(*action.action)) {
    return fail(ErrorKind::Validation, fmt::format("Unknown action {}", *action.action));
  }
  if (messages.empty()) return ActionOutcome();
  const std::string account_id = messages.front().account_id;
  auto provider = service.provider_for(account_id);
  if (!provider) return fail(ErrorKind::Validation, "This account is not connected");

  if (action.is_read || action.is_flagged) TW_TRY(apply_flags(service, *provider, account_id, messages, action));

  // A move or deletion after a flag change works on the messages as they were loaded: the
  // provider finds them by id and folder, which the flag change left alone.
  const bool for_good = action.action && *action.action == kPermanentDeleteAction;
  TW_TRY_ASSIGN(std::optional<Folder> target, move_target(service, account_id, action));
  if (!target && !for_good) return ActionOutcome();

  // The folder the user saw the conversation in: its messages there are the ones acted on.
  const std::string source_id = action.from_folder_id ? *action.from_folder_id : std::string(thread_folder_id);
  std::vector<Message> selection;
  std::optional<Folder> source;
  NamedCopies copies;
  if (action.messages) {
    if (action.messages->empty()) return for_good ? ActionOutcome() : MovedMessages{source_id, target->id, {}};
    TW_TRY_ASSIGN(source, service.resolve_target_folder(account_id, source_id));
    TW_TRY_ASSIGN(selection, named_selection(service, messages, *action.messages, *source, copies));
  } else {
    for (Message& m : messages) {
      if (m.folder_id == source_id) selection.push_back(std::move(m));
    }
    if (selection.empty()) return for_good ? ActionOutcome() : MovedMessages{source_id, target->id, {}};
    TW_TRY_ASSIGN(source, service.resolve_target_folder(account_id, source_id));
  }

  if (for_good) {
    TW_TRY(delete_for_good(service, *provider, std::move(selection), *source));
    return ActionOutcome();
  }
  // Kept copies move on the server too where it holds its own copy of them, so the folder is the
  // server's even when only kept copies are asked about.
  TW_TRY_ASSIGN(Folder to, on_server(service, *provider, std::move(*target)));
  const bool archiving = action.action && *action.action == kArchiveAction;
  return move(service, *provider, account_id, std::move(selection), *source, to,
              archiving ? std::string("archived") : "moved to " + to.name, copies);
}

}  // namespace

Result<ActionOutcome> act_on_thread(const MailService& service, std::string_view thread_id,
                                    const MessageAction& action) {
  TW_TRY_ASSIGN(auto thread, service.store().get_thread(thread_id));
  if (!thread) return fail(ErrorKind::NotFound, fmt::format("thread {}", thread_id));
  // Marks, moves and deletions go by id and folder: the attachments' contents stay in the file.
  TW_TRY_ASSIGN(auto messages, service.store().thread_messages_without_attachment_data(thread_id));
  return act_on_messages(service, std::move(messages), thread->folder_id, action);
}

Result<ActionOutcome> act_on_messages(const MailService& service, std::vector<Message> messages,
                                      std::string_view thread_folder_id, const MessageAction& action) {
  if (messages.empty()) return apply_action(service, std::move(messages), thread_folder_id, action);
  // Where an action that never answered stopped: no log line of its end, or none of its server.
  const std::string account_id = messages.front().account_id;
  const std::string what = action_text(action);
  const std::string_view from = action.from_folder_id ? std::string_view(*action.from_folder_id) : thread_folder_id;
  log::info(kServiceLogTarget, "Action {} on {} messages of {} in {} started", what, messages.size(), account_id, from);
  // A sync meanwhile must not take these messages for gone: the server may have changed them already.
  LocalChanges::Acting acting(service.local_changes(), messages);
  auto done = apply_action(service, std::move(messages), thread_folder_id, action);
  if (!done && net::went_out_unanswered(done.error())) {
    log::warn(kServiceLogTarget, "Action {} for {} in {}: {}", what, account_id, from, mail_error_display(done.error()));
    done = fail(ErrorKind::Network, std::string(kActionUnanswered));
  }
  if (done && *done && (*done)->not_moved > 0) {
    log::warn(kServiceLogTarget, "Action {} for {} in {} ended in part: {}", what, account_id, from, (*done)->failure);
  } else if (done) {
    log::info(kServiceLogTarget, "Action {} for {} in {} ended", what, account_id, from);
  } else {
    log::warn(kServiceLogTarget, "Action {} for {} in {} failed: {}", what, account_id, from,
              mail_error_display(done.error()));
  }
  return done;
}

}  // namespace tidewell::service
