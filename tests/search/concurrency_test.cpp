#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "search/index.h"
#include "search/message_builder.h"
#include "search/search.h"

namespace tidewell {
namespace {

using testing::MessageBuilder;

// One thread indexes, removes and re-flags while others search. Every search must see each
// update whole: the number of "common" hits lies between the count finished before the search
// and the count begun after it, and the hits are well formed and in order.
TEST(SearchConcurrency, SearchesStayCorrectWhileAnotherThreadIndexes) {
  constexpr int kMessages = 1500;
  SearchIndex index;
  std::atomic<int> started{0};    // "common" messages whose indexing has begun
  std::atomic<int> committed{0};  // ... and ended
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      started.store(i + 1);
      index_message(index, MessageBuilder("c" + std::to_string(i)).subject("common word" + std::to_string(i))
                               .body("filler text number " + std::to_string(i % 17)).at(i % 100));
      committed.store(i + 1);
      index_message(index, MessageBuilder("o" + std::to_string(i)).subject("other").body("common filler").at(i));
      search_update_flags(index, "c" + std::to_string(i / 2), (i % 3) == 0, std::nullopt);
      if (i % 4 == 0) search_remove(index, "o" + std::to_string(i / 2));
      // Re-indexing the same text leaves the counts as they were.
      if (i % 5 == 0) {
        index_message(index, MessageBuilder("c" + std::to_string(i)).subject("common word" + std::to_string(i))
                                 .body("filler text number " + std::to_string(i % 17)).at(i % 100));
      }
    }
    done.store(true);
  });

  auto reader = [&](int which) {
    int rounds = 0;
    while (!done.load() || rounds < 3) {
      ++rounds;
      int before = committed.load();
      auto hits = run_search(index, which == 0 ? "common subject:common" : "\"common word\"", 100'000);
      int after = started.load();
      ASSERT_GE(static_cast<int>(hits.size()), before);
      ASSERT_LE(static_cast<int>(hits.size()), after);
      for (std::size_t k = 0; k < hits.size(); ++k) {
        ASSERT_EQ(hits[k].message_id[0], 'c');
        ASSERT_EQ(hits[k].subject.rfind("common word", 0), 0u);
        if (k > 0) {
          ASSERT_TRUE(hits[k - 1].score > hits[k].score ||
                      (hits[k - 1].score == hits[k].score && hits[k - 1].received_at >= hits[k].received_at));
        }
      }
      for (const SearchHit& h : run_search(index, "is:unread filler", 300)) ASSERT_TRUE(h.is_unread);
    }
  };
  std::thread r1(reader, 0), r2(reader, 1);
  writer.join();
  r1.join();
  r2.join();
  EXPECT_EQ(run_search(index, "\"common word\"", 100'000).size(), static_cast<std::size_t>(kMessages));
}

}  // namespace
}  // namespace tidewell
