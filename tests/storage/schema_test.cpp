// Opening mail.db: the exact schema, pragmas, reopening, foreign files and failures.
#include <gtest/gtest.h>

#include "damaged_store.h"
#include "other_user.h"
#include "storage/store_checks.h"
#include "store_fixture.h"

namespace tidewell::testing {
namespace {

// What sqlite_master holds after a fresh open, written out independently of the store's text.
const std::vector<std::pair<std::string, std::string>> kGoldenSchema = {
    {"accounts",
     "CREATE TABLE accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE, "
     "provider_type TEXT NOT NULL, auth_config_json TEXT NOT NULL, connection_status TEXT NOT NULL, "
     "last_sync_at TEXT, unread_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
     "updated_at TEXT NOT NULL)"},
    {"folders",
     "CREATE TABLE folders (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, name TEXT NOT NULL, "
     "folder_type TEXT NOT NULL, total_count INTEGER NOT NULL DEFAULT 0, unread_count INTEGER NOT NULL "
     "DEFAULT 0, sync_cursor TEXT, FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE)"},
    {"idx_folders_account", "CREATE INDEX idx_folders_account ON folders(account_id)"},
    {"threads",
     "CREATE TABLE threads (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, folder_id TEXT NOT NULL, "
     "subject TEXT NOT NULL, snippet TEXT NOT NULL, last_message_at TEXT NOT NULL, message_count INTEGER "
     "NOT NULL DEFAULT 1, unread_count INTEGER NOT NULL DEFAULT 0, has_attachments INTEGER NOT NULL "
     "DEFAULT 0, is_flagged INTEGER NOT NULL DEFAULT 0, participants_json TEXT NOT NULL, latest_from_json "
     "TEXT NOT NULL, FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE)"},
    {"idx_threads_lookup", "CREATE INDEX idx_threads_lookup ON threads(account_id, folder_id, last_message_at DESC)"},
    {"messages",
     "CREATE TABLE messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, account_id TEXT NOT NULL, "
     "folder_id TEXT NOT NULL, message_id_header TEXT, in_reply_to TEXT, references_json TEXT NOT NULL, "
     "from_json TEXT NOT NULL, to_json TEXT NOT NULL, cc_json TEXT NOT NULL, bcc_json TEXT NOT NULL, "
     "subject TEXT NOT NULL, snippet TEXT NOT NULL, body_text TEXT NOT NULL, body_html TEXT, received_at "
     "TEXT NOT NULL, is_read INTEGER NOT NULL DEFAULT 0, is_flagged INTEGER NOT NULL DEFAULT 0, is_draft "
     "INTEGER NOT NULL DEFAULT 0, has_attachments INTEGER NOT NULL DEFAULT 0, security_json TEXT NOT "
     "NULL, headers_json TEXT NOT NULL, FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE "
     "CASCADE, FOREIGN KEY (folder_id) REFERENCES folders(id) ON DELETE CASCADE, FOREIGN KEY (thread_id) "
     "REFERENCES threads(id) ON DELETE CASCADE)"},
    {"idx_messages_thread", "CREATE INDEX idx_messages_thread ON messages(thread_id)"},
    {"idx_messages_folder", "CREATE INDEX idx_messages_folder ON messages(folder_id, received_at DESC)"},
    {"idx_messages_header", "CREATE INDEX idx_messages_header ON messages(message_id_header)"},
    {"idx_messages_read", "CREATE INDEX idx_messages_read ON messages(is_read)"},
    {"attachments",
     "CREATE TABLE attachments (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, filename TEXT NOT NULL, "
     "content_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, content_id TEXT, data_base64 TEXT, "
     "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE)"},
    {"idx_attachments_msg", "CREATE INDEX idx_attachments_msg ON attachments(message_id)"},
    {"labels",
     "CREATE TABLE labels (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, name TEXT NOT NULL, color_hex "
     "TEXT NOT NULL, FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE)"},
    {"message_labels",
     "CREATE TABLE message_labels (message_id TEXT NOT NULL, label_id TEXT NOT NULL, PRIMARY KEY "
     "(message_id, label_id), FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE, FOREIGN "
     "KEY (label_id) REFERENCES labels(id) ON DELETE CASCADE)"},
    // Ours, beside the tables above (which stay as they are).
    {"message_uid_validity",
     "CREATE TABLE message_uid_validity (message_id TEXT PRIMARY KEY, uid_validity INTEGER NOT NULL, "
     "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE)"},
    {"kept_copies",
     "CREATE TABLE kept_copies (message_id TEXT PRIMARY KEY, "
     "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE)"},
    {"message_identities",
     "CREATE TABLE message_identities (message_id TEXT PRIMARY KEY, identity TEXT NOT NULL, "
     "FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE)"},
    {"idx_message_identities", "CREATE INDEX idx_message_identities ON message_identities(identity)"},
    {"kept_copy_actions",
     "CREATE TABLE kept_copy_actions (account_id TEXT NOT NULL, message_id_header TEXT NOT NULL, folder_id TEXT, "
     "is_read INTEGER NOT NULL, is_flagged INTEGER NOT NULL, PRIMARY KEY (account_id, message_id_header), "
     "FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE)"},
    // Indexes added for speed; they change no result.
    {"idx_threads_account_time", "CREATE INDEX idx_threads_account_time ON threads(account_id, last_message_at DESC)"},
    {"idx_threads_folder_time", "CREATE INDEX idx_threads_folder_time ON threads(folder_id, last_message_at DESC)"},
    {"idx_threads_flagged",
     "CREATE INDEX idx_threads_flagged ON threads(account_id, last_message_at DESC) WHERE is_flagged = 1"},
    {"idx_messages_account_read", "CREATE INDEX idx_messages_account_read ON messages(account_id, is_read)"},
};

std::vector<std::pair<std::string, std::string>> schema_of(RawDb& db) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : db.rows("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")) {
    out.emplace_back(*r[0], *r[1]);
  }
  return out;
}

