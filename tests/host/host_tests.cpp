// The loopback test host as a browser reaches it: the command contract over HTTP, the token and
// Host checks in front of everything, the page with the bridge shim, page events and delays.
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/contract.h"
#include "storage/store.h"
#include "storage/store_fixture.h"

namespace tidewell::testhost {
namespace {

using nlohmann::json;

// What came back from one request. The status stays 0 when no response arrived, and the headers
// are the raw lines, so tests search them as text.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as both body and header callback. libcurl may deliver data in pieces, hence the append,
// and it takes a return value other than the full byte count as a failed transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One HTTP request to the host; `headers` are sent as given ("Name: value").
Reply request(const std::string& url, const std::string& method, const std::string& body,
              const std::vector<std::string>& headers) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // Keeps a proxy set in the environment from catching these loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Any other method goes out as libcurl's default GET, and the body is then ignored.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must outlive the transfer; the explicit size
    // spares it from measuring the text up to a zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  // A failed transfer is recorded but does not stop the caller, which then gets a reply with
  // whatever was collected.
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << " for " << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The header list is not copied by libcurl, so it can be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// The host on a seeded data folder, for the length of one test.
class HostTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: its tests share one host process, one store and the recorded
  // state, so a delay or armed error left behind would reach later tests.
  static void SetUpTestSuite() {
    data_ = new tidewell::testing::TempDir();
    auto store = open_mail_store(data_->path() / "mail.db");
    ASSERT_TRUE(store.has_value());
    auto seeded = seed_store(*store, contract_seed());
    ASSERT_TRUE(seeded.has_value()) << seeded.error().message;

    GError* error = nullptr;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    // The host ends with this test program, even when it crashes.
    g_subprocess_launcher_set_child_setup(
        launcher, +[](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
    host_ = g_subprocess_launcher_spawn(launcher, &error, TIDEWELL_TEST_HOST, "--data", data_->path().c_str(), nullptr);
    g_object_unref(launcher);
    // The error is set only when the spawn fails, and its message is read only in that case.
    ASSERT_NE(host_, nullptr) << error->message;
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(host_));
    // Log lines may come first; the address is the line that starts with "http://".
    while (char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr)) {
      const std::string text = line;
      g_free(line);
      if (text.starts_with("http://")) {
        url_ = text;
        break;
      }
    }
    g_object_unref(lines);
    ASSERT_FALSE(url_.empty()) << "the host printed no address";
    // The marker is 8 characters long, so the token starts at that offset past it. The origin
    // keeps no trailing slash, which lets paths be appended directly.
    const auto at = url_.find("/?token=");
    ASSERT_NE(at, std::string::npos) << url_;
    origin_ = url_.substr(0, at);
    token_ = url_.substr(at + 8);
  }

  // Waits for the host to exit before deleting the data folder, so the files are not removed under
  // a running process. The process is null when set-up stopped before the spawn.
  static void TearDownTestSuite() {
    if (host_ != nullptr) {
      g_subprocess_send_signal(host_, SIGTERM);
      g_subprocess_wait(host_, nullptr, nullptr);
      g_object_unref(host_);
    }
    delete data_;
  }

  // Adds the valid token to the given headers, so a test can vary one other header while the token
  // stays right.
  static std::vector<std::string> good(std::vector<std::string> more = {}) {
    more.push_back("X-Tidewell-Token: " + token_);
    return more;
  }

