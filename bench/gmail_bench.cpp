// One Gmail page (the list request and 20 message fetches, at most 6 at once) against the fake
// Gmail server with a fixed delay added to every answer, next to the ideal time of
// delay x (1 + ceil(20 / 6)), and the TLS handshakes each page needed: a first page on a new
// provider, then a second page on the same one.
//
//   gmail_bench [rounds=10] [delay_ms=30]
//
// The server is the bench's own (gmail_bench_server.py): every answer is built once at start, so
// what a page costs beyond the delay is the client's; the server's own time per request is
// printed beside the figures. Certificates come from the test peers' script (test CA).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "providers/gmail/gmail_provider.h"
#include "providers/gmail/operations.h"
#include "runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace gmail = tidewell::gmail;

// Measures what a provider costs on top of a known network delay. A temporary certificate folder
// and a route file are prepared first, because the child server reads both when it starts. Each
// round then makes a new provider and times two page syncs on it, passing the cursor of the first
// into the second. After each sync the server is asked over a pipe what it saw, and a wrong
// request count ends the run instead of spoiling the figures. Medians and worst values are printed
// at the end.
constexpr int kListed = 50;

// A temporary folder with the test CA and the server's certificate.
struct CertDir {
  std::filesystem::path dir;
  CertDir() {
    // The process id keeps the folders of runs going on at the same time apart.
    dir = std::filesystem::temp_directory_path() / ("gmail-bench-" + std::to_string(::getpid()));
    std::string make = "bash " TIDEWELL_PEERS_SCRIPTS "/make-certs.sh " + dir.string() + " > /dev/null";
    // Only the script's standard output is discarded, so its error messages still reach the
    // terminal before this one.
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "cannot make the test certificates\n");
      std::exit(1);
    }
  }
  ~CertDir() { std::filesystem::remove_all(dir); }
  std::string ca() const { return (dir / "ca.pem").string(); }
};

// Quotes a string for JSON. Only the quote and the backslash are escaped, so the text must hold no
// line breaks or other control characters. A body such as {"a":1} becomes "{\"a\":1}".
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The bench's server as a child process, driven through its standard input and output.
class BenchServer {
 public:
  // Returns only once the server has reported its port, so the route file must be complete before
  // this is called.
  BenchServer(const CertDir& certs, const std::string& routes_file) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) die("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child drops the parent's ends. If it kept the write end of its own input, it could
      // never see end of file there.
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", TIDEWELL_BENCH_DIR "/gmail_bench_server.py", certs.dir.c_str(),
             routes_file.c_str(), static_cast<char*>(nullptr));
      // Reached only when python3 cannot be started. _exit leaves the parent's buffered output and
      // exit handlers alone, and the closed pipe then makes the parent's first read fail.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the write end closed, the death of the child shows up as end of
    // file in line() rather than as an endless wait.
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    std::string ready = line();
    if (std::sscanf(ready.c_str(), "ready %d", &port_) != 1) die("server did not start: " + ready);
  }
  ~BenchServer() {
    std::fputs("quit\n", to_);
    // Closing flushes the quit line and also gives the server end of file. Only then can waitpid
    // wait for it without blocking forever.
    std::fclose(to_);
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

  struct Stats {
    int handshakes = 0;
    int peak = 0;
    int requests = 0;
    int unknown = 0;
    double overhead_us = 0;
  };
  // What the server saw since the last call.
  Stats stats() {
    std::fputs("stats\n", to_);
    // The stream is buffered because it is a pipe. Without the flush the server would never get
    // the request, and both sides would wait for each other.
    std::fflush(to_);
    Stats s;
    std::string text = line();
    // The words and their order are a protocol shared with the server script. Fewer than five
    // values read means the two no longer agree.
    if (std::sscanf(text.c_str(), "handshakes %d peak %d requests %d unknown %d overhead_us %lf", &s.handshakes,
                    &s.peak, &s.requests, &s.unknown, &s.overhead_us) != 5) {
      die("bad stats: " + text);
    }
    return s;
  }

 private:
  [[noreturn]] static void die(const std::string& what) {
    std::fprintf(stderr, "gmail_bench: %s\n", what.c_str());
    std::exit(1);
  }
  // Reads one answer with its line break, at most 255 characters. A longer line would leave its
  // rest for the next call, so answers must stay short.
  std::string line() {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, from_)) die("the server stopped");
    return buffer;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// Shared by the route paths and the client's base address, so that the requests match the routes.
constexpr std::string_view kBase = "/gmail/v1/users/me";

// Lists kListed ids from `first` on: list_body(20, "P3") names m20 to m69. That is more than the
// 20 the query asks for, so a client that fetched everything listed would fail the request count
// in main.
std::string list_body(int first, const char* next) {
  std::string body = R"({"messages":[)";
  for (int i = first; i < first + kListed; ++i) {
    body += (i > first ? "," : "") + (R"({"id":"m)" + std::to_string(i) + R"("})");
  }
  return body + R"(],"nextPageToken":")" + next + "\"}";
}

