// The HTTP client against the scriptable HTTPS peer: what goes on the wire, what comes back as
// status and text, and that only a trusted certificate lets a request through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "net/http_client.h"
#include "servers/peers.h"
#include "servers/test_names.h"

namespace tidewell::net {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;
using peers::RecordedRequest;

// Builds a new client on each call that also trusts the test CA. Two calls give clients that share
// no connections, so a test about connection reuse must copy one client instead of calling this
// again.
HttpClient trusting_client() {
  HttpClientOptions options;
  options.extra_ca_file = peers::test_ca_file();
  options.timeout = std::chrono::seconds(20);
  auto client = HttpClient::create(options);
  // GoogleTest's ASSERT macros only work in functions returning void, so a failed creation is
  // thrown and ends the calling test with the client's own message.
  if (!client) throw std::runtime_error(client.error().message);
  return *client;
}

// The text after the code comes from the status number, not from the reason the peer sends: 404
// sent with "Nothing Here" must still read "404 Not Found". 599 has no standard phrase, so it gets
// the placeholder rather than the peer's "Custom".
TEST(HttpClientPeer, StatusCodesGetTheirStandardPhrasesWhateverTheServerSays) {
  FakeHttps server(peers::test_scope());
  struct Case {
    int status;
    std::optional<std::string> sent_reason;
    std::string text;
  } cases[] = {
      {200, std::nullopt, "200 OK"},
      {404, "Nothing Here", "404 Not Found"},
      {401, std::nullopt, "401 Unauthorized"},
      {503, "Busy", "503 Service Unavailable"},
      {599, "Custom", "599 <unknown status code>"},
  };
  std::vector<FakeRoute> routes;
  for (const auto& c : cases) {
    // The path is made from the status ("/s404"), so two cases with the same status would collide.
    // The body repeats the expected text, which shows that the answer came from the intended
    // route.
    routes.push_back({"GET", "/s" + std::to_string(c.status), std::nullopt,
                      {FakeResponse{c.status, c.sent_reason, {{"Content-Type", "text/plain"}}, "body " + c.text}}});
  }
  server.set_routes(routes);
  HttpClient client = trusting_client();
  for (const auto& c : cases) {
    auto response = client.send(HttpRequest::get(server.url("/s" + std::to_string(c.status))));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->status_text(), c.text);
    // 200 is the only success code in the table, so comparing with it is enough here; a new case
    // with another 2xx status would need a different expectation.
    EXPECT_EQ(response->success(), c.status == 200);
    EXPECT_EQ(response->text(), "body " + c.text);
  }
}

// The response keeps two views of a body: `body` holds the bytes as received, while text()
// converts them to UTF-8. In Latin-1 the single byte E9 becomes C3 A9. A missing charset is read
// as UTF-8, and the byte FF, which can't occur in UTF-8, becomes the replacement character EF BF
// BD without failing the request.
TEST(HttpClientPeer, BodiesAreDecodedByTheirDeclaredCharset) {
  FakeHttps server(peers::test_scope());
  // The windows-1251 case also covers a charset given in quotes. The UTF-16 bytes contain zeros,
  // so that string is built with an explicit length of 4; from the bare literal it would end at
  // the first zero and hold only "o".
  struct Case {
    std::string path, content_type, bytes, text;
  } cases[] = {
      {"/latin1", "text/plain; charset=ISO-8859-1", "r\xE9sum\xE9", "r\xC3\xA9sum\xC3\xA9"},
      {"/cp1251", "application/json; charset=\"windows-1251\"", "\"\xEF\xF0\xE8\xE2\xE5\xF2\"",
       "\"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\""},
      {"/utf16", "text/plain; charset=utf-16le", std::string("o\0k\0", 4), "ok"},
      {"/none", "application/json", "{\"a\":\"\xE2\x9C\x93\"}", "{\"a\":\"\xE2\x9C\x93\"}"},
      {"/broken", "text/plain", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  std::vector<FakeRoute> routes;
  for (const auto& c : cases) {
    routes.push_back({"GET", c.path, std::nullopt, {FakeResponse{200, std::nullopt, {{"Content-Type", c.content_type}}, c.bytes}}});
  }
  server.set_routes(routes);
  HttpClient client = trusting_client();
  for (const auto& c : cases) {
    auto response = client.send(HttpRequest::get(server.url(c.path)));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, c.bytes) << c.path;
    EXPECT_EQ(response->text(), c.text) << c.path;
  }
}

TEST(HttpClientPeer, RequestsCarryMethodBodyAndHeaders) {
  FakeHttps server(peers::test_scope());
  // A single route for any method answers all four requests, so what differs between the
  // recordings comes from the client alone.
  server.set_routes({{"*", "/api", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}}});
  HttpClient client = trusting_client();

  ASSERT_TRUE(client.send(HttpRequest::form(HttpMethod::Post, server.url("/api"),
                                            {{"grant_type", "refresh_token"}, {"refresh_token", "1//a b"}})));
  ASSERT_TRUE(client.send(HttpRequest::json(HttpMethod::Patch, server.url("/api?$select=id"), "{\"isRead\":true}")
                              .bearer("tok-123")
                              .header("Prefer", "IdType=\"ImmutableId\"")));
  ASSERT_TRUE(client.send(HttpRequest::del(server.url("/api")).bearer("tok-456")));
  ASSERT_TRUE(client.send(HttpRequest::get(server.url("/api?q=in%3Ainbox&maxResults=50"))));

  auto requests = server.requests();
  // The sends above run one after another, so the recordings are indexed in the same order. The
  // size is asserted first because the indexing below would otherwise run past the end.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  // Form values are percent-encoded, with a space written as a plus sign: "1//a b" becomes
  // "1%2F%2Fa+b".
  EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=1%2F%2Fa+b");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body back
  // while it waits for the server's go-ahead; this form must go out without it.
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);

  EXPECT_EQ(requests[1].method, "PATCH");
  // The query is sent as the caller wrote it, so the dollar sign is not escaped.
  EXPECT_EQ(requests[1].query, "$select=id");
  EXPECT_EQ(requests[1].body, "{\"isRead\":true}");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[1].header("Prefer"), "IdType=\"ImmutableId\"");

  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-456");

  EXPECT_EQ(requests[3].method, "GET");
  // A query that is already encoded must not be encoded again, or %3A would arrive as %253A.
  EXPECT_EQ(requests[3].query, "q=in%3Ainbox&maxResults=50");
}

