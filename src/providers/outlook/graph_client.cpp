/*
 * Runs the mailbox's Graph operations over HTTP. A public method builds a URL from endpoint_,
 * usually hands the request to exchange, which adds the token, the limit on requests in flight and
 * the retries, then turns the raw answer into a value or a worded error. Since exchange returns an
 * answer whatever its status, methods test the statuses that mean something special, such as 404
 * or 413, before the general success check. Two operations go round exchange: well_known_folders
 * runs its own retry loop over exchange_once, and put_upload_range sends directly, without a
 * token. The me_ methods share me_exchange, which builds their request.
 */
#include "providers/outlook/graph_client.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include "net/retry.h"
#include "net/url.h"
#include "providers/provider.h"
#include "util/base64.h"
#include "util/time.h"

namespace tidewell::providers::outlook {
namespace {

// "{what} failed: HTTP 404 Not Found - {body}".
MailError status_error(ErrorKind kind, std::string_view what, const net::HttpResponse& response) {
  return make_error(kind, fmt::format("{} failed: HTTP {} - {}", what, response.status_text(), response.text()));
}

// A POST of a whole message in MIME form: standard base64 of it, as text/plain, never sent twice.
net::HttpRequest mime_request(std::string url, std::string_view mime_message) {
  // Base64 writes 4 characters for every 3 bytes, so a MIME text of 3,000,000 bytes becomes a body
  // of at least 4,000,000. The once() mark restrains the HTTP library; exchange may still repeat
  // the request after a 401 or a 429, which are refusals.
  return net::HttpRequest::with_body(net::HttpMethod::Post, std::move(url), "text/plain", base64_encode(mime_message))
      .once();
}

constexpr int kUploadComplete = 201;

}  // namespace

// Gives callers that hold a raw answer, such as that of me_post_once, the same error wording as
// the methods here.
MailError graph_status_error(ErrorKind kind, std::string_view what, const net::HttpResponse& response) {
  return status_error(kind, what, response);
}

Result<GraphClient> GraphClient::create(GraphSettings settings, AccessTokenSource access_token) {
  // The origin is checked before the HTTP client is built, so an unusable one fails first.
  TW_TRY_ASSIGN(GraphEndpoint endpoint, GraphEndpoint::create(settings.graph_origin));
  TW_TRY_ASSIGN(net::HttpClient http, net::HttpClient::create(std::move(settings.http)));
  return GraphClient(std::move(endpoint), std::move(http), std::move(access_token), std::move(settings.retry));
}

Result<net::HttpResponse> GraphClient::exchange_once(const net::HttpRequest& request) const {
  // The token is fetched before a place is taken, so a slow token source does not hold up one of
  // the mailbox's places. A renewal after a 401 does happen with the place held. Each call asks
  // for a token afresh, whereas exchange asks once for its whole run of tries.
  TW_TRY_ASSIGN(std::string token, access_token_());
  net::ConcurrencyLimit::Place place(*in_flight_);
  return net::send_with_renewal(http_, request, access_token_, token);
}

Result<net::HttpResponse> GraphClient::exchange(net::HttpRequest request, bool only_reads) const {
  TW_TRY_ASSIGN(std::string token, access_token_());
  // A change is tried again only after a 429, which Graph gives before it carries anything out;
  // a 503 may come after. A GET, or a request that only reads, waits out every busy answer. The
  // place is given back while a busy answer is waited out.
  const net::BusyAnswer busy = request.method == net::HttpMethod::Get || only_reads ? net::is_busy_answer
                                                                                      : net::is_turned_away_undone;
  return net::send_retrying_busy(
      retry_,
      [&]() -> Result<net::HttpResponse> {
        // Taken inside the attempt, so it lasts for one try including its possible repeat with a
        // renewed token. Declared outside the lambda, it would be held through the waits and could
        // starve the other requests of this mailbox.
        net::ConcurrencyLimit::Place place(*in_flight_);
        return net::send_with_renewal(http_, request, access_token_, token);
      },
      busy);
}

// Never yields false: a status outside 2xx is returned as an error, so callers must look at the
// error and not at the value. Even a server error such as 500 is given the kind Authentication
// here, where the other requests report Network.
Result<bool> GraphClient::test_connection() const {
  TW_TRY_ASSIGN(net::HttpResponse response, exchange(net::HttpRequest::get(endpoint_.me_url())));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Authentication, "Outlook connection test", response));
  }
  return true;
}

