#pragma once
// A mail service over a real store in a temporary folder, with accounts whose providers record
// what they are asked, an event receiver subscribed from the start, and a raw connection to the
// database for looking at rows the service has no reader for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "search/index.h"
#include "service/recording_provider.h"
#include "service/service.h"
#include "storage/store_fixture.h"

namespace tidewell::testing {

class MailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true));
    events_ = service_->subscribe_events();
    raw_ = std::make_unique<RawDb>(dir_.path() / "mail.db");
  }
  void TearDown() override { expect_store_invariants(*raw_); }

  // For a table of cases in one test: drops the service and the database, so that the next
  // SetUp starts from an empty store.
  void start_over() {
    raw_.reset();
    events_.reset();
    service_.reset();
    for (const char* name : {"mail.db", "mail.db-wal", "mail.db-shm", "mail.db-journal"}) {
      std::filesystem::remove(dir_.path() / name);
    }
  }

  std::shared_ptr<RecordingProvider> add_account(const std::string& id, const std::string& email,
                                                 ProviderType type = ProviderType::ImapSmtp) {
    Account account = imap_account(id, email);
    account.provider_type = type;
    EXPECT_TRUE(service_->store().upsert_account(account));
    auto provider = std::make_shared<RecordingProvider>();
    service_->register_provider(id, provider);
    return provider;
  }

  void add_folder(const std::string& id, const std::string& account_id, FolderType type) {
    ASSERT_TRUE(service_->store().upsert_folder(folder(id, account_id, id, type)));
  }

  // Stores and indexes the message as a sync would; returns its conversation.
  std::string put(Message m) {
    auto thread = service_->store().store_message(m);
    EXPECT_TRUE(thread) << thread.error().message;
    m.thread_id = thread ? thread->thread_id : "";
    index_message(service_->search_index(), m);
    return m.thread_id;
  }

  Message stored(const std::string& id) {
    auto m = service_->store().get_message(id);
    EXPECT_TRUE(m && *m) << "message " << id;
    return m && *m ? **m : Message{};
  }

  // Every event published since the last call.
  std::vector<MailEvent> take_events() {
    std::vector<MailEvent> out;
    for (;;) {
      auto next = events_.try_recv();
      if (next.status != runtime::RecvStatus::Value) return out;
      out.push_back(std::move(*next.value));
    }
  }

  TempDir dir_;
  std::shared_ptr<service::MailService> service_;
  runtime::BroadcastReceiver<MailEvent> events_;
  std::unique_ptr<RawDb> raw_;
};

}  // namespace tidewell::testing
