#pragma once
// The authorised requests of the Gmail provider on the signed-in user's mailbox. The client
// holds no token state: it asks the injected token source right before each operation (the
// refresh side keeps and renews tokens), and once more when Gmail refuses the token (401), after
// which the request is repeated once. Ids go into paths through providers/gmail/paths.h.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "net/bearer_token.h"
#include "net/http_client.h"
#include "net/retry.h"

namespace tidewell::gmail {

using AccessTokenSource = net::BearerTokenSource;

inline constexpr std::string_view kDefaultApiBase = "https://gmail.googleapis.com/gmail/v1/users/me";

// The most ids Gmail takes in one messages/batchModify request.
inline constexpr std::size_t kBatchModifyLimit = 1000;

struct GmailClientOptions {
  // No trailing "/"; tests point it at a fake server. Media uploads go to the same path with
  // "/upload" put in front of its "/gmail/v1/" part (Google's upload URI), or, for a base
  // without that part, to the base followed by "/upload".
  std::string api_base = std::string(kDefaultApiBase);
  net::HttpClientOptions http;                         // the inactivity limit is on by default
  net::RetryPolicy retry;                              // how get() waits out a busy Gmail
};

class GmailClient {
 public:
  // Errors: Network when the HTTP client cannot be built (its description as the message).
  [[nodiscard]] static Result<GmailClient> create(GmailClientOptions options, AccessTokenSource access_token);

  // A token from the source; its failure unchanged.
  [[nodiscard]] Result<std::string> access_token() const;

  // One exchange with api_base + "/" + path authorised by `token`; when Gmail refuses it (401)
  // and the source renews it, the exchange is repeated once with the new token, which replaces
  // `token`. Any status is a success here. A GET that Gmail turns away as busy (is_gmail_busy)
  // is tried again as the retry policy says (net/retry.h); its last answer is returned.
  // Errors: Network when nothing comes back (the HTTP client's description); the renewal's.
  [[nodiscard]] Result<net::HttpResponse> get(std::string_view path, std::string& token) const;
  // A POST of a JSON body, as get() makes it, but tried again only when Gmail turned it away
  // undone (is_gmail_turned_away): a change is never repeated after an answer that may follow
  // its being carried out.
  [[nodiscard]] Result<net::HttpResponse> post_json(std::string_view path, std::string json_body,
                                                    std::string& token) const;
  // A POST of `body` as `content_type` to the media-upload URI of `path` (a path and query below
  // the API base, e.g. "messages/send?uploadType=multipart"), as post_json() does it, on a
  // connection of its own (net::HttpRequest::at_most_once): it sends mail. Errors: as get(), and
  // a failure for which net::went_out_unanswered holds when the connection broke after it went out.
  [[nodiscard]] Result<net::HttpResponse> post_upload(std::string_view path, std::string content_type,
                                                      std::string body, std::string& token) const;

  // An authorised POST of a JSON body whose answer is not read.
  // Errors: the token's; Network when nothing comes back; Network "Gmail {path} failed: HTTP
  // {status} - {body}" for a status outside 200-299.
  [[nodiscard]] Result<void> request(std::string_view path, std::string json_body) const;

  // An authorised GET whose answer body (JSON) is returned as it came.
  // Errors: the token's; Network when nothing comes back; Network "Gmail attachment download
  // failed: HTTP {status}" for a status outside 200-299 (the body is not read).
  [[nodiscard]] Result<std::string> download(std::string_view path) const;

  // "messages/batchModify" requests for all the ids, at most kBatchModifyLimit ids each, in
  // order; nothing is sent when there are no ids or no labels to change. Errors: as request()
  // (the first failure ends the run; the slices before it stay changed, done_before counts them).
  [[nodiscard]] Result<void> batch_modify(std::span<const std::string> ids, std::span<const std::string> add,
                                          std::span<const std::string> remove) const;

  // GET "profile": true on 2xx. Errors: the token's; Network when nothing comes back;
  // Authentication "Gmail connection test failed: HTTP {status} - {body}" otherwise.
  [[nodiscard]] Result<bool> test_connection() const;

  const std::string& api_base() const { return api_base_; }

 private:
  GmailClient(std::string api_base, std::string upload_base, net::HttpClient http, AccessTokenSource access_token,
              net::RetryPolicy retry)
      : api_base_(std::move(api_base)),
        upload_base_(std::move(upload_base)),
        http_(std::move(http)),
        access_token_(std::move(access_token)),
        retry_(std::move(retry)) {}
  std::string url(std::string_view path) const;

  std::string api_base_;
  std::string upload_base_;
  net::HttpClient http_;  // copies share its connections
  AccessTokenSource access_token_;
  net::RetryPolicy retry_;
};

// Gmail's answers that its "Resolve errors" guide asks to be waited out with exponential
// back-off: 429, 403 with a rate-limit reason (rateLimitExceeded, userRateLimitExceeded), and the
// server errors 500, 502, 503 and 504 (backendError).
bool is_gmail_busy(const net::HttpResponse& response);
// Those that turn a request away undone: 429 and the 403 rate limits.
bool is_gmail_turned_away(const net::HttpResponse& response);

// "HTTP {status} - {body}" as the failure texts end: the status with its standard phrase and
// the body read in its charset.
std::string http_failure_detail(const net::HttpResponse& response);

}  // namespace tidewell::gmail
