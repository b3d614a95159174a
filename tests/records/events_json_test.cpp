/*
 * Compares the JSON built for mail events, sign-in readiness and search hits with exact texts.
 * Events first become a small payload of kind, account and count, and that payload is then
 * written; search hits are written directly, alone or as a list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "records/events.h"
#include "records/json.h"

namespace tidewell {
namespace {

TEST(EventsJson, EventsMapToPagePayloads) {
  // Fifty recipients make the message large, yet its payload stays the same short text: a new mail
  // counts as 1 and its content is left out.
  Message big;
  big.id = "m";
  big.to.assign(50, Recipient{std::nullopt, "x@y"});
  struct Case {
    MailEvent event;
    const char* json;
  };
  const Case cases[] = {
      {NewMailEvent{"a1", big}, R"({"kind":"new_mail","account_id":"a1","new_count":1})"},
      {FlagsChangedEvent{"q\"b\\s", "m", true}, R"({"kind":"flags","account_id":"q\"b\\s","new_count":0})"},
      {FoldersChangedEvent{"a3", Folder{"f", "a3", "Inbox", FolderType::Inbox, 9, 9, "c"}},
       R"({"kind":"folders","account_id":"a3","new_count":0})"},
      {SyncedEvent{"a4", 0}, R"({"kind":"synced","account_id":"a4","new_count":0})"},
      {SyncedEvent{"a5", UINT64_MAX}, R"({"kind":"synced","account_id":"a5","new_count":18446744073709551615})"},
  };
  for (const auto& c : cases) EXPECT_EQ(mail_event_payload_to_json(mail_event_payload(c.event)), c.json);
}

TEST(EventsJson, SignInReadiness) {
  EXPECT_EQ(sign_in_readiness_to_json({false, false}), R"({"google":false,"microsoft":false})");
  EXPECT_EQ(sign_in_readiness_to_json({true, false}), R"({"google":true,"microsoft":false})");
}

// Scores are written as short float text: 0.1f gives 0.1, without the extra digits of a double,
// and 3.0f keeps its ".0". NaN and infinity have no JSON number and become null.
TEST(EventsJson, SearchHitsAndScores) {
  SearchHit hit{"m1", "t1", "a1", "f1", "Sub", "snip", "ann@x.org",
                timestamp_from_civil({2024, 3, 5, 7, 8, 9, 0}), true, false, 3.0f};
  const std::string hit_json =
      R"({"message_id":"m1","thread_id":"t1","account_id":"a1","folder_id":"f1","subject":"Sub",)"
      R"("snippet":"snip","from":"ann@x.org","received_at":"2024-03-05T07:08:09Z","has_attachments":true,)"
      R"("is_unread":false,"score":3.0})";
  EXPECT_EQ(search_hit_to_json(hit), hit_json);

  struct Case {
    float score;
    const char* text;
  };
  const Case scores[] = {
      {2.5f, "2.5"}, {0.1f, "0.1"}, {0.0f, "0.0"}, {1e-7f, "1e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  const std::string tail = R"("score":)";
  for (const auto& c : scores) {
    hit.score = c.score;
    const std::string json = search_hit_to_json(hit);
    // score is the last member, so everything from its key to the end must be the number and the
    // closing brace.
    EXPECT_EQ(json.substr(json.rfind(tail)), tail + c.text + "}");
  }

  SearchHit second = hit;
  second.message_id = "m2";
  second.score = 3.0f;
  EXPECT_EQ(write_search_hits_json({}), "[]");
  // The loop left infinity in hit, so the score is set back to match hit_json again.
  hit.score = 3.0f;
  EXPECT_EQ(write_search_hits_json({hit, second}), "[" + hit_json + "," + search_hit_to_json(second) + "]");
}

}  // namespace
}  // namespace tidewell
