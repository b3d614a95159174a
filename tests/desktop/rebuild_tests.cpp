// The start-up rebuild of the search index from mail.db: every readable conversation indexed,
// attachment content never read, a damaged conversation skipped, an unlistable store fatal.
#include <gtest/gtest.h>

#include "search/index.h"
#include "search/search.h"
#include "startup/index_rebuild.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

using tidewell::testing::RawDb;
using tidewell::testing::TempDir;

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_mail_store(dir.path() / "mail.db");
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    ASSERT_TRUE(store->upsert_account(tidewell::testing::imap_account("acc_imapsmtp_1", "me@example.org")));
    ASSERT_TRUE(store->upsert_folder(
        tidewell::testing::folder("acc_imapsmtp_1_inbox", "acc_imapsmtp_1", "INBOX", FolderType::Inbox)));
    for (int i = 1; i <= 3; ++i) {
      Message m = tidewell::testing::message("m" + std::to_string(i), "acc_imapsmtp_1", "acc_imapsmtp_1_inbox", i);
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

  TempDir dir;
  std::optional<MailStore> store;
};

TEST_F(RebuildTest, IndexesEveryMessageWithoutReadingAttachmentContent) {
  const auto thread = store->get_message("m1").value()->thread_id;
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
  raw.exec("UPDATE messages SET is_read = 'not a number' WHERE id = 'm2'");
  auto index = search_index_new();
  const auto counts = rebuild_search_index(*store, *index);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->skipped_threads, 1u);
  EXPECT_EQ(index->document_count(), 2u);
  EXPECT_FALSE(index->document("m2").has_value());

  raw.exec("PRAGMA foreign_keys = OFF; DROP TABLE threads;");
  const auto failed = rebuild_search_index(*store, *search_index_new());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorKind::Storage);
}

}  // namespace
}  // namespace tidewell::desktop
