/*
 * Exercises the mail service against a store file in a temporary directory, a fresh search index
 * and a memory-only keyring, with a fake provider answering in place of a mail server. A typical
 * test registers an account, fills the fake's folders and messages, runs the fixture's sync helper
 * and then checks what the service answers. The account has to be registered before that helper
 * runs, because it finds the provider through the service. The folder tests skip the sync and
 * write folders straight into the store. The last test replaces and removes a provider while two
 * calls are still inside it.
 */
#include "service/service.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "sanitize/sanitizer.h"
#include "service/fake_provider.h"
#include "storage/store_fixture.h"
#include "util/base64.h"
#include "util/log.h"

namespace tidewell::service {
namespace {

using testing::FakeProvider;
using testing::folder;
using testing::imap_account;
using testing::kBase;
using testing::message;
using testing::TempDir;

// GoogleTest builds a new fixture for each test, so no test sees the accounts, mail or subscribers
// of another.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The open can fail, and the assertion stops the test before the result is moved from. Until
    // the next statement has run, service_ is null.
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, /*memory_only=*/true));
  }

  // What a sync does with a provider's answers, driven through the service: the account's
  // provider is looked up, its folders and pages are stored and indexed, and NewMail published.
  void sync(const std::string& account_id) {
    // The assertions here need a function returning void, and a fatal one leaves only this helper:
    // the test that called it carries on with whatever was stored so far.
    auto provider = service_->provider_for(account_id);
    ASSERT_NE(provider, nullptr);
    auto folders = provider->sync_folders();
    ASSERT_TRUE(folders);
    // Every folder is stored before the first page is, since a message whose folder the store does
    // not have cannot be saved.
    for (const auto& f : *folders) ASSERT_TRUE(service_->store().upsert_folder(f));
    for (const auto& f : *folders) {
      auto page = provider->sync_messages(f.id, f.sync_cursor);
      ASSERT_TRUE(page) << page.error().message;
      // The answers are matched to the page by position: stored[i] is the outcome for
      // page->messages[i].
      auto stored = service_->store().store_messages(page->messages);
      for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_TRUE(stored[i]) << stored[i].error().message;
        Message indexed = page->messages[i];
        // The store decides which conversation a message belongs to. Its thread id is copied over
        // before indexing and publishing, so that the index and the event agree with the stored
        // row.
        indexed.thread_id = stored[i]->thread_id;
        index_message(service_->search_index(), indexed);
        service_->emit_mail_event(NewMailEvent{account_id, indexed});
      }
    }
  }

  // Returns the same object the service holds, so a test can fill in folders and pages after
  // registration. It uses EXPECT because the fatal ASSERT macros do not compile in a function that
  // returns a value.
  std::shared_ptr<FakeProvider> add_account(const std::string& id) {
    EXPECT_TRUE(service_->store().upsert_account(imap_account(id, id + "@example.org")));
    auto provider = std::make_shared<FakeProvider>();
    service_->register_provider(id, provider);
    return provider;
  }

  // Declared before service_ and therefore destroyed after it, so the fixture lets go of the
  // service before the directory object goes.
  TempDir dir_;
  std::shared_ptr<MailService> service_;
};

