#pragma once
// What test programs need of the peers that tests/servers starts: where they listen, the CA
// to trust, and the HTTPS peer's scripted routes and recorded requests. Failures throw (tests
// report them as errors).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/imap/client.h"
#include "records/account.h"

namespace tidewell::peers {

using Headers = std::vector<std::pair<std::string, std::string>>;

// TIDEWELL_PEERS_DIR, set by CTest for test programs that use the peers.
std::string peers_dir();
// The test CA (trusted by tests) and an unrelated CA (for checks that the wrong one fails).
std::string test_ca_file();
std::string unrelated_ca_file();
// A port from ports.env of a peer: ("mail", "IMAP"), ("mail", "IMAPS"), ("mail", "SMTP_SUBMISSION"),
// ("mail", "SMTP_IMPLICIT"), ("mail", "SMTP_PLAIN"), ("mail", "SMTP_LOGIN_ONLY"),
// ("mail", "SMTP_NOOP_REFUSED"), ("mail", "LMTP"), ("https", "HTTPS"), ("https", "HTTP").
std::uint16_t port(std::string_view peer, std::string_view name);
// The settings of a user of the mail peer: IMAP and SMTP on localhost, both with implicit TLS.
ImapSmtpConfig mail_account_config(std::string user, std::optional<std::string> password);

// The commands the mail peer reads from the IMAP sessions of `user`, as Dovecot logs them after
// the log-in. start_imap_log makes the user's log folder (empty) and must come before the
// sessions to be seen; imap_sessions gives each session logged since as its command lines,
// without their tags ("SELECT \"INBOX\" (CONDSTORE)"), the sessions in no set order.
void start_imap_log(const std::string& user);
std::vector<std::vector<std::string>> imap_sessions(const std::string& user);
// Dovecot loses a mailbox's UID list and index and rebuilds them (as after a crash or a restore,
// by doveadm force-resync): every message stays, under new UIDs counted from 1 and a new
// UIDVALIDITY. `mailbox` as the user's IMAP session names it ("INBOX.Archive" in the INBOX.
// layout); a mailbox that does not exist is left alone.
void rebuild_mailbox_uids(const std::string& user, const std::string& mailbox);
// A session of another mail client, logged in as `user` over IMAP with implicit TLS; throws
// when the peer refuses it.
net::imap::Client imap_log_in(const std::string& user, const std::string& password = "freshpw");

struct FakeResponse {
  int status = 200;
  std::optional<std::string> reason;  // sent in the status line instead of the usual phrase
  Headers headers;
  std::string body;
  bool drop = false;  // close the connection without answering
  std::chrono::milliseconds delay{0};  // waited before answering (or dropping)
  // Answers as an authorization endpoint whose user consented: 302 to the request's redirect_uri
  // with this code and the request's state.
  std::optional<std::string> authorize_code{};
  // A "Retry-After" header in its HTTP-date form, naming the time this long after the answer
  // (a date cannot be scripted ahead: it depends on when the answer goes).
  std::optional<std::chrono::seconds> retry_after_date{};
};

struct FakeRoute {
  std::string method;  // "GET", ..., or "*"
  std::string path;    // below the scope, starting with "/"
  std::optional<std::string> query;  // exact match when given
  std::vector<FakeResponse> responses;  // the n-th match gets the n-th; the last repeats
  // When given, only a request whose body (read as UTF-8) holds a match of this regular
  // expression (Python's syntax) takes the route: a service that refuses some bodies.
  std::optional<std::string> body_pattern{};
  // When given, only a request whose body is longer than this many bytes takes the route: a
  // service's refusal of requests over its size limit.
  std::optional<std::size_t> body_over{};
  // Whether `path` matches every path that begins with it (a limit that holds for a whole API).
  bool path_prefix = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // below the scope
  std::string query;
  Headers headers;
  std::string body;
  int client_port = 0;  // tells connections apart
  int connection = 0;             // the server's number of the TLS connection (one handshake each)
  int request_on_connection = 0;  // 1 for the first request of its connection
  int in_flight = 0;  // requests of the same scope being handled when this one arrived, itself included
  std::string local_address;  // the listener's address: "127.0.0.1", or "127.0.0.2" for the other host
  bool tls = true;            // false when it came to a plain HTTP listener
  std::optional<std::string> header(std::string_view name) const;  // ASCII case ignored
};

// One test's share of the HTTPS peer: its routes live under "/{scope}" so that tests running at
// the same time never see each other's routes or requests.
class FakeHttps {
 public:
  explicit FakeHttps(std::string scope);
  ~FakeHttps();
  FakeHttps(const FakeHttps&) = delete;
  FakeHttps& operator=(const FakeHttps&) = delete;

  // "https://localhost:{port}/{scope}{path}".
  std::string url(std::string_view path = "") const;
  // The same routes on another host: "https://127.0.0.2:{port}/{scope}{path}" (the certificate
  // names it too).
  std::string other_host_url(std::string_view path = "") const;
  // The same routes without TLS: "http://{host}:{HTTP port}/{scope}{path}".
  std::string plain_url(std::string_view host, std::string_view path = "") const;
  void set_routes(const std::vector<FakeRoute>& routes);
  std::vector<RecordedRequest> requests() const;

 private:
  std::string scope_;
  std::string routes_file_;
};

// The most requests of the list that the server handled at once, and the TLS handshakes that
// carried them (connections whose first request is in the list).
int peak_in_flight(const std::vector<RecordedRequest>& requests);
int handshakes(const std::vector<RecordedRequest>& requests);

// One message accepted by the SMTP server.
struct SmtpRecord {
  std::string listener;  // "submission", "implicit", "plain", "login-only" or "noop-refused"
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::optional<std::string> auth_user;
  std::optional<std::string> auth_mechanism;
  bool tls = false;
  std::string data;  // the message as received
};
std::vector<SmtpRecord> smtp_received();

}  // namespace tidewell::peers