using Schema = StoreTest;

TEST_F(Schema, FreshFileHoldsExactlyTheSchemaAndPragmas) {
  EXPECT_EQ(schema_of(raw()), kGoldenSchema);
  EXPECT_EQ(raw().text("PRAGMA journal_mode"), "wal");
  // The indexes that SQLite makes for the primary keys and the unique address come with them.
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 11);
}

TEST_F(Schema, ReopeningChangesNothing) {
  ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
  auto before = raw().rows("SELECT * FROM accounts");
  store_.reset();
  auto again = open_mail_store(file_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(schema_of(raw()), kGoldenSchema);
  EXPECT_EQ(raw().rows("SELECT * FROM accounts"), before);
}

// A file as an earlier version left it: account a, the folder `in` holding messages of these
// ids, and without `table`, which that version did not have.
void write_earlier_file(const std::filesystem::path& file, const Folder& in, const std::vector<std::string>& ids,
                        const std::string& table) {
  {
    auto store = open_mail_store(file);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->upsert_account(imap_account("a", "a@example.org")));
    ASSERT_TRUE(store->upsert_folder(in));
    for (const std::string& id : ids) ASSERT_TRUE(store->store_message(message(id, "a", in.id, 1)));
  }
  RawDb raw(file);
  raw.exec("DROP TABLE " + table);
}

// A file written before content identities were kept opens with their table added: its messages
// read with none, and a message stored then keeps its own, found by it as a copy of itself.
TEST(SchemaEarlier, AFileWithoutContentIdentitiesOpensAndKeepsThemFromThen) {
  TempDir dir;
  const auto file = dir.path() / "mail.db";
  ASSERT_NO_FATAL_FAILURE(write_earlier_file(file, folder("a-inbox", "a", "Inbox", FolderType::Inbox),
                                             {"msg_imap_a-inbox_1"}, "message_identities"));
  auto store = open_mail_store(file);
  ASSERT_TRUE(store) << store.error().message;
  auto earlier = store->get_message("msg_imap_a-inbox_1");
  ASSERT_TRUE(earlier && *earlier);
  EXPECT_EQ((*earlier)->content_identity, std::nullopt);
  Message bare = message("msg_imap_a-inbox_2", "a", "a-inbox", 2);
  bare.message_id_header.reset();
  bare.content_identity = "content:1";
  ASSERT_TRUE(store->store_message(bare));
  auto read = store->get_message(bare.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->content_identity, "content:1");
  // The same message under another number (the mailbox numbered anew) replaces its copy.
  bare.id = "msg_imap_a-inbox_7";
  auto stored = store->store_message(bare);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->replaced_ids, std::vector<std::string>{"msg_imap_a-inbox_2"});
}

