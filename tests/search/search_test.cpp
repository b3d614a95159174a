#include "search/search.h"

#include <gtest/gtest.h>

#include <cmath>

#include "search/message_builder.h"

namespace tidewell {
namespace {

using testing::MessageBuilder;
using Ids = std::vector<std::string>;

Ids ids_of(const std::vector<SearchHit>& hits) {
  Ids out;
  for (const SearchHit& h : hits) out.push_back(h.message_id);
  return out;
}

TEST(SearchRanking, WorkedExampleScore) {
  SearchIndex index;
  // Length 5: one subject token and four body tokens; "budget" occurs once, in the subject.
  index_message(index, MessageBuilder("m").subject("Budget").body("see the numbers below"));
  auto hits = run_search(index, "budget", 200);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].score, 0.4520720, 1e-7);
  // Spelled out: idf = ln(0.5/1.5 + 1), tf' = 3, denominator = 1 * 1.2 + 3.
  EXPECT_NEAR(hits[0].score, (6.6 / 4.2) * std::log(0.5 / 1.5 + 1.0), 1e-6);
}

TEST(SearchRanking, HitCarriesTheIndexedFields) {
  SearchIndex index;
  Message m = MessageBuilder("m1").subject("Budget Review").snippet("Numbers inside").from("Ann Lee", "ann@x.org")
                  .account("acc_outlook_2").folder("AAMkFolder=").at(1'700'000'000).unread().attachment("q3.xlsx");
  m.thread_id = "thread-9";
  index_message(index, m);
  auto hits = run_search(index, "review", 10);
  ASSERT_EQ(hits.size(), 1u);
  const SearchHit& h = hits[0];
  EXPECT_EQ(h.message_id, "m1");
  EXPECT_EQ(h.thread_id, "thread-9");
  EXPECT_EQ(h.account_id, "acc_outlook_2");
  EXPECT_EQ(h.folder_id, "AAMkFolder=");
  EXPECT_EQ(h.subject, "Budget Review");
  EXPECT_EQ(h.snippet, "Numbers inside");
  EXPECT_EQ(h.from, "Ann Lee <ann@x.org>");
  EXPECT_EQ(h.received_at, (Timestamp{1'700'000'000, 0}));
  EXPECT_TRUE(h.has_attachments);
  EXPECT_TRUE(h.is_unread);
  EXPECT_EQ(document_to_hit(index, "m1", 2.5f), (SearchHit{h.message_id, h.thread_id, h.account_id, h.folder_id,
                                                           h.subject, h.snippet, h.from, h.received_at, true, true,
                                                           2.5f}));
  EXPECT_FALSE(document_to_hit(index, "other", 1.0f));
}

class SearchQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    index_message(index_, MessageBuilder("old").subject("Budget report").body("numbers").at(100).to("Bob", "bob@x.org"));
    index_message(index_, MessageBuilder("mid").subject("Lunch").body("budget talk").at(200).unread()
                              .from("Carl Diaz", "carl@y.org").account("acc_imapsmtp_2"));
    index_message(index_, MessageBuilder("new").subject("Travel").body("report due").at(300).unread().flagged()
                              .attachment("itinerary.pdf").folder("acc_gmail_1_Archive"));
  }
  Ids search(const char* text, std::uint64_t limit = 200) { return ids_of(run_search(index_, text, limit)); }
  SearchIndex index_;
};

// Free words find what a reader would expect in ordinary mail: addresses, versions, words at
// the end of a sentence, words joined by "_", capitals of any script.
TEST(SearchFreeWords, FindWordsAsWrittenInMail) {
  SearchIndex index;
  index_message(index, MessageBuilder("a").subject("Release 2.1 notes").from("Bob", "bob@example.com")
                           .body("Über alles. See snake_case names. That is the end."));
  index_message(index, MessageBuilder("b").subject("Ελληνικά ΚΕΊΜΕΝΑ").body("Nothing -else- here"));
  const char* const finds_a[] = {"bob@example.com", "Bob@Example.COM", "2.1", "end", "end.", "über", "ÜBER",
                                 "alles", "snake_case", "case"};
  for (const char* word : finds_a) EXPECT_EQ(ids_of(run_search(index, word, 10)), Ids{"a"}) << word;
  for (const char* word : {"κείμενα", "ΚΕΊΜΕΝΑ", "else", "-else-"}) {
    EXPECT_EQ(ids_of(run_search(index, word, 10)), Ids{"b"}) << word;
  }
}

TEST_F(SearchQueries, WithoutWordsEveryMatchScoresOneNewestFirst) {
  for (const char* text : {"", "   ", "!!!"}) {
    auto hits = run_search(index_, text, 200);
    EXPECT_EQ(ids_of(hits), (Ids{"new", "mid", "old"})) << text;
    for (const SearchHit& h : hits) EXPECT_EQ(h.score, 1.0f);
  }
  EXPECT_EQ(search("", 2), (Ids{"new", "mid"}));
  EXPECT_EQ(search("is:unread"), (Ids{"new", "mid"}));
  EXPECT_EQ(search("is:read"), Ids{"old"});
}

TEST_F(SearchQueries, OperatorsNarrowWithAndWhileWordsWidenWithOr) {
  struct Case {
    const char* text;
    Ids want;
  };
  const Case cases[] = {
      {"is:unread budget", {"mid"}},
      {"is:unread is:flagged", {"new"}},
      {"has:attachment report", {"new"}},
      {"from:carl budget", {"mid"}},
      {"from:diaz is:read", {}},
      // Words that match nothing give nothing, whatever the operators alone would keep.
      {"is:unread nothingmatches", {}},
      {"account:ACC_IMAPSMTP_2", {"mid"}},
      {"folder:acc_gmail_1_archive", {"new"}},
      {"folder:archive", {}},  // a whole id, not a part of one
      {"to:bob", {"old"}},
      {"to:", {"old"}},  // only messages with a To recipient
      {"from:", {"new", "mid", "old"}},
      {"subject:", {"new", "mid", "old"}},
      {"account:", {}},
      {"folder:", {}},
      {"subject:port", {"old"}},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.text), c.want) << c.text;

  // Either word is enough; the message with both ranks first.
  Ids either = search("budget report");
  ASSERT_EQ(either.size(), 3u);
  EXPECT_EQ(either[0], "old");
}

TEST_F(SearchQueries, RepeatsCountAgainAndPhrasesAddFiveOnce) {
  float once = run_search(index_, "lunch", 10).at(0).score;
  float twice = run_search(index_, "lunch lunch", 10).at(0).score;
  EXPECT_EQ(twice, once + once);

  index_message(index_, MessageBuilder("p").subject("Team offsite plan").snippet("The team offsite plan is here")
                            .body("quarterly kickoff meeting").at(50));
  // In subject and snippet: 5.0 once. Only in the body: nothing.
  auto hits = run_search(index_, "\"Offsite Plan\"", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].score, 5.0f);
  EXPECT_TRUE(run_search(index_, "\"kickoff meeting\"", 10).empty());
  EXPECT_EQ(run_search(index_, "\"offsite plan\" \"offsite plan\"", 10).at(0).score, 10.0f);
  // A phrase matches inside words and across punctuation, unlike a free word.
  EXPECT_EQ(search("\"site pl\""), Ids{"p"});
  EXPECT_TRUE(search("site").empty());
  // Phrases obey the operators too.
  EXPECT_TRUE(search("\"offsite plan\" is:unread").empty());
  EXPECT_EQ(run_search(index_, "\"offsite plan\" team", 10).at(0).score,
            run_search(index_, "team", 10).at(0).score + 5.0f);
}

