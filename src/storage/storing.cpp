// Storing a message: removing its copies, threading it into a conversation, writing its rows
// and bringing summaries and counters up to date, all in one transaction.
#include "records/json.h"
#include "util/ascii.h"
#include "storage/store_internal.h"
#include "util/random.h"
#include "util/text.h"

namespace tidewell {
namespace {

using storage_detail::execute;
using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

constexpr std::string_view kUpsertMessage =
    "INSERT INTO messages (id, thread_id, account_id, folder_id, message_id_header, in_reply_to, "
    "references_json, from_json, to_json, cc_json, bcc_json, subject, snippet, body_text, body_html, "
    "received_at, is_read, is_flagged, is_draft, has_attachments, security_json, headers_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22) ON CONFLICT(id) DO UPDATE SET folder_id = excluded.folder_id, is_read = excluded.is_read, "
    "is_flagged = excluded.is_flagged, is_draft = excluded.is_draft";

constexpr std::string_view kSetUidValidity =
    "INSERT INTO message_uid_validity (message_id, uid_validity) VALUES (?1, ?2) "
    "ON CONFLICT(message_id) DO UPDATE SET uid_validity = excluded.uid_validity";
constexpr std::string_view kForgetUidValidity = "DELETE FROM message_uid_validity WHERE message_id = ?1";

constexpr std::string_view kSetIdentity =
    "INSERT INTO message_identities (message_id, identity) VALUES (?1, ?2) "
    "ON CONFLICT(message_id) DO UPDATE SET identity = excluded.identity";
constexpr std::string_view kForgetIdentity = "DELETE FROM message_identities WHERE message_id = ?1";

constexpr std::string_view kMarkKeptCopy = "INSERT OR IGNORE INTO kept_copies (message_id) VALUES (?1)";
constexpr std::string_view kForgetKeptCopy = "DELETE FROM kept_copies WHERE message_id = ?1";

constexpr std::string_view kInsertAttachment =
    "INSERT INTO attachments (id, message_id, filename, content_type, size_bytes, content_id, data_base64) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO NOTHING";

// Only the account's own mail is searched: a stranger's reply headers must not pull a message
// into another account's conversation. The "+" keeps SQLite on the Message-ID index: by
// account alone it would walk every message of the account.
constexpr std::string_view kThreadByMessageId =
    "SELECT thread_id FROM messages WHERE message_id_header = ?1 AND +account_id = ?2 LIMIT 1";

// The folder a conversation keeps when a message of a Sent folder joins it: the one it lies in,
// when it holds mail already and lies elsewhere.
constexpr std::string_view kFolderKeptForSentMail =
    "SELECT t.folder_id FROM threads t JOIN folders f ON f.id = ?2 "
    "WHERE t.id = ?1 AND t.message_count > 0 AND t.folder_id <> ?2 AND f.folder_type = 'sent'";

constexpr std::string_view kThreadAccount = "SELECT account_id FROM threads WHERE id = ?1";

constexpr std::string_view kRecentThreads =
    "SELECT id, subject FROM threads WHERE account_id = ?1 ORDER BY last_message_at DESC LIMIT 50";

Result<std::optional<std::string>> thread_of_message_id(Held& held, std::string_view message_id_header,
                                                        std::string_view account_id) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(kThreadByMessageId));
  return sql::query_single_value(
      stmt, [](const sql::Statement& row) { return row.text(0); }, message_id_header, account_id);
}

// Among the account's 50 newest conversations, the newest whose subject matches.
Result<std::optional<std::string>> thread_by_subject(Held& held, const Message& m) {
  std::string wanted = normalize_subject(m.subject);
  if (wanted.empty()) return std::optional<std::string>{};
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(kRecentThreads));
  TW_TRY(stmt.bind_all(m.account_id));
  for (;;) {
    TW_TRY_ASSIGN(auto row, stmt.step());
    if (!row) return std::optional<std::string>{};
    TW_TRY_ASSIGN(auto id, stmt.text(0));
    auto subject = stmt.text(1);
    if (subject && normalize_subject(*subject) == wanted) return std::optional<std::string>(std::move(id));
  }
}

// The folder the conversation lies in once `m` is stored there: the message's own folder, except
// that a reply kept in Sent leaves its conversation where it was, so that replying does not take
// a conversation out of the inbox (nor does each sync of the Sent folder).
Result<std::string> folder_after_storing(Held& held, const Message& m, const std::string& thread_id) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(kFolderKeptForSentMail));
  TW_TRY_ASSIGN(auto kept, sql::query_single_value(
                               stmt, [](const sql::Statement& row) { return row.text(0); }, thread_id, m.folder_id));
  return kept ? std::move(*kept) : m.folder_id;
}

