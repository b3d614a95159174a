// The folders table: order, type reading, upserts, foreign keys and pruning.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace tidewell::testing {
namespace {

// Checks the folder calls of a store against its database, going in through store() and, for
// states those calls cannot produce, writing rows through raw(). Each test starts with accounts
// "a" and "B", since a folder is only accepted under an account that exists; their different case
// also shows whether ordering goes by bytes. Listings are compared as "account/name" strings built
// by names(), single folders through get_folder().
class Folders : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
    ASSERT_TRUE(store().upsert_account(imap_account("B", "b@example.org")));
  }
  // A failed listing is recorded as a test failure before it turns into an empty vector, so a test
  // expecting no folders cannot pass because of an error. std::nullopt lists the folders of both
  // accounts.
  std::vector<std::string> names(std::optional<std::string_view> account) {
    auto listed = store().list_folders(account);
    EXPECT_TRUE(listed);
    std::vector<std::string> out;
    if (listed) {
      for (const auto& f : *listed) out.push_back(f.account_id + "/" + f.name);
    }
    return out;
  }
};

TEST_F(Folders, ListsByAccountThenNameInByteOrder) {
  for (const char* name : {"notes", "INBOX", "Sent", "Archive"}) {
    ASSERT_TRUE(store().upsert_folder(folder(std::string("a-") + name, "a", name)));
  }
  ASSERT_TRUE(store().upsert_folder(folder("B-x", "B", "x")));
  EXPECT_EQ(names("a"), (std::vector<std::string>{"a/Archive", "a/INBOX", "a/Sent", "a/notes"}));
  // Upper case sorts before lower case in bytes: "B" (0x42) precedes "a" (0x61), and "Sent"
  // precedes "notes". Ignoring case would swap both pairs.
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"B/x", "a/Archive", "a/INBOX", "a/Sent", "a/notes"}));
  EXPECT_EQ(names("nobody"), std::vector<std::string>{});
}

TEST_F(Folders, StoredTypeTextsReadByName) {
  const std::pair<const char*, FolderType> cases[] = {
      {"sent", FolderType::Sent}, {"Sent Items", FolderType::Sent}, {"junk", FolderType::Spam},
      {"starred", FolderType::Starred}, {"whatever", FolderType::Custom}};
  ASSERT_TRUE(store().upsert_folder(folder("f", "a", "F")));
  for (const auto& [text, type] : cases) {
    raw().exec(std::string("UPDATE folders SET folder_type = '") + text + "'");
    auto f = store().get_folder("f");
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->folder_type, type) << text;
  }
}

TEST_F(Folders, UpsertReplacesAllButTheAccountAndClearsAMissingCursor) {
  Folder first = folder("f", "a", "Old", FolderType::Inbox);
  first.total_count = 5;
  first.unread_count = 2;
  first.sync_cursor = "cursor-1";
  ASSERT_TRUE(store().upsert_folder(first));
  Folder second = folder("f", "B", "New", FolderType::Trash);
  second.total_count = 9;
  second.unread_count = 4;
  ASSERT_TRUE(store().upsert_folder(second));

  auto got = store().get_folder("f");
  ASSERT_TRUE(got && *got);
  Folder expected = second;
  // The second upsert names account B, yet the row stays with a. The rest of the expected folder
  // is the second one's, including its unset cursor, so "cursor-1" must be gone.
  expected.account_id = "a";
  EXPECT_EQ(**got, expected);
  EXPECT_EQ(store().get_folder("F"), Result<std::optional<Folder>>(std::nullopt));
  check_counters_at_end_ = false;  // the counts are the server's figures
}

TEST_F(Folders, AFolderOfAnUnknownAccountIsRefused) {
  auto result = store().upsert_folder(folder("f", "nobody", "INBOX"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), storage_error_from_sqlite("FOREIGN KEY constraint failed"));
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM folders"), 0);
}

TEST_F(Folders, ARowBreakingTheStrictReadsFailsListingAndLookup) {
  ASSERT_TRUE(store().upsert_folder(folder("f", "a", "F")));
  // 4294967296 is 2^32, one more than an unsigned 32-bit count holds; x'00' is a blob in a text
  // column.
  for (const char* damage : {"total_count = -1", "unread_count = 4294967296", "name = x'00'", "sync_cursor = x'00'"}) {
    SCOPED_TRACE(damage);
    raw().exec(std::string("UPDATE folders SET ") + damage);
    EXPECT_EQ(store().list_folders("a").error().kind, ErrorKind::Storage);
    EXPECT_FALSE(store().get_folder("f"));
    EXPECT_FALSE(store().prune_folder("a", {}));
    EXPECT_EQ(raw().number("SELECT COUNT(*) FROM folders"), 1);
    // Storing the folder again overwrites the damaged column, so the next case starts from a
    // readable row.
    ASSERT_TRUE(store().upsert_folder(folder("f", "a", "F")));
  }
}

TEST_F(Folders, PruneKeepsListedFoldersAndFoldersWithMail) {
  for (const char* id : {"keep", "Keep-case", "empty", "holds-mail"}) {
    ASSERT_TRUE(store().upsert_folder(folder(id, "a", id)));
  }
  ASSERT_TRUE(store().upsert_folder(folder("other-account", "B", "x")));
  store_ok(message("m", "a", "holds-mail", 1));

  ASSERT_TRUE(store().prune_folder("a", {"keep", "empty", "holds-mail", "Keep-case"}));
  EXPECT_EQ(names("a").size(), 4u);  // every local id listed: nothing goes

  // "empty" goes because it is unlisted and has no mail, "Keep-case" because the list spells it
  // differently; "holds-mail" is unlisted too but its message keeps it.
  ASSERT_TRUE(store().prune_folder("a", {"keep", "keep-case"}));  // ids compare exactly
  EXPECT_EQ(names("a"), (std::vector<std::string>{"a/holds-mail", "a/keep"}));

  ASSERT_TRUE(store().prune_folder("a", {}));
  EXPECT_EQ(names("a"), (std::vector<std::string>{"a/holds-mail"}));
  EXPECT_EQ(names("B"), (std::vector<std::string>{"B/x"}));
  EXPECT_TRUE(store().prune_folder("nobody", {}));
}

}  // namespace
}  // namespace tidewell::testing
