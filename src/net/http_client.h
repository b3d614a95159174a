#pragma once
// The HTTP client of the providers and the sign-in: a small RAII layer on libcurl. HTTP/1.1 and
// HTTP/2 over TLS with certificate and host-name verification always on; requests made through
// one client (and its copies) reuse their connections.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/form.h"

namespace tidewell::net {

enum class HttpMethod { Get, Post, Put, Patch, Delete };

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer ..."
  std::optional<std::string> body;          // raw bytes; with content_type
  std::string content_type;
  // Never sent twice by the library: libcurl sends a request again, on a new connection and
  // without asking, when a kept-alive connection turns out closed before any answer came, which
  // also happens when the server got the request and the connection broke before it answered.
  // A request that must not be carried out twice (a message sent, a draft made) goes on a
  // connection of its own instead, and such a loss fails it (see went_out_unanswered).
  bool at_most_once = false;

  static HttpRequest get(std::string url);
  static HttpRequest del(std::string url);
  // `body` sent as `content_type`.
  static HttpRequest with_body(HttpMethod method, std::string url, std::string content_type, std::string body);
  static HttpRequest json(HttpMethod method, std::string url, std::string json_text);
  static HttpRequest form(HttpMethod method, std::string url, const FormPairs& pairs);
  HttpRequest&& bearer(std::string token) &&;
  HttpRequest&& header(std::string name, std::string value) &&;
  HttpRequest&& once() &&;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in arrival order
  std::string body;                 // raw bytes, after any content coding is undone

  bool success() const { return status >= 200 && status <= 299; }
  // "404 Not Found", or "599 <unknown status code>".
  std::string status_text() const;
  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as text, decoded by the Content-Type charset (UTF-8 when none is named).
  std::string text() const;
};

inline constexpr std::chrono::seconds kDefaultInactivityLimit{60};

struct HttpClientOptions {
  // A CA file trusted in addition to the system's roots (tests point it at their own CA). The
  // system's roots are where OpenSSL looks for them (SSL_CERT_FILE and SSL_CERT_DIR apply).
  std::optional<std::string> extra_ca_file;
  std::optional<std::chrono::milliseconds> timeout;          // whole exchange; none by default
  std::optional<std::chrono::milliseconds> connect_timeout;  // none by default
  // An exchange that moves no byte for this long fails as Network, so that a stalled peer
  // cannot hold a request (and whoever waits on it) forever. Whole seconds; none switches it off.
  std::optional<std::chrono::seconds> inactivity_limit = kDefaultInactivityLimit;
  std::optional<std::string> user_agent;
};

class HttpClient {
 public:
  // Fails (Network) when the options cannot be used, e.g. an unreadable CA file.
  [[nodiscard]] static Result<HttpClient> create(HttpClientOptions options = {});

  // Performs one exchange. Any answer, whatever its status, is a success here; a request that
  // cannot be sent or gets no answer fails as Network with a description that names the URL
  // without its query. Redirects: a GET follows up to 10 of them within its own HTTPS origin
  // (same host and port) and gets any other redirect back as its answer; every other request
  // follows none, and a redirect answer fails it as Network, naming the status.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;  // copies share connections
};

// Whether a failure of HttpClient::send is that of an at_most_once request, or of any request
// but a GET, which went out whole and got no answer: the server may have carried it out, so the
// caller must not take it for undone.
bool went_out_unanswered(const MailError& error);

}  // namespace tidewell::net