Result<std::optional<std::string>> GraphClient::me_address() const {
  TW_TRY_ASSIGN(net::HttpResponse response,
                exchange(net::HttpRequest::get(endpoint_.me_url("?$select=mail,userPrincipalName"))));
  if (!response.success()) return std::unexpected(status_error(ErrorKind::Network, "Outlook /me", response));
  return parse_graph_me_address(response.body);
}

Result<std::vector<Folder>> GraphClient::folders(const std::string& account_id) const {
  TW_TRY_ASSIGN(net::HttpResponse response,
                exchange(net::HttpRequest::get(endpoint_.me_url("/mailFolders?$top=100"))));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook sync mailFolders", response));
  }
  return parse_graph_folders(response.body, account_id);
}

Result<std::vector<GraphFolderKind>> GraphClient::well_known_folders() const {
  // These variables outlive a single try: kinds gathers the folders answered so far, asking holds
  // the names still to ask for, and unreadable keeps a parse failure until the retries are over.
  std::vector<GraphFolderKind> kinds;
  std::vector<std::string> asking = graph_well_known_names();
  std::optional<MailError> unreadable;
  // Graph throttles the requests inside a batch one by one: each busy one comes back with its own
  // status and Retry-After while the batch itself answers 200. The batch is asked again for those
  // alone, waited out as a busy answer to the batch would be and within the same bounds.
  std::vector<std::pair<std::string, net::HttpResponse>> busy;
  auto attempt = [&]() -> Result<net::HttpResponse> {
    // Uses exchange_once because the retrying is done around this lambda; exchange would nest a
    // second retry loop inside it and, for a POST, wait out only a 429.
    TW_TRY_ASSIGN(net::HttpResponse response,
                  exchange_once(net::HttpRequest::json(net::HttpMethod::Post, endpoint_.batch_url(),
                                                       graph_well_known_batch_body(asking))));
    if (!response.success()) return response;
    auto answer = parse_graph_well_known_batch(response.body, asking);
    if (!answer) {
      // The error is set aside and the 2xx answer returned, which is not busy and so ends the
      // retries; the check after the loop then reports it.
      unreadable = std::move(answer).error();
      return response;
    }
    // Only what was answered is added, and asking is rebuilt from the busy names alone, so no
    // folder is added twice. If 2 of 6 names come back busy, 4 are settled now and the next batch
    // asks for 2.
    std::ranges::move(answer->kinds, std::back_inserter(kinds));
    busy = std::move(answer->busy);
    asking.clear();
    if (busy.empty()) return response;
    // The longest wait any of them asks for stands for all.
    const net::HttpResponse* longest = &busy.front().second;
    for (const auto& [name, alone] : busy) {
      asking.push_back(name);
      // With waits of 2, 10 and 5 seconds, longest ends on the answer asking for 10. Equal waits
      // keep the earlier one.
      if (net::retry_after(alone, now_utc()) > net::retry_after(*longest, now_utc())) longest = &alone;
    }
    // Handing back the inner busy answer in place of the batch's 200 is what makes the retry loop
    // wait and call again. It is returned as a copy, because longest points into busy, which a
    // later try replaces.
    return *longest;
  };
  TW_TRY_ASSIGN(net::HttpResponse response, net::send_retrying_busy(retry_, attempt));
  if (unreadable) return std::unexpected(std::move(*unreadable));
  // Tested before response, which may itself be one inner answer: the general check below would
  // report it as a failure of the whole batch and lose the folder's name.
  if (!busy.empty()) {
    const auto& [name, alone] = busy.front();
    return std::unexpected(status_error(ErrorKind::Network, "Outlook well-known folder " + name, alone));
  }
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook well-known folders", response));
  }
  return kinds;
}

Result<std::optional<Folder>> GraphClient::archive_folder(const std::string& account_id) const {
  TW_TRY_ASSIGN(net::HttpResponse response,
                exchange(net::HttpRequest::get(endpoint_.me_url("/mailFolders/archive?$select=id,displayName"))));
  // Must come before the success check, which would turn a missing archive folder into an error.
  if (response.status == 404) return std::optional<Folder>();
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook mailFolders/archive", response));
  }
  TW_TRY_ASSIGN(Folder folder, parse_graph_folder(response.body, account_id));
  return std::optional<Folder>(std::move(folder));
}

