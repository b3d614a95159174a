#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/core.h>
#include <openssl/ssl.h>

#include <array>
#include <mutex>
#include <vector>

#include "net/http_status.h"
#include "net/trust_store.h"
#include "net/url.h"
#include "mime/charset.h"
#include "mime/params.h"
#include "util/ascii.h"
#include "util/text.h"

namespace tidewell::net {
namespace {

// Idle handles (each with its open connection) kept for the next requests. A provider has a few
// requests in flight at once; handles beyond this many are closed when their request ends.
constexpr std::size_t kMaxIdleHandles = 16;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL as error texts show it: no query or fragment, which may carry values not meant for logs.
std::string url_for_errors(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Every new TLS connection gets a fresh SSL_CTX from libcurl; it takes the shared store instead
// of parsing the CA bundle again (libcurl is told to load none, so this is the only source).
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
  const auto* extra_ca_file = static_cast<const std::optional<std::string>*>(user);
  auto store = shared_trust_store(*extra_ca_file);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store->get());
  return CURLE_OK;
}

// The most an answer's body may hold once any content coding is undone. Every answer is kept in
// memory whole; the largest the providers get (a Gmail attachment of 50 MB as base64 in JSON, a
// page of 50 long messages) stays far below this. A server that sends more, or a small
// compressed body that unpacks to gigabytes, fails its request instead of filling memory.
constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;

struct Exchange {
  HttpResponse response;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > kMaxBodyBytes - exchange->response.body.size()) {
    exchange->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  exchange->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = static_cast<Exchange*>(user)->response.headers;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new answer begins (after a redirect or an interim answer)
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

// A header name as HTTP allows it: one token, so that it cannot carry a ":" or a line of its own.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// libcurl writes header lines as it gets them: a line break inside a value (a token or an id
// that came from a server) would end the header there and start one of the sender's choosing.
bool is_header_value(std::string_view value) { return !has_line_break_or_nul(value); }

const char* method_word(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

// In the failure of an at_most_once request, or any request but a GET, that went out whole and
// got no answer; what went_out_unanswered looks for.
constexpr std::string_view kUnansweredMark = "no answer came after the request went out";

// Whether the whole request (its head and all of its body) was handed to the connection.
bool request_went_out(CURL* h, const HttpRequest& request) {
  long head_bytes = 0;
  curl_off_t body_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &head_bytes);
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
  const std::size_t body_size = request.body ? request.body->size() : 0;
  return head_bytes > 0 && body_bytes >= 0 && static_cast<std::size_t>(body_bytes) >= body_size;
}

// A GET follows at most this many redirects.
constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect is followed only where the request's own credentials may go: the same host and
// port, over TLS both times. Anything else would carry the bearer token, or a page of mail, to
// a place the provider did not name, or in the clear.
bool same_https_origin(std::string_view from, std::string_view to) {
  auto a = parse_absolute_url(from);
  auto b = parse_absolute_url(to);
  return a && b && a->scheme == "https" && b->scheme == "https" && a->host == b->host &&
         a->effective_port() == b->effective_port();
}

}  // namespace

// Connections are kept by easy handles: a request takes an idle handle (and with it the open
// connection of an earlier request) or a new one, and gives it back when done. libcurl does not
// support one connection cache shared by threads that perform at the same time, so only the
// DNS answers and TLS sessions live in the share, behind its locks.
struct HttpClient::Shared {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  ~Shared() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);  // before the share they use
    if (share) curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();  // the most recently used: its connection is the least likely closed
        idle.pop_back();
        return easy;
      }
    }
    CURL* easy = curl_easy_init();
    if (easy) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    return easy;
  }

  void give_back(CURL* easy) {
    // Drops the finished request's settings (they point into it) and keeps the connection.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    {
      std::lock_guard lock(idle_mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(easy);
        return;
      }
    }
    curl_easy_cleanup(easy);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::del(std::string url) {
  HttpRequest r;
  r.method = HttpMethod::Delete;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::with_body(HttpMethod method, std::string url, std::string content_type, std::string body) {
  HttpRequest r;
  r.method = method;
  r.url = std::move(url);
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

HttpRequest HttpRequest::json(HttpMethod method, std::string url, std::string json_text) {
  return with_body(method, std::move(url), "application/json", std::move(json_text));
}

HttpRequest HttpRequest::form(HttpMethod method, std::string url, const FormPairs& pairs) {
  return with_body(method, std::move(url), "application/x-www-form-urlencoded", form_encode_pairs(pairs));
}

HttpRequest&& HttpRequest::bearer(std::string token) && {
  bearer_token = std::move(token);
  return std::move(*this);
}

HttpRequest&& HttpRequest::header(std::string name, std::string value) && {
  headers.push_back({std::move(name), std::move(value)});
  return std::move(*this);
}

HttpRequest&& HttpRequest::once() && {
  at_most_once = true;
  return std::move(*this);
}

bool went_out_unanswered(const MailError& error) {
  return error.kind == ErrorKind::Network && error.message.find(kUnansweredMark) != std::string::npos;
}

std::string HttpResponse::status_text() const { return http_status_text(status); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals_ascii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string HttpResponse::text() const {
  std::string_view bytes = body;
  // A byte order mark outranks the declared charset, as browsers read bodies.
  if (bytes.starts_with("\xFE\xFF")) return decode_charset(bytes.substr(2), "utf-16be");
  if (bytes.starts_with("\xFF\xFE")) return decode_charset(bytes.substr(2), "utf-16le");
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  std::string label;
  if (auto type = header("Content-Type")) {
    ParameterizedValue parsed = parse_parameterized(*type);
    if (const std::string* charset = parsed.param("charset")) label = *charset;
  }
  return decode_charset(bytes, label);
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  global_init();
  // Read here rather than by the first connection, so that parsing the roots (slow on a loaded
  // machine) never counts against a request's time limit; a bad CA file fails the client, not
  // every request.
  TW_TRY(shared_trust_store(options.extra_ca_file));
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share = curl_share_init();
  if (!shared->share) return fail(ErrorKind::Network, "cannot create the HTTP client");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return HttpClient(std::move(shared));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  // Checked before anything is sent; the values themselves stay out of the error, as they may
  // be secrets.
  for (const auto& header : request.headers) {
    if (!is_header_name(header.name) || !is_header_value(header.value)) {
      return fail(ErrorKind::Network, fmt::format("request to {} failed: a header name or value holds a character "
                                                  "a header cannot carry", url_for_errors(request.url)));
    }
  }
  if ((request.bearer_token && !is_header_value(*request.bearer_token)) || !is_header_value(request.content_type)) {
    return fail(ErrorKind::Network, fmt::format("request to {} failed: a header value holds a character a header "
                                                "cannot carry", url_for_errors(request.url)));
  }

  const HttpClientOptions& options = shared_->options;
  auto give_back = [shared = shared_.get()](CURL* easy) { shared->give_back(easy); };
  std::unique_ptr<CURL, decltype(give_back)> easy(shared_->take(), give_back);
  if (!easy) return fail(ErrorKind::Network, "cannot create an HTTP request");
  CURL* h = easy.get();
  std::array<char, CURL_ERROR_SIZE> error{};
  Exchange exchange;

  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed below, where their target can be checked; libcurl would resend a body
  // to any host a 307 or 308 names.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options.extra_ca_file);
  if (options.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  if (options.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  }
  if (options.inactivity_limit && options.inactivity_limit->count() > 0) {
    // Below one byte per second for the whole span counts as no progress at all.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.inactivity_limit->count()));
    // The speed check starts with the transfer; a peer that stalls the TCP or TLS set-up is
    // held to the same limit unless a connect time-out of its own was given.
    if (!options.connect_timeout) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.inactivity_limit->count()));
    }
  }
  if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());
  // libcurl repeats a request by itself only on a connection it reused (and for an HTTP/2 stream
  // the server refused unprocessed): a connection of the request's own is never repeated on.
  // 7.88 has no option that turns the repeat off.
  if (request.at_most_once) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& header : request.headers) append(header.name + ": " + header.value);
  if (request.bearer_token) append("Authorization: Bearer " + *request.bearer_token);
  if (request.body && !request.content_type.empty()) append("Content-Type: " + request.content_type);
  append("Expect:");  // no 100-continue round trip before larger bodies
  std::unique_ptr<curl_slist, ListDeleter> header_list(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  if (request.method == HttpMethod::Get && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != HttpMethod::Post) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_word(request.method));
    if (request.body || request.method != HttpMethod::Delete) {
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
  }

  // Only a GET without a body is ever sent again; a request that sends or changes something
  // (a token exchange, a message, a move) stops at the redirect.
  const bool may_follow = request.method == HttpMethod::Get && !request.body;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    exchange = Exchange{};
    error[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    CURLcode code = curl_easy_perform(h);
    if (exchange.too_large) {
      return fail(ErrorKind::Network, fmt::format("request to {} failed: the answer is larger than {} bytes",
                                                  url_for_errors(request.url), kMaxBodyBytes));
    }
    if (code != CURLE_OK) {
      std::string detail = error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(code));
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
      // A change that went out and got no answer may have been carried out: its failure says so.
      // (A kept-alive connection that closed was tried again above, by libcurl.)
      if ((request.at_most_once || request.method != HttpMethod::Get) && request_went_out(h, request)) {
        return fail(ErrorKind::Network, fmt::format("request to {} failed: {} ({})", url_for_errors(request.url),
                                                    kUnansweredMark, detail));
      }
      return fail(ErrorKind::Network,
                  fmt::format("request to {} failed: {}", url_for_errors(request.url), detail));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    if (!is_redirect(status)) return std::move(exchange.response);

    const std::string answered = exchange.response.status_text();
    if (!may_follow) {
      return fail(ErrorKind::Network,
                  fmt::format("request to {} failed: the server answered {}, and a {} request follows no redirect",
                              url_for_errors(request.url), answered, method_word(request.method)));
    }
    // A redirect that leaves the origin (or has no Location) comes back as the answer it is: the
    // caller sees a status outside 2xx and goes nowhere else.
    char* target = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
    if (!target || !same_https_origin(url, target)) return std::move(exchange.response);
    if (redirects == kMaxRedirects) {
      return fail(ErrorKind::Network, fmt::format("request to {} failed: the server answered {} after {} redirects",
                                                  url_for_errors(request.url), answered, kMaxRedirects));
    }
    url = target;
  }
}

}  // namespace tidewell::net
