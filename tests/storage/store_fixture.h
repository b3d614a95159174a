#pragma once
// Shared by the store tests: a real database file in a fresh temporary directory, a second raw
// connection to look at (or damage) the rows, record builders, and the one check of the store's
// invariants that every scenario ends with.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/store.h"
#include "util/random.h"

namespace tidewell::testing {

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() / ("tidewell-store-" + uuid_v4_simple());
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Row = std::vector<std::optional<std::string>>;

// A plain connection of the test's own. Values come back as text, NULL as nullopt.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text + " in " + sql);
    }
  }

  std::vector<Row> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    std::vector<Row> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string text(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty() || !r[0][0]) throw std::runtime_error("no value from " + sql);
    return *r[0][0];
  }
  long long number(const std::string& sql) { return std::stoll(text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// Every row of every table of the store, to show that an operation changed nothing.
inline std::vector<std::vector<Row>> snapshot(RawDb& db) {
  std::vector<std::vector<Row>> out;
  for (const char* table : {"accounts", "folders", "threads", "messages", "attachments"}) {
    out.push_back(db.rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid"));
  }
  return out;
}

inline Timestamp at(std::int64_t seconds, std::uint32_t nanos = 0) { return Timestamp{seconds, nanos}; }

// 2024-01-01T00:00:00Z: the base of the message times of the tests.
inline constexpr std::int64_t kBase = 1'704'067'200;

inline Account imap_account(const std::string& id, const std::string& email) {
  Account a;
  a.id = id;
  a.name = "Name of " + id;
  a.email = email;
  a.provider_type = ProviderType::ImapSmtp;
  a.auth_config = ImapSmtpConfig{"imap.example.org", 993, true, false, "smtp.example.org", 465,
                                 true, false, email, "hunter2"};
  a.created_at = at(kBase, 100);
  a.updated_at = at(kBase, 100);
  return a;
}

// A Google or Microsoft account as a sign-in stores it: its secrets masked in the row.
inline Account oauth_account(const std::string& id, const std::string& email, ProviderType type) {
  Account a = imap_account(id, email);
  a.provider_type = type;
  a.auth_config = OAuthTokenData{"client", std::nullopt, std::string(kSecretMarker), std::string(kSecretMarker),
                                 std::nullopt, {"scope"}};
  return a;
}

inline Folder folder(const std::string& id, const std::string& account_id, const std::string& name,
                     FolderType type = FolderType::Custom) {
  Folder f;
  f.id = id;
  f.account_id = account_id;
  f.name = name;
  f.folder_type = type;
  return f;
}

// A message with a distinct value in every field; thread_id empty, unread, not flagged.
inline Message message(const std::string& id, const std::string& account_id, const std::string& folder_id,
                       std::int64_t minutes_after_base) {
  Message m;
  m.id = id;
  m.account_id = account_id;
  m.folder_id = folder_id;
  m.message_id_header = "<" + id + "@example.org>";
  m.from = Recipient{"Sender " + id, id + "@senders.example"};
  m.to = {Recipient{std::nullopt, "to@example.org"}};
  m.subject = "Subject " + id;
  m.snippet = "snippet " + id;
  m.body_text = "body " + id;
  m.received_at = at(kBase + minutes_after_base * 60);
  m.security_status = SecurityStatus{AuthResult::Pass, AuthResult::Fail, AuthResult::Neutral, TlsVersion::Tls12};
  m.headers = {HeaderPair{"Subject", m.subject}};
  return m;
}

// Fails the current test unless: every folder's and account's counters equal fresh COUNTs over
// the messages (when `counters_too`); every conversation's counts and marks equal what its
// messages give and no conversation is empty; PRAGMA integrity_check and foreign_key_check are
// clean.
inline void expect_store_invariants(RawDb& db, bool counters_too = true) {
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty()) << "foreign key violations";
  if (!counters_too) return;
  for (const auto& r : db.rows(
           "SELECT f.id, f.total_count, f.unread_count, "
           "(SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id), "
           "(SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND m.is_read = 0) FROM folders f")) {
    EXPECT_EQ(r[1], r[3]) << "total_count of folder " << *r[0];
    EXPECT_EQ(r[2], r[4]) << "unread_count of folder " << *r[0];
  }
  for (const auto& r : db.rows("SELECT a.id, a.unread_count, "
                               "(SELECT COUNT(*) FROM messages m WHERE m.account_id = a.id AND m.is_read = 0) "
                               "FROM accounts a")) {
    EXPECT_EQ(r[1], r[2]) << "unread_count of account " << *r[0];
  }
  for (const auto& r : db.rows(
           "SELECT t.id, t.message_count, t.unread_count, t.is_flagged, t.has_attachments, "
           "(SELECT COUNT(*) FROM messages m WHERE m.thread_id = t.id), "
           "(SELECT COUNT(*) FROM messages m WHERE m.thread_id = t.id AND m.is_read <> 1), "
           "(SELECT COUNT(*) > 0 FROM messages m WHERE m.thread_id = t.id AND m.is_flagged = 1), "
           "(SELECT COUNT(*) > 0 FROM messages m WHERE m.thread_id = t.id AND m.has_attachments = 1) "
           "FROM threads t")) {
    EXPECT_EQ(r[1], r[5]) << "message_count of conversation " << *r[0];
    EXPECT_EQ(r[2], r[6]) << "unread_count of conversation " << *r[0];
    EXPECT_EQ(r[3], r[7]) << "is_flagged of conversation " << *r[0];
    EXPECT_EQ(r[4], r[8]) << "has_attachments of conversation " << *r[0];
    EXPECT_NE(r[5], std::optional<std::string>("0")) << "empty conversation " << *r[0];
  }
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "mail.db";
    auto opened = open_mail_store(file_);
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(*opened);
    raw_.emplace(file_);
  }

  void TearDown() override {
    if (raw_) expect_store_invariants(*raw_, check_counters_at_end_);
  }

  MailStore& store() { return *store_; }
  RawDb& raw() { return *raw_; }

  // Accounts "a" and "b", each with an inbox, an archive and a starred folder.
  void add_two_accounts() {
    for (std::string id : {"a", "b"}) {
      ASSERT_TRUE(store().upsert_account(imap_account(id, id + "@example.org")));
      ASSERT_TRUE(store().upsert_folder(folder(id + "-inbox", id, "INBOX", FolderType::Inbox)));
      ASSERT_TRUE(store().upsert_folder(folder(id + "-archive", id, "Archive", FolderType::Archive)));
      ASSERT_TRUE(store().upsert_folder(folder(id + "-starred", id, "Starred", FolderType::Starred)));
    }
  }

  std::string store_ok(const Message& m) {
    auto stored = store().store_message(m);
    EXPECT_TRUE(stored) << stored.error().message;
    return stored ? stored->thread_id : std::string();
  }

  TempDir dir_;
  std::filesystem::path file_;
  std::optional<MailStore> store_;
  std::optional<RawDb> raw_;
  // Tests that write counts of their own (as a server reports them) or damage rows switch off
  // the counter part of the final check; the integrity checks always run.
  bool check_counters_at_end_ = true;
};

}  // namespace tidewell::testing