Result<Folder> GraphClient::make_folder(const std::string& account_id, std::string_view name) const {
  // me_post has already turned a status outside 2xx into an error, so only the body of a
  // successful answer is parsed. As a change, the request is repeated for being busy only after a
  // 429.
  TW_TRY_ASSIGN(std::string answer, me_post("mailFolders", graph_new_folder_body(name)));
  return parse_graph_folder(answer, account_id);
}

Result<GraphMessagePage> GraphClient::message_page(const std::string& account_id, const std::string& folder_id,
                                                   const std::optional<std::string>& cursor) const {
  // Ids from this page can later go into paths that me_exchange sends with the same preference, so
  // both sides must use the immutable form.
  net::HttpRequest request = net::HttpRequest::get(endpoint_.page_url(folder_id, cursor))
                                 .header("Prefer", std::string(kImmutableIdPreference));
  TW_TRY_ASSIGN(net::HttpResponse response, exchange(std::move(request)));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook sync messages", response));
  }
  return parse_graph_message_page(response.body, account_id, folder_id);
}

Result<std::vector<std::string>> GraphClient::messages_with_internet_id(const std::string& account_id,
                                                                        const std::string& folder,
                                                                        const std::string& internet_message_id) const {
  // An OData text literal doubles its quotes; the whole filter is then one encoded query value.
  std::string literal;
  // A value a'b becomes a''b, giving the filter internetMessageId eq 'a''b'; a single quote would
  // end the literal early. Doubling has to come before the encoding, which may leave no plain
  // quote to find.
  for (char c : internet_message_id) literal += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string filter = "internetMessageId eq '" + literal + "'";
  const std::string url = endpoint_.me_url("/mailFolders/" + net::encode_path_segment(folder) +
                                           "/messages?$filter=" + net::encode_path_segment(filter) +
                                           "&$select=id,internetMessageId");
  net::HttpRequest request = net::HttpRequest::get(url).header("Prefer", std::string(kImmutableIdPreference));
  TW_TRY_ASSIGN(net::HttpResponse response, exchange(std::move(request)));
  if (!response.success()) return std::unexpected(status_error(ErrorKind::Network, "Outlook find message", response));
  TW_TRY_ASSIGN(GraphMessagePage page, parse_graph_message_page(response.body, account_id, folder));
  // Graph compares as it likes (case, white space): only the very Message-ID counts.
  std::vector<std::string> ids;
  for (Message& m : page.messages) {
    // Needs internetMessageId in the $select above. No match gives an empty list, not an error,
    // and several messages with the same Message-ID are all returned.
    if (m.message_id_header == internet_message_id) ids.push_back(std::move(m.id));
  }
  return ids;
}

Result<bool> GraphClient::send_mail(std::string_view mime_message) const {
  TW_TRY_ASSIGN(net::HttpResponse response, exchange(mime_request(endpoint_.me_url("/sendMail"), mime_message)));
  // The order of these checks decides the outcome: 413 is an ordinary false, so that the caller
  // can take another way; a server error gets words saying the message may have gone; other
  // failures are plain errors. A 503 arrives here after one try, since exchange repeats a POST as
  // busy only after a 429.
  if (response.status == kGraphRequestTooLarge) return false;
  if (net::may_have_been_carried_out(response)) {
    return fail(ErrorKind::Network, providers::send_server_error_text("Outlook", response.status_text()));
  }
  if (!response.success()) return std::unexpected(status_error(ErrorKind::Network, "Outlook sendMail", response));
  return true;
}

Result<std::string> GraphClient::create_draft(std::string_view mime_message) const {
  net::HttpRequest request = mime_request(endpoint_.me_url("/messages"), mime_message);
  request.headers.push_back({"Prefer", std::string(kImmutableIdPreference)});
  TW_TRY_ASSIGN(net::HttpResponse response, exchange(std::move(request)));
  if (response.status == kGraphRequestTooLarge) return fail(ErrorKind::Validation, std::string(kDraftTextTooLarge));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook create draft", response));
  }
  TW_TRY_ASSIGN(std::optional<std::string> id, parse_graph_string_member(response.body, "id"));
  // An empty id is refused along with an absent one, because it would produce paths such as
  // messages//send in the steps that follow.
  if (!id || id->empty()) return fail(ErrorKind::Network, "Outlook create draft answer names no message");
  return std::move(*id);
}

