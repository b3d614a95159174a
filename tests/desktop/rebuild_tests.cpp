// The start-up rebuild of the search index from mail.db: every readable conversation indexed,
// attachment content never read, a damaged conversation skipped, an unlistable store fatal, and
// mail changed while the rebuild runs kept as it was changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "search/index.h"
#include "search/search.h"
#include "startup/index_rebuild.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

using tidewell::testing::RawDb;
using tidewell::testing::TempDir;

// Runs the rebuild against a real mail.db in a temporary folder and checks the index that comes
// out. SetUp opens the store and fills it with an account, its inbox and m1 to m3, but indexes
// nothing. Each test then makes an empty index, hands it to rebuild_search_index with the store,
// and checks the returned counts and the documents. The second test damages the same file through
// a raw connection; the last one passes a callback that writes to store and index in mid-rebuild.
class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_mail_store(dir.path() / "mail.db");
    // A fatal failure here keeps the test body from running, so the tests dereference store
    // unchecked.
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    ASSERT_TRUE(store->upsert_account(tidewell::testing::imap_account("acc_imapsmtp_1", "me@example.org")));
    ASSERT_TRUE(store->upsert_folder(
        tidewell::testing::folder("acc_imapsmtp_1_inbox", "acc_imapsmtp_1", "INBOX", FolderType::Inbox)));
    for (int i = 1; i <= 3; ++i) {
      Message m = tidewell::testing::message("m" + std::to_string(i), "acc_imapsmtp_1", "acc_imapsmtp_1_inbox", i);
      // The number is joined to its word, so each message has one term of its own: i = 2 gives
      // "number2", while "Topic" and "unrelated" occur in all of them.
      m.subject = "Topic number" + std::to_string(i) + " unrelated";
      if (i == 1) {
        Attachment a;
        a.id = "att1";
        a.message_id = "m1";
        a.filename = "quarterly.pdf";
        a.content_type = "application/pdf";
        a.size_bytes = 5;
        a.data_base64 = "aGVsbG8=";
        m.attachments.push_back(a);
        m.has_attachments = true;
      }
      ASSERT_TRUE(store->store_message(m).has_value());
    }
  }

  // Declared before store, so it is destroyed after it: the store goes first, then the folder its
  // file is in.
  TempDir dir;
  std::optional<MailStore> store;
};

TEST_F(RebuildTest, IndexesEveryMessageWithoutReadingAttachmentContent) {
  const auto thread = store->get_message("m1").value()->thread_id;
  // The same conversation is read both ways: the light read keeps the file name but has no
  // content, and the full read shows that the content is in the store.
  const auto light = store->thread_messages_without_attachment_data(thread).value();
  ASSERT_EQ(light.front().attachments.size(), 1u);
  EXPECT_EQ(light.front().attachments.front().filename, "quarterly.pdf");
  EXPECT_FALSE(light.front().attachments.front().data_base64.has_value());
  EXPECT_EQ(store->thread_messages(thread).value().front().attachments.front().data_base64, "aGVsbG8=");

  auto index = search_index_new();
  const auto counts = rebuild_search_index(*store, *index);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->messages, 3u);
  EXPECT_EQ(counts->skipped_threads, 0u);
  EXPECT_EQ(index->document_count(), 3u);
  const auto hits = run_search(*index, "number2", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().message_id, "m2");
}

TEST_F(RebuildTest, DamagedConversationIsSkippedAndUnlistableStoreFails) {
  RawDb raw(dir.path() / "mail.db");
  // SQLite keeps text that is no number as text even in a numeric column, so the row stays in
  // place but its flag cannot be read as one.
  raw.exec("UPDATE messages SET is_read = 'not a number' WHERE id = 'm2'");
  auto index = search_index_new();
  const auto counts = rebuild_search_index(*store, *index);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->skipped_threads, 1u);
  // Each message is a conversation of its own here, so one skipped conversation costs one
  // document: 3 - 1 = 2.
  EXPECT_EQ(index->document_count(), 2u);
  EXPECT_FALSE(index->document("m2").has_value());

  // With foreign keys on, dropping the table would first delete its rows and act on the rows that
  // refer to them.
  raw.exec("PRAGMA foreign_keys = OFF; DROP TABLE threads;");
  const auto failed = rebuild_search_index(*store, *search_index_new());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorKind::Storage);
}

