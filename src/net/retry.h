#pragma once
// Waiting out a busy service. Gmail and Graph turn requests away for a while with 429 Too Many
// Requests or 503 Service Unavailable (Gmail also with 403 rate-limit reasons and passing 5xx
// errors), often with a Retry-After header that says how long to wait (seconds, or an
// HTTP-date). A request that meets one is tried again after that wait, or after a short
// exponential back-off when the answer names none; the number of tries and the longest wait are
// bounded, so a service that stays busy fails the request instead of holding it. Which answers
// count as busy is the caller's choice: a read may be repeated after any of them, a change only
// after an answer that says it was turned away undone (429).
#include <chrono>
#include <functional>
#include <optional>

#include "error.h"
#include "net/http_client.h"
#include "util/time.h"

namespace tidewell::net {

struct RetryPolicy {
  int attempts = 4;                                    // tries in all, the first included
  std::chrono::milliseconds first_backoff{1000};       // without Retry-After: 1 s, 2 s, 4 s, ...
  std::chrono::milliseconds longest_wait{60'000};      // a longer Retry-After is not waited out
  // Blocks the calling thread for the given time; empty means std::this_thread::sleep_for.
  // Tests put a recorder here so that they stay fast.
  std::function<void(std::chrono::milliseconds)> wait;
};

// 429 and 503: the statuses that say "not now" rather than "not this".
bool is_busy_status(int status);
// Which answers send_retrying_busy waits out.
using BusyAnswer = bool (*)(const HttpResponse& response);
// An answer of a busy status (is_busy_status): what a read waits out.
bool is_busy_answer(const HttpResponse& response);
// 429 alone: the service turned the request away without carrying it out, so even a change may
// be tried again.
bool is_turned_away_undone(const HttpResponse& response);
// 500, 502, 503 and 504: the service failed on its way or a gateway stopped waiting for it, so a
// change answered so may have been carried out all the same.
bool may_have_been_carried_out(const HttpResponse& response);

// The wait a busy answer asks for: its Retry-After as delay-seconds or as an HTTP-date (a date
// already past asks for no wait); none without a readable header.
std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response, Timestamp now);

// Runs `attempt` until its answer is not a busy one by `busy`, or the tries run out, or the
// answer asks for a wait longer than the policy's longest: that answer is then returned as it
// came. A failure of `attempt` (nothing came back) is returned at once.
[[nodiscard]] Result<HttpResponse> send_retrying_busy(const RetryPolicy& policy,
                                                      const std::function<Result<HttpResponse>()>& attempt,
                                                      BusyAnswer busy = is_busy_answer);

}  // namespace tidewell::net
