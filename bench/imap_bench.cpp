// The IMAP client's folder sync against the loopback Dovecot of tests/servers, side by side with
// Python's imaplib doing the same commands in the same run: LOGIN, SELECT, UID SEARCH ALL, one
// UID FETCH of the newest 50 BODY.PEEK[], LOGOUT. Also the provider's whole page (the same fetch
// by sequence number, every message parsed). Folders of 1,000, 5,000 and 20,000 messages of the
// synthetic corpus (padded to 20 KB on average) show whether the cost per message grows with the
// folder; the FETCH alone is timed on both sides, apart from the server's SELECT and SEARCH, in
// wall time and in the processor time of the fetching thread. A client's processor time per
// message that stays flat while its wall time grows puts the growth in the server.
//
//   imap_bench [rounds]   (root: it starts its own Dovecot under a temporary folder)
#include <fmt/core.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mail_peer.h"
#include "common/raw_corpus.h"
#include "net/imap/client.h"
#include "providers/imap/reading.h"
#include "providers/imap/session.h"

namespace {

using namespace tidewell;
using Clock = std::chrono::steady_clock;

// The run's mail peer, started by main.
const bench::MailPeer* peer = nullptr;

net::imap::ClientOptions options() {
  net::imap::ClientOptions o;
  o.stream.extra_ca_file = peer->ca_file();
  o.stream.io_timeout = std::chrono::seconds(60);
  return o;
}

net::imap::Client logged_in(const std::string& user) {
  auto client = net::imap::Client::connect("localhost", peer->port("IMAPS"), net::imap::Security::ImplicitTls, options());
  if (!client) throw std::runtime_error(client.error().message);
  if (auto login = client->login(user, "freshpw"); !login) throw std::runtime_error(login.error().message);
  return std::move(*client);
}

// Which corpus message is the i-th of a folder of `count`: cycled so that the newest 50 (the ones
// every round fetches) are the same messages whatever the folder's size, and sizes compare.
const std::string& nth_message(const std::vector<std::string>& corpus, std::size_t i, std::size_t count) {
  return corpus[(i + corpus.size() - count % corpus.size()) % corpus.size()];
}

// Fills the user's INBOX with `count` corpus messages (cycled); returns their average size.
double seed(const std::string& user, const std::vector<std::string>& corpus, std::size_t count) {
  net::imap::Client client = logged_in(user);
  auto selected = client.select("INBOX");
  if (!selected) throw std::runtime_error(selected.error().message);
  std::size_t bytes = 0;
  for (std::size_t i = selected->exists.value_or(0); i < count; ++i) {
    const std::string& message = nth_message(corpus, i, count);
    auto done = client.run(net::imap::Command("APPEND INBOX ()").string(message));
    if (!done) throw std::runtime_error(done.error().message);
  }
  for (std::size_t i = 0; i < count; ++i) bytes += nth_message(corpus, i, count).size();
  (void)client.logout();
  return static_cast<double>(bytes) / static_cast<double>(count);
}

struct Timing {
  double round = 0;      // seconds, connect to logout
  double fetch = 0;      // seconds, the UID FETCH alone
  double fetch_cpu = 0;  // processor seconds of the fetching thread during the UID FETCH
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Our client doing the same commands as the Python side.
Timing our_round(const std::string& user) {
  auto started = Clock::now();
  net::imap::Client client = logged_in(user);
  if (!client.select("INBOX")) throw std::runtime_error("SELECT");
  auto uids = client.search("ALL", true);
  if (!uids) throw std::runtime_error(uids.error().message);
  std::vector<std::uint32_t> newest(uids->end() - std::min<std::ptrdiff_t>(50, std::ssize(*uids)), uids->end());
  std::size_t received = 0;
  auto fetch_started = Clock::now();
  double cpu_started = thread_cpu_seconds();
  auto fetched = client.fetch(net::imap::number_set(newest), "(UID FLAGS BODY.PEEK[])", true,
                              [&](net::imap::FetchItem&& item) { received += item.bodies.size(); });
  if (!fetched || received != newest.size()) throw std::runtime_error("FETCH");
  double fetch_cpu = thread_cpu_seconds() - cpu_started;
  double fetch = std::chrono::duration<double>(Clock::now() - fetch_started).count();
  (void)client.logout();
  return {std::chrono::duration<double>(Clock::now() - started).count(), fetch, fetch_cpu};
}

// The provider's page: connect, LIST, SELECT, FETCH the newest 50, parse each.
double provider_round(const std::string& user) {
  auto started = Clock::now();
  ImapSmtpConfig config = peer->account_config(user, "freshpw");
  providers::imap::SessionOptions session_options;
  session_options.extra_ca_file = peer->ca_file();
  auto session = providers::imap::imap_connect(config, "freshpw", session_options);
  if (!session) throw std::runtime_error(session.error().message);
  auto messages = providers::imap::imap_fetch_recent(*session, "acc_bench", "acc_bench_inbox", 50);
  if (!messages || messages->size() != 50) throw std::runtime_error("provider fetch");
  providers::imap::imap_logout(*session);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// The Python side as a child process that runs one round per "go" line.
struct PythonSide {
  FILE* to = nullptr;
  FILE* from = nullptr;
  pid_t pid = -1;

  PythonSide(const std::string& user) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string port = std::to_string(peer->port("IMAPS"));
      std::string ca = peer->ca_file();
      execlp("python3", "python3", TIDEWELL_BENCH_DIR "/imap_bench_imaplib.py", "localhost", port.c_str(), user.c_str(),
             "freshpw", ca.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
  }
  Timing round() {
    std::fputs("go\n", to);
    std::fflush(to);
    char line[128];
    if (!std::fgets(line, sizeof line, from)) throw std::runtime_error("python side failed");
    Timing t;
    int count = 0;
    if (std::sscanf(line, "%lf %lf %d %lf", &t.round, &t.fetch, &count, &t.fetch_cpu) != 4 || count != 50) {
      throw std::runtime_error(line);
    }
    return t;
  }
  ~PythonSide() {
    std::fclose(to);
    std::fclose(from);
    waitpid(pid, nullptr, 0);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The corpus averages about 13 KB a message; a plain-text epilogue after the last line (ignored by
// readers) brings each to the 20 KB average of a real mailbox.
std::vector<std::string> padded(std::vector<std::string> corpus) {
  std::size_t total = 0;
  for (const auto& m : corpus) total += m.size();
  const std::size_t target = 20 * 1024 * corpus.size();
  const std::size_t pad = total < target ? (target - total) / corpus.size() : 0;
  for (auto& m : corpus) {
    std::string filler;
    while (filler.size() < pad) filler += "padding line of an epilogue that no reader shows to anyone\r\n";
    m += filler.substr(0, pad);
  }
  return corpus;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  bench::MailPeer mail("imap-bench");
  if (!mail.started()) {
    std::fprintf(stderr, "cannot start Dovecot\n");
    return 1;
  }
  peer = &mail;
  int status = 0;
  try {
    auto corpus = padded(bench::synthetic_raw_messages({.messages = 2'000, .seed = 7}));
    std::size_t newest_bytes = 0;
    for (std::size_t i = 0; i < 50; ++i) newest_bytes += nth_message(corpus, 1'000 - 50 + i, 1'000).size();
    fmt::print("the newest 50 of every folder are the same messages, {:.1f}K on average\n",
               static_cast<double>(newest_bytes) / 50 / 1024);
    fmt::print("medians of {} rounds; round = connect, LOGIN, SELECT, UID SEARCH ALL, UID FETCH 50, LOGOUT\n", rounds);
    fmt::print("{:>7} {:>8} {:>10} {:>10} {:>6} {:>10} {:>10} {:>6} {:>10} {:>10} {:>10} {:>10} {:>10}\n", "folder",
               "avg", "ours", "imaplib", "ratio", "ours", "imaplib", "ratio", "ours", "imaplib", "ours", "imaplib",
               "provider");
    fmt::print("{:>7} {:>8} {:>10} {:>10} {:>6} {:>10} {:>10} {:>6} {:>10} {:>10} {:>10} {:>10} {:>10}\n", "", "size",
               "round", "round", "", "fetch", "fetch", "", "fetch/msg", "fetch/msg", "cpu/msg", "cpu/msg", "page");
    struct PerMessage {
      std::size_t size;
      double ours, theirs, ours_cpu, theirs_cpu;
    };
    std::vector<PerMessage> per_message;
    for (std::size_t size : {1'000u, 5'000u, 20'000u}) {
      const std::string user = fmt::format("fresh-bench-{}", size);
      double average = seed(user, corpus, size);
      PythonSide python(user);
      our_round(user);  // warm both sides (caches, first TLS context)
      python.round();
      std::vector<double> ours, theirs, ours_fetch, theirs_fetch, ours_cpu, theirs_cpu, provider;
      for (int i = 0; i < rounds; ++i) {
        Timing o = our_round(user);
        Timing t = python.round();
        ours.push_back(o.round);
        ours_fetch.push_back(o.fetch);
        ours_cpu.push_back(o.fetch_cpu);
        theirs.push_back(t.round);
        theirs_fetch.push_back(t.fetch);
        theirs_cpu.push_back(t.fetch_cpu);
        provider.push_back(provider_round(user));
      }
      double o = median(ours) * 1e3, t = median(theirs) * 1e3, of = median(ours_fetch) * 1e3,
             tf = median(theirs_fetch) * 1e3, oc = median(ours_cpu) * 1e3, tc = median(theirs_cpu) * 1e3,
             p = median(provider) * 1e3;
      fmt::print("{:>7} {:>7.1f}K {:>8.1f}ms {:>8.1f}ms {:>6.2f} {:>8.1f}ms {:>8.1f}ms {:>6.2f} {:>8.3f}ms {:>8.3f}ms "
                 "{:>8.3f}ms {:>8.3f}ms {:>8.1f}ms\n",
                 size, average / 1024, o, t, o / t, of, tf, of / tf, of / 50, tf / 50, oc / 50, tc / 50, p);
      std::fflush(stdout);
      per_message.push_back({size, of / 50, tf / 50, oc / 50, tc / 50});
    }
    const PerMessage& small = per_message.front();
    for (const PerMessage& m : per_message) {
      fmt::print("per-message cost at {} / at {}: fetch ours {:.2f}, imaplib {:.2f}; cpu ours {:.2f}, imaplib {:.2f}\n",
                 m.size, small.size, m.ours / small.ours, m.theirs / small.theirs, m.ours_cpu / small.ours_cpu,
                 m.theirs_cpu / small.theirs_cpu);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "imap_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