TEST(HttpClientPeer, OnlyATrustedCertificateLetsARequestThrough) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"GET", "/ok", std::nullopt, {FakeResponse{200, std::nullopt, {}, "fine"}}}});
  // The query carries a token-like value so that the checks below can prove that error messages
  // leave the query out.
  const std::string url = server.url("/ok?access_token=do-not-log");

  auto system_only = HttpClient::create();  // the test CA is not among the system's roots
  ASSERT_TRUE(system_only);
  HttpClientOptions wrong;
  wrong.extra_ca_file = peers::unrelated_ca_file();
  auto wrong_ca = HttpClient::create(wrong);
  ASSERT_TRUE(wrong_ca);
  // Both clients must fail in the same way: one knows only the system's roots, the other has an
  // extra CA that did not sign the peer's certificate.
  for (const HttpClient& client : {*system_only, *wrong_ca}) {
    auto response = client.send(HttpRequest::get(url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Network);
    EXPECT_TRUE(response.error().message.starts_with("request to " + server.url("/ok") + " failed: "))
        << response.error().message;
    // Looking for this word ties the failure to certificate verification; a refused connection
    // would also be a network error with the same opening.
    EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
    EXPECT_EQ(response.error().message.find("do-not-log"), std::string::npos) << response.error().message;
  }

  // The same server and URL answer once the right CA is given, so the failures above can't be
  // blamed on the route or the peer.
  auto trusted = trusting_client().send(HttpRequest::get(url));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->text(), "fine");

  HttpClientOptions missing;
  missing.extra_ca_file = "/nonexistent/ca.pem";
  // The CA file is checked when the client is created, so a bad path shows up before any request
  // is made.
  auto unusable = HttpClient::create(missing);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), make_error(ErrorKind::Network, "cannot read the CA file /nonexistent/ca.pem"));
}

// Where a redirect may point, each of them outside the request's own HTTPS origin but the last.
struct RedirectTarget {
  // `name` labels failures, but it is also compared with "the same origin" in the GET test to pick
  // the one target that may be followed. Changing that text in one place only would turn the
  // expectation around.
  std::string name, location;
};

// Puts together the redirect targets for one server. The first four each differ from the request's
// origin in scheme, host name or both, and the last is an ordinary URL of the server itself.
std::vector<RedirectTarget> redirect_targets(const FakeHttps& server) {
  const std::string port = std::to_string(peers::port("https", "HTTPS"));
  const std::string scope = server.url().substr(server.url().rfind('/'));
  return {{"another host", server.other_host_url("/caught")},
          {"another host without TLS", server.plain_url("127.0.0.2", "/caught")},
          {"the same host without TLS", server.plain_url("localhost", "/caught")},
          {"the same address under another name", "https://127.0.0.1:" + port + scope + "/caught"},
          {"the same origin", server.url("/caught")}};
}

