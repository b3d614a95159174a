// Listing conversations: the four statement forms, paging, the Starred view and row reading.
#include <gtest/gtest.h>

#include <algorithm>

#include "store_fixture.h"

namespace tidewell::testing {
namespace {

class Threads : public StoreTest {
 protected:
  // Conversations a0..a5 in account a (even ones in the inbox, odd ones archived), newest last;
  // b0, b1 in account b's inbox.
  void SetUp() override {
    StoreTest::SetUp();
    add_two_accounts();
    for (int i = 0; i < 6; ++i) {
      Message m = message("a" + std::to_string(i), "a", i % 2 ? "a-archive" : "a-inbox", i);
      m.thread_id = "ta" + std::to_string(i);
      store_ok(m);
    }
    for (int i = 0; i < 2; ++i) {
      Message m = message("b" + std::to_string(i), "b", "b-inbox", 10 + i);
      m.thread_id = "tb" + std::to_string(i);
      store_ok(m);
    }
  }
  std::vector<std::string> ids(std::optional<std::string_view> folder, std::optional<std::string_view> account,
                               std::int64_t limit = 100, std::int64_t offset = 0) {
    auto listed = store().list_threads(folder, account, limit, offset);
    EXPECT_TRUE(listed) << listed.error().message;
    std::vector<std::string> out;
    if (listed) {
      for (const auto& t : *listed) out.push_back(t.id);
    }
    return out;
  }
  using Ids = std::vector<std::string>;
};

TEST_F(Threads, EachCombinationOfIdsListsNewestFirst) {
  EXPECT_EQ(ids("a-inbox", "a"), (Ids{"ta4", "ta2", "ta0"}));
  EXPECT_EQ(ids("a-inbox", "b"), Ids{});
  EXPECT_EQ(ids("a-archive", std::nullopt), (Ids{"ta5", "ta3", "ta1"}));
  EXPECT_EQ(ids(std::nullopt, "b"), (Ids{"tb1", "tb0"}));
  EXPECT_EQ(ids(std::nullopt, std::nullopt), (Ids{"tb1", "tb0", "ta5", "ta4", "ta3", "ta2", "ta1", "ta0"}));
  EXPECT_EQ(ids(std::nullopt, std::nullopt, 2, 1), (Ids{"tb0", "ta5"}));
  EXPECT_EQ(ids("a-inbox", std::nullopt, 0, 0), Ids{});
  EXPECT_EQ(ids("a-inbox", std::nullopt, 10, 3), Ids{});
  // A folder id without a folders row still lists what is filed under that text.
  raw().exec("UPDATE threads SET folder_id = 'ghost' WHERE id = 'ta0'");
  EXPECT_EQ(ids("ghost", std::nullopt), Ids{"ta0"});
  EXPECT_EQ(store().get_thread("nope"), Result<std::optional<ThreadSummary>>(std::nullopt));
}

TEST_F(Threads, NewestOfSeveralFoldersIsTheStableMergeOfEachFoldersNewest) {
  // Thirty more conversations over three folders, their times drawn from five minutes: ties
  // within a folder and across folders everywhere.
  const std::vector<std::string> folders = {"a-inbox", "a-archive", "b-inbox"};
  for (int i = 0; i < 30; ++i) {
    const std::string& folder = folders[static_cast<std::size_t>(i * 7 % 3)];
    Message m = message("m" + std::to_string(i), folder.substr(0, 1), folder, 20 + i * 3 % 5);
    m.thread_id = "tm" + std::to_string(i);
    store_ok(m);
  }
  // What reading `limit` from each folder and merging them stably by time gives.
  auto merged_by_hand = [&](const std::vector<std::string>& order, std::int64_t limit) {
    std::vector<ThreadSummary> all;
    for (const auto& folder : order) {
      auto listed = store().list_threads(folder, std::nullopt, limit, 0);
      EXPECT_TRUE(listed);
      if (listed) all.insert(all.end(), listed->begin(), listed->end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const ThreadSummary& a, const ThreadSummary& b) { return a.last_message_at > b.last_message_at; });
    if (all.size() > static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))) all.resize(static_cast<std::size_t>(limit));
    return all;
  };
  const std::vector<std::vector<std::string>> orders = {
      folders, {"b-inbox", "a-inbox", "a-archive"}, {"a-archive"}, {"a-inbox", "ghost", "b-inbox"}, {}};
  for (const auto& order : orders) {
    for (const std::int64_t limit : {0, 1, 2, 5, 13, 37, 38, 100}) {
      SCOPED_TRACE(::testing::PrintToString(order) + " limit " + std::to_string(limit));
      auto merged = store().newest_threads_of_folders(order, limit);
      ASSERT_TRUE(merged) << merged.error().message;
      EXPECT_EQ(*merged, merged_by_hand(order, limit));
    }
  }
  EXPECT_EQ(store().newest_threads_of_folders(folders, 100)->size(), 38u);
}

