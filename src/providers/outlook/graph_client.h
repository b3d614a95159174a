#pragma once
// The Graph requests of an Outlook / Microsoft 365 account, for the signed-in user ("/v1.0/me").
// Every request carries a bearer token taken from the injected source right before it is built;
// the source refreshes tokens, this client never does. When Graph refuses a token (401) the
// source is asked to renew it and the request is repeated once with the new one. Only the message page and the per-message
// requests ask Graph for immutable ids (Prefer: IdType="ImmutableId"), so a message keeps its id
// when it moves. Reads (GET) that Graph turns away as busy (429, 503) are tried again as the
// retry policy says (net/retry.h); a change only after a 429, which Graph answers before it
// carries anything out. A request that sends mail or makes or adds to a draft goes on a
// connection of its own, so that the HTTP library never sends it twice (net::HttpRequest::
// at_most_once). At most four requests of one client are on the wire at once, upload ranges
// included: the most Graph serves per mailbox. Transport failures are Network errors with the
// HTTP client's own text; a failure of the token source is returned unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/bearer_token.h"
#include "net/concurrency_limit.h"
#include "net/http_client.h"
#include "net/retry.h"
#include "providers/outlook/graph_codec.h"
#include "providers/outlook/graph_endpoint.h"

namespace tidewell::providers::outlook {

// Gives the bearer token for the next request, and a new one when Graph refuses one. Called
// from whichever thread runs an operation, possibly from several at once, so it must be safe to
// call concurrently.
using AccessTokenSource = net::BearerTokenSource;

inline constexpr std::string_view kImmutableIdPreference = "IdType=\"ImmutableId\"";
// Graph runs at most four requests at once for one mailbox and refuses more with 429.
inline constexpr std::size_t kGraphRequestsPerMailbox = 4;
inline constexpr int kGraphRequestTooLarge = 413;
// The failure of a draft whose text alone is more than one request may carry.
inline constexpr std::string_view kDraftTextTooLarge =
    "The message text is too long for Outlook, which takes about 3 MB of text in one message. Shorten it, or "
    "attach the text as a file, then send it again.";

// "{what} failed: HTTP 404 Not Found - {body}".
MailError graph_status_error(ErrorKind kind, std::string_view what, const net::HttpResponse& response);

struct GraphSettings {
  std::string graph_origin = std::string(kGraphProductionOrigin);
  net::HttpClientOptions http;  // time-outs and CA files pass straight to the HTTP client
  net::RetryPolicy retry;       // how reads wait out a busy Graph
};

class GraphClient {
 public:
  // Errors: Validation for an unusable origin; Network when the HTTP client cannot be built.
  [[nodiscard]] static Result<GraphClient> create(GraphSettings settings, AccessTokenSource access_token);

  // GET /v1.0/me. true on any 2xx. Errors: Authentication "Outlook connection test failed:
  // HTTP {status} - {body}" for any other status; Network; the token source's error.
  [[nodiscard]] Result<bool> test_connection() const;

  // GET /v1.0/me?$select=mail,userPrincipalName: the signed-in user's address as
  // parse_graph_me_address reads it. Errors: Network "Outlook /me failed: HTTP {status} -
  // {body}", Network for a body that is not JSON or a transport failure; the token source's.
  [[nodiscard]] Result<std::optional<std::string>> me_address() const;

  // GET /v1.0/me/mailFolders?$top=100, one request, no next link followed. Errors: Network
  // "Outlook sync mailFolders failed: HTTP {status} - {body}", Network for a body that is not
  // JSON or a transport failure; the token source's error.
  [[nodiscard]] Result<std::vector<Folder>> folders(const std::string& account_id) const;

  // POST /v1.0/$batch of graph_well_known_batch_body: the ids of the mailbox's well-known
  // folders, whatever their display names (parse_graph_well_known_batch). It only reads, so a busy
  // Graph is waited out as for a GET, the batch's own answer as each request inside it: the
  // requests turned away as busy are asked again, by themselves, after the longest Retry-After
  // among them. Errors: Network "Outlook well-known folders failed: HTTP {status} - {body}",
  // "Outlook well-known folder {name} failed: HTTP {status} - {body}" for a request still busy
  // when the tries run out, those of parse_graph_well_known_batch, Network; the token source's.
  [[nodiscard]] Result<std::vector<GraphFolderKind>> well_known_folders() const;

  // GET /v1.0/me/mailFolders/archive?$select=id,displayName: the mailbox's archive folder, none
  // when it has none (404: Graph makes one only when Outlook first archives). Errors: Network
  // "Outlook mailFolders/archive failed: HTTP {status} - {body}", those of parse_graph_folder,
  // Network; the token source's error.
  [[nodiscard]] Result<std::optional<Folder>> archive_folder(const std::string& account_id) const;
  // POST /v1.0/me/mailFolders {"displayName": name}: a new top-level folder. Errors: Network
  // "Outlook mailFolders failed: HTTP {status} - {body}", those of parse_graph_folder, Network;
  // the token source's error.
  [[nodiscard]] Result<Folder> make_folder(const std::string& account_id, std::string_view name) const;

  // One page of a folder: the cursor when it is a next link of the configured origin, otherwise
  // the folder's first page. Errors: Network "Outlook sync messages failed: HTTP {status} -
  // {body}", Network for a body that is not JSON or a transport failure; the token source's error.
  [[nodiscard]] Result<GraphMessagePage> message_page(const std::string& account_id, const std::string& folder_id,
                                                      const std::optional<std::string>& cursor) const;

