#pragma once
// Answers of Microsoft Graph that more than one test program scripts on the HTTPS peer.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "servers/peers.h"

namespace tidewell::peers {

// Graph throttling a request (429 TooManyRequests, as the throttling guidance shows it): with a
// Retry-After in seconds as a rule, which a test may leave out (the guidance then asks for an
// exponential back-off) or give as an HTTP-date.
inline FakeResponse graph_throttled(std::optional<std::string> retry_after_seconds = "1",
                                    std::optional<std::chrono::seconds> retry_after_date = std::nullopt) {
  FakeResponse answer{429,
                      std::nullopt,
                      {{"Content-Type", "application/json"}},
                      R"({"error":{"code":"TooManyRequests","message":"Application is over its MailboxConcurrency limit.",)"
                      R"("innerError":{"date":"2026-01-01T00:00:00","request-id":"r-1","client-request-id":"c-1"}}})"};
  if (retry_after_seconds) answer.headers.emplace_back("Retry-After", *retry_after_seconds);
  answer.retry_after_date = retry_after_date;
  return answer;
}

// Graph's passing outage (503 serviceNotAvailable), which the guidance treats like throttling.
inline FakeResponse graph_unavailable(std::optional<std::string> retry_after_seconds = std::nullopt) {
  FakeResponse answer{503,
                      std::nullopt,
                      {{"Content-Type", "application/json"}},
                      R"({"error":{"code":"serviceNotAvailable","message":"The service is temporarily unavailable.",)"
                      R"("innerError":{"date":"2026-01-01T00:00:00","request-id":"r-2","client-request-id":"c-2"}}})"};
  if (retry_after_seconds) answer.headers.emplace_back("Retry-After", *retry_after_seconds);
  return answer;
}

// An attachment upload session's answer to a PUT of a range ("Attach large files to Outlook
// messages or events"): 200 OK with the place where the next range should begin (for Outlook
// attachments a single "{start}" in "nextExpectedRanges") while bytes are missing, ...
inline FakeResponse graph_upload_expects(std::size_t next_start) {
  return FakeResponse{200,
                      std::nullopt,
                      {{"Content-Type", "application/json"}},
                      R"({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#microsoft.graph.uploadSession",)"
                      R"("expirationDateTime":"2030-01-01T00:00:00.000Z","nextExpectedRanges":[")" +
                          std::to_string(next_start) + R"("]})"};
}

// ... and 201 Created, with the new attachment's address in Location and no body, once the last
// byte has arrived.
inline FakeResponse graph_upload_complete() {
  return FakeResponse{
      201,
      std::nullopt,
      {{"Location", "https://outlook.office.com/api/v2.0/Users('u')/Messages('m')/Attachments('AAMkAtt=')"}},
      ""};
}

}  // namespace tidewell::peers