// The window is in use while the rebuild runs. Each message is changed the way the service
// changes it (store, then index) just after the rebuild has read its conversation and before it
// indexes it: the rebuild must not put back what it read.
TEST_F(RebuildTest, MailChangedAfterItsConversationWasReadKeepsItsNewState) {
  const std::string archive = "acc_imapsmtp_1_archive";
  ASSERT_TRUE(
      store->upsert_folder(tidewell::testing::folder(archive, "acc_imapsmtp_1", "Archive", FolderType::Archive)));
  Message fourth = tidewell::testing::message("m4", "acc_imapsmtp_1", "acc_imapsmtp_1_inbox", 4);
  fourth.subject = "Topic number4 unrelated";
  ASSERT_TRUE(store->store_message(fourth).has_value());

  auto index = search_index_new();
  struct Change {
    const char* message_id;
    std::function<void()> write;
    std::string thread_id = {};
    // Shows that the callback reached this change; otherwise the final state might be right
    // without the race having happened.
    bool done = false;
  };
  Change changes[] = {
      {"m1",
       [&] {
         // A failed ASSERT leaves only this lambda: the index write is skipped, yet the rebuild
         // goes on.
         ASSERT_TRUE(store->delete_message_row("m1"));
         search_remove(*index, "m1");
       }},
      {"m2",
       [&] {
         ASSERT_TRUE(store->set_message_flag("m2", true, true));
         search_update_flags(*index, "m2", true, true);
       }},
      {"m3",
       [&] {
         ASSERT_TRUE(store->move_message_row("m3", archive));
         search_update_folder(*index, "m3", archive);
       }},
      // A sync stores the server's newer state of the message and indexes it.
      {"m4",
       [&] {
         Message synced = fourth;
         synced.is_read = true;
         synced.is_flagged = true;
         auto thread = store->store_message(synced);
         ASSERT_TRUE(thread.has_value());
         // The conversation's id comes from the store, so it is set before the message is indexed.
         synced.thread_id = thread->thread_id;
         index_message(*index, synced);
       }},
  };
  // The callback is given only a conversation id, and m1 can no longer be looked up once its
  // change has run.
  for (Change& c : changes) c.thread_id = store->get_message(c.message_id).value()->thread_id;

  const auto counts = rebuild_search_index(*store, *index, [&](std::string_view thread_id) {
    for (Change& c : changes) {
      if (c.thread_id != thread_id) continue;
      c.write();
      c.done = true;
    }
  });
  ASSERT_TRUE(counts.has_value());
  for (const Change& c : changes) EXPECT_TRUE(c.done) << c.message_id;

  EXPECT_FALSE(index->document("m1").has_value());
  // The deleted message's own term must find nothing either.
  EXPECT_TRUE(run_search(*index, "number1", 10).empty());
  const auto read_and_flagged = index->document("m2");
  ASSERT_TRUE(read_and_flagged.has_value());
  EXPECT_FALSE(read_and_flagged->is_unread);
  EXPECT_TRUE(read_and_flagged->is_flagged);
  EXPECT_EQ(index->document("m3").value().folder_id, archive);
  const auto synced = index->document("m4");
  ASSERT_TRUE(synced.has_value());
  EXPECT_FALSE(synced->is_unread);
  EXPECT_TRUE(synced->is_flagged);
  // Four stored less the deleted m1; m4, indexed by both the callback and the rebuild's pass,
  // counts once.
  EXPECT_EQ(index->document_count(), 3u);
}

}  // namespace
}  // namespace tidewell::desktop