  // GET /v1.0/me/mailFolders/{folder}/messages filtered to the internetMessageId given (immutable
  // ids asked for): the ids of the folder's messages that carry exactly that Message-ID. `folder`
  // is a folder id or a well-known name. Errors: Network "Outlook find message failed: HTTP
  // {status} - {body}", those of parse_graph_message_page, Network; the token source's error.
  [[nodiscard]] Result<std::vector<std::string>> messages_with_internet_id(const std::string& account_id,
                                                                           const std::string& folder,
                                                                           const std::string& internet_message_id) const;

  // POST /v1.0/me/sendMail with the whole message in MIME form (standard base64, as text/plain),
  // so that every header line goes out as built: the JSON form takes only "x-" headers, never
  // In-Reply-To, References or Message-ID. true once sent; false when Graph refused the request
  // as too large (413), which sends nothing. The answer body is not read.
  // Errors: Network send_server_error_text's words for a server error (500, 502, 503, 504), after
  // which the message may have gone; "Outlook sendMail failed: HTTP {status} - {body}", Network (one for which
  // net::went_out_unanswered holds when the connection broke after the message went out); the
  // token source's error.
  [[nodiscard]] Result<bool> send_mail(std::string_view mime_message) const;
  // POST /v1.0/me/messages with a message in MIME form, as send_mail sends it: a draft of it in
  // Drafts, whose id is returned. Errors: Validation kDraftTextTooLarge when Graph refuses it as
  // too large (413); Network "Outlook create draft failed: HTTP {status} - {body}", "Outlook
  // create draft answer names no message", Network (see send_mail); the token source's error.
  [[nodiscard]] Result<std::string> create_draft(std::string_view mime_message) const;
  // PUT of `bytes`, the range of a file of `total` bytes that starts at `first`, to the URL of an
  // attachment upload session: true when Graph says the file is whole (201 Created), false when
  // it answers with the ranges it still expects (200). The URL carries its own authorisation, so
  // no bearer token goes with it (it names another host); it must be https or of the Graph
  // origin. Errors: Network "Outlook gave an upload address that is not https", "Outlook
  // attachment upload failed: HTTP {status} - {body}", Network.
  [[nodiscard]] Result<bool> put_upload_range(std::string_view url, std::string_view bytes, std::uint64_t first,
                                              std::uint64_t total) const;
  // A POST to "/v1.0/me/" + path as me_request makes it, with or without a JSON body, on a
  // connection of its own (it adds to or sends a draft); its answer is returned whatever the
  // status. Errors: Network (see send_mail); the token source's error.
  [[nodiscard]] Result<net::HttpResponse> me_post_once(std::string_view path,
                                                       std::optional<std::string> json_body) const;

  // One request to "/v1.0/me/" + path (path already encoded, e.g. "messages/{id}/move") with an
  // optional JSON body; any 2xx is success and the answer body is not read. Errors: Network
  // "Outlook {path} failed: HTTP {status} - {body}", Network; the token source's error.
  [[nodiscard]] Result<void> me_request(net::HttpMethod method, std::string_view path,
                                        std::optional<std::string> json_body) const;
  // A POST of a JSON body as me_request makes it, whose answer body is returned.
  [[nodiscard]] Result<std::string> me_post(std::string_view path, std::string json_body) const;
  // DELETE "/v1.0/me/" + path as me_request does it, except that a 404 is success too: the item
  // is gone already (another client deleted it), which is what the request asks for.
  [[nodiscard]] Result<void> me_delete(std::string_view path) const;

  const GraphEndpoint& endpoint() const { return endpoint_; }

 private:
  GraphClient(GraphEndpoint endpoint, net::HttpClient http, AccessTokenSource access_token, net::RetryPolicy retry)
      : endpoint_(std::move(endpoint)),
        http_(std::move(http)),
        access_token_(std::move(access_token)),
        retry_(std::move(retry)),
        in_flight_(std::make_shared<net::ConcurrencyLimit>(kGraphRequestsPerMailbox)) {}

  // The token, then the exchange (repeated once with a renewed token when Graph refuses the
  // first, and a GET, or a request that only reads, again while Graph is busy; a change only after
  // a 429); a status outside 2xx is left to the caller.
  [[nodiscard]] Result<net::HttpResponse> exchange(net::HttpRequest request, bool only_reads = false) const;
  // One try of the exchange: the token, the request, repeated once with a renewed token when
  // Graph refuses the first; a busy answer is the caller's to wait out.
  [[nodiscard]] Result<net::HttpResponse> exchange_once(const net::HttpRequest& request) const;
  // One request of me_request, me_delete or me_post_once; a status outside 2xx is left to the
  // caller.
  [[nodiscard]] Result<net::HttpResponse> me_exchange(net::HttpMethod method, std::string_view path,
                                                      std::optional<std::string> json_body, bool once = false) const;

  GraphEndpoint endpoint_;
  net::HttpClient http_;
  AccessTokenSource access_token_;
  net::RetryPolicy retry_;
  std::shared_ptr<net::ConcurrencyLimit> in_flight_;  // shared by copies: one mailbox
};

}  // namespace tidewell::providers::outlook