TEST_F(SearchQueries, ARareSenderWithACommonWordRanksOnlyThatSendersMessages) {
  // Far more messages hold the word than come from the sender, so the sender's few are looked
  // up in the word's list one by one; the answer must be the walk over the whole list's answer
  // with everyone else's messages left out.
  for (int i = 0; i < 400; ++i) {
    std::string body = "kayak notes";
    for (int k = 0; k < i % 7; ++k) body += " filler";
    index_message(index_, MessageBuilder("c" + std::to_string(i)).body(body).from("Crowd", "crowd@x.org").at(i));
  }
  auto rae = [](const char* id, const char* body, std::int64_t at) {
    return MessageBuilder(id).body(body).from("Rae", "rae@y.org").at(at);
  };
  index_message(index_, rae("r-long", "kayak kayak and a few more words here", 10));
  index_message(index_, rae("r-short", "kayak kayak", 5));
  index_message(index_, rae("r-none", "canoe", 7));
  index_message(index_, rae("r-old", "kayak kayak", 1));
  index_message(index_, rae("r-unread", "kayak", 20).unread());

  auto walked = [&](bool unread_only) {
    std::vector<SearchHit> out;
    for (const SearchHit& h : run_search(index_, "kayak", 1'000)) {
      if (h.message_id.starts_with("r-") && (!unread_only || h.is_unread)) out.push_back(h);
    }
    return out;
  };
  auto expect_walked = [&](const char* query, bool unread_only, std::size_t limit) {
    SCOPED_TRACE(query);
    std::vector<SearchHit> want = walked(unread_only);
    if (want.size() > limit) want.resize(limit);
    EXPECT_EQ(run_search(index_, query, limit), want);
  };
  ASSERT_EQ(walked(false).size(), 4u);
  expect_walked("from:rae@y.org kayak", false, 200);
  expect_walked("from:rae@y.org kayak", false, 2);
  expect_walked("from:rae@y.org kayak is:unread", true, 200);
  EXPECT_EQ(search("from:rae@y.org kayak is:unread"), Ids{"r-unread"});
  EXPECT_TRUE(search("from:rae@y.org canoe is:unread").empty());
  search_remove(index_, "r-short");
  expect_walked("from:rae@y.org kayak", false, 2);
}

TEST_F(SearchQueries, EqualScoresComeNewestFirstAndLimitsCut) {
  // The same words and length: identical scores, so time decides.
  index_message(index_, MessageBuilder("tie-a").subject("Kayak trip").at(1'000));
  index_message(index_, MessageBuilder("tie-c").subject("Kayak trip").at(3'000));
  index_message(index_, MessageBuilder("tie-b").subject("Kayak trip").at(2'000));
  EXPECT_EQ(search("kayak"), (Ids{"tie-c", "tie-b", "tie-a"}));
  EXPECT_EQ(search("kayak", 2), (Ids{"tie-c", "tie-b"}));
  EXPECT_TRUE(search("kayak", 0).empty());
  EXPECT_TRUE(search("", 0).empty());
  EXPECT_EQ(search("kayak", 1'000'000).size(), 3u);
}

TEST(SearchRanking, EmptyIndexGivesNothing) {
  SearchIndex index;
  for (const char* text : {"", "budget", "\"a b\"", "is:unread", "to:"}) {
    EXPECT_TRUE(run_search(index, text, 200).empty()) << text;
  }
  index_message(index, MessageBuilder("a").subject("x"));
  search_remove(index, "a");
  EXPECT_TRUE(run_search(index, "", 200).empty());
}

TEST(SearchRanking, SubstringTest) {
  EXPECT_TRUE(search_contains("hello", ""));
  EXPECT_TRUE(search_contains("", ""));
  EXPECT_TRUE(search_contains("hello", "ell"));
  EXPECT_FALSE(search_contains("hello", "Ell"));
  EXPECT_FALSE(search_contains("he", "hello"));
}

}  // namespace
}  // namespace tidewell

namespace tidewell {
namespace {

// Enough messages that the newest-first walk gives up and scans, and enough replaced texts
// that the phrase buffer and its trigram lists get rebuilt.
TEST(SearchLargeIndex, RareOperatorMatchesFarBackAreFound) {
  SearchIndex index;
  for (int i = 0; i < 3000; ++i) {
    MessageBuilder b("m" + std::to_string(i));
    b.subject("note " + std::to_string(i)).at(i);
    if (i == 5 || i == 7) b.flagged();
    index_message(index, b);
  }
  EXPECT_EQ(ids_of(run_search(index, "is:flagged", 1)), Ids{"m7"});
  EXPECT_EQ(ids_of(run_search(index, "is:flagged", 10)), (Ids{"m7", "m5"}));
  EXPECT_EQ(ids_of(run_search(index, "", 2)), (Ids{"m2999", "m2998"}));
  EXPECT_TRUE(run_search(index, "account:nobody", 5).empty());
}

TEST(SearchLargeIndex, ReplacedAndRemovedTextsStopMatchingPhrases) {
  SearchIndex index;
  const std::string filler(900, 'x');
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 200; ++i) {
      std::string tag = "round" + std::to_string(round) + " item" + std::to_string(i) + ".";
      index_message(index, MessageBuilder("m" + std::to_string(i)).subject("Status " + tag)
                               .snippet(filler + " Snippet " + tag).at(i));
    }
  }
  for (int i = 0; i < 200; i += 2) search_remove(index, "m" + std::to_string(i));

  // Only the last round's texts count, and only for the messages still indexed.
  EXPECT_TRUE(run_search(index, "\"round2 item7.\"", 10).empty());
  EXPECT_TRUE(run_search(index, "subject:round1", 10).empty());
  EXPECT_TRUE(run_search(index, "\"round3 item8.\"", 10).empty());
  auto hits = run_search(index, "\"snippet round3 item17.\"", 10);
  ASSERT_EQ(ids_of(hits), Ids{"m17"});
  EXPECT_EQ(hits[0].score, 5.0f);
  EXPECT_EQ(run_search(index, "\"round3\"", 1000).size(), 100u);
  EXPECT_EQ(run_search(index, "subject:round3", 1000).size(), 100u);
  EXPECT_EQ(ids_of(run_search(index, "subject:item199.", 5)), Ids{"m199"});
  // Short needles take the scanning road and agree.
  EXPECT_EQ(run_search(index, "\"3 \"", 1000).size(), 100u);
  EXPECT_EQ(run_search(index, "subject:m1", 1000).size(), 56u);  // "item1", "item1x", "item1xx", odd ones
}

}  // namespace
}  // namespace tidewell
