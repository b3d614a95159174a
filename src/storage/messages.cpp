// Reading stored messages and attachments. Damaged JSON columns read as fixed fallbacks so that
// one bad row never hides a conversation; column types are read strictly.
#include "records/json.h"
#include "storage/store_internal.h"

namespace tidewell {
namespace {

using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

// message_from_row reads these columns by position. Columns 0 to 21 come from the messages table;
// the subqueries after them are 22 (UIDVALIDITY), 23 (kept copy, 0 or 1) and 24 (content
// identity). Inserting a column earlier shifts those three, whose numbers are written out there. A
// message without a row in the UIDVALIDITY or identity table gives NULL for that column.
constexpr std::string_view kMessageColumns =
    "SELECT id, thread_id, account_id, folder_id, message_id_header, in_reply_to, references_json, "
    "from_json, to_json, cc_json, bcc_json, subject, snippet, body_text, body_html, received_at, "
    "is_read, is_flagged, is_draft, has_attachments, security_json, headers_json, "
    "(SELECT uid_validity FROM message_uid_validity WHERE message_id = messages.id), "
    "EXISTS (SELECT 1 FROM kept_copies WHERE message_id = messages.id), "
    "(SELECT identity FROM message_identities WHERE message_id = messages.id) FROM messages ";

constexpr std::string_view kMessageById = "SELECT 1 FROM messages WHERE id = ?1";
// The "+" keeps SQLite on the Message-ID index, as the threading look-up does.
constexpr std::string_view kMessageByHeader =
    "SELECT id FROM messages WHERE message_id_header = ?1 AND +account_id = ?2 LIMIT 1";

constexpr std::string_view kAttachmentColumns =
    "SELECT id, message_id, filename, content_type, size_bytes, content_id, data_base64 FROM attachments ";
// The NULL stands where data_base64 would be, so attachment_from_row reads both column lists and
// the content is simply left unset.
constexpr std::string_view kAttachmentColumnsNoData =
    "SELECT id, message_id, filename, content_type, size_bytes, content_id, NULL FROM attachments ";

// T is deduced from the parsed value alone, which is why callers can pass {} for an empty list.
template <typename T>
T or_fallback(JsonResult<T> value, T fallback) {
  return value ? std::move(*value) : std::move(fallback);
}

// A verdict that cannot be read must never show a message as verified.
constexpr SecurityStatus kUnreadableSecurity{AuthResult::None, AuthResult::None, AuthResult::None, TlsVersion::None};

// Works in two stages. The columns are first read strictly, and a wrong type fails the row; then
// the texts are parsed, and a text that does not parse is replaced by a fallback.
Result<Message> message_from_row(const sql::Statement& row) {
  Message m;
  std::string references, from, to, cc, bcc, received, security, headers;
  sql::RowReader r(row);
  r.text(m.id);
  r.text(m.thread_id);
  r.text(m.account_id);
  r.text(m.folder_id);
  r.optional_text(m.message_id_header);
  r.optional_text(m.in_reply_to);
  r.text(references);
  r.text(from);
  r.text(to);
  r.text(cc);
  r.text(bcc);
  r.text(m.subject);
  r.text(m.snippet);
  r.text(m.body_text);
  r.optional_text(m.body_html);
  r.text(received);
  r.flag(m.is_read);
  r.flag(m.is_flagged);
  r.flag(m.is_draft);
  r.flag(m.has_attachments);
  r.text(security);
  r.text(headers);
  // This check covers columns 0 to 21 only. Columns 22 and 23 are read directly from the row so
  // that a failure there leaves the field at its default instead of failing the message.
  TW_TRY(r.status());
  // NULL, or a value that does not read, is none: the message is then known by its id alone.
  if (auto value = row.count(22)) m.uid_validity = *value;
  if (auto kept = row.count(23)) m.kept_copy = *kept == 1;
  // A second reader starts at column 24, because the first one stopped after column 21. Here a
  // wrong type fails the row again, while NULL just means no identity.
  sql::RowReader identity(row, 24);
  identity.optional_text(m.content_identity);
  TW_TRY(identity.status());

  // An unreadable date becomes the time of this read, so such a message shows a different date
  // each time it is loaded.
  m.received_at = parse_rfc3339(received).value_or(now_utc());
  m.references = or_fallback(string_list_from_json(references), {});
  m.from = or_fallback(recipient_from_json(from), default_sender());
  m.to = or_fallback(recipients_from_json(to), {});
  m.cc = or_fallback(recipients_from_json(cc), {});
  m.bcc = or_fallback(recipients_from_json(bcc), {});
  m.security_status = or_fallback(security_status_from_json(security), kUnreadableSecurity);
  m.headers = or_fallback(header_pairs_from_json(headers), {});
  return m;
}

Result<Attachment> attachment_from_row(const sql::Statement& row) {
  Attachment a;
  sql::RowReader r(row);
  r.text(a.id);
  r.text(a.message_id);
  r.text(a.filename);
  r.text(a.content_type);
  r.size(a.size_bytes);
  r.optional_text(a.content_id);
  r.optional_text(a.data_base64);
  TW_TRY(r.status());
  return a;
}

// Replaces the message's attachments with those stored under message.id, so the id must already be
// filled in. The caller passes its own hold, which makes the message and its attachments come from
// the same transaction.
Result<void> fill_attachments(Held& held, Message& message, bool with_data = true) {
  const std::string_view columns = with_data ? kAttachmentColumns : kAttachmentColumnsNoData;
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(std::string(columns) + "WHERE message_id = ?1"));
  if (auto ok = stmt.bind_all(message.id); !ok) return ok;
  TW_TRY_ASSIGN(auto attachments, sql::read_rows(stmt, &attachment_from_row));
  message.attachments = std::move(attachments);
  return {};
}

// Whether a "SELECT 1 …" query finds a row for the arguments.
template <typename... Args>
Result<bool> finds_a_row(Held& held, std::string_view query, const Args&... args) {
  // Only the presence of a row counts; the selected value is read and then ignored.
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(query));
  TW_TRY_ASSIGN(auto found, sql::query_single_value(stmt, [](const sql::Statement& row) { return row.int64(0); }, args...));
  return found.has_value();
}

}  // namespace