TEST_F(ServiceTest, ThreadDetailSanitisesHtmlAndLeavesAttachmentDataOut) {
  auto provider = add_account("acc_imapsmtp_a");
  provider->folders = {folder("acc_imapsmtp_a_inbox", "acc_imapsmtp_a", "INBOX", FolderType::Inbox)};
  const std::string html = R"(<p>Hello<img src="https://tracker.example/p.png" width="1"></p><script>x()</script>)";
  Message first = message("m1", "acc_imapsmtp_a", "acc_imapsmtp_a_inbox", 1);
  first.body_html = html;
  first.has_attachments = true;
  // The size, 4, counts the decoded bytes of "%PDF", not the 8 characters of its base64 text.
  Attachment file{"att_1", "m1", "report.pdf", "application/pdf", 4, "<cid1>", base64_encode("%PDF")};
  first.attachments = {file};
  Message reply = message("m2", "acc_imapsmtp_a", "acc_imapsmtp_a_inbox", 2);
  // The subject and the In-Reply-To header both tie the reply to the first message; the check for
  // two messages in one thread depends on their being joined.
  reply.subject = "Re: " + first.subject;
  reply.in_reply_to = first.message_id_header;
  // The newer message is put first in the page, so the oldest-first order checked below cannot
  // simply be the order of arrival.
  provider->messages_by_folder["acc_imapsmtp_a_inbox"] = {reply, first};
  sync("acc_imapsmtp_a");

  auto stored = service_->store().get_message("m1");
  // Two things are checked here: that the lookup succeeded, and that it found a row.
  ASSERT_TRUE(stored && *stored);
  auto detail = service_->thread_detail((*stored)->thread_id);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->thread.id, (*stored)->thread_id);
  ASSERT_EQ(detail->messages.size(), 2u);
  EXPECT_EQ(detail->messages[0].id, "m1");  // oldest first
  EXPECT_EQ(detail->messages[1].id, "m2");

  const auto& shown = detail->messages[0];
  // This ties the answer to the sanitiser's own output for the same flag. The two checks after it
  // pin down what that means: the image address sits in data-blocked-src and the script is gone.
  EXPECT_EQ(shown.body_html, sanitize_html(html, true));
  EXPECT_NE(shown.body_html->find(R"(data-blocked-src="https://tracker.example/p.png")"), std::string::npos);
  EXPECT_EQ(shown.body_html->find("<script"), std::string::npos);
  EXPECT_EQ(detail->messages[1].body_html, std::nullopt);
  ASSERT_EQ(shown.attachments.size(), 1u);
  // Only the data is cleared in the expected value, so comparing whole structs also proves that
  // the name, type, size and content id survive.
  Attachment without_data = file;
  without_data.data_base64.reset();
  EXPECT_EQ(shown.attachments[0], without_data);
  // Only the answer lost the data; the store keeps it for the attachment commands.
  auto kept = service_->store().get_attachment("att_1");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->data_base64, base64_encode("%PDF"));

  auto missing = service_->thread_detail("th_nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), make_error(ErrorKind::NotFound, "thread th_nope"));
}

// The reading pane of a conversation with large attachments: their contents are never read
// out of the file, so showing it takes memory for the messages alone, not for the files they
// carry. SQLite's own peak allocation shows it: a column read out of the file is assembled in
// one SQLite buffer of its whole size.
TEST_F(ServiceTest, ThreadDetailDoesNotReadAttachmentContentOutOfTheFile) {
  auto provider = add_account("acc_imapsmtp_a");
  provider->folders = {folder("acc_imapsmtp_a_inbox", "acc_imapsmtp_a", "INBOX", FolderType::Inbox)};
  // 6 << 20 is 6,291,456 bytes, which base64 turns into 8,388,608 characters.
  constexpr std::size_t kContentBytes = 6u << 20;
  const std::string content = base64_encode(std::string(kContentBytes, 'x'));
  auto& inbox = provider->messages_by_folder["acc_imapsmtp_a_inbox"];
  for (int i = 0; i < 3; ++i) {
    Message m = message("m" + std::to_string(i), "acc_imapsmtp_a", "acc_imapsmtp_a_inbox", i);
    // The shared subject matters because the three messages must form one conversation, which is
    // checked after the sync. Otherwise the measured call would cover fewer attachments.
    m.subject = "Quarterly figures";
    m.has_attachments = true;
    m.attachments = {Attachment{"att_" + std::to_string(i), m.id, "figures.bin", "application/octet-stream",
                                kContentBytes, std::nullopt, content}};
    inbox.push_back(std::move(m));
  }
  sync("acc_imapsmtp_a");
  auto stored = service_->store().get_message("m0");
  ASSERT_TRUE(stored && *stored);
  const std::string thread_id = (*stored)->thread_id;
  ASSERT_EQ(service_->store().get_message("m2").value()->thread_id, thread_id);

  const sqlite3_int64 before = sqlite3_memory_used();
  // Resets the high-water mark to the present usage. Without this the peak would still include the
  // large buffers used while the sync stored the attachments.
  sqlite3_memory_highwater(/*resetFlag=*/1);
  auto detail = service_->thread_detail(thread_id);
  // Read straight after the call, before any other store access can raise the mark.
  const sqlite3_int64 peak = sqlite3_memory_highwater(/*resetFlag=*/0);
  ASSERT_TRUE(detail) << detail.error().message;
  ASSERT_EQ(detail->messages.size(), 3u);
  for (const Message& m : detail->messages) {
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].filename, "figures.bin");
    EXPECT_EQ(m.attachments[0].size_bytes, kContentBytes);
    EXPECT_EQ(m.attachments[0].data_base64, std::nullopt);
  }
  // The limit is 4,194,304 bytes, half of one encoded attachment, so reading even a single one of
  // the three would exceed it.
  EXPECT_LT(peak - before, static_cast<sqlite3_int64>(content.size() / 2))
      << "reading the conversation took " << (peak - before) << " bytes of SQLite memory at its peak";
  // The contents stay in the store for the attachment commands.
  EXPECT_EQ(service_->store().get_attachment("att_1").value()->data_base64, content);
}

