// One Gmail page (the list request and 20 message fetches, at most 6 at once) against the fake
// Gmail server with a fixed delay added to every answer, next to the ideal time of
// delay x (1 + ceil(20 / 6)), and the TLS handshakes each page needed: a first page on a new
// provider, then a second page on the same one.
//
//   gmail_bench [rounds=10] [delay_ms=30]
//
// Uses the HTTPS peer of TIDEWELL_PEERS_DIR, or starts one in a temporary folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "providers/gmail/gmail_provider.h"
#include "providers/gmail/operations.h"
#include "runtime/runtime.h"
#include "servers/peers.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace gmail = tidewell::gmail;
namespace peers = tidewell::peers;

constexpr int kListed = 50;

struct PeerSession {
  std::string dir;
  bool started = false;
  PeerSession() {
    if (const char* d = std::getenv("TIDEWELL_PEERS_DIR"); d && *d) return;
    dir = (std::filesystem::temp_directory_path() / ("gmail-bench-" + std::to_string(::getpid()))).string();
    std::string up = "bash " TIDEWELL_PEERS_SCRIPTS "/https-up.sh " + dir + " > /dev/null";
    if (std::system(up.c_str()) != 0) {
      std::fprintf(stderr, "cannot start the HTTPS peer\n");
      std::exit(1);
    }
    setenv("TIDEWELL_PEERS_DIR", dir.c_str(), 1);
    started = true;
  }
  ~PeerSession() {
    if (!started) return;
    std::string down = "bash " TIDEWELL_PEERS_SCRIPTS "/https-down.sh " + dir + " > /dev/null";
    if (std::system(down.c_str()) != 0) std::fprintf(stderr, "https-down failed\n");
    std::filesystem::remove_all(dir);
  }
};

peers::FakeResponse answer(std::string body, std::chrono::milliseconds delay) {
  peers::FakeResponse r{200, std::nullopt, {{"Content-Type", "application/json"}}, std::move(body)};
  r.delay = delay;
  return r;
}

std::string list_body(int first, const char* next) {
  std::string body = R"({"messages":[)";
  for (int i = first; i < first + kListed; ++i) {
    body += (i > first ? "," : "") + (R"({"id":"m)" + std::to_string(i) + R"("})");
  }
  return body + R"(],"nextPageToken":")" + next + "\"}";
}

std::vector<peers::FakeRoute> routes(std::chrono::milliseconds delay) {
  std::vector<peers::FakeRoute> out{
      {"GET", "/messages", "maxResults=20&labelIds=INBOX", {answer(list_body(0, "P2"), delay)}},
      {"GET", "/messages", "maxResults=20&labelIds=INBOX&pageToken=P2", {answer(list_body(20, "P3"), delay)}}};
  for (int i = 0; i < 40; ++i) {
    std::string id = "m" + std::to_string(i);
    std::string message = R"({"id":")" + id + R"(","labelIds":["INBOX"],"internalDate":")" + std::to_string(1000 + i) +
                          R"(","snippet":"s","payload":{"mimeType":"text/plain","headers":[{"name":"From","value":"a@b.c"},)"
                          R"({"name":"Subject","value":"Message )" + id + R"("}],"body":{"data":"SGVsbG8"}}})";
    out.push_back({"GET", "/messages/" + id, "format=full", {answer(message, delay)}});
  }
  return out;
}

struct Figures {
  double ms = 0;
  int handshakes = 0;
  int peak = 0;
  std::size_t messages = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 30);
  PeerSession session;
  auto runtime = tidewell::runtime::make_runtime();
  double ideal = static_cast<double>(delay.count()) *
                 (1 + (gmail::kPageSize + gmail::kFetchesInFlight - 1) / gmail::kFetchesInFlight);

  std::vector<double> first_ms, second_ms;
  int worst_first_handshakes = 0, worst_second_handshakes = 0, worst_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    peers::FakeHttps server("gmail-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round));
    server.set_routes(routes(delay));
    gmail::GmailClientOptions options;
    options.api_base = server.url();
    options.http.extra_ca_file = peers::test_ca_file();
    tidewell::Account account;
    account.id = "acc1";
    account.auth_config = tidewell::OAuthTokenData{};
    auto provider = gmail::GmailProvider::create(
        account, [] { return tidewell::Result<std::string>("bench-token"); }, runtime, options);
    if (!provider) {
      std::fprintf(stderr, "%s\n", provider.error().message.c_str());
      return 1;
    }
    Figures page[2];
    std::optional<std::string> cursor;
    std::size_t seen_before = 0;
    for (int p = 0; p < 2; ++p) {
      auto start = Clock::now();
      auto listed = (*provider)->sync_messages("acc1_inbox", cursor);
      page[p].ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!listed || listed->messages.size() != gmail::kPageSize) {
        std::fprintf(stderr, "page %d failed: %s\n", p + 1, listed ? "short page" : listed.error().message.c_str());
        return 1;
      }
      cursor = listed->next_cursor;
      auto requests = server.requests();
      std::vector<peers::RecordedRequest> mine(requests.begin() + static_cast<long>(seen_before), requests.end());
      seen_before = requests.size();
      page[p].handshakes = peers::handshakes(mine);
      page[p].peak = peers::peak_in_flight(mine);
      page[p].messages = listed->messages.size();
    }
    first_ms.push_back(page[0].ms);
    second_ms.push_back(page[1].ms);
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
  return 0;
}
