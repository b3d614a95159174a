// Opening mail.db: connection settings, pragmas and the schema.
#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "storage/store_checks.h"
#include "storage/store_internal.h"
#include "util/text.h"

namespace tidewell {
namespace {

// A page of stored messages dirties some 500 pages scattered over the indexes, and every
// checkpoint ends in two fsyncs. At SQLite's default of 1,000 WAL pages a checkpoint (with its
// fsyncs) followed every second page of messages; at 10,000 (a WAL of about 40 MB) fsyncs are
// ten times rarer and index pages changed again before the checkpoint are written back once.
// In WAL mode a file's checkpoints then move to a thread of their own (storage/checkpointer.h);
// the setting here stays for the time before and after it.
// synchronous = NORMAL is the usual setting with a WAL: a commit is in the log when the call
// returns and survives a crash of the program; only a power cut or a crash of the system can lose
// the last commits.
constexpr std::string_view kPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA cache_size = -64000;"
    "PRAGMA wal_autocheckpoint = 10000;";

// Existing files are used as they are: tables are never altered, so every statement here must
// stay "IF NOT EXISTS".
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "email TEXT NOT NULL UNIQUE, provider_type TEXT NOT NULL, auth_config_json TEXT NOT NULL, "
    "connection_status TEXT NOT NULL, last_sync_at TEXT, unread_count INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"

    "CREATE TABLE IF NOT EXISTS folders (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "name TEXT NOT NULL, folder_type TEXT NOT NULL, total_count INTEGER NOT NULL DEFAULT 0, "
    "unread_count INTEGER NOT NULL DEFAULT 0, sync_cursor TEXT, "
    "FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_folders_account ON folders(account_id);"

    "CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "folder_id TEXT NOT NULL, subject TEXT NOT NULL, snippet TEXT NOT NULL, "
    "last_message_at TEXT NOT NULL, message_count INTEGER NOT NULL DEFAULT 1, "
    "unread_count INTEGER NOT NULL DEFAULT 0, has_attachments INTEGER NOT NULL DEFAULT 0, "
    "is_flagged INTEGER NOT NULL DEFAULT 0, participants_json TEXT NOT NULL, "
    "latest_from_json TEXT NOT NULL, "
    "FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_threads_lookup ON threads(account_id, folder_id, last_message_at DESC);"

    "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, "
    "account_id TEXT NOT NULL, folder_id TEXT NOT NULL, message_id_header TEXT, in_reply_to TEXT, "
    "references_json TEXT NOT NULL, from_json TEXT NOT NULL, to_json TEXT NOT NULL, "
    "cc_json TEXT NOT NULL, bcc_json TEXT NOT NULL, subject TEXT NOT NULL, snippet TEXT NOT NULL, "
    "body_text TEXT NOT NULL, body_html TEXT, received_at TEXT NOT NULL, "
    "is_read INTEGER NOT NULL DEFAULT 0, is_flagged INTEGER NOT NULL DEFAULT 0, "
    "is_draft INTEGER NOT NULL DEFAULT 0, has_attachments INTEGER NOT NULL DEFAULT 0, "
    "security_json TEXT NOT NULL, headers_json TEXT NOT NULL, "
    "FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE, "
    "FOREIGN KEY (folder_id) REFERENCES folders(id) ON DELETE CASCADE, "
    "FOREIGN KEY (thread_id) REFERENCES threads(id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_messages_thread ON messages(thread_id);"
    "CREATE INDEX IF NOT EXISTS idx_messages_folder ON messages(folder_id, received_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_messages_header ON messages(message_id_header);"
    "CREATE INDEX IF NOT EXISTS idx_messages_read ON messages(is_read);"

    "CREATE TABLE IF NOT EXISTS attachments (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, "
    "filename TEXT NOT NULL, content_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
    "content_id TEXT, data_base64 TEXT, "
    "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_attachments_msg ON attachments(message_id);"

    "CREATE TABLE IF NOT EXISTS labels (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "name TEXT NOT NULL, color_hex TEXT NOT NULL, "
    "FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE);"

    "CREATE TABLE IF NOT EXISTS message_labels (message_id TEXT NOT NULL, label_id TEXT NOT NULL, "
    "PRIMARY KEY (message_id, label_id), "
    "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE, "
    "FOREIGN KEY (label_id) REFERENCES labels(id) ON DELETE CASCADE);"

    // Ours, beside the tables above: the UIDVALIDITY an IMAP message was fetched under, without
    // which the UID in its id proves nothing once the mailbox may have been made anew.
    "CREATE TABLE IF NOT EXISTS message_uid_validity (message_id TEXT PRIMARY KEY, "
    "uid_validity INTEGER NOT NULL, "
    "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);"