// A file written before kept copies were marked: the send command's copies of IMAP and Outlook
// accounts ("msg_" and the id of the send) still in Sent are marked once as it opens; the IMAP
// server's own messages ("msg_imap_...") and every other id are not, nor is a row of that form that
// came from the server (moved out of Sent with the server's copy, or holding a UIDVALIDITY), and
// a copy stored later is not marked again by the next open once the server's copy has replaced it.
TEST(SchemaEarlier, KeptCopiesOfAnEarlierFileAreMarkedOnce) {
  TempDir dir;
  const auto file = dir.path() / "mail.db";
  {
    auto store = open_mail_store(file);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->upsert_account(imap_account("a", "a@example.org")));
    ASSERT_TRUE(store->upsert_folder(folder("a-sent", "a", "Sent", FolderType::Sent)));
    ASSERT_TRUE(store->upsert_folder(folder("a-archive", "a", "Archive", FolderType::Archive)));
    for (const char* id : {"msg_smtp_1", "msg_<2@example.org>", "msg_ms_3", "msg_imap_a-sent_4", "18c3001"}) {
      ASSERT_TRUE(store->store_message(message(id, "a", "a-sent", 1)));
    }
    ASSERT_TRUE(store->store_message(message("msg_<5@example.org>", "a", "a-archive", 1)));
    Message fetched = message("msg_<6@example.org>", "a", "a-sent", 1);
    fetched.uid_validity = 7;
    ASSERT_TRUE(store->store_message(fetched));
  }
  {
    RawDb raw(file);
    raw.exec("DROP TABLE kept_copies");
    raw.exec("DROP TABLE kept_copy_actions");
  }
  auto marked = [&] {
    RawDb raw(file);
    std::vector<std::string> ids;
    for (const auto& r : raw.rows("SELECT message_id FROM kept_copies ORDER BY message_id")) ids.push_back(*r[0]);
    return ids;
  };
  {
    auto store = open_mail_store(file);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(marked(), (std::vector<std::string>{"msg_<2@example.org>", "msg_ms_3", "msg_smtp_1"}));
    auto copy = store->get_message("msg_ms_3");
    ASSERT_TRUE(copy && *copy);
    EXPECT_TRUE((*copy)->kept_copy);
    // The server lists the message under the id of the copy (as Gmail does): it is the server's now.
    ASSERT_TRUE(store->store_message(message("msg_ms_3", "a", "a-sent", 1)));
  }
  ASSERT_TRUE(open_mail_store(file));
  EXPECT_EQ(marked(), (std::vector<std::string>{"msg_<2@example.org>", "msg_smtp_1"}));
}

TEST(SchemaForeign, ForeignTableStaysAndTheFirstOperationNeedingAMissingColumnFails) {
  TempDir dir;
  auto file = dir.path() / "mail.db";
  const std::string foreign = "CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT)";
  {
    RawDb db(file);
    db.exec(foreign + "; INSERT INTO accounts VALUES ('x', 'x@example.org')");
  }
  auto store = open_mail_store(file);
  ASSERT_TRUE(store) << store.error().message;
  RawDb db(file);
  EXPECT_EQ(db.text("SELECT sql FROM sqlite_master WHERE name = 'accounts'"), foreign);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM accounts"), 1);
  // The folders table was created; it is the accounts statements that fail.
  EXPECT_TRUE(store->list_folders(std::nullopt));
  auto listed = store->list_accounts();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), storage_error_from_sqlite("no such column: name"));
  auto saved = store->upsert_account(imap_account("a", "a@example.org"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Storage);
  // A failed operation leaves the store usable.
  EXPECT_TRUE(store->list_folders(std::nullopt));
}