// The conversation a message that names its server's conversation id joins. That id comes from
// the account's own mailbox, yet another mailbox can hand out the same one (two accounts that
// received the same conversation): another account's conversation of that id is never joined,
// since it would hide the message from its own account's lists and go with the other account.
// The account then keeps a conversation of its own under the id with the account appended, and
// goes on using it once the other account's conversation is gone.
Result<std::string> thread_of_given_id(Held& held, const Message& m) {
  auto owner_of = [&](const std::string& thread_id) -> Result<std::optional<std::string>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kThreadAccount));
    return sql::query_single_value(
        stmt, [](const sql::Statement& row) { return row.text(0); }, thread_id);
  };
  std::string own = m.thread_id + "@" + m.account_id;
  TW_TRY_ASSIGN(auto own_owner, owner_of(own));
  if (own_owner && *own_owner == m.account_id) return own;
  TW_TRY_ASSIGN(auto owner, owner_of(m.thread_id));
  if (!owner || *owner == m.account_id) return m.thread_id;
  if (!own_owner) return own;
  return storage_detail::assign_thread_held(held, m);
}

// The message's own rows; its conversation's row must exist already.
Result<void> write_rows(Held& held, const Message& m, const std::string& thread_id) {
  std::string received = timestamp_text(m.received_at);
  if (auto ok = execute(held, kUpsertMessage, m.id, thread_id, m.account_id, m.folder_id, m.message_id_header,
                        m.in_reply_to, string_list_to_json(m.references), recipient_to_json(m.from),
                        recipients_to_json(m.to), recipients_to_json(m.cc), recipients_to_json(m.bcc), m.subject,
                        m.snippet, m.body_text, m.body_html, received, m.is_read, m.is_flagged, m.is_draft,
                        m.has_attachments, security_status_to_json(m.security_status),
                        header_pairs_to_json(m.headers));
      !ok) {
    return ok;
  }
  // A message given without one is known by nothing but its id: an older value would vouch for it.
  if (auto ok = m.uid_validity ? execute(held, kSetUidValidity, m.id, *m.uid_validity)
                               : execute(held, kForgetUidValidity, m.id);
      !ok) {
    return ok;
  }
  if (auto ok = m.content_identity ? execute(held, kSetIdentity, m.id, *m.content_identity)
                                   : execute(held, kForgetIdentity, m.id);
      !ok) {
    return ok;
  }
  // The server listing a kept copy's id (Gmail's copies bear the server's id) makes it the
  // server's message.
  if (auto ok = execute(held, m.kept_copy ? kMarkKeptCopy : kForgetKeptCopy, m.id); !ok) return ok;
  for (const auto& a : m.attachments) {
    if (auto ok = execute(held, kInsertAttachment, a.id, m.id, a.filename, a.content_type, a.size_bytes, a.content_id,
                          a.data_base64);
        !ok) {
      return ok;
    }
  }
  return {};
}