TEST_F(ServiceTest, AllInboxesMergesTheNewestAcrossAccounts) {
  EXPECT_EQ(service_->all_inboxes_threads(500).value(), std::vector<ThreadSummary>{});  // no inbox at all

  // Account a has conversations at even minutes, account b at odd ones: 300 each, interleaved.
  for (const std::string side : {"a", "b"}) {
    const std::string account = "acc_imapsmtp_" + side;
    auto provider = add_account(account);
    provider->folders = {folder(account + "_inbox", account, "INBOX", FolderType::Inbox),
                         folder(account + "_sent", account, "Sent", FolderType::Sent)};
    auto& inbox = provider->messages_by_folder[account + "_inbox"];
    for (int i = 0; i < 300; ++i) {
      // Message i of account a falls on minute 2i and that of b on 2i + 1: a0 at 0, b0 at 1, a1 at
      // 2, up to b299 at 599.
      inbox.push_back(message(side + std::to_string(i), account, account + "_inbox", 2 * i + (side == "b" ? 1 : 0)));
    }
    // Newer than everything, but not in an inbox.
    provider->messages_by_folder[account + "_sent"] = {message(side + "_sent", account, account + "_sent", 10'000)};
    sync(account);
  }

  auto merged = service_->all_inboxes_threads(500);
  ASSERT_TRUE(merged) << merged.error().message;
  ASSERT_EQ(merged->size(), 500u);
  for (int k = 0; k < 500; ++k) {
    // Counts down from the newest minute. Position 0 is minute 599, which is odd, so b299;
    // position 1 is 598, so a299; position 499 is minute 100, so a50.
    int minute = 599 - k;
    std::string id = (minute % 2 ? "b" : "a") + std::to_string(minute / 2);
    ASSERT_EQ((*merged)[k].subject, "Subject " + id) << "position " << k;
    ASSERT_EQ((*merged)[k].last_message_at, testing::at(kBase + minute * 60));
  }
  EXPECT_EQ(service_->all_inboxes_threads(0).value().size(), 0u);
  // A limit above what exists returns everything: 300 inbox conversations from each account, with
  // the two sent messages left out.
  EXPECT_EQ(service_->all_inboxes_threads(5000).value().size(), 600u);
}

TEST_F(ServiceTest, AllInboxesBreaksTiesByAccountId) {
  // The later account's inbox name sorts first; the tie still goes by account id.
  for (const auto& [account, inbox_name] : {std::pair{"acc_imapsmtp_b", "A inbox"}, std::pair{"acc_imapsmtp_a", "Z inbox"}}) {
    auto provider = add_account(account);
    provider->folders = {folder(std::string(account) + "_inbox", account, inbox_name, FolderType::Inbox)};
    // Both accounts get their message at minute 7, and account b is stored first, so neither time
    // nor order of arrival can put a in front.
    provider->messages_by_folder[std::string(account) + "_inbox"] = {
        message(std::string("m_") + account, account, std::string(account) + "_inbox", 7)};
    sync(account);
  }
  auto merged = service_->all_inboxes_threads(10);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 2u);
  EXPECT_EQ((*merged)[0].account_id, "acc_imapsmtp_a");
  EXPECT_EQ((*merged)[1].account_id, "acc_imapsmtp_b");
}

TEST_F(ServiceTest, FolderOfKindIsTheFirstStoredOrAnUnsavedPlaceholder) {
  add_account("acc_imapsmtp_a");
  const auto& store = service_->store();
  ASSERT_TRUE(store.upsert_folder(folder("acc_imapsmtp_a_z", "acc_imapsmtp_a", "Zeta", FolderType::Archive)));
  ASSERT_TRUE(store.upsert_folder(folder("acc_imapsmtp_a_m", "acc_imapsmtp_a", "Mail archive", FolderType::Archive)));

  auto archive = service_->ensure_folder_of_kind("acc_imapsmtp_a", FolderType::Archive);
  ASSERT_TRUE(archive);
  // Zeta was stored first, so "first" does not mean order of insertion; both the name and the id
  // put this folder ahead.
  EXPECT_EQ(archive->id, "acc_imapsmtp_a_m");

  auto trash = service_->ensure_folder_of_kind("acc_imapsmtp_a", FolderType::Trash);
  ASSERT_TRUE(trash);
  // The placeholder's id is the account id, an underscore and the kind's text. That text is also
  // its name, the counts are zero and there is no cursor.
  EXPECT_EQ(*trash, (Folder{"acc_imapsmtp_a_trash", "acc_imapsmtp_a", "trash", FolderType::Trash, 0, 0, std::nullopt}));
  EXPECT_EQ(store.get_folder("acc_imapsmtp_a_trash").value(), std::nullopt) << "the placeholder is not stored";
}

TEST_F(ServiceTest, MoveTargetsStayInsideTheAccount) {
  add_account("acc_imapsmtp_a");
  add_account("acc_imapsmtp_b");
  const auto& store = service_->store();
  const Folder own = folder("acc_imapsmtp_a_inbox", "acc_imapsmtp_a", "INBOX", FolderType::Inbox);
  // The id ends in "all", not "archive", so the two archive targets in the table can match this
  // folder only through its kind. No Trash folder is stored, which is why the trash targets give
  // the placeholder.
  const Folder archive = folder("acc_imapsmtp_a_all", "acc_imapsmtp_a", "All Mail", FolderType::Archive);
  const Folder foreign = folder("acc_imapsmtp_b_inbox", "acc_imapsmtp_b", "INBOX", FolderType::Inbox);
  for (const auto& f : {own, archive, foreign}) ASSERT_TRUE(store.upsert_folder(f));
  const Folder trash_placeholder{"acc_imapsmtp_a_trash", "acc_imapsmtp_a", "trash", FolderType::Trash, 0, 0, std::nullopt};

  struct Case {
    std::string target;
    std::optional<Folder> expected;  // none: NotFound "folder {target}"
  };
  // A target may be a stored folder's id, a bare kind, or the account id joined to a kind. Kinds
  // are matched by exact case, so "Trash" is not found while "trash" is.
  const std::vector<Case> cases = {
      {"acc_imapsmtp_a_inbox", own},
      {"acc_imapsmtp_a_trash", trash_placeholder},
      {"trash", trash_placeholder},
      {"acc_imapsmtp_a_archive", archive},
      {"archive", archive},
      {"acc_imapsmtp_b_inbox", std::nullopt},  // another account's stored folder
      {"acc_imapsmtp_b_trash", std::nullopt},  // another account's placeholder
      {"Trash", std::nullopt},
      {"acc_imapsmtp_a_Trash", std::nullopt},
      {"acc_imapsmtp_a", std::nullopt},
      {"acc_imapsmtp_a_spam", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = service_->resolve_target_folder("acc_imapsmtp_a", c.target);
    if (c.expected) {
      ASSERT_TRUE(resolved) << c.target << ": " << resolved.error().message;
      EXPECT_EQ(*resolved, *c.expected) << c.target;
    } else {
      ASSERT_FALSE(resolved) << c.target;
      EXPECT_EQ(resolved.error(), make_error(ErrorKind::NotFound, "folder " + c.target));
    }
  }
}

TEST_F(ServiceTest, EventsReachEveryReceiverAndAreLoggedWhenNobodyListens) {
  log::install(*log::Filter::parse("tidewell_core::service=debug"), false);
  ::testing::internal::CaptureStdout();
  // This has to come before the first subscription, as the log line appears only while there is no
  // receiver.
  service_->emit_mail_event(SyncedEvent{"acc_imapsmtp_a", 1});
  std::string logged = ::testing::internal::GetCapturedStdout();
  // The log filter lives outside the fixture, so it is put back here rather than left at debug
  // level for later tests.
  log::install_from_environment();
  EXPECT_NE(logged.find("DEBUG tidewell_core::service: no UI is listening for mail events"), std::string::npos)
      << logged;

  auto relay = service_->subscribe_events();
  auto watcher = service_->subscribe_events();
  auto provider = add_account("acc_imapsmtp_a");
  provider->folders = {folder("acc_imapsmtp_a_inbox", "acc_imapsmtp_a", "INBOX", FolderType::Inbox)};
  provider->messages_by_folder["acc_imapsmtp_a_inbox"] = {message("m1", "acc_imapsmtp_a", "acc_imapsmtp_a_inbox", 1),
                                                          message("m2", "acc_imapsmtp_a", "acc_imapsmtp_a_inbox", 2)};
  sync("acc_imapsmtp_a");
  // Sent by hand because the fixture's sync helper publishes only new-mail events.
  service_->emit_mail_event(SyncedEvent{"acc_imapsmtp_a", 2});
  for (auto* receiver : {&relay, &watcher}) {
    std::vector<std::string> kinds;
    // Polling without waiting is enough: the events were published on this same thread, so they
    // are already queued for both receivers.
    for (auto r = receiver->try_recv(); r.status == runtime::RecvStatus::Value; r = receiver->try_recv()) {
      kinds.push_back(mail_event_payload(*r.value).kind);
    }
    // The event sent while nobody listened is not among them.
    EXPECT_EQ(kinds, (std::vector<std::string>{"new_mail", "new_mail", "synced"}));
  }
}

TEST_F(ServiceTest, ProviderReplacedOrRemovedWhileInUseFinishesItsCalls) {
  auto rt = runtime::make_runtime(runtime::RuntimeOptions{.task_threads = 2});
  auto first = add_account("acc_imapsmtp_a");
  first->folders = {folder("acc_imapsmtp_a_inbox", "acc_imapsmtp_a", "INBOX", FolderType::Inbox)};
  // Watches the provider without keeping it alive, so the last check can tell when its final owner
  // is gone.
  std::weak_ptr<FakeProvider> watch = first;
  // Must precede the two calls, or they could finish before the provider is replaced.
  first->hold();

  // Two calls on one provider run side by side: both wait inside it at once.
  auto call = [this] {
    // This local shared pointer keeps the provider alive for the length of the call, even after
    // the service has dropped its own reference.
    auto provider = service_->provider_for("acc_imapsmtp_a");
    return provider->sync_folders();
  };
  auto one = rt->spawn_blocking(call);
  auto two = rt->spawn_blocking(call);
  first->wait_for_waiting(2);

  auto second = std::make_shared<FakeProvider>();
  service_->register_provider("acc_imapsmtp_a", second);
  EXPECT_EQ(service_->provider_for("acc_imapsmtp_a"), second);
  EXPECT_TRUE(service_->unregister_provider("acc_imapsmtp_a"));
  // A second removal finds nothing registered and reports false instead of failing.
  EXPECT_FALSE(service_->unregister_provider("acc_imapsmtp_a"));
  EXPECT_EQ(service_->provider_for("acc_imapsmtp_a"), nullptr);
  first->release();
  // Gives up the test's own reference, leaving the running calls as the remaining owners. If it
  // were kept, the provider could not expire at the end.
  first.reset();

  for (auto* handle : {&one, &two}) {
    auto result = handle->join();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result.value());
    // One folder shows that the answer came from the first provider, since the replacement was
    // given none.
    EXPECT_EQ(result.value()->size(), 1u);
  }
  EXPECT_TRUE(watch.expired()) << "the replaced provider goes with its last call";
}

}  // namespace
}  // namespace tidewell::service
