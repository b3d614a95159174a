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


// Replaced and removed versions leave their term lists and phrase texts behind until the index
// rewrites those buffers; this mailbox replaces enough of both that the rewrites happen several
// times, and every answer must still be the current version's.
TEST(SearchIndexBookkeeping, AnswersStayCurrentThroughManyReplacementsAndRemovals) {
  SearchIndex index;
  constexpr int kMessages = 900;
  auto id = [](int i) { return "msg_" + std::to_string(i); };
  // 250 words of its own per message and version, and a long snippet.
  auto body = [](int i, int version) {
    std::string s;
    for (int w = 0; w < 250; ++w) s += "v" + std::to_string(version) + "w" + std::to_string(i * 250 + w) + " ";
    return s;
  };
  auto message = [&](int i, int version) {
    return MessageBuilder(id(i))
        .subject("Subject " + std::to_string(i) + " version" + std::to_string(version))
        .snippet(std::string(700, static_cast<char>('a' + version)) + " snippet " + std::to_string(i))
        .body(body(i, version))
        .from("Sender " + std::to_string(i % 13), "s" + std::to_string(i % 13) + "@x.org")
        .to(std::nullopt, "R" + std::to_string(version) + "@Y.org")
        .at(1000 + i);
  };
  for (int version = 0; version < 4; ++version) {
    for (int i = 0; i < kMessages; ++i) index_message(index, message(i, version));
  }
  for (int i = 0; i < kMessages; i += 3) search_remove(index, id(i));

  for (int i = 0; i < kMessages; ++i) {
    const auto doc = index.document(id(i));
    if (i % 3 == 0) {
      EXPECT_FALSE(doc) << i;
      continue;
    }
    ASSERT_TRUE(doc) << i;
    EXPECT_EQ(doc->subject, "Subject " + std::to_string(i) + " version3");
    EXPECT_EQ(doc->snippet, std::string(700, 'd') + " snippet " + std::to_string(i));
    EXPECT_EQ(doc->from, "Sender " + std::to_string(i % 13) + " <s" + std::to_string(i % 13) + "@x.org>");
    EXPECT_EQ(doc->to_emails, Ids{"r3@y.org"});
    EXPECT_EQ(doc->thread_id, "thr_" + id(i));
    // Words of every version keep matching the message until it is removed.
    EXPECT_EQ(index.matching_ids("v0w" + std::to_string(i * 250 + 7)), Ids{id(i)});
    EXPECT_EQ(index.matching_ids("v3w" + std::to_string(i * 250 + 249)), Ids{id(i)});
  }
  EXPECT_TRUE(index.matching_ids("v2w" + std::to_string(3 * 250)).empty());  // message 3 is removed
  EXPECT_EQ(index.document_count(), static_cast<std::size_t>(kMessages - (kMessages + 2) / 3));

  // The operators and the newest-first order read the current version too.
  EXPECT_EQ(run_search(index, "to:r3@y.org", 1000).size(), index.document_count());
  EXPECT_TRUE(run_search(index, "to:r2@y.org", 1000).empty());
  const auto newest = run_search(index, "from:s1@x.org", 3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].message_id, id(898));  // 898 % 13 == 1, and 897 is removed anyway
  const auto phrase = run_search(index, "\"" + std::string(20, 'd') + " snippet 898\"", 10);
  ASSERT_EQ(phrase.size(), 1u);
  EXPECT_EQ(phrase[0].message_id, id(898));
  EXPECT_TRUE(run_search(index, "\"" + std::string(20, 'c') + " snippet 898\"", 10).empty());
}

}  // namespace
}  // namespace tidewell
