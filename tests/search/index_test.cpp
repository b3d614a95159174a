#include "search/index.h"

#include <gtest/gtest.h>

#include "search/message_builder.h"
#include "search/search.h"

namespace tidewell {
namespace {

using testing::MessageBuilder;
using Ids = std::vector<std::string>;

TEST(SearchIndexBookkeeping, TotalTokensCountsSubjectAndBodyAndFollowsEveryUpdate) {
  SearchIndex index;
  // Subject 2 + body 3; sender, recipients and attachment names do not count.
  index_message(index, MessageBuilder("a").subject("Budget plan").body("see the numbers").to("Bob", "bob@x.org")
                           .attachment("plan-2024.pdf"));
  EXPECT_EQ(index.total_tokens(), 5u);
  EXPECT_EQ(index.document("a")->length, 5u);

  // An empty message is stored with length 1 but adds nothing...
  index_message(index, MessageBuilder("empty"));
  EXPECT_EQ(index.total_tokens(), 5u);
  EXPECT_EQ(index.document("empty")->length, 1u);
  // ...and removing it takes its stored length away.
  search_remove(index, "empty");
  EXPECT_EQ(index.total_tokens(), 4u);

  // Re-indexing replaces the old length with the new count.
  index_message(index, MessageBuilder("a").subject("Budget").body("final numbers"));
  EXPECT_EQ(index.total_tokens(), 3u);  // 4 - 5 floors at 0, then + 3
  EXPECT_EQ(index.document_count(), 1u);

  // Removal never goes below zero, and unknown ids change nothing.
  search_remove(index, "never-indexed");
  EXPECT_EQ(index.total_tokens(), 3u);
  search_remove(index, "a");
  EXPECT_EQ(index.total_tokens(), 0u);
  EXPECT_EQ(index.document_count(), 0u);
  EXPECT_FALSE(index.document("a"));
}

TEST(SearchIndexBookkeeping, IndexingTheSameMessageTwiceKeepsOneEntry) {
  SearchIndex index;
  Message m = MessageBuilder("a").subject("Budget budget").body("budget report");
  index_message(index, m);
  index_message(index, MessageBuilder("b").subject("report"));
  std::uint64_t after_first = index.total_tokens();
  index_message(index, m);
  EXPECT_EQ(index.total_tokens(), after_first);
  EXPECT_EQ(index.document_count(), 2u);
  EXPECT_EQ(index.matching_ids("budget"), Ids{"a"});
  EXPECT_EQ(index.matching_ids("report"), (Ids{"a", "b"}));
  EXPECT_EQ(run_search(index, "budget", 10).size(), 1u);
}

TEST(SearchIndexBookkeeping, WordsOfAnEarlierVersionKeepMatchingUntilRemoval) {
  SearchIndex index;
  index_message(index, MessageBuilder("a").subject("Quarterly forecast").body("draft"));
  index_message(index, MessageBuilder("a").subject("Quarterly").body("final"));
  // "forecast" is in no text of the new version, yet its posting stays.
  EXPECT_EQ(index.matching_ids("forecast"), Ids{"a"});
  auto hits = run_search(index, "forecast", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].subject, "Quarterly");  // the hit shows the current version
  EXPECT_EQ(run_search(index, "final", 10).size(), 1u);

  search_remove(index, "a");
  for (const char* term : {"forecast", "quarterly", "final", "draft"}) {
    EXPECT_TRUE(index.matching_ids(term).empty()) << term;
  }
  EXPECT_TRUE(run_search(index, "forecast", 10).empty());

  // A message indexed again after its removal starts afresh.
  index_message(index, MessageBuilder("a").subject("Other"));
  EXPECT_TRUE(run_search(index, "forecast", 10).empty());
  EXPECT_EQ(run_search(index, "other", 10).size(), 1u);
}

TEST(SearchIndexBookkeeping, DocumentKeepsDisplayFieldsAndLowersRecipients) {
  SearchIndex index;
  index_message(index, MessageBuilder("named").from("Ann Lee", "Ann@Example.com").subject("Mixed Case")
                           .snippet("Snippet Text").to(std::nullopt, "ÜBER@Example.DE").to("Bob", "BOB@x.org"));
  index_message(index, MessageBuilder("bare").from(std::nullopt, "solo@example.com"));
  index_message(index, MessageBuilder("blank").from(std::string(), "blank@example.com"));

  auto named = index.document("named");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->from, "Ann Lee <Ann@Example.com>");
  EXPECT_EQ(named->to_emails, (Ids{"über@example.de", "bob@x.org"}));
  EXPECT_EQ(named->subject, "Mixed Case");
  EXPECT_EQ(named->snippet, "Snippet Text");
  EXPECT_EQ(index.document("bare")->from, "solo@example.com");
  EXPECT_EQ(index.document("blank")->from, "blank@example.com");
  // The sender's address is indexed even without a display name.
  EXPECT_EQ(index.matching_ids("solo@example.com"), Ids{"bare"});
}

TEST(SearchIndexBookkeeping, FlagUpdatesReachSearchesAndLeaveTheRestAlone) {
  SearchIndex index;
  index_message(index, MessageBuilder("a").subject("budget").at(100));
  index_message(index, MessageBuilder("b").subject("budget").at(200).unread());
  auto ids = [&](const char* text) {
    Ids out;
    for (const SearchHit& h : run_search(index, text, 10)) out.push_back(h.message_id);
    return out;
  };
  EXPECT_EQ(ids("is:unread"), Ids{"b"});

  search_update_flags(index, "a", false, std::nullopt);
  EXPECT_EQ(ids("is:unread"), (Ids{"b", "a"}));
  EXPECT_TRUE(run_search(index, "is:unread", 10)[1].is_unread);
  EXPECT_EQ(ids("is:flagged"), Ids{});

  search_update_flags(index, "b", true, true);
  EXPECT_EQ(ids("is:unread"), Ids{"a"});
  EXPECT_EQ(ids("is:flagged"), Ids{"b"});

  std::uint64_t tokens = index.total_tokens();
  search_update_flags(index, "a", std::nullopt, std::nullopt);
  search_update_flags(index, "missing", false, true);
  EXPECT_EQ(ids("is:unread"), Ids{"a"});
  EXPECT_EQ(ids("is:flagged"), Ids{"b"});
  EXPECT_EQ(index.total_tokens(), tokens);
  EXPECT_FALSE(index.document("missing"));
}

}  // namespace
}  // namespace tidewell