Result<StoredMessage> store_held(Held& held, const Message& m) {
  TW_TRY_ASSIGN(storage_detail::Copies copies,
                storage_detail::remove_copies_held(held, m.account_id, m.folder_id, message_identity(m), m.id));
  TW_TRY(storage_detail::remove_kept_copies_held(held, m, copies));

  // A message that is already stored keeps its conversation whatever it arrives with.
  TW_TRY_ASSIGN(auto known, storage_detail::locate_message(held, m.id));
  std::string thread_id;
  if (known) {
    thread_id = (known)->thread_id;
  } else if (!m.thread_id.empty()) {
    TW_TRY_ASSIGN(auto given, thread_of_given_id(held, m));
    thread_id = std::move(given);
  } else if (copies.thread_id) {
    // The server's copy of a message moved here (a server that numbers its copies per folder
    // gives it a new id) is the message the user moved: it stays in the conversation the window
    // shows, whose id an open question or a queued action still names. Its row may have gone
    // with the copy; it is written again under the same id below.
    thread_id = *copies.thread_id;
  } else {
    TW_TRY_ASSIGN(auto assigned, storage_detail::assign_thread_held(held, m));
    thread_id = std::move(assigned);
  }

  TW_TRY_ASSIGN(std::string thread_folder, folder_after_storing(held, m, thread_id));
  TW_TRY_ASSIGN(auto before, storage_detail::read_thread_row(held, thread_id));
  // A stored message that comes back in the folder it lies in (each sync fetches a folder's
  // newest again) moved nowhere: its conversation stays filed where it is, so that an archived
  // message does not take the conversation of its reply out of the inbox at every sync.
  if (known && known->folder_id == m.folder_id && before.row) thread_folder = before.row->folder_id;
  // Nor does a message new to the store but older than the conversation's newest (a sync
  // fetches the inbox before the other folders): the conversation stays with its newest mail.
  if (!known && before.row && before.row->message_count > 0 &&
      timestamp_text(m.received_at) < before.row->last_message_at) {
    thread_folder = before.row->folder_id;
  }
  // The message taking the place of its copy in the same folder (the server's copy of a message
  // the user moved here, or of the kept copy of a sent one) moved nowhere either: unless it is
  // newer than all the conversation held, the conversation stays filed where it was before the
  // copy left, however the removal re-filed it.
  if (copies.thread_id && *copies.thread_id == thread_id && copies.filed &&
      timestamp_text(m.received_at) <= copies.filed->last_message_at) {
    thread_folder = copies.filed->folder_id;
  }
  // A new conversation's row goes in before the message that refers to it, already summing up
  // that message alone.
  std::optional<storage_detail::ThreadRow> lone;
  if (!before.exists) {
    lone = storage_detail::lone_message_summary(m, thread_folder);
    storage_detail::ThreadRow first = lone.value_or(storage_detail::ThreadRow{});
    if (!lone) {
      first.folder_id = thread_folder;
      first.participants_json = "[]";
      first.latest_from_json = "{}";
    }
    TW_TRY(storage_detail::write_thread_row(held, thread_id, m.account_id, first, before));
  }
  TW_TRY(write_rows(held, m, thread_id));
  if (known) {
    const auto& old = *known;
    held.counters.add_message(old.account_id, old.folder_id, old.unread, -1);
    held.counters.add_message(old.account_id, m.folder_id, !m.is_read, +1);
  } else {
    held.counters.add_message(m.account_id, m.folder_id, !m.is_read, +1);
  }

  if (known && known->folder_id == m.folder_id && known->account_id == m.account_id && known->marks_clean) {
    // Each sync stores a folder's newest messages again: one that stays where it lies changed
    // at most its marks, and its conversation (however long) is brought up to date from its row.
    TW_TRY(storage_detail::change_marks_in_thread(held, thread_id, m.account_id, before, thread_folder, known->unread,
                                                  !m.is_read, known->flagged, m.is_flagged));
  } else if (known || (!before.exists && !lone)) {
    TW_TRY(storage_detail::recompute_thread(held, thread_id, m.account_id, thread_folder));
  } else if (before.exists) {
    TW_TRY(storage_detail::add_new_message_to_thread(held, thread_id, before, m, thread_folder));
  }
  TW_TRY(storage_detail::recompute_counts(held, m.account_id, m.folder_id));
  if (known && ((known)->folder_id != m.folder_id || (known)->account_id != m.account_id)) {
    // The stored row kept its account and may have left another folder.
    if (auto ok = storage_detail::recompute_counts(held, (known)->account_id, (known)->folder_id); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return StoredMessage{std::move(thread_id), std::move(copies.ids)};
}

}  // namespace

namespace storage_detail {
Result<std::string> assign_thread_held(Held& held, const Message& m) {
  // Empty headers name nothing; matching them would join every message without the header.
  if (m.in_reply_to && !m.in_reply_to->empty()) {
    TW_TRY_ASSIGN(auto found, thread_of_message_id(held, *m.in_reply_to, m.account_id));
    if (found) return std::move(*found);
  }
  for (const auto& reference : m.references) {
    if (reference.empty()) continue;
    TW_TRY_ASSIGN(auto found, thread_of_message_id(held, reference, m.account_id));
    if (found) return std::move(*found);
  }
  TW_TRY_ASSIGN(auto by_subject, thread_by_subject(held, m));
  if (by_subject) return std::move(*by_subject);
  return uuid_v4_hyphenated();
}
}  // namespace storage_detail

std::string normalize_subject(std::string_view subject) {
  std::string_view s = trim_unicode(subject);
  // The prefixes are tested on the lower-cased text. No character outside ASCII lower-cases to
  // "r", "e", "f", "w", "d", ":", "[" or "]", so ASCII case folding of the text gives the same
  // answers without folding the whole subject on every round.
  for (;;) {
    if (istarts_with_ascii(s, "re:") || istarts_with_ascii(s, "fw:") || istarts_with_ascii(s, "fwd:")) {
      s = trim_unicode(s.substr(s.find(':') + 1));
      continue;
    }
    if (s.empty()) break;
    if (s.front() == '[' && s.size() >= 2 && s.find(']') != std::string_view::npos) {
      s = trim_unicode(s.substr(s.find(']') + 1));
      continue;
    }
    break;
  }
  return std::string(s);
}

Result<StoredMessage> MailStore::store_message(const Message& message) const {
  return run_hold(*this, "store_message", HoldKind::Write, [&](Held& held) { return store_held(held, message); });
}

std::vector<Result<StoredMessage>> MailStore::store_messages(std::span<const Message> messages) const {
  using Page = std::vector<Result<StoredMessage>>;
  auto stored = run_hold(*this, "store_messages", HoldKind::Write, [&](Held& held) -> Result<Page> {
    Page results;
    results.reserve(messages.size());
    for (const auto& m : messages) {
      auto step = sql::Savepoint::begin(held.connection);
      if (!step) return std::unexpected(step.error());
      auto result = store_held(held, m);
      auto ended = result ? step->release() : step->rollback();
      // Without a clean end of the step the page cannot be trusted: give it all up.
      if (!ended) return std::unexpected(ended.error());
      if (!result) held.counters.rollback();
      results.push_back(std::move(result));
    }
    return results;
  });
  if (stored) return std::move(*stored);
  return Page(messages.size(), std::unexpected(stored.error()));
}

Result<std::string> MailStore::assign_thread(const Message& message) const {
  return run_hold(*this, "assign_thread", HoldKind::Read,
                  [&](Held& held) { return storage_detail::assign_thread_held(held, message); });
}

}  // namespace tidewell