// Following a redirect here could hand the form's secrets or the bearer token to another place, or
// repeat a change. Every redirect is therefore an error, even one that stays within the same
// origin.
TEST(HttpClientPeer, RequestsThatSendOrChangeSomethingFollowNoRedirect) {
  FakeHttps server(peers::test_scope());
  HttpClient client = trusting_client();
  const HttpMethod methods[] = {HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete};
  for (const RedirectTarget& target : redirect_targets(server)) {
    for (int status : {301, 302, 303, 307, 308}) {
      // Both routes take any method because a followed redirect may change it: clients commonly
      // turn a POST into a GET after a 303. Whatever method arrived at "/caught" would then be
      // answered and recorded.
      server.set_routes({{"*", "/token", std::nullopt, {FakeResponse{status, std::nullopt, {{"Location", target.location}}, ""}}},
                         {"*", "/caught", std::nullopt, {FakeResponse{200, std::nullopt, {}, "caught"}}}});
      for (HttpMethod method : methods) {
        HttpRequest request = method == HttpMethod::Delete
                                  ? HttpRequest::del(server.url("/token?x=1"))
                                  : HttpRequest::form(method, server.url("/token?x=1"),
                                                      {{"refresh_token", "1//secret"}, {"client_secret", "s3"}});
        auto response = client.send(std::move(request).bearer("tok-secret"));
        const std::string what = target.name + ", " + std::to_string(status);
        ASSERT_FALSE(response) << what << ": status " << response->status;
        EXPECT_EQ(response.error().kind, ErrorKind::Network) << what;
        EXPECT_TRUE(response.error().message.starts_with("request to " + server.url("/token") + " failed: "))
            << response.error().message;
        // The expected phrase is taken from a response built with just the status, so the error
        // must name the redirect it met, such as "302 Found".
        EXPECT_NE(response.error().message.find(HttpResponse{status, {}, {}}.status_text()), std::string::npos)
            << response.error().message;
      }
    }
  }
  // The error alone would not prove that nothing was sent on. The recordings do: a followed
  // redirect would show up as a "/caught" path, as another local address or as a request without
  // TLS.
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.path, "/token") << r.method << " reached " << r.local_address;
    EXPECT_EQ(r.local_address, "127.0.0.1");
    EXPECT_TRUE(r.tls);
  }
  // Five targets, five statuses and four methods make 100 requests, each arriving exactly once.
  // The count also keeps the loop above from passing on an empty list.
  EXPECT_EQ(server.requests().size(), 5u * 5u * 4u);
}