// The list requests of two pages and the 40 messages they fetch, as the server's route file.
std::string routes_json(std::chrono::milliseconds delay) {
  std::string out = "[";
  auto add = [&](const std::string& path, const std::string& query, const std::string& body) {
    // The opening bracket is one character, so anything longer means a route is already there and
    // a comma is due.
    if (out.size() > 1) out += ",\n";
    // The body is JSON itself but travels as a string value, hence its own pass through json_text.
    out += R"({"method":"GET","path":)" + json_text(std::string(kBase) + path) + R"(,"query":)" + json_text(query) +
           R"(,"delay_ms":)" + std::to_string(delay.count()) + R"(,"body":)" + json_text(body) + "}";
  };
  add("/messages", "maxResults=20&labelIds=INBOX", list_body(0, "P2"));
  // P2 is the token handed out by the first list, so this route answers only a client that passes
  // the cursor on.
  add("/messages", "maxResults=20&labelIds=INBOX&pageToken=P2", list_body(20, "P3"));
  // Page one takes m0 to m19 and page two m20 to m39. Ids from m40 on are listed but have no
  // route.
  for (int i = 0; i < 40; ++i) {
    std::string id = "m" + std::to_string(i);
    std::string message = R"({"id":")" + id + R"(","labelIds":["INBOX"],"internalDate":")" + std::to_string(1000 + i) +
                          R"(","snippet":"s","payload":{"mimeType":"text/plain","headers":[{"name":"From","value":"a@b.c"},)"
                          R"({"name":"Subject","value":"Message )" + id + R"("}],"body":{"data":"SGVsbG8"}}})";
    add("/messages/" + id, "format=full", message);
  }
  return out + "]";
}

struct Figures {
  double ms = 0;
  int handshakes = 0;
  int peak = 0;
  std::size_t messages = 0;
};

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper middle:
// 10, 20, 30, 40 gives 30.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 30);
  // Declared before the server and so destroyed after it: the folder goes only once the child has
  // ended.
  CertDir certs;
  std::string routes_file = (certs.dir / "routes.json").string();
  {
    // The inner block closes the file, which writes it out in full before the server reads it.
    std::ofstream out(routes_file);
    out << routes_json(delay);
  }
  BenchServer server(certs, routes_file);
  auto runtime = tidewell::runtime::make_runtime();
  // The fetches need the ids, so the list costs one delay by itself. Adding the divisor less one
  // rounds the integer division up: (20 + 6 - 1) / 6 = 4 waves, which with a delay of 30 ms makes
  // 30 x 5 = 150 ms.
  double ideal = static_cast<double>(delay.count()) *
                 (1 + (gmail::kPageSize + gmail::kFetchesInFlight - 1) / gmail::kFetchesInFlight);

  std::vector<double> first_ms, second_ms, overhead_us;
  int worst_first_handshakes = 0, worst_second_handshakes = 0, worst_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    gmail::GmailClientOptions options;
    options.api_base = "https://127.0.0.1:" + std::to_string(server.port()) + std::string(kBase);
    // The server's certificate is signed by the test CA, which the system's store does not know.
    options.http.extra_ca_file = certs.ca();
    tidewell::Account account;
    account.id = "acc1";
    account.auth_config = tidewell::OAuthTokenData{};
    // A new provider per round makes the first page start without its connections, while the
    // second page can reuse them. The runtime is shared by the rounds.
    auto provider = gmail::GmailProvider::create(
        account, [] { return tidewell::Result<std::string>("bench-token"); }, runtime, options);
    if (!provider) {
      std::fprintf(stderr, "%s\n", provider.error().message.c_str());
      return 1;
    }
    Figures page[2];
    // Empty for the first page, then the first page's next cursor.
    std::optional<std::string> cursor;
    for (int p = 0; p < 2; ++p) {
      auto start = Clock::now();
      auto listed = (*provider)->sync_messages("acc1_inbox", cursor);
      // The clock stops before the server is asked for its figures, so the pipe exchange is not
      // part of the page time.
      page[p].ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!listed || listed->messages.size() != gmail::kPageSize) {
        std::fprintf(stderr, "page %d failed: %s\n", p + 1, listed ? "short page" : listed.error().message.c_str());
        return 1;
      }
      cursor = listed->next_cursor;
      // Asked once per page, since the counters cover the time since the last call; skipping one
      // would add two pages together.
      BenchServer::Stats seen = server.stats();
      // One list and 20 fetches make 21. A repeated or additional request would make the time
      // incomparable with the ideal, so the run stops.
      if (seen.unknown != 0 || seen.requests != 1 + static_cast<int>(gmail::kPageSize)) {
        std::fprintf(stderr, "page %d: %d requests, %d without a route\n", p + 1, seen.requests, seen.unknown);
        return 1;
      }
      page[p].handshakes = seen.handshakes;
      page[p].peak = seen.peak;
      page[p].messages = listed->messages.size();
      overhead_us.push_back(seen.overhead_us);
    }
    first_ms.push_back(page[0].ms);
    second_ms.push_back(page[1].ms);
    // Handshakes and peak are kept as maxima, since a single bad round would vanish in a median.
    worst_first_handshakes = std::max(worst_first_handshakes, page[0].handshakes);
    worst_second_handshakes = std::max(worst_second_handshakes, page[1].handshakes);
    worst_peak = std::max({worst_peak, page[0].peak, page[1].peak});
  }
  std::printf("gmail page: list + %zu fetches, <= %zu in flight, %lld ms added to every answer, %d rounds\n",
              gmail::kPageSize, gmail::kFetchesInFlight, static_cast<long long>(delay.count()), rounds);
  std::printf("ideal                      %7.1f ms\n", ideal);
  std::printf("first page (new provider)  median %7.1f ms (%.2fx ideal), max %7.1f ms, handshakes <= %d\n",
              median(first_ms), median(first_ms) / ideal, *std::max_element(first_ms.begin(), first_ms.end()),
              worst_first_handshakes);
  std::printf("second page (same one)     median %7.1f ms (%.2fx ideal), max %7.1f ms, handshakes <= %d\n",
              median(second_ms), median(second_ms) / ideal, *std::max_element(second_ms.begin(), second_ms.end()),
              worst_second_handshakes);
  std::printf("peak requests in flight    %d\n", worst_peak);
  std::printf("server time per request beyond the delay: median of the pages' medians %.0f us\n",
              median(overhead_us));
  return 0;
}
