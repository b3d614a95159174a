// The search index and the store side by side through a seeded run of everything that changes
// mail: sync pages (new mail, replies, marks changed on the server, copies under a new id),
// conversation actions (also between a page's fetch and its storing), sending and removing an
// account, over IMAP, Gmail and Outlook accounts. After every step each hit must
// resolve to the stored message with the same conversation, folder, account and marks, and
// every stored message must be found by its subject word within its account, folder and read state.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "search/search.h"
#include "service/account_lifecycle.h"
#include "service/actions.h"
#include "service/mail_service_fixture.h"
#include "service/send.h"
#include "service/sync.h"

namespace tidewell::service {
namespace {

// The fake server, with a hook that runs once a page is fetched and before the sync stores it.
class ModelProvider final : public providers::MailProvider {
 public:
  std::vector<Folder> folders;
  std::map<std::string, std::vector<Message>> messages_by_folder;
  std::function<void()> after_fetch;

  Result<bool> test_connection() override { return true; }
  Result<std::vector<Folder>> sync_folders() override { return folders; }
  Result<providers::MessagePage> sync_messages(const std::string& folder_id,
                                               const std::optional<std::string>&) override {
    providers::MessagePage page{messages_by_folder[folder_id], std::nullopt};
    if (after_fetch && !page.messages.empty()) std::exchange(after_fetch, nullptr)();
    return page;
  }
  Result<std::string> send_message(const providers::OutgoingMessage& message) override {
    return message.message_id.value_or("sent");
  }
  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return {}; }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return {}; }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return {};
  }
};

using testing::folder;
using testing::imap_account;
using testing::message;

class IndexAgreement : public testing::MailServiceTest {
 protected:
  std::string folder_id(const std::string& account, const char* kind) { return account + "_" + kind; }

  void TearDown() override {
    // The fake server reports every folder empty, and the store takes a server's counts as given.
    testing::expect_store_invariants(*raw_, /*counters_too=*/false);
  }

  void open_account(const std::string& id, ProviderType type) {
    Account account = imap_account(id, id + "@example.org");
    account.provider_type = type;
    ASSERT_TRUE(service_->store().upsert_account(account));
    auto provider = std::make_shared<ModelProvider>();
    provider->folders = {folder(folder_id(id, "inbox"), id, "INBOX", FolderType::Inbox),
                         folder(folder_id(id, "archive"), id, "Archive", FolderType::Archive),
                         folder(folder_id(id, "trash"), id, "Trash", FolderType::Trash),
                         folder(folder_id(id, "sent"), id, "Sent", FolderType::Sent)};
    for (const Folder& f : provider->folders) provider->messages_by_folder[f.id] = {};
    service_->register_provider(id, provider);
    mailboxes_[id] = provider;
    ASSERT_TRUE(sync_account(service_, id));
  }

  // The stored messages of the account, by id.
  std::vector<Message> stored_messages(const std::string& account) {
    std::vector<Message> out;
    for (const auto& row : raw_->rows("SELECT id FROM messages WHERE account_id = '" + account + "' ORDER BY id")) {
      out.push_back(stored(*row[0]));
    }
    return out;
  }

  // A new message of the account's server, with a subject word of its own.
  Message fresh(const std::string& account, const std::string& folder) {
    const int n = ++counter_;
    Message m = message(account + "_m" + std::to_string(n), account, folder, n);
    m.subject = "word" + std::to_string(n);
    if (n % 3 == 0) {
      m.has_attachments = true;
      m.attachments = {Attachment{"att_" + m.id, m.id, "file" + std::to_string(n) + ".pdf", "application/pdf", 3,
                                  std::nullopt, std::string("YWJj")}};
    }
    return m;
  }

  void check_agreement(const std::string& step) {
    SCOPED_TRACE(step);
    const auto hits = run_search(service_->search_index(), "", 100000);
    std::set<std::string> hit_ids;
    for (const SearchHit& hit : hits) {
      hit_ids.insert(hit.message_id);
      auto m = service_->store().get_message(hit.message_id);
      ASSERT_TRUE(m) << m.error().message;
      ASSERT_TRUE(m->has_value()) << "hit " << hit.message_id << " is not stored";
      const Message& s = **m;
      EXPECT_EQ(hit.thread_id, s.thread_id) << hit.message_id;
      EXPECT_EQ(hit.folder_id, s.folder_id) << hit.message_id;
      EXPECT_EQ(hit.account_id, s.account_id) << hit.message_id;
      EXPECT_EQ(hit.is_unread, !s.is_read) << hit.message_id;
      EXPECT_EQ(hit.has_attachments, s.has_attachments) << hit.message_id;
      EXPECT_EQ(service_->search_index().document(hit.message_id)->is_flagged, s.is_flagged) << hit.message_id;
    }
    // Every subject of the run is one word of its own (a copy under a new id keeps it).
    for (const auto& row : raw_->rows("SELECT id, account_id, folder_id, is_read, subject FROM messages")) {
      const std::string& id = *row[0];
      EXPECT_TRUE(hit_ids.contains(id)) << "stored " << id << " is not in the index";
      bool found = false;
      const std::string scoped = *row[4] + " account:" + *row[1] + " folder:" + *row[2] +
                                 (*row[3] == "1" ? " is:read" : " is:unread");
      for (const SearchHit& hit : run_search(service_->search_index(), scoped, 1000)) found |= hit.message_id == id;
      EXPECT_TRUE(found) << "stored " << id << " is not found by '" << scoped << "'";
    }
  }

