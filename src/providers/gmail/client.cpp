/*
 * Sends the mailbox's authorised requests and decides which answers are worth another try.
 * request(), download() and test_connection() each take a token and pass it by reference to the
 * exchange below them, where a renewal overwrites it. Two layers do the sending: the inner one
 * renews a refused token, the outer one waits out a busy Gmail by the predicate it is given. The
 * exchanges hand back any status, and their callers turn one outside 2xx into an error.
 */
#include "providers/gmail/client.h"

#include <fmt/core.h>

#include <algorithm>

#include "providers/gmail/codec.h"

namespace tidewell::gmail {

std::string http_failure_detail(const net::HttpResponse& response) {
  return fmt::format("HTTP {} - {}", response.status_text(), response.text());
}

bool is_gmail_turned_away(const net::HttpResponse& response) {
  return response.status == 429 || (response.status == 403 && names_gmail_rate_limit(response.body));
}

// A server error leaves open whether the request was carried out, so this wider test suits reads
// only; the POSTs go by is_gmail_turned_away.
bool is_gmail_busy(const net::HttpResponse& response) {
  switch (response.status) {
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return is_gmail_turned_away(response);
  }
}

namespace {

// Google's media-upload URI of an API path: the same path with "/upload" in front of its API
// part, ".../gmail/v1/users/me" -> ".../upload/gmail/v1/users/me".
std::string upload_base_of(std::string_view api_base) {
  constexpr std::string_view kApiPart = "/gmail/v1/";
  const std::size_t at = api_base.rfind(kApiPart);
  // The part must end in a slash to match, so a base that stops at "/gmail/v1" lands here too and
  // becomes "/gmail/v1/upload".
  if (at == std::string_view::npos) return std::string(api_base) + "/upload";
  return std::string(api_base.substr(0, at)) + "/upload" + std::string(api_base.substr(at));
}

}  // namespace

Result<GmailClient> GmailClient::create(GmailClientOptions options, AccessTokenSource access_token) {
  TW_TRY_ASSIGN(net::HttpClient http, net::HttpClient::create(std::move(options.http)));
  // Stripped before the upload base is derived, since both get a "/" of their own in front of a
  // path: ".../me/" would give ".../me//labels".
  std::string base = std::move(options.api_base);
  while (base.ends_with('/')) base.pop_back();
  std::string upload_base = upload_base_of(base);
  return GmailClient(std::move(base), std::move(upload_base), std::move(http), std::move(access_token),
                     std::move(options.retry));
}

Result<std::string> GmailClient::access_token() const {
  if (!access_token_) return fail(ErrorKind::Authentication, "no access token source for this Gmail account");
  return access_token_();
}

std::string GmailClient::url(std::string_view path) const { return api_base_ + "/" + std::string(path); }

Result<net::HttpResponse> GmailClient::get(std::string_view path, std::string& token) const {
  // The token outlives the single try, so one renewed in the first try is what the next starts
  // with.
  return net::send_retrying_busy(
      retry_, [&] { return net::send_with_renewal(http_, net::HttpRequest::get(url(path)), access_token_, token); },
      is_gmail_busy);
}

Result<net::HttpResponse> GmailClient::post_json(std::string_view path, std::string json_body,
                                                 std::string& token) const {
  // Built once outside the lambda: the body is moved in, and every try has to send it again.
  const auto request = net::HttpRequest::json(net::HttpMethod::Post, url(path), std::move(json_body));
  return net::send_retrying_busy(
      retry_, [&] { return net::send_with_renewal(http_, request, access_token_, token); }, is_gmail_turned_away);
}

Result<net::HttpResponse> GmailClient::post_upload(std::string_view path, std::string content_type, std::string body,
                                                   std::string& token) const {
  const auto request = net::HttpRequest::with_body(net::HttpMethod::Post, upload_base_ + "/" + std::string(path),
                                                   std::move(content_type), std::move(body))
                           .once();
  // Another try is right even for mail, because these answers mean it was not taken; after a 503
  // it could go out twice.
  return net::send_retrying_busy(
      retry_, [&] { return net::send_with_renewal(http_, request, access_token_, token); }, is_gmail_turned_away);
}

Result<void> GmailClient::request(std::string_view path, std::string json_body) const {
  TW_TRY_ASSIGN(std::string token, access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, post_json(path, std::move(json_body), token));
  if (!response.success()) {
    return fail(ErrorKind::Network, fmt::format("Gmail {} failed: {}", path, http_failure_detail(response)));
  }
  return {};
}

Result<std::string> GmailClient::download(std::string_view path) const {
  TW_TRY_ASSIGN(std::string token, access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, get(path, token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail attachment download failed: HTTP " + response.status_text());
  }
  return std::move(response.body);
}

Result<void> GmailClient::batch_modify(std::span<const std::string> ids, std::span<const std::string> add,
                                       std::span<const std::string> remove) const {
  if (ids.empty() || (add.empty() && remove.empty())) return {};
  // Gmail refuses a whole batchModify that names more than kBatchModifyLimit ids, so a large
  // selection goes in slices; the first failed slice ends the run.
  for (std::size_t start = 0; start < ids.size(); start += kBatchModifyLimit) {
    // The last slice is cut to what is left, as subspan must not reach past the end: 2500 ids go
    // as 1000, 1000 and 500. Each slice asks for its own token through request().
    auto changed = request("messages/batchModify",
                           encode_batch_modify(ids.subspan(start, std::min(kBatchModifyLimit, ids.size() - start)),
                                               add, remove));
    // The slice's start is also the number of ids already changed: a failure in the third slice
    // reports 2000.
    if (!changed) return failed_after(std::move(changed).error(), start);
  }
  return {};
}

Result<bool> GmailClient::test_connection() const {
  TW_TRY_ASSIGN(std::string token, access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, get("profile", token));
  if (!response.success()) {
    // Any status outside 2xx counts as Authentication here, even a 503 that outlasted the retries;
    // a failure without an answer keeps its own kind.
    return fail(ErrorKind::Authentication, "Gmail connection test failed: " + http_failure_detail(response));
  }
  return true;
}

}  // namespace tidewell::gmail
