#pragma once
// Answers of the Gmail API that more than one test program scripts on the HTTPS peer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "servers/peers.h"

namespace tidewell::peers {

// Gmail's answer to a token it does not take, whatever the token's stored expiry says.
inline FakeResponse gmail_unauthenticated() {
  return FakeResponse{
      401,
      std::nullopt,
      {{"Content-Type", "application/json; charset=UTF-8"},
       {"WWW-Authenticate", R"(Bearer realm="https://accounts.google.com/", error="invalid_token")"}},
      R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","errors":[{"message":)"
      R"("Invalid Credentials","domain":"global","reason":"authError","location":"Authorization",)"
      R"("locationType":"header"}],"status":"UNAUTHENTICATED"}})"};
}

// Gmail turning a request away for going over a rate limit (429, reason rateLimitExceeded, as
// the Gmail API's "Resolve errors" guide shows it). Gmail's own answer names no wait; a proxy or
// a later Google front end may add Retry-After, in seconds or as an HTTP-date.
inline FakeResponse gmail_rate_limited(std::optional<std::string> retry_after_seconds = std::nullopt,
                                       std::optional<std::chrono::seconds> retry_after_date = std::nullopt) {
  FakeResponse answer{
      429,
      std::nullopt,
      {{"Content-Type", "application/json; charset=UTF-8"}},
      R"({"error":{"code":429,"message":"Rate Limit Exceeded","errors":[{"message":"Rate Limit Exceeded",)"
      R"("domain":"usageLimits","reason":"rateLimitExceeded"}],"status":"RESOURCE_EXHAUSTED"}})"};
  if (retry_after_seconds) answer.headers.emplace_back("Retry-After", *retry_after_seconds);
  answer.retry_after_date = retry_after_date;
  return answer;
}

// Gmail's passing server error (503, reason backendError): "retry using exponential backoff".
inline FakeResponse gmail_backend_error() {
  return FakeResponse{503,
                      std::nullopt,
                      {{"Content-Type", "application/json; charset=UTF-8"}},
                      R"({"error":{"code":503,"message":"The service is currently unavailable.","errors":[{"message":)"
                      R"("The service is currently unavailable.","domain":"global","reason":"backendError"}],)"
                      R"("status":"UNAVAILABLE"}})"};
}

// Gmail's 403 for going over a rate limit, as the "Resolve errors" guide shows it: reason
// rateLimitExceeded ("Rate Limit Exceeded") or userRateLimitExceeded ("User Rate Limit
// Exceeded"), both to be retried with exponential back-off; and, for contrast, the daily limit
// (dailyLimitExceeded), which no wait within a send lifts.
inline FakeResponse gmail_forbidden(std::string reason) {
  const std::string message = reason == "userRateLimitExceeded" ? "User Rate Limit Exceeded"
                              : reason == "rateLimitExceeded"   ? "Rate Limit Exceeded"
                                                                 : "Daily Limit Exceeded";
  return FakeResponse{403,
                      std::nullopt,
                      {{"Content-Type", "application/json; charset=UTF-8"}},
                      R"({"error":{"errors":[{"domain":"usageLimits","reason":")" + reason + R"(","message":")" +
                          message + R"("}],"code":403,"message":")" + message + R"("}})"};
}

// Gmail's passing server errors other than 503 (500 as the guide shows backendError; 502 and 504
// from its front end): "retry failed requests" with exponential back-off.
inline FakeResponse gmail_server_error(int status) {
  return FakeResponse{status,
                      std::nullopt,
                      {{"Content-Type", "application/json; charset=UTF-8"}},
                      R"({"error":{"errors":[{"domain":"global","reason":"backendError","message":"Backend Error"}],)"
                      R"("code":)" + std::to_string(status) + R"(,"message":"Backend Error"}})"};
}

// A message as the Gmail API gives it (users.messages.get, format full): its id, its thread,
// its labels, when it arrived (internalDate, in milliseconds), and a text body under the headers
// Subject and Message-ID.
inline std::string gmail_message(const std::string& id, const std::string& thread, const std::vector<std::string>& labels,
                                 std::int64_t seconds, const std::string& message_id, const std::string& subject) {
  std::string label_list;
  for (const std::string& label : labels) label_list += (label_list.empty() ? "\"" : ",\"") + label + "\"";
  return R"({"id":")" + id + R"(","threadId":")" + thread + R"(","labelIds":[)" + label_list +
         R"(],"internalDate":")" + std::to_string(seconds * 1000) +
         R"(","payload":{"mimeType":"text/plain","headers":[)" + R"({"name":"Subject","value":")" + subject +
         R"("},{"name":"Message-ID","value":")" + message_id + R"("}],"body":{"data":"SGk"}}})";
}

// A list of message ids as users.messages.list gives it, with a page token when more follow.
// Gmail leaves the list out of the answer when it is empty.
inline std::string gmail_listing(const std::vector<std::pair<std::string, std::string>>& ids_and_threads,
                                 const std::string& next_page = "") {
  std::string out = "{";
  if (!ids_and_threads.empty()) {
    out += R"("messages":[)";
    for (std::size_t i = 0; i < ids_and_threads.size(); ++i) {
      out += (i ? "," : "") + (R"({"id":")" + ids_and_threads[i].first + R"(","threadId":")" +
                               ids_and_threads[i].second + R"("})");
    }
    out += "],";
  }
  if (!next_page.empty()) out += R"("nextPageToken":")" + next_page + R"(",)";
  return out + R"("resultSizeEstimate":)" + std::to_string(ids_and_threads.size()) + "}";
}

}  // namespace tidewell::peers
