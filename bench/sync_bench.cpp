// An IMAP account's sync against the loopback Dovecot of tests/servers: the first sync into an
// empty store, then a second one with nothing new. The account's five folders (INBOX, Sent,
// Drafts, Archive, Trash) hold 2,000 messages each of the synthetic corpus; a sync reads the
// newest page of each folder. Each round uses a new database and a new search index; the
// figures are medians over the rounds, wall time with the share spent in the store (every
// MailStore call, the "already stored?" look-ups included), the index and the network (the
// provider's calls: connect, log in, list, fetch, parse).
//
//   sync_bench [rounds]   (root: it starts its own Dovecot under a temporary folder)
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mail_peer.h"
#include "common/raw_corpus.h"
#include "net/imap/client.h"
#include "providers/imap/imap_smtp_provider.h"
#include "search/index.h"
#include "service/service.h"
#include "service/sync_timing.h"
#include "storage/store.h"

namespace {

using namespace tidewell;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPerFolder = 2'000;
const char* const kMailboxes[] = {"INBOX", "Sent", "Drafts", "Archive", "Trash"};
const std::string kUser = "fresh-sync-bench";

// The run's mail peer, started by main.
const bench::MailPeer* peer = nullptr;

void seed(const std::vector<std::string>& corpus) {
  net::imap::ClientOptions options;
  options.stream.extra_ca_file = peer->ca_file();
  options.stream.io_timeout = std::chrono::seconds(60);
  auto client = net::imap::Client::connect("localhost", peer->port("IMAPS"), net::imap::Security::ImplicitTls, options);
  if (!client) throw std::runtime_error(client.error().message);
  if (auto login = client->login(kUser, "freshpw"); !login) throw std::runtime_error(login.error().message);
  std::size_t n = 0;
  for (const char* mailbox : kMailboxes) {
    for (std::size_t i = 0; i < kPerFolder; ++i, ++n) {
      auto done = client->run(net::imap::Command("APPEND").string(mailbox).atom("(\\Seen)").string(corpus[n % corpus.size()]));
      if (!done) throw std::runtime_error(done.error().message);
    }
  }
  (void)client->logout();
}

Account bench_account() {
  Account account;
  account.id = "acc_imapsmtp_bench";
  account.name = "Bench";
  account.email = "bench@example.org";
  account.provider_type = ProviderType::ImapSmtp;
  account.auth_config = peer->account_config(kUser, "freshpw");
  return account;
}

struct Figures {
  double wall = 0, store = 0, index = 0, network = 0;  // seconds
  std::uint64_t new_count = 0;
};

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

Figures timed_sync(const std::shared_ptr<service::MailService>& service, const std::string& account_id) {
  service::SyncTimings timings;
  const auto started = Clock::now();
  auto count = service::sync_account_timed(service, account_id, &timings);
  const auto wall = Clock::now() - started;
  if (!count) throw std::runtime_error(count.error().message);
  return {seconds(wall), seconds(timings.store), seconds(timings.index), seconds(timings.network), *count};
}

struct Round {
  Figures first, second;
};

Round one_round(const std::shared_ptr<runtime::Runtime>& rt, const std::filesystem::path& folder, int n) {
  auto store = open_mail_store(folder / fmt::format("mail-{}.db", n));
  if (!store) throw std::runtime_error(store.error().message);
  auto service = service::mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), rt);
  const Account account = bench_account();
  if (auto saved = service->store().upsert_account(account); !saved) throw std::runtime_error(saved.error().message);
  providers::ImapProviderOptions options;
  options.session.extra_ca_file = peer->ca_file();
  auto provider = providers::ImapSmtpProvider::create(account, rt, options);
  if (!provider) throw std::runtime_error(provider.error().message);
  service->register_provider(account.id, *provider);
  Round round;
  round.first = timed_sync(service, account.id);
  round.second = timed_sync(service, account.id);
  return round;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print(const char* name, const std::vector<Figures>& runs) {
  std::vector<double> wall, store, index, network;
  for (const auto& f : runs) {
    wall.push_back(f.wall);
    store.push_back(f.store / f.wall);
    index.push_back(f.index / f.wall);
    network.push_back(f.network / f.wall);
  }
  fmt::print("{:<13} {:>6} {:>10.1f}ms {:>7.1f}% {:>7.1f}% {:>8.1f}% {:>7.1f}%\n", name, runs.front().new_count,
             median(wall) * 1e3, median(store) * 100, median(index) * 100, median(network) * 100,
             (1 - median(store) - median(index) - median(network)) * 100);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  bench::MailPeer mail("sync-bench");
  if (!mail.started()) {
    std::fprintf(stderr, "cannot start Dovecot\n");
    return 1;
  }
  peer = &mail;
  int status = 0;
  try {
    const auto corpus = bench::synthetic_raw_messages({.messages = 2'000, .seed = 11});
    const auto seed_started = Clock::now();
    seed(corpus);
    fmt::print("seeded 5 folders x {} messages in {:.1f}s\n", kPerFolder,
               std::chrono::duration<double>(Clock::now() - seed_started).count());
    auto rt = runtime::make_runtime();
    const std::filesystem::path stores = std::filesystem::path(peer->dir()) / "stores";
    std::filesystem::create_directories(stores);
    (void)one_round(rt, stores, -1);  // warm-up: TLS context, Dovecot's caches
    std::vector<Figures> first, second;
    for (int i = 0; i < rounds; ++i) {
      Round r = one_round(rt, stores, i);
      first.push_back(r.first);
      second.push_back(r.second);
    }
    fmt::print("medians of {} rounds (a new store each); shares of the wall time\n", rounds);
    fmt::print("{:<13} {:>6} {:>12} {:>8} {:>8} {:>9} {:>8}\n", "sync", "new", "wall", "store", "index", "network",
               "other");
    print("first", first);
    print("nothing new", second);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