TEST(HttpClientPeer, GetsFollowRedirectsOnlyWithinTheirHttpsOriginAndTheTokenStaysThere) {
  FakeHttps server(peers::test_scope());
  HttpClient client = trusting_client();
  const std::string scope = server.url().substr(server.url().rfind('/'));
  for (const RedirectTarget& target : redirect_targets(server)) {
    for (int status : {301, 302, 303, 307, 308}) {
      server.set_routes({{"GET", "/start", std::nullopt, {FakeResponse{status, std::nullopt, {{"Location", target.location}}, ""}}},
                         {"GET", "/caught", std::nullopt, {FakeResponse{200, std::nullopt, {}, "caught"}}}});
      auto response = client.send(HttpRequest::get(server.url("/start?page=2")).bearer("tok-secret"));
      const std::string what = target.name + ", " + std::to_string(status);
      // Unlike the changing methods, a GET whose redirect is not followed still yields a response,
      // so the caller sees the status and Location and can decide for itself.
      ASSERT_TRUE(response) << what << ": " << response.error().message;
      if (target.name == "the same origin") {
        EXPECT_EQ(response->status, 200) << what;
        EXPECT_EQ(response->text(), "caught") << what;
        continue;
      }
      // Not followed: the redirect itself is the answer.
      EXPECT_EQ(response->status, status) << what;
      EXPECT_EQ(response->header("Location"), target.location) << what;
    }
  }
  // A relative Location stays in the origin; a plain HTTP request follows nothing, even at home.
  server.set_routes({{"GET", "/start", std::nullopt, {FakeResponse{302, std::nullopt, {{"Location", scope + "/caught"}}, ""}}},
                     {"GET", "/loop", std::nullopt, {FakeResponse{302, std::nullopt, {{"Location", "loop"}}, ""}}},
                     {"GET", "/caught", std::nullopt, {FakeResponse{200, std::nullopt, {}, "caught"}}}});
  // The Location here is a path without scheme or host, so it resolves against the request's own
  // HTTPS origin and the token may go along.
  auto relative = client.send(HttpRequest::get(server.url("/start")).bearer("tok-secret"));
  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_EQ(relative->text(), "caught");
  // This request carries no bearer token, which is why the header check further down looks at TLS
  // requests only.
  auto plain = client.send(HttpRequest::get(server.plain_url("localhost", "/start")));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->status, 302);
  // The Location "loop" replaces the last path segment of the URL and so leads back to itself.
  // Only the client's limit of 10 redirects ends this, and it ends in an error rather than in the
  // last 302.
  auto loop = client.send(HttpRequest::get(server.url("/loop")).bearer("tok-secret"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, ErrorKind::Network);
  EXPECT_EQ(loop.error().message, "request to " + server.url("/loop") + " failed: the server answered 302 Found after 10 redirects");

  std::size_t followed = 0;
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.local_address, "127.0.0.1") << r.path;
    if (r.tls) EXPECT_EQ(r.header("Authorization"), "Bearer tok-secret") << r.path;
    if (r.path == "/caught") {
      EXPECT_EQ(r.header("Host"), "localhost:" + std::to_string(peers::port("https", "HTTPS")));
      ++followed;
    }
  }
  // One followed redirect for each of the five statuses with the same-origin target, plus the
  // relative one.
  EXPECT_EQ(followed, 5u + 1u);
  // The first request and ten redirects, then no more.
  std::size_t loops = 0;
  for (const RecordedRequest& r : server.requests()) loops += r.path == "/loop" ? 1 : 0;
  EXPECT_EQ(loops, 11u);
}

TEST(HttpClientPeer, AnAnswerThatNeverComesIsANetworkError) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"POST", "/token", std::nullopt, {FakeResponse{.status = 200, .reason = std::nullopt, .headers = {}, .body = "", .drop = true}}}});
  // The client is new and has no kept-alive connection, so libcurl has no reason to take the break
  // for a stale connection and send the request again.
  auto response = trusting_client().send(HttpRequest::form(HttpMethod::Post, server.url("/token"), {{"code", "c"}}));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Network);
  EXPECT_TRUE(response.error().message.starts_with("request to " + server.url("/token") + " failed: "))
      << response.error().message;
}

// A kept-alive connection that breaks after the server has read a request and before it answers
// looks to libcurl like one the server had closed while idle, and libcurl sends the request again
// on a new connection by itself. A request marked at most once goes on a connection of its own,
// arrives once, and its failure says it may have been carried out; an ordinary one is repeated,
// as before (a read loses nothing by it).
TEST(HttpClientPeer, ARequestSentAtMostOnceIsNeverRepeatedAfterItWentOut) {
  FakeResponse dropped{200, std::nullopt, {}, ""};
  dropped.drop = true;
  struct Case {
    std::string what;
    bool once;
    std::size_t arrivals;
    bool answered;
  } cases[] = {
      {"at most once", true, 1, false},
      {"ordinary", false, 2, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttps server(peers::test_scope() + "-" + std::to_string(++n));
    // "/send" has two answers in order: the first arrival is dropped and the second gets 202. An
    // ordinary request therefore succeeds on its repeat with two arrivals, while one marked at
    // most once stops after the first and reports the failure.
    server.set_routes({
        {"GET", "/me", std::nullopt, {FakeResponse{200, std::nullopt, {}, "me"}}},
        {"POST", "/send", std::nullopt, {dropped, FakeResponse{202, std::nullopt, {}, ""}}},
    });
    HttpClient client = trusting_client();
    // The repeat happens only on a reused connection. Without this GET the POST would open a fresh
    // one, and the ordinary case would fail instead of being answered.
    ASSERT_TRUE(client.send(HttpRequest::get(server.url("/me"))));  // leaves a kept-alive connection
    HttpRequest request = HttpRequest::json(HttpMethod::Post, server.url("/send"), R"({"m":1})");
    request.at_most_once = c.once;
    auto answer = client.send(request);
    EXPECT_EQ(answer.has_value(), c.answered);
    if (!answer) {
      EXPECT_EQ(answer.error().kind, ErrorKind::Network);
      EXPECT_TRUE(went_out_unanswered(answer.error())) << answer.error().message;
      EXPECT_TRUE(answer.error().message.starts_with("request to " + server.url("/send") + " failed: "))
          << answer.error().message;
    }
    std::size_t arrivals = 0;
    for (const RecordedRequest& r : server.requests()) arrivals += r.path == "/send" ? 1 : 0;
    EXPECT_EQ(arrivals, c.arrivals);
  }
  // A connection that fails before the request is out says nothing of the kind.
  HttpRequest unreachable = HttpRequest::json(HttpMethod::Post, "https://127.0.0.1:1/send", "{}").once();
  // Nothing is expected to listen on port 1, so the connection fails before any byte of the
  // request leaves. Marking a request with once() must not by itself make its failure look like
  // one that may have been carried out.
  auto refused = trusting_client().send(unreachable);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(went_out_unanswered(refused.error())) << refused.error().message;
}

// The client port identifies the TCP connection: the same port on two requests means that the copy
// used the original's connection. The third request comes from an unrelated client while the first
// connection is still held, so its port must differ.
TEST(HttpClientPeer, CopiesOfAClientReuseItsConnection) {
  FakeHttps server(peers::test_scope());
  server.set_routes({{"GET", "/a", std::nullopt, {FakeResponse{200, std::nullopt, {}, "a"}}}});
  HttpClient client = trusting_client();
  HttpClient copy = client;
  ASSERT_TRUE(client.send(HttpRequest::get(server.url("/a"))));
  ASSERT_TRUE(copy.send(HttpRequest::get(server.url("/a"))));
  ASSERT_TRUE(trusting_client().send(HttpRequest::get(server.url("/a"))));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].client_port, requests[1].client_port);
  EXPECT_NE(requests[0].client_port, requests[2].client_port);
}

