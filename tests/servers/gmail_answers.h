#pragma once
// Answers of the Gmail API that more than one test program scripts on the HTTPS peer.
#include <chrono>
#include <optional>
#include <string>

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

}  // namespace tidewell::peers