    // Ours too: the messages that are the send command's kept copies, not the server's.
    "CREATE TABLE IF NOT EXISTS kept_copies (message_id TEXT PRIMARY KEY, "
    "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);"

    // Ours too: the content identity of an IMAP message without a Message-ID, by which it is
    // found again once its mailbox is numbered anew or it moved. A file written before it has
    // none; such a message is recognised as it always was (see set_aside_reused_ids).
    "CREATE TABLE IF NOT EXISTS message_identities (message_id TEXT PRIMARY KEY, identity TEXT NOT NULL, "
    "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_message_identities ON message_identities(identity);"

    // Ours too: what the user made of a kept copy before the server's own copy could be found,
    // by the Message-ID they share; folder_id NULL when it was deleted for good.
    "CREATE TABLE IF NOT EXISTS kept_copy_actions (account_id TEXT NOT NULL, message_id_header TEXT NOT NULL, "
    "folder_id TEXT, is_read INTEGER NOT NULL, is_flagged INTEGER NOT NULL, "
    "PRIMARY KEY (account_id, message_id_header), "
    "FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE);";

// A file written before kept copies were marked holds them under the ids the send command gave
// them: "msg_" and the id of the send, which no server's id begins with (the IMAP ids all begin
// "msg_imap_"). Gmail's copies took Gmail's own ids and cannot be told apart; they are the
// server's to list, as they always were. Only a row still in the Sent folder it was stored in
// can be a kept copy: that version moved such a row only once the server had moved its own copy
// (it found it there by its Message-ID), so a row in another folder stands for the server's
// message. A row with a UIDVALIDITY came from a server's page.
constexpr std::string_view kMarkEarlierKeptCopies =
    "INSERT OR IGNORE INTO kept_copies (message_id) SELECT m.id FROM messages m "
    "WHERE m.id GLOB 'msg_*' AND m.id NOT GLOB 'msg_imap_*' "
    "AND EXISTS (SELECT 1 FROM folders f WHERE f.id = m.folder_id AND f.folder_type = 'sent') "
    "AND NOT EXISTS (SELECT 1 FROM message_uid_validity v WHERE v.message_id = m.id)";

// Indexes beyond the schema's own, for the queries that would otherwise scan or sort a whole
// account or folder: the newest conversations of an account (threading by subject), of a
// folder listed without an account, and the flagged ones of an account (the Starred view).
// Messages by (account, read state) serve both the cascade of an account delete and the first
// count of an account's unread messages. They only make queries faster, so a file whose table
// lacks one of their columns (a file made by another program or version) opens without it.
struct ExtraIndex {
  std::string_view name;
  std::string_view table;
  std::string_view columns[3];  // every column the statement names; unused entries empty
  std::string_view statement;
};

constexpr ExtraIndex kExtraIndexes[] = {
    {"idx_threads_account_time", "threads", {"account_id", "last_message_at"},
     "CREATE INDEX IF NOT EXISTS idx_threads_account_time ON threads(account_id, last_message_at DESC);"},
    {"idx_threads_folder_time", "threads", {"folder_id", "last_message_at"},
     "CREATE INDEX IF NOT EXISTS idx_threads_folder_time ON threads(folder_id, last_message_at DESC);"},
    {"idx_threads_flagged", "threads", {"account_id", "last_message_at", "is_flagged"},
     "CREATE INDEX IF NOT EXISTS idx_threads_flagged ON threads(account_id, last_message_at DESC) "
     "WHERE is_flagged = 1;"},
    {"idx_messages_account_read", "messages", {"account_id", "is_read"},
     "CREATE INDEX IF NOT EXISTS idx_messages_account_read ON messages(account_id, is_read);"},
};

[[nodiscard]] Result<bool> table_has_columns(sql::Connection& connection, std::string_view table,
                                             std::span<const std::string_view> columns) {
  TW_TRY_ASSIGN(sql::Statement stmt, connection.prepare("SELECT name FROM pragma_table_info(?1)"));
  TW_TRY(stmt.bind_all(table));
  std::vector<std::string> present;
  while (true) {
    TW_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TW_TRY_ASSIGN(std::string name, stmt.text(0));
    present.push_back(std::move(name));
  }
  return std::ranges::all_of(columns, [&](std::string_view c) {
    return c.empty() || std::ranges::find(present, c) != present.end();
  });
}

[[nodiscard]] Result<std::string> journal_mode(sql::Connection& connection) {
  TW_TRY_ASSIGN(sql::Statement stmt, connection.prepare("PRAGMA journal_mode"));
  TW_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::string();
  return stmt.text(0);
}

// The tables that hang off the accounts table. A file that holds one of them has been used by a
// mail store; without its accounts table as well it has lost part of itself, and completing it
// with an empty accounts table would show a first run over the mail it still holds.
constexpr std::string_view kTablesOfAccounts[] = {"folders", "threads", "messages", "attachments",
                                                  "labels",  "message_labels", "message_uid_validity", "kept_copies",
                                                  "message_identities", "kept_copy_actions"};

// Reads the file's list of tables before anything is written to it, so a file that is damaged
// (its header overwritten, cut short) or has lost its accounts table is refused as it is.
Result<void> check_existing_tables(sql::Connection& connection) {
  TW_TRY_ASSIGN(sql::Statement stmt, connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table'"));
  bool has_accounts = false;
  std::string dependent;
  while (true) {
    TW_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TW_TRY_ASSIGN(std::string name, stmt.text(0));
    if (name == "accounts") has_accounts = true;
    if (dependent.empty() && std::ranges::find(kTablesOfAccounts, name) != std::end(kTablesOfAccounts)) {
      dependent = std::move(name);
    }
  }
  if (!has_accounts && !dependent.empty()) {
    return fail(ErrorKind::Storage, "the file has lost its accounts table (it still holds the table " + dependent + ")");
  }
  return {};
}

[[nodiscard]] Result<bool> has_table(sql::Connection& connection, std::string_view table) {
  TW_TRY_ASSIGN(sql::Statement stmt, connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  TW_TRY(stmt.bind_all(table));
  return stmt.step();
}

// SQLite reads a page only when a statement needs it, so a file damaged past its first pages
// opens and lists its accounts, and then fails one read after another with "database disk image
// is malformed" while the window shows it as usable. The quick check reads every page once (the
// index rebuild after it reads them all anyway) and finds such damage before the file is used.
Result<void> check_integrity(sql::Connection& connection) {
  TW_TRY_ASSIGN(sql::Statement stmt, connection.prepare("PRAGMA quick_check(1)"));
  TW_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return {};
  TW_TRY_ASSIGN(std::string verdict, stmt.text(0));
  if (verdict == "ok") return {};
  return fail(ErrorKind::Storage, std::string(kStoreDamagedText) + " (" + verdict + ")");
}

// Whether this process may write to the file: a store whose write-ahead log or shared-memory
// file it may only read (left behind by a run as another user) opens, lists its accounts and
// then refuses every change with "attempt to write a readonly database". Taking the write lock
// and letting it go at once writes nothing, and fails the same way.
Result<void> check_writable(sql::Connection& connection) {
  TW_TRY(connection.exec("BEGIN IMMEDIATE"));
  return connection.exec("ROLLBACK");
}

Result<void> init_schema(sql::Connection& connection) {
  TW_TRY(check_existing_tables(connection));
  TW_TRY(check_integrity(connection));
  TW_TRY(connection.exec(kPragmas));
  TW_TRY(check_writable(connection));
  TW_TRY_ASSIGN(bool copies_marked, has_table(connection, "kept_copies"));
  TW_TRY_ASSIGN(bool had_messages, has_table(connection, "messages"));
  TW_TRY(connection.exec(kSchema));
  if (had_messages && !copies_marked) {
    constexpr std::string_view kMessageColumns[] = {"id", "folder_id"};
    constexpr std::string_view kFolderColumns[] = {"id", "folder_type"};
    TW_TRY_ASSIGN(bool usable, table_has_columns(connection, "messages", kMessageColumns));
    TW_TRY_ASSIGN(bool folders_usable, table_has_columns(connection, "folders", kFolderColumns));
    if (usable && folders_usable) TW_TRY(connection.exec(kMarkEarlierKeptCopies));
  }
  for (const ExtraIndex& index : kExtraIndexes) {
    TW_TRY_ASSIGN(bool usable, table_has_columns(connection, index.table, index.columns));
    if (!usable) {
      log::debug(storage_detail::kLogTarget, "not creating {}: table {} lacks one of its columns", index.name, index.table);
      continue;
    }
    TW_TRY(connection.exec(index.statement));
  }
  return {};
}

}  // namespace

Result<MailStore> open_mail_store(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) return fail(ErrorKind::Storage, "Invalid path: " + utf8_lossy(native));
  auto connection = sql::Connection::open(
      native, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::unexpected(connection.error());
  sqlite3_extended_result_codes(connection->handle(), 1);
  sqlite3_busy_timeout(connection->handle(), 5000);
  if (auto ready = init_schema(*connection); !ready) {
    // A refused file is left as it is: not even the frames of its write-ahead log go into it.
    sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::unexpected(ready.error());
  }
  auto state = std::make_shared<storage_detail::StoreState>(std::move(*connection));
  // A file in WAL mode (not a database in memory) gets its checkpoints done off the writer.
  TW_TRY_ASSIGN(auto mode, journal_mode(state->connection));
  if (mode == "wal") state->checkpointer = std::make_unique<storage_detail::Checkpointer>(state->connection.handle());
  return storage_detail::StoreAccess::make(std::move(state));
}

}  // namespace tidewell