Recipient default_sender() { return Recipient{std::nullopt, std::string(kPlaceholderSenderEmail)}; }

Result<std::optional<Message>> MailStore::get_message(std::string_view id) const {
  return run_hold(*this, "get_message", HoldKind::Read, [&](Held& held) -> Result<std::optional<Message>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(std::string(kMessageColumns) + "WHERE id = ?1"));
    auto message = sql::query_single_value(stmt, &message_from_row, id);
    // Two cases return here unchanged: a failed read, and a successful one that found no row. Past
    // this line the message exists and can be dereferenced twice.
    if (!message || !*message) return message;
    TW_TRY(fill_attachments(held, **message));
    return message;
  });
}

// The look-up is limited to one account, since the same mail can be stored in several. The query
// numbers the header ?1 and the account ?2, the reverse of this method's parameters. If several
// rows match, LIMIT 1 without an ORDER BY leaves open which id is returned.
Result<std::optional<std::string>> MailStore::message_id_with_header(std::string_view account_id,
                                                                     std::string_view message_id_header) const {
  return run_hold(*this, "message_id_with_header", HoldKind::Read,
                  [&](Held& held) -> Result<std::optional<std::string>> {
                    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kMessageByHeader));
                    return sql::query_single_value(
                        stmt, [](const sql::Statement& row) { return row.text(0); }, message_id_header, account_id);
                  });
}

// Gives one answer per id, in the order asked, with repeated ids answered each time, so callers
// can match results by index. One hold covers the whole list, so all answers describe the same
// state of the store.
Result<std::vector<bool>> MailStore::has_messages(std::span<const std::string_view> ids) const {
  return run_hold(*this, "has_messages", HoldKind::Read, [&](Held& held) -> Result<std::vector<bool>> {
    std::vector<bool> stored;
    stored.reserve(ids.size());
    for (std::string_view id : ids) {
      TW_TRY_ASSIGN(bool found, finds_a_row(held, kMessageById, id));
      stored.push_back(found);
    }
    return stored;
  });
}

