/*
 * Checks the retry helper without a network and without real waiting: answers are built in memory,
 * the send callback hands them out and counts the tries, and the policy's wait callback records
 * each wait or ignores it instead of sleeping. The cases cover how Retry-After is read, how often
 * and how long a busy answer is waited for, which answers count as busy, and that a network
 * failure is not retried.
 */
#include <gtest/gtest.h>

#include "net/retry.h"

namespace tidewell::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Without a value the header is left out entirely, which is the case where the sender has to
// choose its own wait.
HttpResponse busy(std::optional<std::string> retry_after, int status = 429) {
  HttpResponse response;
  response.status = status;
  if (retry_after) response.headers.push_back({"retry-after", *retry_after});
  return response;
}

TEST(RetryAfter, SecondsOrAnHttpDateElseNone) {
  // This is the fixed "now" for the date cases: 08:49:40 lies 3 s ahead and gives a 3 s wait,
  // while a date one day earlier gives zero, not a negative wait.
  const Timestamp now{784111777, 0};  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::optional<std::string> header;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"120", seconds(120)},
      {" 0 ", seconds(0)},
      {"Sun, 06 Nov 1994 08:49:40 GMT", seconds(3)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(0)},
      {"Sat, 05 Nov 1994 08:49:37 GMT", seconds(0)},  // already past: no wait
      {"99999999999999999999", milliseconds::max()},  // too long to hold: longer than any limit
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_after(busy(c.header), now), c.wait) << c.header.value_or("(none)");
  }
}

TEST(SendRetryingBusy, TriesAgainOnlyWhileBusyAndWithinItsBounds) {
  struct Case {
    std::string what;
    std::vector<HttpResponse> answers;  // the n-th try gets the n-th; the last repeats
    int tries;
    std::vector<milliseconds> waits;
    int status;
  } cases[] = {
      {"ok at once", {busy(std::nullopt, 200)}, 1, {}, 200},
      {"other failures are not retried", {busy("1", 500), busy(std::nullopt, 200)}, 1, {}, 500},
      {"a 503 with its wait", {busy("2", 503), busy(std::nullopt, 200)}, 2, {seconds(2)}, 200},
      {"backs off 1, 2, 4 s and gives up", {busy(std::nullopt)}, 4, {seconds(1), seconds(2), seconds(4)}, 429},
      {"a wait longer than the longest is not waited", {busy("61"), busy(std::nullopt, 200)}, 1, {}, 429},
      {"the longest is waited", {busy("60"), busy(std::nullopt, 200)}, 2, {seconds(60)}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<milliseconds> waits;
    // Only the wait callback is replaced, so the table pins the policy's defaults: at most four
    // tries, waits doubling from 1 s, and no wait above 60 s.
    RetryPolicy policy;
    policy.wait = [&](milliseconds wait) { waits.push_back(wait); };
    int tries = 0;
    auto answer = send_retrying_busy(policy, [&]() -> Result<HttpResponse> {
      // The index stops at the last answer, so a single 429 serves all four tries of the back-off
      // case.
      return c.answers[std::min<std::size_t>(tries++, c.answers.size() - 1)];
    });
    // Giving up is still a success of the call: the caller gets the last busy answer with its
    // status, not an error.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(waits, c.waits);
  }
}

// A change is tried again only after an answer that says it was turned away undone.
TEST(SendRetryingBusy, WhatCountsAsBusyIsTheCallersChoice) {
  struct Case {
    int first_status;
    BusyAnswer busy;
    int tries;
  } cases[] = {
      {429, is_turned_away_undone, 2},
      {503, is_turned_away_undone, 1},
      {503, is_busy_answer, 2},
      {500, is_busy_answer, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_status);
    RetryPolicy policy;
    policy.wait = [](milliseconds) {};
    int tries = 0;
    // Only the first try gets the case's status and later ones get 200, so two tries mean the
    // answer was taken as busy and one means it was returned as it stood.
    auto answer = send_retrying_busy(
        policy, [&]() -> Result<HttpResponse> { return busy(std::nullopt, tries++ == 0 ? c.first_status : 200); },
        c.busy);
    ASSERT_TRUE(answer);
    EXPECT_EQ(tries, c.tries);
  }
}

TEST(SendRetryingBusy, ANetworkFailureIsReturnedAtOnce) {
  RetryPolicy policy;
  // Any wait at all fails the test, even if the number of tries were right.
  policy.wait = [](milliseconds) { ADD_FAILURE() << "no wait"; };
  int tries = 0;
  auto answer = send_retrying_busy(policy, [&]() -> Result<HttpResponse> {
    ++tries;
    return fail(ErrorKind::Network, "connection refused");
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "connection refused");
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace tidewell::net
