#pragma once
// Answers of Microsoft Graph that more than one test program scripts on the HTTPS peer.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <map>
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

// Graph's server errors other than a passing outage: 500 generalException ("An unspecified error
// has occurred"), and the same body from its front end with 502 or 504.
inline FakeResponse graph_server_error(int status) {
  return FakeResponse{status,
                      std::nullopt,
                      {{"Content-Type", "application/json"}},
                      R"({"error":{"code":"generalException","message":"An unspecified error has occurred.",)"
                      R"("innerError":{"date":"2026-01-01T00:00:00","request-id":"r-3","client-request-id":"c-3"}}})"};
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

// The route of Graph's answer to the batch that asks for the well-known folders' ids
// (POST /v1.0/$batch, one GET /me/mailFolders/{name}?$select=id per name, the name its request
// id): a 200 with the folder's id for each name in `ids`, and for every other name the 404
// ErrorFolderNotFound Graph gives for a folder the mailbox lacks (no archive folder until one is
// made). Graph answers a batch's requests in any order: these come in reverse.
inline FakeRoute graph_well_known_route(const std::map<std::string, std::string>& ids) {
  const char* const names[] = {"inbox", "sentitems", "drafts", "archive", "deleteditems", "junkemail"};
  const std::string headers = R"("headers":{"Cache-Control":"no-cache","OData-Version":"4.0",)"
                              R"("Content-Type":"application/json;odata.metadata=minimal;odata.streaming=true;)"
                              R"(IEEE754Compatible=false;charset=utf-8"})";
  std::string responses;
  for (auto name = std::rbegin(names); name != std::rend(names); ++name) {
    if (!responses.empty()) responses += ",";
    const auto found = ids.find(*name);
    if (found != ids.end()) {
      responses += R"({"id":")" + std::string(*name) + R"(","status":200,)" + headers +
                   R"(,"body":{"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#users('me')/mailFolders(id)/$entity","id":")" +
                   found->second + R"("}})";
    } else {
      responses += R"({"id":")" + std::string(*name) + R"(","status":404,)" + headers +
                   R"(,"body":{"error":{"code":"ErrorFolderNotFound","message":"The specified folder could not be found in the store.",)"
                   R"("innerError":{"date":"2026-01-01T00:00:00","request-id":"r-3","client-request-id":"c-3"}}}})";
    }
  }
  return FakeRoute{"POST",
                   "/v1.0/$batch",
                   std::nullopt,
                   {FakeResponse{200, std::nullopt, {{"Content-Type", "application/json"}}, R"({"responses":[)" + responses + "]}"}}};
}

// A message as Graph lists it in a folder's page and answers a look-up of it: its immutable id,
// its conversation, when it arrived (RFC 3339), its Message-ID (internetMessageId), its subject
// and its read and flag state.
inline std::string graph_message(const std::string& id, const std::string& conversation, const std::string& received,
                                 const std::string& message_id, const std::string& subject, bool read,
                                 bool flagged = false) {
  return R"({"id":")" + id + R"(","conversationId":")" + conversation + R"(","subject":")" + subject +
         R"(","bodyPreview":"hi","body":{"contentType":"text","content":"hi"},)"
         R"("from":{"emailAddress":{"name":"Ann","address":"ann@example.com"}},"toRecipients":[],)"
         R"("receivedDateTime":")" +
         received + R"(","isRead":)" + (read ? "true" : "false") + R"(,"internetMessageId":")" + message_id +
         R"(","flag":{"flagStatus":")" + (flagged ? "flagged" : "notFlagged") + R"("}})";
}

// The query of Graph's look-up of a folder's messages of one Message-ID ($filter on
// internetMessageId, only the id and the Message-ID selected), encoded as a client sends it: the
// filter is one query value, every byte but the unreserved ones written %XX.
inline std::string graph_filter_query(const std::string& message_id) {
  const std::string filter = "internetMessageId eq '" + message_id + "'";
  std::string encoded;
  for (unsigned char c : filter) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(c));
      encoded += hex;
    }
  }
  return "$filter=" + encoded + "&$select=id,internetMessageId";
}

}  // namespace tidewell::peers