Result<bool> GraphClient::put_upload_range(std::string_view url, std::string_view bytes, std::uint64_t first,
                                           std::uint64_t total) const {
  // An empty range sends nothing, as its last byte would come before its first. An empty file
  // (first 0, total 0) therefore counts as whole without a request, while an empty range short of
  // the end gives false.
  if (bytes.empty()) return first >= total;
  auto parsed = net::parse_absolute_url(url);
  // Plain http passes only when the address has the configured Graph origin. The request below
  // uses the parsed form, so what was checked is what is sent.
  if (!parsed || (parsed->scheme != "https" && !endpoint_.same_origin_url(url))) {
    return fail(ErrorKind::Network, "Outlook gave an upload address that is not https");
  }
  // Content-Range names the last byte inclusively, hence the minus 1: 3,276,800 bytes starting at
  // 3,276,800 in a file of 8,000,000 give "bytes 3276800-6553599/8000000".
  const net::HttpRequest request =
      net::HttpRequest::with_body(net::HttpMethod::Put, parsed->text(), "application/octet-stream", std::string(bytes))
          .header("Content-Range", fmt::format("bytes {}-{}/{}", first, first + bytes.size() - 1, total));
  // The ranges count against the mailbox's four requests at once like any other.
  auto sent = [&] {
    net::ConcurrencyLimit::Place place(*in_flight_);
    // Sent straight through http_, so there is no bearer token, no renewal and no waiting out of a
    // busy answer: a 429 or 503 becomes an error for the caller. The place is released as the
    // lambda returns, before the answer is examined.
    return http_.send(request);
  }();
  TW_TRY_ASSIGN(net::HttpResponse response, std::move(sent));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook attachment upload", response));
  }
  // 200 carries the ranges still expected ("nextExpectedRanges"); only 201 says the file is whole.
  return response.status == kUploadComplete;
}

Result<void> GraphClient::me_request(net::HttpMethod method, std::string_view path,
                                     std::optional<std::string> json_body) const {
  TW_TRY_ASSIGN(net::HttpResponse response, me_exchange(method, path, std::move(json_body)));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook " + std::string(path), response));
  }
  return {};
}

Result<std::string> GraphClient::me_post(std::string_view path, std::string json_body) const {
  TW_TRY_ASSIGN(net::HttpResponse response, me_exchange(net::HttpMethod::Post, path, std::move(json_body)));
  if (!response.success()) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook " + std::string(path), response));
  }
  // Differs from me_request only in handing back the body, for callers that need what Graph
  // created.
  return std::move(response.body);
}

Result<void> GraphClient::me_delete(std::string_view path) const {
  TW_TRY_ASSIGN(net::HttpResponse response, me_exchange(net::HttpMethod::Delete, path, std::nullopt));
  // 404: another client removed it first, and gone is what was asked for.
  if (!response.success() && response.status != 404) {
    return std::unexpected(status_error(ErrorKind::Network, "Outlook " + std::string(path), response));
  }
  return {};
}

Result<net::HttpResponse> GraphClient::me_post_once(std::string_view path, std::optional<std::string> json_body) const {
  // The final true sets at_most_once. The status is left unchecked, so the caller must test it
  // itself: a refusal such as 413 comes back as a response, not as an error.
  return me_exchange(net::HttpMethod::Post, path, std::move(json_body), true);
}

Result<net::HttpResponse> GraphClient::me_exchange(net::HttpMethod method, std::string_view path,
                                                   std::optional<std::string> json_body, bool once) const {
  net::HttpRequest request;
  request.method = method;
  request.at_most_once = once;
  request.url = endpoint_.me_url("/" + std::string(path));
  // Without a body the content type is left out as well, as for a DELETE. An empty object "{}" is
  // still a body and is sent as JSON.
  if (json_body) {
    request.body = std::move(json_body);
    request.content_type = "application/json";
  }
  // Tells Graph to answer with immutable ids, the same form that message_page and create_draft ask
  // for.
  request.headers.push_back({"Prefer", std::string(kImmutableIdPreference)});
  return exchange(std::move(request));
}

}  // namespace tidewell::providers::outlook
