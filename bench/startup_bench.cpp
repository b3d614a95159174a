// What a launch costs on a big mailbox, measured on the program's own start-up pieces:
//   startup_bench seed DIR [messages]   a data folder DIR/com.ostravine.tidewell with mail.db
//                                       holding the synthetic corpus (default 100,000 messages)
//   startup_bench rebuild DIR [runs]    the search index rebuilt from that mail.db, as every
//                                       launch does it: wall time of each run, and the resident
//                                       memory the index adds, per stored message
// Pin it to one core to see the one-core figure: `taskset -c 0 startup_bench rebuild DIR`.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/corpus.h"
#include "search/index.h"
#include "startup/index_rebuild.h"
#include "storage/store.h"

namespace tidewell::bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what, const MailError& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), mail_error_display(error).c_str());
  std::exit(1);
}

std::filesystem::path database_in(const std::filesystem::path& dir) {
  return dir / "com.ostravine.tidewell" / "mail.db";
}

// CPU seconds this process has used (user + system): steadier than wall time on a busy machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's resident set in bytes (VmRSS of /proc/self/status).
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

int seed(const std::filesystem::path& dir, std::size_t count) {
  const auto file = database_in(dir);
  std::filesystem::create_directories(file.parent_path());
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  auto store = open_mail_store(file);
  if (!store) die("open", store.error());
  CorpusOptions options;
  options.messages = count;
  for (const auto& id : synthetic_account_ids(options)) {
    Account account = account_new(id, id, id + "@corpus.example", ProviderType::ImapSmtp, MockAuth{});
    if (auto ok = store->upsert_account(account); !ok) die("account", ok.error());
  }
  for (const auto& folder : synthetic_folders(options)) {
    if (auto ok = store->upsert_folder(folder); !ok) die("folder", ok.error());
  }
  const auto messages = synthetic_messages(options);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < messages.size(); i += 50) {
    std::span<const Message> page(messages.data() + i, std::min<std::size_t>(50, messages.size() - i));
    for (const auto& result : store->store_messages(page)) {
      if (!result) die("store", result.error());
    }
  }
  std::printf("seeded %zu messages into %s in %.1f s\n", messages.size(), file.c_str(),
              std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}

// Only the store's part of a rebuild: every message read as the index reads it, none indexed.
double read_only_seconds(const MailStore& store) {
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  std::size_t threads = 0, messages = 0;
  auto scanned = store.scan_messages_for_index([&](std::string_view, Result<std::vector<Message>> read) {
    ++threads;
    if (read) messages += read->size();
  });
  if (!scanned) die("scan", scanned.error());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("store reads alone: %.3f s (%.3f s CPU) for %zu conversations, %zu messages\n", seconds,
              cpu_seconds() - cpu_start, threads, messages);
  return seconds;
}

int rebuild(const std::filesystem::path& dir, int runs) {
  auto store = open_mail_store(database_in(dir));
  if (!store) die("open", store.error());
  read_only_seconds(*store);
  std::printf("%-4s %10s %10s %10s %10s %14s\n", "run", "seconds", "CPU s", "threads", "messages", "RSS/message");
  std::vector<double> times;
  for (int run = 1; run <= runs; ++run) {
    const std::size_t before = resident_bytes();
    auto index = search_index_new();
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    auto counts = desktop::rebuild_search_index(*store, *index);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    if (!counts) die("rebuild", counts.error());
    const std::size_t after = resident_bytes();
    const double per_message =
        counts->messages == 0 ? 0.0 : static_cast<double>(after > before ? after - before : 0) / counts->messages;
    std::printf("%-4d %10.3f %10.3f %10zu %10zu %12.0f B\n", run, seconds, cpu, counts->threads, counts->messages, per_message);
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  std::printf("median of %d runs: %.3f s\n", runs, times[times.size() / 2]);
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "seed" && mode != "rebuild")) {
    std::fprintf(stderr, "usage: startup_bench seed DIR [messages] | rebuild DIR [runs]\n");
    return 2;
  }
  if (mode == "seed") return tidewell::bench::seed(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100'000);
  return tidewell::bench::rebuild(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
}
