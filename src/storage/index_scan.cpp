// Reading every stored message for the search index at start-up: one keyed pass over the
// messages in conversation order, a page per hold, so other readers and writers get turns, and
// only the columns the index uses (attachments by name, never their content).
//
// Conversation order visits the table's pages out of storage order, so for the length of the
// pass the file is read through a memory map: each page is then a mapped read, not a read()
// call copying it into SQLite's cache, which the pass would overflow anyway.
#include <span>
#include <string>
#include <unordered_map>

#include "records/json.h"
#include "storage/store_internal.h"

namespace tidewell {
namespace {

using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

// The JOIN keeps to messages whose conversation exists, as listing conversations would.
constexpr std::string_view kPageQuery =
    "SELECT m.rowid, m.thread_id, m.id, m.account_id, m.folder_id, m.from_json, m.to_json, m.subject, "
    "m.snippet, m.body_text, m.received_at, m.is_read, m.is_flagged, m.has_attachments "
    "FROM messages m JOIN threads t ON t.id = m.thread_id "
    "WHERE (m.thread_id, m.rowid) > (?1, ?2) ORDER BY m.thread_id, m.rowid LIMIT ?3";

// A row of a page. Rows are kept from page to page and their messages swapped with the ones
// handed to the visitor, so each read assigns into strings that already have room: the pass
// then hardly allocates, and leaves no trail of freed blocks across the heap behind it.
struct ScannedRow {
  std::int64_t rowid = 0;
  std::string thread_id;
  Message message;
  std::optional<MailError> failure;
};

// Reads the row into `m`, which may hold an earlier row's message: every field the index reads
// is overwritten, the others stay as the scan left them (empty).
Result<void> index_message_from_row(const sql::Statement& row, Message& m) {
  // Texts parsed here are read in place; only what the message keeps is copied out.
  std::string_view from, to, received;
  sql::RowReader r(row, 2);  // after the key columns rowid and thread_id
  r.text(m.id);
  r.text(m.account_id);
  r.text(m.folder_id);
  r.text_view(from);
  r.text_view(to);
  r.text(m.subject);
  r.text(m.snippet);
  r.text(m.body_text);
  r.text_view(received);
  r.flag(m.is_read);
  r.flag(m.is_flagged);
  r.flag(m.has_attachments);
  TW_TRY(r.status());
  m.received_at = parse_rfc3339(received).value_or(now_utc());
  if (!recipient_from_json_into(from, m.from)) m.from = default_sender();
  if (!recipients_from_json_into(to, m.to)) m.to.clear();
  m.attachments.clear();
  return {};
}

constexpr std::int64_t kScanMapBytes = std::int64_t{1} << 30;

// The connection's memory-map limit, so the pass can put it back.
Result<std::int64_t> map_limit(Held& held) {
  TW_TRY_ASSIGN(auto stmt, held.connection.prepare("PRAGMA mmap_size"));
  TW_TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) return std::int64_t{0};
  return stmt.int64(0);
}

Result<void> set_map_limit(Held& held, std::int64_t bytes) {
  return held.connection.exec("PRAGMA mmap_size = " + std::to_string(bytes));
}

// The attachments' names (no content) of every message, by message id.
Result<std::unordered_map<std::string, std::vector<Attachment>>> attachment_names(Held& held) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(
                               "SELECT id, message_id, filename, content_type, size_bytes, content_id FROM attachments"));
  std::unordered_map<std::string, std::vector<Attachment>> by_message;
  while (true) {
    TW_TRY_ASSIGN(const bool has_row, stmt.step());
    if (!has_row) break;
    Attachment a;
    sql::RowReader r(stmt);
    r.text(a.id).text(a.message_id).text(a.filename).text(a.content_type).size(a.size_bytes).optional_text(a.content_id);
    if (!r.status()) continue;  // a damaged attachment row only loses its name from the index
    by_message[a.message_id].push_back(std::move(a));
  }
  return by_message;
}

}  // namespace

Result<void> MailStore::scan_messages_for_index(const IndexScanVisitor& each, std::size_t page_size) const {
  std::optional<std::int64_t> map_before;
  auto attachments = run_hold(*this, "scan_messages_for_index", HoldKind::Read, [&](Held& held) {
    // Without a map the pass reads as every other operation does, only slower.
    if (auto limit = map_limit(held); limit && set_map_limit(held, kScanMapBytes)) map_before = *limit;
    return attachment_names(held);
  });
  struct PutMapBack {
    const MailStore& store;
    std::optional<std::int64_t>& before;
    ~PutMapBack() {
      if (!before) return;
      (void)run_hold(store, "scan_messages_for_index", HoldKind::Read,
                     [&](Held& held) { return set_map_limit(held, *before); });
    }
  } put_map_back{*this, map_before};
  if (!attachments) return std::unexpected(attachments.error());
  std::string after_thread;
  std::int64_t after_rowid = -1;  // rowids are positive: (x, -1) sorts before every row of x
  std::string current_thread;
  std::vector<Message> current;  // the first `in_current` are the conversation's so far
  std::size_t in_current = 0;
  std::optional<MailError> current_failure;
  auto flush = [&] {
    if (current_thread.empty() && in_current == 0 && !current_failure) return;
    if (current_failure) each(current_thread, std::unexpected(std::move(*current_failure)));
    else each(current_thread, std::span<const Message>(current.data(), in_current));
    in_current = 0;
    current_failure.reset();
  };

  std::vector<ScannedRow> rows;
  rows.reserve(page_size);
  while (true) {
    std::size_t in_page = 0;
    auto read = run_hold(*this, "scan_messages_for_index", HoldKind::Read, [&](Held& held) -> Result<void> {
      TW_TRY_ASSIGN(auto stmt, held.connection.cached(kPageQuery));
      TW_TRY(stmt.bind_all(after_thread, after_rowid, static_cast<std::int64_t>(page_size)));
      while (true) {
        TW_TRY_ASSIGN(const bool has_row, stmt.step());
        if (!has_row) break;
        ScannedRow& row = in_page < rows.size() ? rows[in_page] : rows.emplace_back();
        ++in_page;
        TW_TRY_ASSIGN(row.rowid, stmt.int64(0));
        TW_TRY_ASSIGN(const std::string_view thread_id, stmt.text_view(1));
        row.thread_id.assign(thread_id);
        auto read_row = index_message_from_row(stmt, row.message);
        if (read_row) row.failure.reset();
        else row.failure = std::move(read_row.error());
      }
      return {};
    });
    if (!read) return std::unexpected(read.error());
    const std::span<ScannedRow> page(rows.data(), in_page);
    // The key of the next page.
    const bool last_page = page.size() < page_size;
    if (!last_page) {
      after_thread = page.back().thread_id;
      after_rowid = page.back().rowid;
    }
    for (ScannedRow& row : page) {
      if (row.thread_id != current_thread) {
        flush();
        current_thread = row.thread_id;
      }
      if (current_failure) continue;
      if (row.failure) {
        current_failure = std::move(row.failure);
        continue;
      }
      if (in_current == current.size()) current.emplace_back();
      Message& kept = current[in_current++];
      std::swap(kept, row.message);
      if (auto found = attachments->find(kept.id); found != attachments->end()) {
        kept.attachments = std::move(found->second);
      }
      kept.thread_id.assign(row.thread_id);
    }
    if (last_page) break;
  }
  flush();
  return {};
}

}  // namespace tidewell
