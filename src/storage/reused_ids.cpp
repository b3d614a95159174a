// Stored messages whose ids a server that numbers its messages anew hands to other messages: set
// aside under ids of their own, so that the new message takes the id and the old one stays.
#include <string>

#include "storage/store_internal.h"
#include "util/time.h"

namespace tidewell {
namespace {

using storage_detail::Held;

// Whether the row of `m`'s id holds another message; compared in SQL, so that a damaged stored
// text cannot stop the check. Without a Message-ID on either side, a message fetched under
// another UIDVALIDITY (or under none known) is another message unless it is the same one by its
// content identity; a row stored before identities were kept is the same one while its subject
// and date are.
Result<bool> holds_another(Held& held, const Message& m) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(
                               "SELECT 1 FROM messages WHERE id = ?1 AND (COALESCE(message_id_header, '') <> ?2 "
                               "OR (?2 = '' AND ?3 IS NOT NULL AND (SELECT uid_validity FROM message_uid_validity "
                               "WHERE message_id = ?1) IS NOT ?3 AND CASE WHEN ?4 IS NOT NULL AND EXISTS (SELECT 1 "
                               "FROM message_identities WHERE message_id = ?1) THEN (SELECT identity FROM "
                               "message_identities WHERE message_id = ?1) IS NOT ?4 ELSE subject <> ?5 OR "
                               "received_at <> ?6 END))"));
  const std::string header = m.message_id_header.value_or("");
  const std::string received = timestamp_text(m.received_at);
  TW_TRY(m.uid_validity ? stmt.bind_all(m.id, header, *m.uid_validity, m.content_identity, m.subject, received)
                        : stmt.bind_all(m.id, header, nullptr, m.content_identity, m.subject, received));
  return stmt.step();
}

// The suffix the set-aside ids of the message `id` take: "~" and the UIDVALIDITY it was fetched
// under ("~" alone when none is known).
Result<std::string> set_aside_suffix(Held& held, const std::string& id) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached("SELECT uid_validity FROM message_uid_validity WHERE message_id = ?1"));
  TW_TRY(stmt.bind_all(id));
  TW_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::string("~");
  TW_TRY_ASSIGN(auto validity, stmt.count(0));
  return "~" + std::to_string(validity);
}

Result<bool> id_taken(Held& held, const std::string& id) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached("SELECT 1 FROM messages WHERE id = ?1"));
  TW_TRY(stmt.bind_all(id));
  return stmt.step();
}

// The row moves to the new id with everything that refers to it; the conversation and the
// counters hold the same messages as before.
Result<void> rename_message(Held& held, const std::string& from, const std::string& to, const std::string& suffix) {
  using storage_detail::execute;
  TW_TRY(execute(held,
                 "INSERT INTO messages (id, thread_id, account_id, folder_id, message_id_header, in_reply_to, "
                 "references_json, from_json, to_json, cc_json, bcc_json, subject, snippet, body_text, body_html, "
                 "received_at, is_read, is_flagged, is_draft, has_attachments, security_json, headers_json) "
                 "SELECT ?2, thread_id, account_id, folder_id, message_id_header, in_reply_to, references_json, "
                 "from_json, to_json, cc_json, bcc_json, subject, snippet, body_text, body_html, received_at, is_read, "
                 "is_flagged, is_draft, has_attachments, security_json, headers_json FROM messages WHERE id = ?1",
                 from, to));
  // The attachments' ids are made from the message's number too, and the new message's would meet them.
  TW_TRY(execute(held, "UPDATE attachments SET message_id = ?2, id = id || ?3 WHERE message_id = ?1", from, to, suffix));
  TW_TRY(execute(held, "UPDATE message_labels SET message_id = ?2 WHERE message_id = ?1", from, to));
  TW_TRY(execute(held, "UPDATE message_uid_validity SET message_id = ?2 WHERE message_id = ?1", from, to));
  TW_TRY(execute(held, "UPDATE message_identities SET message_id = ?2 WHERE message_id = ?1", from, to));
  return execute(held, "DELETE FROM messages WHERE id = ?1", from);
}

}  // namespace

Result<std::vector<SetAsideMessage>> MailStore::set_aside_reused_ids(std::span<const Message> messages) const {
  using storage_detail::HoldKind;
  return storage_detail::run_hold(
      *this, "set_aside_reused_ids", HoldKind::Write, [&](Held& held) -> Result<std::vector<SetAsideMessage>> {
        std::vector<SetAsideMessage> moved;
        for (const Message& m : messages) {
          TW_TRY_ASSIGN(bool another, holds_another(held, m));
          if (!another) continue;
          TW_TRY_ASSIGN(std::string suffix, set_aside_suffix(held, m.id));
          std::string to = m.id + suffix;
          TW_TRY_ASSIGN(bool taken, id_taken(held, to));
          if (taken) {
            // Set aside before under the same UIDVALIDITY: the server numbered it anew twice
            // without a page in between that gave it; it goes.
            TW_TRY(storage_detail::delete_message_held(held, m.id));
            moved.push_back({m.id, {}});
            continue;
          }
          TW_TRY(rename_message(held, m.id, to, suffix));
          moved.push_back({m.id, std::move(to)});
        }
        return moved;
      });
}

}  // namespace tidewell
