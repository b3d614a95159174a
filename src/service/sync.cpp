#include "service/sync.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "search/index.h"
#include "service/account_lifecycle.h"
#include "service/send.h"
#include "service/sync_timing.h"
#include "util/log.h"

namespace tidewell::service {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` and adds its duration to `counter` when the run is being measured.
template <typename F>
auto timed(SyncTimings* timings, std::chrono::nanoseconds SyncTimings::*counter, F&& work) {
  if (timings == nullptr) return work();
  const auto started = Clock::now();
  auto result = work();
  timings->*counter += Clock::now() - started;
  return result;
}

// A folder's page that shows part of the folder whole (PageCoverage), kept until the run's end,
// when the stored messages of that part that the server no longer has leave the store. Its fetch
// stays open until then, so that what the user changes meanwhile is known.
struct CoveredPage {
  std::string folder_id;
  providers::PageCoverage coverage;
  std::unordered_set<std::string> ids;      // the page's messages, as the provider gave them
  std::unordered_set<std::string> headers;  // their identities (message_identity)
  std::optional<Timestamp> since;           // the oldest of them
  std::unique_ptr<LocalChanges::Fetch> fetch;
};

// Whether the stored message is the copy the send command keeps of a sent message. A row of a
// file from before the mark is marked as the file opens when it can be one; a row of that id
// form left unmarked stands for the server's message (a sent message the user archived).
bool is_kept_copy(const StoredMessageRef& ref) { return ref.kept_copy; }

// What one run needs at every step.
struct Run {
  const MailService& service;
  providers::MailProvider& provider;
  std::string account_id;
  SyncTimings* timings;
  // Messages this run stored for the first time, by id and by Message-ID: a message that turns
  // up twice in one run (two folders, or twice in a page) is counted and announced once.
  std::unordered_set<std::string> announced;
  std::unordered_set<std::string> announced_headers;
  // The account's Sent and Drafts folders: what turns up there (sent or saved by another
  // program) is the user's own writing, stored but never announced as new mail.
  std::unordered_set<std::string> own_writing_folders;
  std::uint64_t new_count = 0;
  // The provider's message ids are numbers a server may hand out again (IMAP UIDs).
  bool numbers_anew = false;
  // Why the provider could not list the folders (the server could not be reached or refused),
  // else why the first folder whose page failed is not up to date.
  std::optional<MailError> folder_failure;
  std::vector<CoveredPage> covered = {};
  // The identities (message_identity) every page of this run gave, whatever its folder.
  std::unordered_set<std::string> given_headers = {};
  // What the user made of kept copies of sent messages, still to be carried over to the server's
  // copies; read at the first page.
  std::optional<std::vector<KeptCopyAction>> kept_actions = {};
};

// Writes the provider's folder list: names, kinds and cursors; each folder's counts stay what its
// stored messages say. The ids of the listed folders (the ones pruning keeps), or nothing when
// the provider could not list them. Errors: the store's.
Result<std::optional<std::vector<std::string>>> sync_folder_list(Run& run) {
  auto listed = timed(run.timings, &SyncTimings::network, [&] { return run.provider.sync_folders(); });
  if (!listed) {
    log::warn(kServiceLogTarget, "Folder sync failed for {}: {}", run.account_id, mail_error_display(listed.error()));
    run.folder_failure = std::move(listed.error());
    return std::optional<std::vector<std::string>>{};
  }
  std::vector<std::string> kept;
  kept.reserve(listed->size());
  for (const Folder& folder : *listed) {
    TW_TRY(timed(run.timings, &SyncTimings::store, [&] { return run.service.store().save_listed_folder(folder); }));
    kept.push_back(folder.id);
  }
  return std::optional<std::vector<std::string>>(std::move(kept));
}

// Which of the page's messages the account holds already: by id, or by Message-ID under another
// id (a server that numbers its copies per folder renames a message it moves, and the copy it
// keeps of a sent message is not the one the send stored). A failed lookup is logged and taken
// as "held" for the whole page, so a store in trouble never makes old mail look new.
std::vector<bool> already_stored(Run& run, const std::vector<Message>& messages) {
  auto found = timed(run.timings, &SyncTimings::store, [&] { return run.service.store().holds_mail(messages); });
  if (!found) {
    log::warn(kServiceLogTarget, "{} messages could not be looked up: {}", messages.size(),
              mail_error_display(found.error()));
    return std::vector<bool>(messages.size(), true);
  }
  return std::move(*found);
}

// An IMAP mailbox that another client deleted and made anew, or whose UIDs the server rebuilt (a
// new UIDVALIDITY), gives its UIDs, and so our ids, to other messages. A stored message whose id
// the page carries with another Message-ID is another message: it is set aside under an id of
// its own, so that the page's message is stored whole (text, attachments, conversation) instead
// of lending the old one its marks, while the old one, which the server may still hold under
// another number below the page, stays. A failure is logged and the page stored as it is.
void set_aside_reused_ids(Run& run, const std::vector<Message>& messages) {
  auto moved = timed(run.timings, &SyncTimings::store, [&] { return run.service.store().set_aside_reused_ids(messages); });
  if (!moved) {
    log::warn(kServiceLogTarget, "Reused message ids could not be checked: {}", mail_error_display(moved.error()));
    return;
  }
  for (const SetAsideMessage& m : *moved) {
    log::info(kServiceLogTarget, "{} names another message on the server now; the old one is kept as {}", m.from,
              m.to.empty() ? "nothing" : m.to);
    timed(run.timings, &SyncTimings::index, [&] {
      search_remove(run.service.search_index(), m.from);
      return 0;
    });
    if (m.to.empty()) continue;
    auto kept = timed(run.timings, &SyncTimings::store, [&] { return run.service.store().get_message(m.to); });
    if (!kept || !*kept) continue;
    timed(run.timings, &SyncTimings::index, [&] {
      index_stored_message(run.service.search_index(), **kept, {});
      return 0;
    });
  }
}

// Tells the provider how many of the server's messages the store holds in the folder (the copies
// the send command keeps of sent mail left out), so that a folder whose page the store lacks is
// fetched again. A failed count tells nothing.
void note_stored_count(Run& run, const Folder& folder) {
  auto stored = timed(run.timings, &SyncTimings::store,
                      [&] { return run.service.store().folder_message_refs(folder.id); });
  if (!stored) return;
  const auto count = std::ranges::count_if(*stored, [](const StoredMessageRef& ref) { return !is_kept_copy(ref); });
  run.provider.note_stored_count(folder.id, static_cast<std::size_t>(count));
}

// Marks another client changed on stored messages, which the provider sent without the messages:
// written as a page's would be, and likewise not over what the user changed here since the fetch
// began. Failures are logged; the run goes on.
void apply_marks(Run& run, const std::vector<providers::MarksUpdate>& marks, const LocalChanges::Writing& writing,
                 std::uint64_t fetch_mark) {
  for (const providers::MarksUpdate& update : marks) {
    Message changed;
    changed.id = update.message_id;
    changed.account_id = run.account_id;
    if (writing.changed_since(changed, fetch_mark)) continue;
    auto set = timed(run.timings, &SyncTimings::store, [&] {
      return run.service.store().set_message_flag(update.message_id, update.is_read, update.is_flagged);
    });
    if (!set) {
      log::warn(kServiceLogTarget, "Marks of {} could not be saved: {}", update.message_id,
                mail_error_display(set.error()));
      continue;
    }
    timed(run.timings, &SyncTimings::index, [&] {
      search_update_flags(run.service.search_index(), update.message_id, update.is_read, update.is_flagged);
      return 0;
    });
  }
}

// Makes the server's copy `m` of a sent message, given by `folder`'s page, what the user made of
// the kept copy: marks first (a move may give the message a new id), then the move; false when
// it was deleted for good. `m` changes to match. Errors: the provider's and the store's.
Result<bool> carry_over(Run& run, const Folder& folder, Message& m, const KeptCopyAction& action) {
  const std::span<const Message> one(&m, 1);
  if (!action.folder_id) {
    // As the user did it: to the trash, then out of it for good (a server may take a deletion
    // elsewhere for a move to its trash).
    TW_TRY_ASSIGN(Folder trash, run.service.ensure_folder_of_kind(run.account_id, FolderType::Trash));
    if (folder.folder_type != FolderType::Trash) TW_TRY(run.provider.move_messages(one, folder, trash));
    TW_TRY(run.provider.delete_messages(one, trash));
    return false;
  }
  const std::optional<bool> read = action.is_read != m.is_read ? std::optional(action.is_read) : std::nullopt;
  const std::optional<bool> flagged = action.is_flagged != m.is_flagged ? std::optional(action.is_flagged) : std::nullopt;
  if (read || flagged) {
    TW_TRY(run.provider.update_flags(one, folder, read, flagged));
    m.is_read = action.is_read;
    m.is_flagged = action.is_flagged;
  }
  if (*action.folder_id == folder.id) return true;
  TW_TRY_ASSIGN(auto target, run.service.store().get_folder(*action.folder_id));
  // The folder the user moved it to is gone: the message stays where the server has it.
  if (!target) return true;
  TW_TRY(run.provider.move_messages(one, folder, *target));
  m.folder_id = target->id;
  return true;
}

// The actions the user took on kept copies before the server's copy could be found, carried over
// to the server's copies this page gives: the server's Sent, where it files them, or the folder
// the user put the message in (the trash, for one deleted for good). A copy whose action the server refuses stays out of the store
// (the kept copy shows the message meanwhile) and is tried again by the next run; one deleted
// for good leaves the page. Returns the messages changed, as they are now.
std::vector<Message> carry_over_kept_actions(Run& run, const Folder& folder, std::vector<Message>& messages) {
  if (!run.kept_actions) {
    auto recorded = timed(run.timings, &SyncTimings::store,
                          [&] { return run.service.store().kept_copy_actions(run.account_id); });
    if (!recorded) {
      log::warn(kServiceLogTarget, "Actions on kept copies of {} could not be read: {}", run.account_id,
                mail_error_display(recorded.error()));
    }
    run.kept_actions = recorded.value_or(std::vector<KeptCopyAction>{});
  }
  std::vector<Message> carried;
  std::vector<KeptCopyAction>& actions = *run.kept_actions;
  if (actions.empty()) return carried;
  std::unordered_set<std::string> leaving;
  for (Message& m : messages) {
    if (!m.message_id_header || m.message_id_header->empty()) continue;
    auto action = std::ranges::find(actions, *m.message_id_header, &KeptCopyAction::message_id_header);
    if (action == actions.end()) continue;
    const bool where_left = action->folder_id ? *action->folder_id == folder.id : folder.folder_type == FolderType::Trash;
    if (folder.folder_type != FolderType::Sent && !where_left) continue;
    auto done = timed(run.timings, &SyncTimings::network, [&] { return carry_over(run, folder, m, *action); });
    if (!done) {
      log::warn(kServiceLogTarget, "What was done to the kept copy of {} could not be carried over to {}: {}",
                *m.message_id_header, m.id, mail_error_display(done.error()));
      leaving.insert(m.id);
      continue;
    }
    log::info(kServiceLogTarget, "What was done to the kept copy of {} was carried over to {}", *m.message_id_header,
              m.id);
    if (auto forgotten = run.service.store().forget_kept_copy_action(*action); !forgotten) {
      log::warn(kServiceLogTarget, "A carried-over action could not be dropped: {}", mail_error_display(forgotten.error()));
    }
    actions.erase(action);
    if (*done) {
      carried.push_back(m);
    } else {
      leaving.insert(m.id);
    }
  }
  std::erase_if(messages, [&](const Message& m) { return leaving.contains(m.id); });
  return carried;
}

// One page of the folder's newest messages: stored in one transaction, then each stored message
// indexed and, when the store did not hold it before, counted and announced. Failures are
// logged; the run goes on, and a page that could not be fetched makes the run unfinished, unless
// the folder is not `listed` by the server: a folder it lacks has no page to give, and its stored
// messages stay as they are.
void sync_folder_messages(Run& run, const Folder& folder, bool listed) {
  if (run.numbers_anew) note_stored_count(run, folder);
  auto fetch = std::make_unique<LocalChanges::Fetch>(run.service.local_changes());
  auto page = timed(run.timings, &SyncTimings::network,
                    [&] { return run.provider.sync_messages(folder.id, folder.sync_cursor); });
  if (!page) {
    log::warn(kServiceLogTarget, "Message sync failed for {}: {}", folder.id, mail_error_display(page.error()));
    // The folder is not up to date, so neither is the account; the other folders still sync.
    if (!run.folder_failure && listed) {
      run.folder_failure = MailError{page.error().kind, folder.name + ": " + page.error().message};
    }
    return;
  }
  std::vector<Message>& messages = page->messages;
  // A message without an id could only be stored under the empty key, where every other such
  // message would overwrite it, and no action on it could reach the server: it is left out.
  std::erase_if(messages, [&](const Message& m) {
    if (!m.id.empty()) return false;
    log::warn(kServiceLogTarget, "A message without an id in {} was left out", folder.id);
    return true;
  });
  const std::uint64_t fetch_mark = fetch->mark();
  for (const Message& m : messages) {
    if (const std::string* identity = message_identity(m)) run.given_headers.insert(*identity);
  }
  if (page->coverage) {
    CoveredPage covered{folder.id, std::move(*page->coverage), {}, {}, std::nullopt, std::move(fetch)};
    for (const Message& m : messages) {
      covered.ids.insert(m.id);
      if (const std::string* identity = message_identity(m)) covered.headers.insert(*identity);
      if (!covered.since || m.received_at < *covered.since) covered.since = m.received_at;
    }
    run.covered.push_back(std::move(covered));
  }
  const std::vector<Message> carried = carry_over_kept_actions(run, folder, messages);
  // The page is stored and indexed as one step with respect to the user's changes; a message
  // changed here since the fetch began keeps its local state until the next run.
  LocalChanges::Writing writing(run.service.local_changes());
  std::erase_if(messages, [&](const Message& m) { return writing.changed_since(m, fetch_mark); });
  // A message carried over to another folder is no longer where the pages of this run fetched
  // before saw the server: none of them may take it for gone.
  for (const Message& m : carried) writing.note(m);
  if (run.numbers_anew) set_aside_reused_ids(run, messages);
  const std::vector<bool> known = already_stored(run, messages);

  auto stored = timed(run.timings, &SyncTimings::store, [&] { return run.service.store().store_messages(messages); });
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Message& message = messages[i];
    if (!stored[i]) {
      log::warn(kServiceLogTarget, "Message {} could not be saved: {}", message.id,
                mail_error_display(stored[i].error()));
      continue;
    }
    // The store may have threaded the message; the index and the page need its conversation.
    message.thread_id = std::move(stored[i]->thread_id);
    timed(run.timings, &SyncTimings::index, [&] {
      // In page order, since a copy the message replaced may be an earlier message of this page.
      index_stored_message(run.service.search_index(), message, stored[i]->replaced_ids);
      return 0;
    });
    if (known[i] || run.own_writing_folders.contains(message.folder_id)) continue;
    if (!run.announced.insert(message.id).second) continue;
    if (const std::string* identity = message_identity(message);
        identity && !run.announced_headers.insert(*identity).second) {
      continue;
    }
    ++run.new_count;
    run.service.emit_mail_event(NewMailEvent{run.account_id, std::move(message)});
  }
  apply_marks(run, page->marks, writing, fetch_mark);
}

// The number in a stored id of the page's numbered form ("{prefix}{n}"), or none.
std::optional<std::uint32_t> own_number(const providers::PageCoverage& c, const StoredMessageRef& ref) {
  if (!ref.id.starts_with(c.numbered_prefix)) return std::nullopt;
  const std::string_view digits = std::string_view(ref.id).substr(c.numbered_prefix.size());
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Whether the stored message lies inside the part of its folder that the page shows whole.
// `given_elsewhere`: the identities the run's pages of every folder gave.
bool inside_page(const CoveredPage& page, const StoredMessageRef& ref,
                 const std::unordered_set<std::string>& given_elsewhere) {
  const providers::PageCoverage& c = page.coverage;
  const std::string* identity = message_identity(ref);
  if (!c.numbered_prefix.empty()) {
    // The copy the send command keeps of a sent message is ours, not the server's.
    if (is_kept_copy(ref)) return false;
    const std::optional<std::uint32_t> n = own_number(c, ref);
    if (n && (!c.generation || !ref.uid_validity || *ref.uid_validity == *c.generation)) {
      return c.whole_folder || (*n >= c.lowest && *n < c.next);
    }
    // Where the server holds the rest now is unknown: a number fetched under another UIDVALIDITY
    // names nothing there any more, and a message this program moved here, or set aside when its
    // number went to another, carries no number of this folder. Each is gone only when the page
    // is the whole folder or the server gave it in another folder this run; older mail stays.
    if (identity && page.headers.contains(*identity)) return false;
    return c.whole_folder || (identity && given_elsewhere.contains(*identity));
  }
  // The copy the send command keeps of a sent message is ours, not the server's, also where it
  // bears the server's id (Gmail): the server's own copy replaces it once a page gives it.
  if (ref.kept_copy || ref.id.starts_with(kSentCopyIdPrefix)) return false;
  if (c.whole_folder) return true;
  // Strictly later: a service may list messages of the same time in any order, so one of the
  // page's oldest time that the page did not give may still be there, just below it.
  if (c.received_after) return ref.received_at && *ref.received_at > *c.received_after;
  return page.since && ref.received_at && *ref.received_at > *page.since;
}

// Whether a user action on the stored message is under way or came after the page's fetch began:
// the sync leaves it to the next run.
bool touched_since_fetch(const LocalChanges::Writing& writing, const Run& run, const CoveredPage& page,
                         const StoredMessageRef& ref) {
  Message m;
  m.id = ref.id;
  m.account_id = run.account_id;
  m.message_id_header = ref.message_id_header;
  m.content_identity = ref.content_identity;
  return writing.acted_on(m) || writing.changed_since(m, page.fetch->mark());
}

// The stored messages of one covered page's part of its folder that the page did not give.
std::vector<StoredMessageRef> left_page(Run& run, const CoveredPage& page) {
  auto stored = timed(run.timings, &SyncTimings::store,
                      [&] { return run.service.store().folder_message_refs(page.folder_id); });
  if (!stored) {
    log::warn(kServiceLogTarget, "Messages of {} could not be read: {}", page.folder_id,
              mail_error_display(stored.error()));
    return {};
  }
  const std::unordered_set<std::string> held(page.coverage.held_ids.begin(), page.coverage.held_ids.end());
  std::vector<StoredMessageRef> out;
  LocalChanges::Writing writing(run.service.local_changes());
  for (StoredMessageRef& ref : *stored) {
    if (page.ids.contains(ref.id) || held.contains(ref.id) || !inside_page(page, ref, run.given_headers)) continue;
    if (touched_since_fetch(writing, run, page, ref)) continue;
    out.push_back(std::move(ref));
  }
  return out;
}

// Where the server holds, in the folders shown here, the messages that left their pages; none
// when the provider cannot tell. A message that another client moved into a folder below that
// folder's page is still the user's mail, and one that another page of the run gave may still lie
// below this page too (a copy in each of two folders). When the server cannot be asked, every
// such message is taken as held where it is.
std::optional<providers::MessagePlaces> where_held(Run& run, const std::vector<std::vector<StoredMessageRef>>& left) {
  std::vector<std::string> asked;
  std::unordered_set<std::string> seen;
  for (const auto& refs : left) {
    for (const StoredMessageRef& ref : refs) {
      const std::string* identity = message_identity(ref);
      if (identity && seen.insert(*identity).second) asked.push_back(*identity);
    }
  }
  if (asked.empty()) return std::nullopt;
  auto found = timed(run.timings, &SyncTimings::network, [&] { return run.provider.locate_message_ids(asked); });
  if (found) return std::move(*found);
  log::warn(kServiceLogTarget, "{} messages gone from their folders could not be looked for: {}", asked.size(),
            mail_error_display(found.error()));
  providers::MessagePlaces as_they_are;
  for (std::size_t i = 0; i < left.size(); ++i) {
    for (const StoredMessageRef& ref : left[i]) {
      if (const std::string* identity = message_identity(ref)) as_they_are[*identity].push_back(run.covered[i].folder_id);
    }
  }
  return as_they_are;
}

// The identities stored in each folder, read once a folder is asked about.
class StoredHeaders {
 public:
  explicit StoredHeaders(const MailService& service) : service_(service) {}
  // Unknown when the folder could not be read.
  std::optional<bool> holds(const std::string& folder_id, const std::string& header) {
    auto known = folders_.find(folder_id);
    if (known == folders_.end()) {
      auto refs = service_.store().folder_message_refs(folder_id);
      if (!refs) return std::nullopt;
      std::unordered_set<std::string> headers;
      for (const StoredMessageRef& ref : *refs) {
        if (const std::string* identity = message_identity(ref)) headers.insert(*identity);
      }
      known = folders_.emplace(folder_id, std::move(headers)).first;
    }
    return known->second.contains(header);
  }
  // A message moved into the folder.
  void add(const std::string& folder_id, const std::string& header) {
    if (auto known = folders_.find(folder_id); known != folders_.end()) known->second.insert(header);
  }

 private:
  const MailService& service_;
  std::unordered_map<std::string, std::unordered_set<std::string>> folders_;
};

// What becomes of a stored message that left its page, by where the server holds it now: nowhere
// shown here, or only where the store has it already, it goes; still in its own folder, it stays;
// in a folder the store lacks it in, it moves there (the folder's id).
struct Fate {
  enum class Kind { Remove, Keep, Move } kind = Kind::Remove;
  std::string to = {};
};

Fate fate_of(const StoredMessageRef& ref, const CoveredPage& page, const std::optional<providers::MessagePlaces>& held_at,
             StoredHeaders& stored) {
  const std::string* identity = message_identity(ref);
  if (!held_at || !identity) return {};
  auto at = held_at->find(*identity);
  if (at == held_at->end()) return {};
  if (std::ranges::find(at->second, page.folder_id) != at->second.end()) return {Fate::Kind::Keep};
  for (const std::string& folder_id : at->second) {
    const std::optional<bool> there = stored.holds(folder_id, *identity);
    if (!there) return {Fate::Kind::Keep};
    if (!*there) return {Fate::Kind::Move, folder_id};
  }
  return {};
}

// The stored messages of each covered page's part of its folder that the page did not give:
// the server no longer has them there (expunged, moved where this program does not look, or
// lost with a mailbox made anew). Messages older than the page stay. One the server holds in
// another folder shown here that the store lacks it in moves there; one it still holds in this
// folder stays. A message the user acted on since the page's fetch began, or whose action is
// still under way, stays until a later run. Failures are logged; the run goes on.
void remove_gone_messages(Run& run) {
  std::vector<std::vector<StoredMessageRef>> left;
  for (const CoveredPage& page : run.covered) left.push_back(left_page(run, page));
  const std::optional<providers::MessagePlaces> held_at = where_held(run, left);
  StoredHeaders stored(run.service);
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::vector<StoredMessageRef>& refs = left[i];
    const CoveredPage& page = run.covered[i];
    if (refs.empty()) continue;
    LocalChanges::Writing writing(run.service.local_changes());
    std::vector<std::string> ids;
    for (const StoredMessageRef& ref : refs) {
      if (touched_since_fetch(writing, run, page, ref)) continue;
      const Fate fate = fate_of(ref, page, held_at, stored);
      if (fate.kind == Fate::Kind::Remove) ids.push_back(ref.id);
      if (fate.kind != Fate::Kind::Move) continue;
      auto replaced = timed(run.timings, &SyncTimings::store,
                            [&] { return run.service.store().move_message_row(ref.id, fate.to); });
      if (!replaced) {
        log::warn(kServiceLogTarget, "{} could not follow its message to {}: {}", ref.id, fate.to,
                  mail_error_display(replaced.error()));
        continue;
      }
      stored.add(fate.to, *message_identity(ref));
      timed(run.timings, &SyncTimings::index, [&] {
        for (const std::string& gone : *replaced) search_remove(run.service.search_index(), gone);
        search_update_folder(run.service.search_index(), ref.id, fate.to);
        return 0;
      });
      log::info(kServiceLogTarget, "{} was moved to {} on the server", ref.id, fate.to);
    }
    auto removed = timed(run.timings, &SyncTimings::store, [&] { return run.service.store().delete_message_rows(ids); });
    if (!removed) {
      log::warn(kServiceLogTarget, "Messages gone from {} could not be removed: {}", page.folder_id,
                mail_error_display(removed.error()));
      continue;
    }
    for (const std::string& id : *removed) {
      timed(run.timings, &SyncTimings::index, [&] {
        search_remove(run.service.search_index(), id);
        return 0;
      });
    }
    if (!removed->empty()) {
      log::info(kServiceLogTarget, "{} messages no longer in {} on the server were removed", removed->size(),
                page.folder_id);
    }
  }
  run.covered.clear();
}

// What one run of an account came to.
struct AccountRun {
  std::uint64_t new_count = 0;
  std::optional<MailError> folder_failure;
};

Result<AccountRun> run_account_sync(const std::shared_ptr<MailService>& service, std::string_view account_id,
                                    SyncTimings* timings) {
  // One run of an account at a time: a second one (Sync now during the background run) waits,
  // then fetches again.
  log::info(kServiceLogTarget, "Sync of {} started", account_id);
  auto running = service->local_changes().hold_account_sync(account_id);
  log::debug(kServiceLogTarget, "Sync of {} holds the account", account_id);
  // Held for the whole run: a provider removed meanwhile stays alive until the run ends.
  std::shared_ptr<providers::MailProvider> provider = service->provider_for(account_id);
  // Said in words the user can act on; the page names the account by its address beside it.
  if (!provider) return fail(ErrorKind::NotFound, "This account is not connected");
  const MailStore& store = service->store();

  TW_TRY_ASSIGN(auto account, timed(timings, &SyncTimings::store, [&] { return store.get_account(account_id); }));

  Run run{*service, *provider, std::string(account_id), timings, {}, {}, {}, 0, false, std::nullopt, {}, {}, {}};
  run.numbers_anew = account && account->provider_type == ProviderType::ImapSmtp;
  TW_TRY_ASSIGN(auto kept, sync_folder_list(run));
  TW_TRY(timed(timings, &SyncTimings::store,
               [&] { return store.set_account_sync_status(account_id, kept.has_value()); }));

  // Every stored folder, also after a failed folder list: inboxes first, the rest by name.
  TW_TRY_ASSIGN(auto folders, timed(timings, &SyncTimings::store, [&] { return store.list_folders(account_id); }));
  std::stable_partition(folders.begin(), folders.end(),
                        [](const Folder& f) { return f.folder_type == FolderType::Inbox; });
  for (const Folder& folder : folders) {
    if (folder.folder_type == FolderType::Sent || folder.folder_type == FolderType::Drafts) {
      run.own_writing_folders.insert(folder.id);
    }
  }
  for (const Folder& folder : folders) {
    sync_folder_messages(run, folder, !kept || std::ranges::find(*kept, folder.id) != kept->end());
  }
  // Only once every folder's page is stored: a message another client moved between two folders
  // this program shows is then stored in its new folder already, and is no news there.
  remove_gone_messages(run);

  // Only a folder list the provider gave says which folders are gone.
  if (kept) {
    TW_TRY(timed(timings, &SyncTimings::store, [&] { return store.prune_folder(account_id, *kept); }));
  }
  log::info(kServiceLogTarget, "Sync of {} ended: {} new", account_id, run.new_count);
  service->emit_mail_event(SyncedEvent{run.account_id, run.new_count});
  return AccountRun{run.new_count, std::move(run.folder_failure)};
}

}  // namespace

Result<std::uint64_t> sync_account_timed(const std::shared_ptr<MailService>& service, std::string_view account_id,
                                         SyncTimings* timings) {
  auto run = run_account_sync(service, account_id, timings);
  if (!run) {
    log::warn(kServiceLogTarget, "Sync of {} failed: {}", account_id, mail_error_display(run.error()));
    return std::unexpected(std::move(run.error()));
  }
  // Not up to date is no success, though what the run stored stays and was announced.
  if (run->folder_failure) return std::unexpected(std::move(*run->folder_failure));
  return run->new_count;
}

Result<std::uint64_t> sync_account(const std::shared_ptr<MailService>& service, std::string_view account_id) {
  return sync_account_timed(service, account_id, nullptr);
}

Result<SyncAllOutcome> sync_every_account(const std::shared_ptr<MailService>& service) {
  TW_TRY_ASSIGN(auto accounts, service->store().list_accounts());
  SyncAllOutcome outcome;
  outcome.accounts = accounts.size();
  for (const Account& account : accounts) {
    auto synced = run_account_sync(service, account.id, nullptr);
    if (!synced) {
      log::warn(kServiceLogTarget, "Sync failed for {}: {}", account.id, mail_error_display(synced.error()));
      outcome.failed.push_back({account.id, account.email, std::move(synced.error())});
      continue;
    }
    // Mail stored before the folder list failed still counts; the account is not up to date.
    outcome.new_count += synced->new_count;
    if (synced->folder_failure) {
      outcome.failed.push_back({account.id, account.email, std::move(*synced->folder_failure)});
    }
  }
  return outcome;
}

Result<std::uint64_t> sync_all_accounts(const std::shared_ptr<MailService>& service) {
  TW_TRY_ASSIGN(SyncAllOutcome outcome, sync_every_account(service));
  return outcome.new_count;
}

}  // namespace tidewell::service
