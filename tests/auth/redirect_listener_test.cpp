// The loopback redirect listener over real sockets on 127.0.0.1: every answer byte for byte,
// which requests end the wait and which leave it running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/redirect_listener.h"
#include "util/log.h"

namespace tidewell::auth {
namespace {

using namespace std::chrono_literals;

// The expected bare refusals. Each has an empty body and says so with a zero length, so a client
// knows the answer is complete at the blank line. 405 answers a request whose method is not
// exactly GET, 400 an unusable target or a callback without a code, 404 any other path.
const std::string k405 = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Sent when the state is wrong or absent. The page names neither the expected nor the received
// value.
const std::string kSecurityPage =
    "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'><h2 "
    "style='color:#ef4444;'>Security Error</h2><p>CSRF state validation failed.</p></body></html>";
const std::string kSuccessPage =
    "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>Signed in - Tidewell</title></head><body "
    "style='font:16px/1.5 system-ui,sans-serif;background:#0f1020;color:#eceaff;display:grid;place-items:center;"
    "height:100vh;margin:0'><div style='text-align:center'><h1 style='font-weight:600;margin:0 0 8px'>Signed "
    "in</h1><p style='color:#a8a7c8;margin:0'>You can close this tab and return to Tidewell.</p></div></body></html>";

// Builds the whole expected answer around a page. The length is counted in bytes from the page
// itself, so kSecurityPage with its 186 bytes gives "Content-Length: 186", and a listener that
// sends a different length or page fails the comparison.
std::string html_answer(const std::string& status, const std::string& page) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// The address is in host byte order and converted here, which lets a caller write INADDR_LOOPBACK
// + 1 for 127.0.0.2. On success the caller owns the descriptor and must close it.
int connect_to(std::uint16_t port, std::uint32_t address = INADDR_LOOPBACK) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  // A refused connection is an expected outcome in several tests, so it is reported as -1 and the
  // socket is released here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects until the peer closes (0) or the connection fails (-1). The two look alike to the
// caller, who gets whatever arrived before. There is no timeout: it blocks for as long as the
// other side keeps the connection open and silent.
std::string read_all(int fd) {
  std::string out;
  char buffer[1024];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends one request on a new connection and returns everything written back until the close.
std::string round_trip(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  // Thrown rather than asserted because the function returns a value. GoogleTest reports the
  // exception as a failure, and unwinding still runs ~Served, which stops the worker.
  if (fd < 0) throw std::runtime_error("cannot connect");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // This returns only because the listener closes after its answer; a listener that kept the
  // connection open would hang the test here.
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

// A listener served on its own thread.
struct Served {
  std::uint16_t port = 0;
  std::stop_source stop;
  // Good for one get(); after that it is no longer valid, and finished() must not be called.
  std::future<Result<OAuthRedirect>> result;

  // Without an expected state the listener accepts callbacks that carry none. The port is open
  // before the constructor returns, so a test can connect at once even if the worker has not
  // started: the system queues the connection.
  explicit Served(std::optional<std::string> expected_state, RedirectListenerOptions options = {}) {
    auto listener = LoopbackListener::bind_loopback();
    if (!listener) throw std::runtime_error(listener.error().message);
    // Must be read before the listener is moved into the task below.
    port = listener->port();
    // The task owns the listener, and the lambda is mutable so that it can move it on into the
    // serving call. The launch policy matters: a deferred task would not start until someone
    // waited for it, and the clients would get no answer.
    result = std::async(std::launch::async, [l = std::move(*listener), expected_state, token = stop.get_token(),
                                             options]() mutable {
      return serve_oauth_redirect(std::move(l), expected_state, token, options);
    });
  }
  ~Served() {
    // Stop comes before the wait, or a test that leaves early through a failed assertion would
    // block here on a listener still waiting for its redirect. After get() the future is invalid
    // and there is nothing left to wait for.
    stop.request_stop();
    if (result.valid()) result.wait();
  }
  // A poll that does not block. It needs a future whose result has not been taken yet.
  bool finished() { return result.wait_for(0ms) == std::future_status::ready; }
};

TEST(RedirectListener, BindsLoopbackOnly) {
  auto listener = LoopbackListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_NE(listener->port(), 0);
  EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
  // Nothing serves this listener, yet the connect succeeds, because the system completes
  // connections for a listening socket before they are accepted.
  int client = connect_to(listener->port());
  EXPECT_GE(client, 0);
  if (client >= 0) ::close(client);
  // 127.0.0.2 reaches this machine too; a listener on every address would accept there.
  EXPECT_LT(connect_to(listener->port(), INADDR_LOOPBACK + 1), 0);
}

// One listener takes all the cases in turn, so each also shows that the one before did no harm.
// Most carry a valid code and state and are wrong in one respect only, which pins the reason for
// the refusal. An error without the right state is refused like a code without it, so a forged
// error cannot end the sign-in.
TEST(RedirectListener, StrayRequestsGetFixedAnswersAndTheWaitGoesOn) {
  Served served(std::string("S"));
  struct Case {
    const char* what;
    std::string request;
    std::string answer;
  } cases[] = {
      {"POST", "POST /callback?code=abc&state=S HTTP/1.1\r\nHost: x\r\n\r\n", k405},
      {"lower-case method", "get /callback?code=abc&state=S HTTP/1.1\r\n\r\n", k405},
      {"no request line", "\r\n\r\n", k405},
      {"icon", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", k404},
      {"trailing slash", "GET /callback/?code=abc&state=S HTTP/1.1\r\n\r\n", k404},
      {"sub-path", "GET /callback/x?code=abc&state=S HTTP/1.1\r\n\r\n", k404},
      {"upper-case path", "GET /Callback?code=abc&state=S HTTP/1.1\r\n\r\n", k404},
      {"query only", "GET ?code=abc&state=S HTTP/1.1\r\n\r\n", k404},
      {"bad port", "GET http://127.0.0.1:99999/callback?code=abc&state=S HTTP/1.1\r\n\r\n", k400},
      {"bad host", "GET //[::1/callback?code=abc&state=S HTTP/1.1\r\n\r\n", k400},
      {"wrong state", "GET /callback?code=abc&state=T HTTP/1.1\r\n\r\n", html_answer("400 Bad Request", kSecurityPage)},
      {"no state", "GET /callback?code=abc HTTP/1.1\r\n\r\n", html_answer("400 Bad Request", kSecurityPage)},
      {"error, wrong state", "GET /callback?error=access_denied&state=T HTTP/1.1\r\n\r\n",
       html_answer("400 Bad Request", kSecurityPage)},
      {"error, no state", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n",
       html_answer("400 Bad Request", kSecurityPage)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(served.port, c.request), c.answer) << c.what;
    // The answer alone would not show this: a listener could refuse the request and still give up
    // waiting.
    EXPECT_FALSE(served.finished()) << c.what;
  }
  // The state lies beyond the one 4,096-byte read, so it is never seen. The unread rest makes the
  // close a reset, so the answer may not arrive whole; what counts is that the wait goes on.
  (void)round_trip(served.port, "GET /callback?code=abc&pad=" + std::string(4096, 'p') + "&state=S HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(served.finished());

  // Counts the literals independently of the listener. For 405 that is 33 bytes of status line, 19
  // for each of the two headers and 2 for the blank line, 73 in all.
  EXPECT_EQ(k405.size(), 73u);
  EXPECT_EQ(k400.size(), 66u);
  EXPECT_EQ(k404.size(), 64u);
  EXPECT_EQ(kSecurityPage.size(), 186u);

  // A connection closed without a byte gets nothing and changes nothing.
  int silent = connect_to(served.port);
  ASSERT_GE(silent, 0);
  ::close(silent);

  // The same listener now gets the real redirect. The code is form-decoded: the plus becomes a
  // space and %21 an exclamation mark, so "a+b%21" arrives as "a b!".
  EXPECT_EQ(round_trip(served.port, "GET /callback?code=a+b%21&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            html_answer("200 OK", kSuccessPage));
  auto result = served.result.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (OAuthRedirect{"a b!", "S"}));
  EXPECT_LT(connect_to(served.port), 0) << "the port is closed once the redirect arrived";
}

// Each case gets a listener of its own, since each of these requests ends the wait. With the state
// accepted, or none expected, even a missing code or a reported error settles the result, as a
// failure.
TEST(RedirectListener, CallbacksThatEndTheWait) {
  struct Case {
    const char* what;
    std::optional<std::string> expected_state;
    std::string request;
    std::string answer;
    // Compared whole, so for failures both the kind and the exact message count.
    Result<OAuthRedirect> result;
  } cases[] = {
      {"last code wins", "S", "GET /callback?code=1&code=2&state=S HTTP/1.1\r\n\r\n",
       html_answer("200 OK", kSuccessPage), OAuthRedirect{"2", "S"}},
      {"absolute target", "S", "GET http://127.0.0.1/callback?state=S&code=xyz HTTP/1.1\r\n\r\n",
       html_answer("200 OK", kSuccessPage), OAuthRedirect{"xyz", "S"}},
      {"no state expected", std::nullopt, "GET /callback?code=c HTTP/1.1\r\n\r\n",
       html_answer("200 OK", kSuccessPage), OAuthRedirect{"c", std::nullopt}},
      {"no code", "S", "GET /callback?state=S HTTP/1.1\r\n\r\n", k400,
       fail(ErrorKind::Authentication, "Missing authorization code in callback")},
      {"error", "S", "GET /callback?error=access_denied&state=S HTTP/1.1\r\n\r\n",
       html_answer("400 Bad Request",
                   "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'><h2 "
                   "style='color:#ef4444;'>OAuth Authentication Error</h2><p>access_denied: </p></body></html>"),
       fail(ErrorKind::Authentication, "OAuth failed: access_denied ()")},
      {"error escaped in the page, raw in the message", "S",
       "GET /callback?state=S&error=%3Cscript%3E&error_description=a%22b%26c%27d%3Ee+f HTTP/1.1\r\n\r\n",
       html_answer("400 Bad Request",
                   "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'><h2 "
                   "style='color:#ef4444;'>OAuth Authentication Error</h2><p>&lt;script&gt;: "
                   "a&quot;b&amp;c&#39;d&gt;e f</p></body></html>"),
       fail(ErrorKind::Authentication, "OAuth failed: <script> (a\"b&c'd>e f)")},
      {"error without a state check", std::nullopt, "GET /callback?error=server_error HTTP/1.1\r\n\r\n",
       html_answer("400 Bad Request",
                   "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'><h2 "
                   "style='color:#ef4444;'>OAuth Authentication Error</h2><p>server_error: </p></body></html>"),
       fail(ErrorKind::Authentication, "OAuth failed: server_error ()")},
  };
  for (const auto& c : cases) {
    Served served(c.expected_state);
    EXPECT_EQ(round_trip(served.port, c.request), c.answer) << c.what;
    // The browser's answer and the caller's result are checked separately because they differ: the
    // page shows an escaped "&lt;script&gt;" where the message keeps "<script>".
    EXPECT_EQ(served.result.get(), c.result) << c.what;
  }
}

TEST(RedirectListener, StateMismatchIsLoggedWithoutTheExpectedState) {
  // The default filter is put back below, so that later tests in this process do not run with this
  // one.
  log::install(*log::Filter::parse("tidewell_core::auth::oauth=debug"), false);
  ::testing::internal::CaptureStdout();
  {
    Served served(std::string("expected-secret-state"));
    EXPECT_EQ(round_trip(served.port, "GET /callback?code=abc&state=forged HTTP/1.1\r\n\r\n"),
              html_answer("400 Bad Request", kSecurityPage));
    EXPECT_EQ(round_trip(served.port, "GET /callback?code=abc HTTP/1.1\r\n\r\n"),
              html_answer("400 Bad Request", kSecurityPage));
    EXPECT_EQ(round_trip(served.port, "GET /callback?code=real&state=expected-secret-state HTTP/1.1\r\n\r\n"),
              html_answer("200 OK", kSuccessPage));
    // Taking the result shows that the worker is done, so its log lines are written before the
    // captured output is collected.
    EXPECT_EQ(served.result.get().value().code, "real");
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  EXPECT_NE(out.find("CSRF state mismatch: expected (withheld), got \"forged\""), std::string::npos) << out;
  EXPECT_NE(out.find("CSRF state mismatch: expected (withheld), got (none)"), std::string::npos) << out;
  // The text stops at the colon because the client's port is chosen by the system and differs on
  // each run.
  EXPECT_NE(out.find("Incoming loopback connection from: 127.0.0.1:"), std::string::npos) << out;
  // Searches the whole output, so it also covers the accepted request, which carried the expected
  // state itself.
  EXPECT_EQ(out.find("expected-secret-state"), std::string::npos) << out;
}

TEST(RedirectListener, AnIdleConnectionIsClosedAndTheNextOneServed) {
  Served served(std::string("S"), RedirectListenerOptions{300ms});
  // Connected first, so it is ahead of the real request in the queue. It sends nothing and stays
  // open, which leaves the 300 ms limit as the only way past it.
  int idle = connect_to(served.port);
  ASSERT_GE(idle, 0);
  // Served strictly one at a time: this request waits until the idle connection is given up.
  std::string answer = round_trip(served.port, "GET /callback?code=abc&state=S HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer, html_answer("200 OK", kSuccessPage));
  EXPECT_EQ(read_all(idle), "") << "closed without an answer";
  ::close(idle);
  EXPECT_EQ(served.result.get(), (OAuthRedirect{"abc", "S"}));
}

// A port scan or any local program may reset its connection instead of closing it; only that
// connection is lost, the wait goes on and the real redirect still settles the sign-in.
TEST(RedirectListener, AConnectionResetByItsPeerLeavesTheWaitRunning) {
  Served served(std::string("S"));
  const std::string kStray = "GET /favicon.ico HTTP/1.1\r\n\r\n";
  // Two resets: one before any byte is sent, one after a complete request whose answer may then
  // have nowhere to go. The cast gives both list elements the same pointer type, without which the
  // list would not compile.
  for (const std::string* sent : {static_cast<const std::string*>(nullptr), &kStray}) {
    int fd = connect_to(served.port);
    ASSERT_GE(fd, 0);
    if (sent) ::send(fd, sent->data(), sent->size(), MSG_NOSIGNAL);
    linger abortive{1, 0};  // the close sends a reset, as a connect scan does
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
  }
  int fd = connect_to(served.port);
  ASSERT_GE(fd, 0) << "the listener is still open";
  const std::string request = "GET /callback?code=abc&state=S HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_all(fd), html_answer("200 OK", kSuccessPage));
  ::close(fd);
  auto result = served.result.get();
  // The message is looked up only for a failure, to show which error ended the wait.
  EXPECT_EQ(result, (OAuthRedirect{"abc", "S"})) << (result ? "" : result.error().message);
}

TEST(RedirectListener, StopEndsTheWaitAndClosesThePort) {
  // Stop has to work in both places where the listener can be waiting: for a connection, and for
  // the bytes of one already accepted.
  for (bool with_idle_connection : {false, true}) {
    Served served(std::string("S"));
    int idle = with_idle_connection ? connect_to(served.port) : -1;
    // Gives the worker time to reach that wait, so the stop interrupts it instead of being seen at
    // the start. That case has its own test below.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(served.finished());
    served.stop.request_stop();
    // Waits with a limit, so a stop that is ignored is reported here instead of blocking in get().
    ASSERT_EQ(served.result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(served.result.get(), fail(ErrorKind::Io, "Loopback listener stopped"));
    EXPECT_LT(connect_to(served.port), 0);
    // Closed only now: the idle connection had to stay open throughout, or its closing could have
    // woken the listener in place of the stop.
    if (idle >= 0) ::close(idle);
  }
}

TEST(RedirectListener, StopRequestedBeforehandReturnsAtOnce) {
  auto listener = LoopbackListener::bind_loopback();
  ASSERT_TRUE(listener);
  std::stop_source stop;
  stop.request_stop();
  // Runs on the test's own thread, and no client connects, so only the token that is already
  // stopped can make this call return.
  EXPECT_EQ(serve_oauth_redirect(std::move(*listener), std::string("S"), stop.get_token()),
            fail(ErrorKind::Io, "Loopback listener stopped"));
}

}  // namespace
}  // namespace tidewell::auth