  // Posts one bridge call and unwraps its envelope. The argument travels as a string holding JSON
  // text, so an empty object is sent as "{}" in quotes. A refused call still has HTTP status 200;
  // only the envelope tells it apart.
  static Answer call(const std::string& kind, const std::string& name, const std::string& arg) {
    const Reply reply = request(origin_ + "/__tidewell/call", "POST", json{{"kind", kind}, {"cmd", name}, {"arg", arg}}.dump(),
                                good({"Content-Type: application/json"}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    const json answer = json::parse(reply.body, nullptr, false);
    // Parsing without exceptions gives a discarded value for bad JSON, which becomes a failed
    // answer here instead of ending the test.
    if (answer.is_discarded() || !answer.contains("ok")) return {false, "unreadable answer: " + reply.body};
    // The value is written out again from the parsed form, so object keys come out sorted and a
    // null value becomes the text null.
    if (answer["ok"] == true) return {true, answer["value"].dump()};
    return {false, answer["error"].get<std::string>()};
  }

  static json facilities() {
    return json::parse(request(origin_ + "/__test/facilities", "GET", "", good()).body);
  }

  // Posts to one of the host's test controls; a status other than 200 fails the test but lets it
  // go on.
  static void control(const std::string& path, const json& body) {
    EXPECT_EQ(request(origin_ + path, "POST", body.dump(), good()).status, 200) << path;
  }

  static inline tidewell::testing::TempDir* data_ = nullptr;
  static inline GSubprocess* host_ = nullptr;
  static inline std::string url_;
  static inline std::string origin_;
  static inline std::string token_;
};

TEST_F(HostTest, ContractOverHttp) {
  // The host is shared with the other tests, so what they had it open must not count here.
  control("/__test/clear", json::object());
  ContractPeer peer;
  peer.call = [](const std::string& name, const std::string& args) { return call("command", name, args); };
  peer.opened_uris = [] {
    std::vector<std::string> uris;
    const json recorded = facilities();
    for (const auto& uri : recorded["opened_uris"]) uris.push_back(uri.get<std::string>());
    return uris;
  };
  // No text is sent as JSON null, which keeps "succeed again" distinct from a failure with an
  // empty text.
  peer.set_open_failure = [](std::optional<std::string> text) {
    control("/__test/open_failure", json{{"text", text ? json(*text) : json(nullptr)}});
  };
  run_command_contract(peer);
}

TEST_F(HostTest, WrongTokenOrHostIsForbiddenAndRunsNothing) {
  control("/__test/clear", json::object());
  // The scheme has a colon too, so the port is what follows the last one.
  const std::string port = origin_.substr(origin_.rfind(':') + 1);
  // Opening a link leaves a trace in the recorded facilities, so a refused request that ran anyway
  // would show.
  const std::string open = json{{"kind", "command"}, {"cmd", "open_link"}, {"arg", R"({"url":"https://example.com/"})"}}.dump();
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> headers;
  };
  const std::string call_url = origin_ + "/__tidewell/call";
  // The first five cases spoil the token; the last four send the right one, so only the Host or
  // Origin header can cause their refusal.
  const Case cases[] = {
      {"no token", call_url, {}},
      {"wrong token", call_url, {"X-Tidewell-Token: " + token_.substr(1) + "x"}},
      {"token of another length", call_url, {"X-Tidewell-Token: " + token_ + "0"}},
      {"wrong token in the query", call_url + "?token=nope", {}},
      {"wrong cookie", call_url, {"Cookie: tidewell_token=nope"}},
      {"foreign Host", call_url, good({"Host: evil.example:" + port})},
      {"Host of another port", call_url, good({"Host: 127.0.0.1:1"})},
      {"foreign Origin", call_url, good({"Origin: http://evil.example"})},
      {"https Origin", call_url, good({"Origin: https://127.0.0.1:" + port})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = request(c.url, "POST", open, c.headers);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body.find("ok"), std::string::npos);
  }
  // One look after the loop covers all the cases, since a link opened by any of them would still
  // be listed.
  EXPECT_TRUE(facilities()["opened_uris"].empty());
  for (const char* path : {"/", "/index.html", "/__tidewell/bridge.js", "/__test/facilities"}) {
    EXPECT_EQ(request(origin_ + path, "GET", "", {}).status, 403) << path;
  }

  // The same call with the token, the right Host and our own Origin runs.
  const Reply allowed = request(call_url, "POST", open, good({"Origin: " + origin_, "Host: localhost:" + port}));
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, R"({"ok":true,"value":null})");
  // Exactly one entry: the refused calls added nothing and the allowed one did.
  EXPECT_EQ(facilities()["opened_uris"], json::array({"https://example.com/"}));
}

TEST_F(HostTest, PageIsServedWithItsPolicyAndTheShimFirst) {
  // No token header is sent here; the address itself carries the token in its query.
  const Reply page = request(url_, "GET", "", {});
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos) << page.headers;
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << page.headers;
  EXPECT_NE(page.headers.find("tidewell_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"), std::string::npos);
  const auto shim = page.body.find("<script src=\"/__tidewell/bridge.js\"></script>");
  const auto own = page.body.find("/assets/index-");
  ASSERT_NE(shim, std::string::npos) << page.body;
  ASSERT_NE(own, std::string::npos) << page.body;
  // The bridge script's tag has to come before the first mention of the page's own asset.
  EXPECT_LT(shim, own);

  // Later requests carry the cookie the first one set.
  const Reply script = request(origin_ + "/assets/index-Ca47u7_g.js", "GET", "", {"Cookie: tidewell_token=" + token_});
  // The request names one exact asset file, so a page whose script has another name needs that
  // path changed.
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.headers.find("Content-Type: text/javascript"), std::string::npos);
  const Reply bridge = request(origin_ + "/__tidewell/bridge.js", "GET", "", good());
  EXPECT_EQ(bridge.status, 200);
  EXPECT_NE(bridge.body.find("__TIDEWELL__"), std::string::npos);
}

TEST_F(HostTest, FacilityCallsAreCheckedLikeTheWindows) {
  const Answer listen = call("facility", "event|listen", "mail");
  EXPECT_TRUE(listen.ok) << listen.text;
  // The event name is checked as well as the operation: "mail" passes above, this one does not.
  EXPECT_FALSE(call("facility", "event|listen", "secrets").ok);
  EXPECT_EQ(call("facility", "event|listen", "secrets").text, "event secrets not allowed");
  EXPECT_EQ(call("facility", "window|close", "").text, "window|close not allowed");
  // An unknown kind is refused even though the command exists under the kind "command".
  EXPECT_EQ(call("other", "accounts", "{}").text, "accounts not allowed");
  // The answer to the listen call is handed back unchanged as the argument that ends it.
  EXPECT_TRUE(call("facility", "event|unlisten", listen.text).ok);
}

TEST_F(HostTest, EventsReachTheStreamAndAnswersCanBeDelayed) {
  // A reader of the event stream that stops once it has seen the event.
  std::atomic<bool> seen{false};
  // Written by the reader thread and read here only after the join, so it needs no lock; the flag
  // is polled while the thread runs and is therefore atomic.
  std::string received;
  std::thread reader([&] {
    CURL* curl = curl_easy_init();
    curl_slist* list = curl_slist_append(nullptr, ("X-Tidewell-Token: " + token_).c_str());
    struct Sink {
      std::string* text;
      std::atomic<bool>* seen;
    } sink{&received, &seen};
    curl_easy_setopt(curl, CURLOPT_URL, (origin_ + "/__tidewell/events").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Ends the reader even when the event never comes, so the join below returns.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
      auto* s = static_cast<Sink*>(out);
      s->text->append(data, size * count);
      // Searches everything received so far, because the name may be split between two pieces.
      if (s->text->find("sign_in_url") != std::string::npos) {
        *s->seen = true;
        return 0;  // ends the transfer
      }
      return size * count;
    });
    curl_easy_perform(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
  });
  // An event sent before the reader has connected may not reach it, so it is sent again until
  // seen: at most 300 rounds with 100 ms pauses, about 30 seconds.
  for (int i = 0; i < 300 && !seen; ++i) {
    control("/__test/emit", json{{"event", "sign_in_url"}, {"payload", "https://accounts.example/auth?x=1"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Joined before the assertion, which may leave the test: destroying a thread that is still
  // joinable terminates the program.
  reader.join();
  ASSERT_TRUE(seen) << received;
  EXPECT_NE(received.find(R"(data: {"event":"sign_in_url","payload":"https://accounts.example/auth?x=1"})"),
            std::string::npos)
      << received;

  control("/__test/delay", json{{"command", "accounts"}, {"ms", 400}});
  const auto started = std::chrono::steady_clock::now();
  const Answer late = call("command", "accounts", "{}");
  const auto waited = std::chrono::steady_clock::now() - started;
  // Set back before the checks, since later tests use the same host.
  control("/__test/delay", json{{"command", "accounts"}, {"ms", 0}});
  EXPECT_TRUE(late.ok);
  // Only a lower bound is checked, so a slow machine cannot fail it.
  EXPECT_GE(waited, std::chrono::milliseconds(400));
}

TEST_F(HostTest, ArmedFailureRefusesOnlyTheNextCallOfThatCommand) {
  // Taken before arming, to compare with the answer once the armed error is used up.
  const std::string folders_before = call("command", "folders", "{}").text;
  control("/__test/fail_next", json{{"command", "folders"}, {"error", "The server said no"}});
  // Another command is not touched by it.
  EXPECT_TRUE(call("command", "accounts", "{}").ok);
  const Answer refused = call("command", "folders", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "The server said no");
  const Answer again = call("command", "folders", "{}");
  EXPECT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.text, folders_before);

  // In turn: no error, a command that is not a text, and no command. Each must be answered with
  // 400.
  for (const json& bad : {json{{"command", "folders"}}, json{{"command", 3}, {"error", "x"}}, json{{"error", "x"}}}) {
    EXPECT_EQ(request(origin_ + "/__test/fail_next", "POST", bad.dump(), good()).status, 400) << bad.dump();
  }
  // Succeeds only if none of the malformed requests armed anything for this command.
  EXPECT_TRUE(call("command", "folders", "{}").ok);
  EXPECT_EQ(request(origin_ + "/__test/fail_next", "POST", json{{"command", "folders"}, {"error", "x"}}.dump(), {}).status,
            403);
  // The request without a token was well formed, so this call would fail had it been armed despite
  // the 403.
  EXPECT_TRUE(call("command", "folders", "{}").ok);
}

}  // namespace
}  // namespace tidewell::testhost
