// The store's lock and its holds: serialised, all-or-nothing, broken after an abnormal stop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/store_internal.h"
#include "store_fixture.h"

namespace tidewell::testing {
namespace {

using Holds = StoreTest;

// A writer, a changer and a reader share one store without any locking of their own, so whatever
// order holds between their calls comes from the store. Totals and invariants are checked only
// after all three have joined.
TEST_F(Holds, ThreadsHammeringTheStoreNeverInterleaveAHold) {
  add_two_accounts();
  constexpr int kMessages = 120;
  std::atomic<int> stored{0};
  std::atomic<int> failures{0};
  // Called from all three threads, hence the atomic counter; the auto parameter lets it take
  // results of different value types.
  auto check = [&](const auto& result) {
    if (!result) {
      ++failures;
      ADD_FAILURE() << result.error().message;
    }
  };
  // An interleaved hold would fail to BEGIN inside another's transaction, or see half of it.
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      Message m = message("w" + std::to_string(i), "a", i % 2 ? "a-inbox" : "a-archive", i);
      // Two of every three messages answer the one before, which gives reply chains of three: w1
      // answers w0, w2 answers w1, and w3 starts anew.
      if (i % 3) m.in_reply_to = "<w" + std::to_string(i - 1) + "@example.org>";
      check(store().store_message(m));
      // Published only after the store call has returned, so the changer, picking i % n, names a
      // message whose turn is already over.
      stored = i + 1;
    }
  });
  std::thread changer([&] {
    for (int i = 0; i < kMessages; ++i) {
      int n = stored.load();
      // Rounds that come before the first message are skipped, not waited for, so the number of
      // changes varies from run to run.
      if (n == 0) continue;
      std::string id = "w" + std::to_string(i % n);
      check(store().set_message_flag(id, i % 2 == 0, i % 3 == 0));
      if (i % 7 == 0) check(store().move_message_row(id, i % 2 ? "a-inbox" : "a-archive"));
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kMessages; ++i) {
      auto threads = store().list_threads("a-inbox", std::nullopt, 50, 0);
      check(threads);
      check(store().list_folders("a"));
      // The changer may have altered the conversation since it was listed, as the two calls are
      // separate holds; only success is asked for here, not particular content.
      if (threads && !threads->empty()) check(store().thread_messages(threads->front().id));
    }
  });
  writer.join();
  changer.join();
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM messages"), kMessages);
  expect_store_invariants(raw());
}

TEST_F(Holds, AFailureHalfWayLeavesNothingOfTheHoldWritten) {
  add_two_accounts();
  Message copy = message("old", "a", "a-inbox", 1);
  copy.message_id_header = "<same@example.org>";
  copy.is_read = false;
  store_ok(copy);
  // Taken after the first message is stored, so the later comparison shows both that "old"
  // survived and that nothing of "new" stayed.
  auto before = snapshot(raw());

  // Its duplicate would be removed first and its conversation made; the second attachment
  // cannot be stored, so all of that must be undone.
  Message m = message("new", "a", "a-inbox", 2);
  m.message_id_header = "<same@example.org>";
  m.subject = "a subject of its own";
  // The second size is 2^63, one above the largest signed 64-bit integer, which is the widest an
  // SQLite INTEGER goes. The first attachment is valid, so the failure comes only after work has
  // been done.
  m.attachments = {Attachment{"att-1", "new", "a.txt", "text/plain", 3, std::nullopt, "YWJj"},
                   Attachment{"att-2", "new", "b.bin", "application/octet-stream", std::uint64_t{1} << 63,
                              std::nullopt, std::nullopt}};
  auto result = store().store_message(m);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Storage);
  EXPECT_EQ(snapshot(raw()), before);
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM attachments"), 0);

  // The remembered counts were not left ahead of the file: the next store counts right.
  m.attachments.pop_back();
  store_ok(m);
  expect_store_invariants(raw());
}

TEST_F(Holds, AnExceptionInsideAHoldRollsBackAndBreaksTheStore) {
  add_two_accounts();
  auto result = storage_detail::run_hold(store(), "test_hold", storage_detail::HoldKind::Write,
                                         [](storage_detail::Held& held) -> Result<void> {
                                           auto ok = storage_detail::execute(
                                               held, "UPDATE accounts SET name = 'changed' WHERE id = 'a'");
                                           // Thrown only once the update has succeeded, so there
                                           // is a change to roll back. run_hold must turn the
                                           // exception into an Internal error instead of letting
                                           // it escape.
                                           if (ok) throw std::runtime_error("fault in the middle");
                                           return ok;
                                         });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Internal);
  EXPECT_NE(result.error().message.find("fault in the middle"), std::string::npos);
  EXPECT_EQ(raw().text("SELECT name FROM accounts WHERE id = 'a'"), "Name of a");

  // One read and one write, both after the fault: the store refuses each from then on, while raw()
  // can still look at the file.
  for (const auto& later : {store().list_accounts().error(), store().upsert_folder(folder("x", "a", "X")).error()}) {
    EXPECT_EQ(later.kind, ErrorKind::Storage);
    EXPECT_NE(later.message.find("unusable"), std::string::npos);
  }
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM folders WHERE id = 'x'"), 0);
}

TEST_F(Holds, TakingTheLockAgainFromInsideAHoldIsRefusedNotADeadlock) {
  auto result = storage_detail::run_hold(store(), "outer", storage_detail::HoldKind::Read,
                                         [&](storage_detail::Held&) -> Result<void> {
                                           auto inner = store().list_accounts();
                                           // If the inner call were let through, the outer hold
                                           // would succeed and the assertion below would fail;
                                           // otherwise the inner error is passed out as the hold's
                                           // own result.
                                           if (inner) return {};
                                           return std::unexpected(inner.error());
                                         });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Internal);
  EXPECT_TRUE(store().list_accounts());  // a refused re-entry is an error, not a fault
}

}  // namespace
}  // namespace tidewell::testing