TEST_F(Threads, StarredViewPagesThroughTheFlaggedConversationsOfTheFoldersAccount) {
  for (const char* id : {"a1", "a2", "a4", "a5"}) ASSERT_TRUE(store().set_message_flag(id, std::nullopt, true));
  ASSERT_TRUE(store().set_message_flag("b0", std::nullopt, true));
  EXPECT_EQ(ids("a-starred", std::nullopt), (Ids{"ta5", "ta4", "ta2", "ta1"}));
  EXPECT_EQ(ids("a-starred", "b"), (Ids{"ta5", "ta4", "ta2", "ta1"}));  // the caller's account plays no part
  EXPECT_EQ(ids("a-starred", std::nullopt, 2, 1), (Ids{"ta4", "ta2"}));
  EXPECT_EQ(ids("a-starred", std::nullopt, 10, 3), Ids{"ta1"});  // offset counts flagged ones only
  EXPECT_EQ(ids("a-starred", std::nullopt, 10, 4), Ids{});
  EXPECT_EQ(ids("a-starred", std::nullopt, 0, 0), Ids{});
  EXPECT_EQ(ids("b-starred", std::nullopt), Ids{"tb0"});
  // Listing by account alone never applies the Starred rule.
  EXPECT_EQ(ids(std::nullopt, "a").size(), 6u);

  // Only the value 1 is flagged.
  raw().exec("UPDATE threads SET is_flagged = 2 WHERE id = 'ta5'");
  EXPECT_EQ(ids("a-starred", std::nullopt), (Ids{"ta4", "ta2", "ta1"}));
  auto t = store().get_thread("ta5");
  ASSERT_TRUE(t && *t);
  EXPECT_FALSE((*t)->is_flagged);
  ASSERT_TRUE(store().set_message_flag("b0", std::nullopt, false));
  EXPECT_EQ(ids("b-starred", std::nullopt), Ids{});
  check_counters_at_end_ = false;  // ta5's flag was damaged on purpose
}

TEST_F(Threads, DamagedSummaryColumnsReadAsFallbacks) {
  raw().exec("UPDATE threads SET latest_from_json = '{}', participants_json = 'oops', "
             "last_message_at = 'never' WHERE id = 'ta0'");
  Timestamp before = now_utc();
  auto t = store().get_thread("ta0");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->latest_from, default_sender());
  EXPECT_TRUE((*t)->participants.empty());
  EXPECT_GE((*t)->last_message_at, before);
  EXPECT_EQ((*t)->subject, "Subject a0");
}

TEST_F(Threads, ASummaryRowOfTheWrongTypeFailsTheWholeListing) {
  for (const char* damage : {"message_count = -1", "message_count = 4294967296", "unread_count = 'x'",
                             "has_attachments = 1.5", "participants_json = x'00'", "subject = x'ff'"}) {
    SCOPED_TRACE(damage);
    raw().exec(std::string("UPDATE threads SET ") + damage + " WHERE id = 'ta0'");
    EXPECT_EQ(store().list_threads("a-inbox", std::nullopt, 10, 0).error().kind, ErrorKind::Storage);
    EXPECT_EQ(store().get_thread("ta0").error().kind, ErrorKind::Storage);
    // Any change to one of its messages rewrites the whole summary.
    ASSERT_TRUE(store().set_message_flag("a0", std::nullopt, std::nullopt));
    EXPECT_TRUE(store().get_thread("ta0"));
  }
}

}  // namespace
}  // namespace tidewell::testing