// Our own indexes only make queries faster: a file made by another version whose tables lack
// one of their columns still opens, without that index.
TEST(SchemaForeign, ExtraIndexOnAMissingColumnIsLeftOut) {
  TempDir dir;
  auto file = dir.path() / "mail.db";
  {
    RawDb db(file);
    // A store has its accounts table whatever its version (see ADamagedStoreIsRefusedAndLeftAsItIs).
    db.exec(kGoldenSchema.front().second + ";"
        "CREATE TABLE threads (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, folder_id TEXT NOT NULL, "
        "last_message_at TEXT NOT NULL);"
        "CREATE TABLE messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, folder_id TEXT NOT NULL, "
        "message_id_header TEXT, received_at TEXT NOT NULL, is_read INTEGER NOT NULL DEFAULT 0)");
  }
  for (int open = 0; open < 2; ++open) {
    auto store = open_mail_store(file);
    ASSERT_TRUE(store) << store.error().message;
    RawDb db(file);
    auto has_index = [&](const char* name) {
      return db.number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + std::string(name) + "'");
    };
    EXPECT_EQ(has_index("idx_threads_flagged"), 0);        // threads has no is_flagged
    EXPECT_EQ(has_index("idx_messages_account_read"), 0);  // messages has no account_id
    EXPECT_EQ(has_index("idx_threads_account_time"), 1);
    EXPECT_EQ(has_index("idx_threads_folder_time"), 1);
    EXPECT_EQ(has_index("idx_messages_read"), 1);
    EXPECT_TRUE(store->list_accounts());
  }
}

TEST(SchemaOpen, UnusablePathsFailWithStorage) {
  TempDir dir;
  auto missing_dir = dir.path() / "no" / "such" / "mail.db";
  auto opened = open_mail_store(missing_dir);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), storage_error_from_sqlite("unable to open database file: " + missing_dir.string()));

  auto invalid = open_mail_store(dir.path() / std::string("bad\xff.db"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ErrorKind::Storage);
  EXPECT_EQ(invalid.error().message, "Invalid path: " + dir.path().string() + "/bad\xEF\xBF\xBD.db");

  auto not_db = dir.path() / "text.db";
  {
    std::FILE* f = std::fopen(not_db.c_str(), "wb");
    std::fputs("this is not a database, it is a text file long enough to have a header......", f);
    std::fclose(f);
  }
  auto garbage = open_mail_store(not_db);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), storage_error_from_sqlite("file is not a database"));
}

// A file that was a store and is damaged is refused before anything is written to it: no
// schema completed around what is left (an empty accounts table over stored mail would make it
// a first run), no journal mode set, not a byte changed.
TEST(SchemaOpen, ADamagedStoreIsRefusedAndLeftAsItIs) {
  for (Damage damage : {Damage::Header, Damage::Truncated, Damage::Inside, Damage::NoAccountsTable}) {
    SCOPED_TRACE(damage_name(damage));
    TempDir dir;
    const auto file = dir.path() / "mail.db";
    write_store_with_mail(file, "me@example.org");
    damage_store(file, damage);
    const std::string before = file_bytes(file);

    auto opened = open_mail_store(file);
    ASSERT_FALSE(opened) << "a damaged store opened";
    EXPECT_EQ(opened.error().kind, ErrorKind::Storage);
    switch (damage) {
      case Damage::Header:
        EXPECT_EQ(opened.error(), storage_error_from_sqlite("file is not a database"));
        break;
      case Damage::Truncated:
        EXPECT_EQ(opened.error(), storage_error_from_sqlite("database disk image is malformed"));
        break;
      case Damage::Inside:
        // Its list of tables reads: the file's check finds the page that does not.
        EXPECT_TRUE(opened.error().message.starts_with(kStoreDamagedText)) << opened.error().message;
        EXPECT_NE(opened.error().message.find("Page "), std::string::npos) << opened.error().message;
        break;
      case Damage::NoAccountsTable:
        EXPECT_EQ(opened.error().message, "the file has lost its accounts table (it still holds the table folders)");
        break;
    }
    EXPECT_EQ(file_bytes(file), before) << "the damaged file was changed";
  }
}

