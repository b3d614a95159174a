/*
 * Checks where the bytes of an attachment come from when it is loaded by id. The fixture builds a
 * mail service on a temporary database with one account and its inbox, and each test stores a
 * message whose attachment has or lacks base64 data. Present data is decoded locally; absent data
 * sends the load to the provider registered for the account. A counting provider shows which path
 * was taken, and the failure cases walk the same path, stopping at a different point each time.
 */
#include "service/attachments.h"

#include <gtest/gtest.h>

#include <atomic>

#include "service/fake_provider.h"
#include "storage/store_fixture.h"
#include "util/base64.h"

namespace tidewell::service {
namespace {

using testing::folder;
using testing::imap_account;
using testing::message;
using testing::TempDir;

// Serves attachment content the way a provider that downloads it does, and counts the downloads.
class DownloadingProvider final : public providers::MailProvider {
 public:
  std::atomic<int> fetches = 0;
  Result<bool> test_connection() override { return true; }
  Result<std::vector<Folder>> sync_folders() override { return std::vector<Folder>{}; }
  Result<providers::MessagePage> sync_messages(const std::string&, const std::optional<std::string>&) override {
    return providers::MessagePage{};
  }
  Result<std::string> send_message(const providers::OutgoingMessage&) override { return std::string("sent"); }
  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return {}; }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return {}; }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return {};
  }
  // The text is built from both arguments, so a matching result proves that the load passed on the
  // right attachment together with the message that owns it.
  Result<std::string> fetch_attachment(const Message& owner, const Attachment& attachment) override {
    ++fetches;
    return "downloaded " + attachment.filename + " of " + owner.id;
  }
};

class LoadAttachmentTest : public ::testing::Test {
 protected:
  // The account and folder go in before any test stores a message, because the messages refer to
  // both by id. A failed assertion here makes the framework skip the test body.
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, /*memory_only=*/true));
    ASSERT_TRUE(service_->store().upsert_account(imap_account("acc", "acc@example.org")));
    ASSERT_TRUE(service_->store().upsert_folder(folder("acc_inbox", "acc", "INBOX", FolderType::Inbox)));
  }

  // Stores a message with one attachment "report.pdf" holding `data` (no data when absent).
  void store_attachment(std::optional<std::string> data, const std::string& id = "att",
                        const std::string& message_id = "m1") {
    Message m = message(message_id, "acc", "acc_inbox", 1);
    m.has_attachments = true;
    m.attachments = {Attachment{id, message_id, "report.pdf", "application/pdf", 0, std::nullopt, std::move(data)}};
    auto stored = service_->store().store_message(m);
    ASSERT_TRUE(stored) << stored.error().message;
  }

  // Declared before the service, so it is destroyed after it and the database's directory outlives
  // the fixture's hold on the service.
  TempDir dir_;
  std::shared_ptr<MailService> service_;
};

TEST_F(LoadAttachmentTest, StoredDataIsDecodedWithoutAskingTheProvider) {
  auto provider = std::make_shared<DownloadingProvider>();
  service_->register_provider("acc", provider);
  // An empty text is an empty file, not a reason to download.
  const std::string contents[] = {std::string("%PDF-1.7\n\0\xff", 11), std::string()};
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    const std::string id = "att" + std::to_string(i);
    // Encoding the empty string gives an empty text that is still present in the optional, unlike
    // the nullopt that stands for no data.
    store_attachment(base64_encode(contents[i]), id, "m" + std::to_string(i));
    auto loaded = load_attachment_bytes(*service_, id);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The first content is eleven bytes with a NUL and 0xff at the end, so treating it as a C
    // string would cut it to nine.
    EXPECT_EQ(loaded->bytes, contents[i]);
    EXPECT_EQ(loaded->attachment.filename, "report.pdf");
    EXPECT_EQ(loaded->attachment.message_id, "m" + std::to_string(i));
  }
  EXPECT_EQ(provider->fetches, 0);
}

TEST_F(LoadAttachmentTest, WithoutDataEveryLoadDownloadsAgainAndNothingIsKept) {
  auto provider = std::make_shared<DownloadingProvider>();
  service_->register_provider("acc", provider);
  store_attachment(std::nullopt);
  for (int round = 1; round <= 2; ++round) {
    auto loaded = load_attachment_bytes(*service_, "att");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->bytes, "downloaded report.pdf of m1");
    // The count follows the round, 1 and then 2; a cached first download would leave it at 1.
    EXPECT_EQ(provider->fetches, round);
  }
  auto row = service_->store().get_attachment("att");
  // Two layers are checked: the query succeeded, and it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_FALSE((*row)->data_base64.has_value());
}

TEST_F(LoadAttachmentTest, Failures) {
  EXPECT_EQ(load_attachment_bytes(*service_, "nope").error(), make_error(ErrorKind::NotFound, "attachment"));

  // The first four characters decode cleanly, then the line feed, byte 10 at offset 4, is refused.
  // Line breaks within the text are therefore an error and are not skipped.
  store_attachment("TWFu\nTWFu");
  EXPECT_EQ(load_attachment_bytes(*service_, "att").error(),
            make_error(ErrorKind::Mime, "Invalid symbol 10, offset 4."));

  // Removes the message with the undecodable text so that the attachment can be stored again
  // without data. No provider is registered yet in this test, which is what the next load reports.
  ASSERT_TRUE(service_->store().delete_message_row("m1"));
  store_attachment(std::nullopt);
  EXPECT_EQ(load_attachment_bytes(*service_, "att").error(),
            make_error(ErrorKind::Validation, "This account is not connected"));

  // A provider that keeps the default fetch has nothing to offer.
  service_->register_provider("acc", std::make_shared<testing::FakeProvider>());
  // Same error kind as for an unknown id, so only the message tells the two apart.
  EXPECT_EQ(load_attachment_bytes(*service_, "att").error(),
            make_error(ErrorKind::NotFound, "This attachment is not available offline"));
}

}  // namespace
}  // namespace tidewell::service
