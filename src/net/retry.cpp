/*
 * Repeats an HTTP request for as long as its answer counts as busy. send_retrying_busy makes the
 * attempt, lets the given predicate judge the answer, and takes the wait from retry_after or, when
 * that yields none, from backoff.
 */
#include "net/retry.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "mime/date.h"
#include "util/ascii.h"

namespace tidewell::net {
namespace {

constexpr int kTooManyRequests = 429;
constexpr int kServiceUnavailable = 503;
// More digits than any sensible wait: the header is outside input.
constexpr std::size_t kLongestSecondsText = 9;

std::chrono::milliseconds backoff(const RetryPolicy& policy, int retry) {
  auto wait = policy.first_backoff;
  // With the default policy retries 1, 2 and 3 wait 1, 2 and 4 seconds; a seventh would reach 64
  // and be cut to 60. Stopping at the longest wait also keeps the doubling from overflowing.
  for (int i = 1; i < retry && wait < policy.longest_wait; ++i) wait *= 2;
  return std::min(wait, policy.longest_wait);
}

}  // namespace

bool is_busy_status(int status) { return status == kTooManyRequests || status == kServiceUnavailable; }

bool is_busy_answer(const HttpResponse& response) { return is_busy_status(response.status); }

bool is_turned_away_undone(const HttpResponse& response) { return response.status == kTooManyRequests; }

bool may_have_been_carried_out(const HttpResponse& response) {
  switch (response.status) {
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response, Timestamp now) {
  auto header = response.header("Retry-After");
  if (!header) return std::nullopt;
  std::string_view value = trim_ascii_blanks(*header);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), is_ascii_digit)) {
    // Nine digits still fit in milliseconds; anything longer becomes the maximum, which exceeds
    // the default longest wait, so the answer is returned instead of waited out.
    if (value.size() > kLongestSecondsText) return std::chrono::milliseconds::max();
    long long seconds = 0;
    std::from_chars(value.data(), value.data() + value.size(), seconds);
    return std::chrono::seconds(seconds);
  }
  auto date = parse_rfc2822_date(value);
  if (!date) return std::nullopt;
  const std::int64_t seconds = date->seconds - now.seconds;
  if (seconds <= 0) return std::chrono::milliseconds(0);
  return std::chrono::seconds(seconds);
}

Result<HttpResponse> send_retrying_busy(const RetryPolicy& policy,
                                        const std::function<Result<HttpResponse>()>& attempt, BusyAnswer busy) {
  for (int tried = 1;; ++tried) {
    TW_TRY_ASSIGN(HttpResponse response, attempt());
    // Tested after the attempt, so the request is made at least once, and four attempts mean at
    // most three waits.
    if (!busy(response) || tried >= policy.attempts) return response;
    std::chrono::milliseconds wait = retry_after(response, now_utc()).value_or(backoff(policy, tried));
    if (wait > policy.longest_wait) return response;
    if (policy.wait) {
      policy.wait(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace tidewell::net