TEST(HttpClientPeer, OneClientServesSeveralThreadsAtOnce) {
  // Providers fetch several messages at a time over their one client.
  FakeHttps server(peers::test_scope());
  std::vector<FakeRoute> routes;
  for (int i = 0; i < 6; ++i) {
    routes.push_back({"GET", "/m" + std::to_string(i), std::nullopt, {FakeResponse{200, std::nullopt, {}, "message " + std::to_string(i)}}});
  }
  server.set_routes(routes);
  HttpClient client = trusting_client();
  // Sized up front for 24 results so that the threads never grow it. Each thread writes only its
  // own slots, t * 4 + round (thread 2 in round 3 writes slot 11), and so needs no lock.
  std::vector<std::string> bodies(6 * 4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        auto response = client.send(HttpRequest::get(server.url("/m" + std::to_string(t))));
        // An error's text is stored in place of the body instead of being asserted here, where a
        // fatal assertion would leave only the lambda. The comparison after the join then shows
        // the message.
        bodies[static_cast<std::size_t>(t * 4 + round)] = response ? response->text() : response.error().message;
      }
    });
  }
  // All writes to `bodies` must be finished before the main thread reads them.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) {
    for (int round = 0; round < 4; ++round) {
      EXPECT_EQ(bodies[static_cast<std::size_t>(t * 4 + round)], "message " + std::to_string(t));
    }
  }
  // No more connections than requests that were ever in flight together: later rounds reuse them.
  EXPECT_LE(peers::handshakes(server.requests()), 6);
}

TEST(HttpClientPeer, AStalledAnswerFailsOnceNothingMovesForTheInactivityLimit) {
  FakeHttps server(peers::test_scope());
  FakeResponse slow{200, std::nullopt, {}, "late"};
  // The pause of 2.5 seconds lies between the two limits tried below: longer than 1 second, so
  // that request fails, and shorter than 10, so that one is answered.
  slow.delay = std::chrono::milliseconds(2500);
  server.set_routes({{"GET", "/slow", std::nullopt, {slow}}});
  struct Case {
    std::optional<std::chrono::seconds> limit;
    bool answers;
  } cases[] = {{std::chrono::seconds(1), false}, {std::chrono::seconds(10), true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    HttpClientOptions options;
    options.extra_ca_file = peers::test_ca_file();
    // Assigned in every case, so the empty optional replaces the default limit instead of leaving
    // it in place.
    options.inactivity_limit = c.limit;
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client);
    auto response = client->send(HttpRequest::get(server.url("/slow")));
    if (c.answers) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->text(), "late");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, ErrorKind::Network);
      EXPECT_TRUE(response.error().message.starts_with("request to " + server.url("/slow") + " failed: "))
          << response.error().message;
    }
  }
  // The cases above all set their own limit and would not notice a changed default, so it is
  // checked separately.
  EXPECT_EQ(HttpClientOptions{}.inactivity_limit, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tidewell::net