// Tells for each message, by index, whether the store has that mail already, even under another
// id. It tries the id first, then the Message-ID within the account. The content identity is tried
// only for a message without a usable Message-ID: one that has a Message-ID matching nothing
// counts as not held, even if its identity would match.
Result<std::vector<bool>> MailStore::holds_mail(std::span<const Message> messages) const {
  return run_hold(*this, "holds_mail", HoldKind::Read, [&](Held& held) -> Result<std::vector<bool>> {
    std::vector<bool> held_already;
    held_already.reserve(messages.size());
    for (const Message& m : messages) {
      TW_TRY_ASSIGN(bool found, finds_a_row(held, kMessageById, m.id));
      // An empty Message-ID names nothing; matching it would tie unrelated messages together.
      if (!found && m.message_id_header && !m.message_id_header->empty()) {
        // The "+" keeps SQLite on the Message-ID index.
        TW_TRY_ASSIGN(found, finds_a_row(held,
                                         "SELECT 1 FROM messages WHERE message_id_header = ?1 AND +account_id = ?2 LIMIT 1",
                                         *m.message_id_header, m.account_id));
      } else if (!found && m.content_identity && !m.content_identity->empty()) {
        // The join is needed for the account check: the identity is looked up in its own table,
        // while the account is a column of messages.
        TW_TRY_ASSIGN(found, finds_a_row(held,
                                         "SELECT 1 FROM message_identities i JOIN messages m ON m.id = i.message_id "
                                         "WHERE i.identity = ?1 AND m.account_id = ?2 LIMIT 1",
                                         *m.content_identity, m.account_id));
      }
      held_already.push_back(found);
    }
    return held_already;
  });
}

// Asks has_messages about a span of one, so a successful result has exactly one element and
// front() is valid.
Result<bool> MailStore::has_message(std::string_view id) const {
  TW_TRY_ASSIGN(auto stored, has_messages(std::span<const std::string_view>(&id, 1)));
  return stored.front();
}

namespace {

// Shared by the two public variants, which differ only in with_data. The messages are read in full
// first, and then each gets its own attachment query, so a conversation of 20 messages takes 21
// queries, all in one hold. An error in any of them fails the whole read instead of returning part
// of the conversation.
Result<std::vector<Message>> read_thread_messages(const MailStore& store, std::string_view thread_id, bool with_data) {
  return run_hold(store, "thread_messages", HoldKind::Read, [&](Held& held) -> Result<std::vector<Message>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(std::string(kMessageColumns) + "WHERE thread_id = ?1 ORDER BY received_at ASC"));
    TW_TRY(stmt.bind_all(thread_id));
    auto messages = sql::read_rows(stmt, &message_from_row);
    if (!messages) return messages;
    for (auto& message : *messages) {
      TW_TRY(fill_attachments(held, message, with_data));
    }
    return messages;
  });
}

}  // namespace

Result<std::vector<Message>> MailStore::thread_messages(std::string_view thread_id) const {
  return read_thread_messages(*this, thread_id, true);
}

// The attachments still carry their name, type and size; only data_base64 is unset. A caller that
// then needs one attachment's content can fetch it with get_attachment.
Result<std::vector<Message>> MailStore::thread_messages_without_attachment_data(std::string_view thread_id) const {
  return read_thread_messages(*this, thread_id, false);
}


// Includes the content, as it uses the column list with data_base64. An unknown id gives an empty
// optional, not an error.
Result<std::optional<Attachment>> MailStore::get_attachment(std::string_view id) const {
  return run_hold(*this, "get_attachment", HoldKind::Read, [&](Held& held) -> Result<std::optional<Attachment>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(std::string(kAttachmentColumns) + "WHERE id = ?1"));
    return sql::query_single_value(stmt, &attachment_from_row, id);
  });
}

}  // namespace tidewell