  std::map<std::string, std::shared_ptr<ModelProvider>> mailboxes_;
  int counter_ = 0;
};

TEST_F(IndexAgreement, ASeededRunOfMixedChangesKeepsSearchAndStoreTogether) {
  std::mt19937 rng(20261216);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::map<std::string, ProviderType> types = {
      {"acc_a", ProviderType::ImapSmtp}, {"acc_g", ProviderType::Gmail}, {"acc_o", ProviderType::Outlook}};
  std::vector<std::string> accounts;
  for (const auto& [id, type] : types) {
    accounts.push_back(id);
    open_account(id, type);
  }

  for (int step = 0; step < 240; ++step) {
    const std::string account = accounts[pick(accounts.size())];
    auto& provider = mailboxes_[account];
    const auto held = stored_messages(account);
    const unsigned kind = rng() % 10;
    std::string what;
    // A conversation action on one of the account's messages, as the user may take at any time.
    auto act = [&](const std::vector<Message>& among) {
      const Message& target = among[pick(among.size())];
      MessageAction action;
      switch (pick(6)) {
        case 0: action.is_read = true; break;
        case 1: action.is_read = false; break;
        case 2: action.is_flagged = pick(2) == 0; break;
        case 3: action.action = std::string(kArchiveAction); break;
        case 4: action.action = std::string(kTrashAction); break;
        default: action.action = std::string(kPermanentDeleteAction); break;
      }
      auto done = act_on_thread(*service_, target.thread_id, action);
      if (!done) {
        EXPECT_EQ(done.error().kind, ErrorKind::Validation) << done.error().message;
      }
    };
    if (kind < 4) {
      // The server's next page of a folder: new mail, replies, what it says of stored mail.
      const char* kinds[] = {"inbox", "archive", "trash", "sent"};
      const std::string f = folder_id(account, kinds[pick(4)]);
      std::vector<Message> page;
      for (std::size_t i = pick(3) + 1; i > 0; --i) {
        Message m = fresh(account, f);
        if (!held.empty() && pick(2) == 0) {
          const Message& parent = held[pick(held.size())];
          m.in_reply_to = parent.message_id_header;
          m.references = {*parent.message_id_header};
        }
        page.push_back(std::move(m));
      }
      if (!held.empty()) {
        Message again = held[pick(held.size())];
        again.thread_id.clear();
        again.attachments.clear();
        switch (pick(3)) {
          case 0:  // its marks changed on the server
            again.is_read = !again.is_read;
            again.is_flagged = pick(2) == 0;
            break;
          case 1:  // filed elsewhere on the server, same id
            again.folder_id = f;
            break;
          default:  // the server numbered it anew in its folder
            again.id = again.id + "_r" + std::to_string(++counter_);
            break;
        }
        if (again.folder_id == f) page.push_back(std::move(again));
      }
      for (auto& [id, list] : provider->messages_by_folder) list.clear();
      provider->messages_by_folder[f] = page;
      what = "sync of " + f;
      // Now and then the user acts between the fetch and the storing of the page.
      if (!held.empty() && pick(3) == 0) {
        what += " with an action meanwhile";
        provider->after_fetch = [&] { act(held); };
      }
      auto run = sync_account(service_, account);
      ASSERT_TRUE(run) << run.error().message;
    } else if (kind < 7 && !held.empty()) {
      what = "action";
      act(held);
    } else if (kind < 9) {
      SendRequest request;
      request.account_id = account;
      request.to = {Recipient{std::nullopt, "friend@example.net"}};
      request.subject = "word" + std::to_string(++counter_);
      request.body_text = "sent text";
      if (!held.empty() && pick(2) == 0) {
        const Message& parent = held[pick(held.size())];
        request.in_reply_to = parent.message_id_header;
        request.references = {*parent.message_id_header};
      }
      what = "send";
      auto sent = send_mail(*service_, request);
      ASSERT_TRUE(sent) << sent.error().message;
    } else if (step % 3 == 0) {
      what = "removal of " + account;
      ASSERT_TRUE(remove_account_data(*service_, account));
      open_account(account, types.at(account));
    } else {
      continue;
    }
    check_agreement("step " + std::to_string(step) + ": " + what);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tidewell::service