// A store whose write-ahead log and shared-memory file another user owns (a run as root, killed,
// leaves them so): the program's user may read them but not write them. SQLite would open it,
// list its accounts and then refuse every change; it is refused at opening instead, its files
// left as they are. Handed back to the user, the same files open and take changes.
TEST(SchemaOpen, AStoreThisUserCannotWriteIsRefusedAtOpening) {
  TempDir dir;
  const auto folder = dir.path() / "data";
  const auto file = folder / "mail.db";
  const std::filesystem::path wal = file.string() + "-wal", shm = file.string() + "-shm";
  std::filesystem::create_directories(folder);
  write_store_with_mail(file, "me@example.org");
  {
    // Changes still in the log when the run ended, as a killed run leaves them.
    RawDb db(file);
    db.exec("PRAGMA wal_autocheckpoint = 0; UPDATE accounts SET name = 'Renamed';");
    for (const auto& f : {file, wal, shm}) std::filesystem::copy_file(f, dir.path() / f.filename());
  }
  for (const auto& f : {file, wal, shm}) {
    std::filesystem::copy_file(dir.path() / f.filename(), f, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  hand_to_program_user(folder, {file, wal, shm});
  take_from_program_user({wal, shm});
  const std::string db_before = file_bytes(file), wal_before = file_bytes(wal);

  const auto open_and_write = [&] {
    auto store = open_mail_store(file);
    if (!store) return "refused: " + store.error().message;
    auto written = store->upsert_account(imap_account("acc2", "other@example.org"));
    return std::string(written ? "opened and written" : "opened, write failed: " + written.error().message);
  };
  auto refused = as_program_user(open_and_write);
  if (!refused) GTEST_SKIP() << "cannot open the store as another user: " << refused.error();
  EXPECT_TRUE(refused->starts_with("refused: ")) << *refused;
  EXPECT_NE(refused->find("readonly"), std::string::npos) << *refused;
  EXPECT_EQ(file_bytes(file), db_before) << "the store was changed";
  EXPECT_EQ(file_bytes(wal), wal_before) << "its write-ahead log was changed";

  hand_to_program_user(folder, {file, wal, shm});
  std::filesystem::permissions(wal, std::filesystem::perms(0600));
  std::filesystem::permissions(shm, std::filesystem::perms(0600));
  EXPECT_EQ(as_program_user(open_and_write), "opened and written");
  // The change the log held is there.
  EXPECT_EQ(RawDb(file).rows("SELECT name FROM accounts WHERE id = 'acc'"), (std::vector<Row>{{"Renamed"}}));
}

// A store that lost its accounts table in changes still in its write-ahead log (the program
// ended before they were copied into the file): refused, and the log is not copied in either.
TEST(SchemaOpen, ARefusedStoreKeepsItsWriteAheadLogApart) {
  TempDir dir;
  const auto file = dir.path() / "mail.db";
  const auto copy = dir.path() / "copy" / "mail.db";
  write_store_with_mail(file, "me@example.org");
  std::filesystem::create_directories(copy.parent_path());
  {
    RawDb db(file);
    db.exec("PRAGMA wal_autocheckpoint = 0; PRAGMA foreign_keys = OFF; DROP TABLE accounts;");
    // Taken while the change is only in the log, as a crash would leave the files.
    std::filesystem::copy_file(file, copy);
    std::filesystem::copy_file(file.string() + "-wal", copy.string() + "-wal");
  }
  const std::string before = file_bytes(copy);
  const std::string log = file_bytes(copy.string() + "-wal");
  ASSERT_FALSE(log.empty());

  auto opened = open_mail_store(copy);
  ASSERT_FALSE(opened) << "a store without its accounts table opened";
  EXPECT_EQ(opened.error().message, "the file has lost its accounts table (it still holds the table folders)");
  EXPECT_EQ(file_bytes(copy), before);
  EXPECT_EQ(file_bytes(copy.string() + "-wal"), log);
}

// Files that never were a store of ours, or a store made by a version before a table of its own
// existed, still open and get the missing tables.
TEST(SchemaOpen, AnEmptyOrUnrelatedDatabaseIsCompleted) {
  TempDir dir;
  const auto file = dir.path() / "mail.db";
  RawDb(file).exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept')");
  ASSERT_TRUE(open_mail_store(file));
  RawDb db(file);
  EXPECT_EQ(db.text("SELECT text FROM notes"), "kept");
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM sqlite_master WHERE name = 'accounts'"), 1);
  db.exec("DROP TABLE message_uid_validity");
  ASSERT_TRUE(open_mail_store(file));
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM sqlite_master WHERE name = 'message_uid_validity'"), 1);
}

}  // namespace
}  // namespace tidewell::testing
