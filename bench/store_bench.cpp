// Mail store speed on a synthetic mailbox, measured on one thread against a real file:
// - storing pages of 50 new messages (half of them replies to stored conversations) with
//   10,000 and with 100,000 messages already stored;
// - the first page of 500 of a folder holding 30,000 conversations;
// - the Starred view of an account holding 20,000 conversations.
// Usage: store_bench [directory for the database files] [store|list|starred]
// (default: a fresh directory under the system's temp directory, every measurement)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/corpus.h"
#include "storage/store.h"
#include "util/random.h"

namespace tidewell::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never jumps when the system time is adjusted, so a difference of two readings
// is a true elapsed time.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the process through std::exit, which does not unwind the stack: local stores are not
// destroyed and main never reaches its cleanup, so a temp directory stays behind after a failure.
// Because it does not return, callers use the checked result right after the test without an else.
[[noreturn]] void die(const std::string& what, const MailError& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), mail_error_display(error).c_str());
  std::exit(1);
}

MailStore open_fresh(const std::filesystem::path& file) {
  // The empty suffix removes the database file itself, the other two its companion files, named as
  // SQLite names its write-ahead log and shared memory. A leftover log must not be paired with the
  // new database. Removing a file that does not exist is not an error here.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  auto store = open_mail_store(file);
  if (!store) die("open " + file.string(), store.error());
  // *store is an lvalue inside the result object, so without the move this would ask for a copy.
  return std::move(*store);
}

// Pass the same options that generated the messages, so that the ids created here belong to the
// same corpus.
void add_accounts(const MailStore& store, const CorpusOptions& options) {
  for (const auto& id : synthetic_account_ids(options)) {
    Account account = account_new(id, id, id + "@corpus.example", ProviderType::ImapSmtp, MockAuth{});
    if (auto ok = store.upsert_account(account); !ok) die("account", ok.error());
  }
  for (const auto& folder : synthetic_folders(options)) {
    if (auto ok = store.upsert_folder(folder); !ok) die("folder", ok.error());
  }
}

// Stores messages[from, to) in pages of 50.
void store_all(const MailStore& store, const std::vector<Message>& messages, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; i += 50) {
    // The span views the vector without copying. The last page may be short: with 120 messages the
    // pages hold 50, 50 and 20.
    std::span<const Message> page(messages.data() + i, std::min<std::size_t>(50, to - i));
    for (const auto& result : store.store_messages(page)) {
      if (!result) die("store page", result.error());
    }
  }
}

// Fetches every row just to count them, so keep calls outside timed sections.
std::size_t count_conversations(const MailStore& store, std::optional<std::string_view> account) {
  auto all = store.list_threads(std::nullopt, account, std::numeric_limits<std::int64_t>::max(), 0);
  if (!all) die("list", all.error());
  return all->size();
}

// The next `size` messages of the stream, every second one turned into a reply to a message
// already stored in the same account.
std::vector<Message> page_of(const std::vector<Message>& stream, std::size_t& next, std::size_t size,
                             std::size_t stored, std::uint64_t& seed) {
  // Needs next + size to stay within the stream and stored to be above zero; neither is checked.
  // Both next and seed are advanced for the caller, so successive calls yield fresh messages and
  // different parents.
  std::vector<Message> page;
  for (std::size_t i = 0; i < size; ++i, ++next) {
    Message m = stream[next];
    // The corpus's own reply headers are dropped first, so only the odd positions, 25 in a page of
    // 50, end up as replies.
    m.in_reply_to.reset();
    m.references.clear();
    if (i % 2 == 1) {
      // A stored message of the same account: walk back from a pseudo-random point.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // The shift discards the low bits, which repeat with short periods in a generator of this
      // kind. The search then moves forward and wraps: with 10,000 stored and j at 9,999, the next
      // candidate is 0. It ends only if one of the stored messages belongs to the same account.
      std::size_t j = static_cast<std::size_t>((seed >> 33) % stored);
      while (stream[j].account_id != m.account_id) j = (j + 1) % stored;
      m.in_reply_to = stream[j].message_id_header;
      m.references = {*stream[j].message_id_header};
      m.subject = "Re: " + stream[j].subject;
    }
    page.push_back(std::move(m));
  }
  return page;
}

// Selects whether measure_pages calls store_message 50 times for a page or store_messages once.
enum class Calls { OnePerMessage, OnePerPage };

// Messages per second of wall time and of this process's processor time (the figure for "one
// core" on a machine that other work shares).
struct Rate {
  double wall = 0;
  double cpu = 0;
};

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Stores `pages` pages of 50.
Rate measure_pages(const MailStore& store, const std::vector<Message>& stream, std::size_t& next, int pages,
                   std::uint64_t& seed, Calls calls) {
  std::vector<std::vector<Message>> prepared;
  // Pages are built before the clock starts, so copying messages and searching for parents is not
  // timed. The fourth argument is the value of next before the page is built, so a reply can point
  // into an earlier prepared page, which is stored by then, but never into its own page.
  for (int p = 0; p < pages; ++p) prepared.push_back(page_of(stream, next, 50, next, seed));
  auto start = Clock::now();
  double cpu_start = cpu_seconds();
  for (const auto& page : prepared) {
    if (calls == Calls::OnePerPage) {
      for (const auto& result : store.store_messages(page)) {
        if (!result) die("store page", result.error());
      }
      continue;
    }
    for (const auto& m : page) {
      if (auto ok = store.store_message(m); !ok) die("store " + m.id, ok.error());
    }
  }
  double n = 50.0 * pages;
  return Rate{n / seconds_since(start), n / (cpu_seconds() - cpu_start)};
}

// Both ways of storing, three rounds each, alternating, so that load on the machine hits
// both alike.
void measure_both(const MailStore& store, const std::vector<Message>& stream, std::size_t& next, std::uint64_t& seed,
                  const char* label, Rate& single, Rate& paged) {
  // The totals are built up with += below, so they must start at zero.
  single = paged = Rate{};
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    // Each call stores 500 new messages, so the three rounds advance next by 3,000 and the mailbox
    // grows slightly while it is measured.
    Rate s = measure_pages(store, stream, next, 10, seed, Calls::OnePerMessage);
    Rate p = measure_pages(store, stream, next, 10, seed, Calls::OnePerPage);
    single.wall += s.wall / kRounds;
    single.cpu += s.cpu / kRounds;
    paged.wall += p.wall / kRounds;
    paged.cpu += p.cpu / kRounds;
  }
  std::printf("store, %s stored: store_message %.0f messages/s (%.0f per cpu-second); "
              "store_messages %.0f messages/s (%.0f per cpu-second)\n",
              label, single.wall, single.cpu, paged.wall, paged.cpu);
}

void store_throughput(const std::filesystem::path& dir) {
  CorpusOptions options;
  // Must cover everything consumed below: measuring starts at 100,000 and takes 3,000 more, so at
  // least 103,000 are needed.
  options.messages = 106'000;
  options.accounts = 3;
  options.folders_per_account = 10;
  std::vector<Message> stream = synthetic_messages(options);
  MailStore store = open_fresh(dir / "bench-throughput.db");
  add_accounts(store, options);

  // A fixed start value gives every run the same choice of parents.
  std::uint64_t seed = 42;
  auto fill_start = Clock::now();
  store_all(store, stream, 0, 10'000);
  std::printf("filled 10,000 messages at %.0f messages/s\n", 10'000 / seconds_since(fill_start));
  std::size_t next = 10'000;
  Rate single_10k, paged_10k;
  measure_both(store, stream, next, seed, "10k", single_10k, paged_10k);

  fill_start = Clock::now();
  // The first measurement has moved next to 13,000, so this fill stores the remaining 87,000
  // messages.
  std::size_t before = next;
  store_all(store, stream, next, 100'000);
  std::printf("filled %zu more messages at %.0f messages/s\n", 100'000 - before,
              static_cast<double>(100'000 - before) / seconds_since(fill_start));
  next = 100'000;
  Rate single_100k, paged_100k;
  measure_both(store, stream, next, seed, "100k", single_100k, paged_100k);
  // Cost is the inverse of rate, hence the 10k rate is divided by the 100k rate: 2,000 messages/s
  // falling to 1,000 prints 2.00, meaning each message costs twice as much.
  std::printf("per-message cost at 100k / at 10k (wall, cpu): store_message %.2f, %.2f; store_messages %.2f, %.2f\n",
              single_10k.wall / single_100k.wall, single_10k.cpu / single_100k.cpu,
              paged_10k.wall / paged_100k.wall, paged_10k.cpu / paged_100k.cpu);
  std::printf("conversations at the end: %zu\n", count_conversations(store, std::nullopt));
}

// One account's messages (with their conversation ids), cut after the message that completes
// `conversations` conversations.
struct OneAccount {
  CorpusOptions options;
  std::vector<Message> messages;
};

OneAccount one_account(std::size_t folders, std::size_t max_messages, std::size_t conversations) {
  OneAccount out;
  out.options.accounts = 1;
  out.options.folders_per_account = folders;
  out.options.messages = max_messages;
  // The cut below counts distinct thread_id values, so the generator has to fill them in.
  out.options.thread_ids = true;
  out.messages = synthetic_messages(out.options);
  std::unordered_set<std::string> threads;
  std::size_t take = 0;
  while (take < out.messages.size() && threads.size() < conversations) threads.insert(out.messages[take++].thread_id);
  // Keeps a prefix of the corpus. If max_messages runs out first, everything is kept and there are
  // fewer conversations than asked for, which is why callers print the actual count.
  out.messages.resize(take);
  return out;
}

// Leaves the messages out, so that a caller can add further folders before storing them.
MailStore open_with_account(const std::filesystem::path& file, const OneAccount& corpus) {
  MailStore store = open_fresh(file);
  add_accounts(store, corpus.options);
  return store;
}

void time_listing(const char* label, const MailStore& store, std::optional<std::string_view> folder,
                  std::optional<std::string_view> account, std::int64_t limit) {
  std::vector<double> ms;
  std::size_t rows = 0;
  for (int i = 0; i < 50; ++i) {
    auto start = Clock::now();
    auto page = store.list_threads(folder, account, limit, 0);
    // The time is taken before the error check and before the page is destroyed, so freeing the
    // rows is not counted.
    ms.push_back(seconds_since(start) * 1000.0);
    if (!page) die(label, page.error());
    rows = page->size();
  }
  std::sort(ms.begin(), ms.end());
  // With 50 sorted samples the median is ms[25], the upper of the two middle values. No warm-up
  // run is discarded, so a slow first query can show up as the worst.
  std::printf("%s: median %.2f ms, worst %.2f ms, %zu rows\n", label, ms[ms.size() / 2], ms.back(), rows);
}

void listing(const std::filesystem::path& dir) {
  // One account, one folder: 30,000 conversations in that folder.
  OneAccount corpus = one_account(1, 60'000, 30'000);
  MailStore store = open_with_account(dir / "bench-listing.db", corpus);
  store_all(store, corpus.messages, 0, corpus.messages.size());
  const Message& first = corpus.messages.front();
  std::printf("listing store: %zu messages, %zu conversations in folder %s\n", corpus.messages.size(),
              count_conversations(store, std::nullopt), first.folder_id.c_str());
  // The same folder is listed without and then with the account filter; all messages belong to one
  // account, so the pair shows what the extra condition costs.
  time_listing("list_threads(folder, first page of 500)", store, first.folder_id, std::nullopt, 500);
  time_listing("list_threads(folder and account, first page of 500)", store, first.folder_id, first.account_id, 500);
}

void starred(const std::filesystem::path& dir) {
  OneAccount corpus = one_account(10, 40'000, 20'000);
  MailStore store = open_with_account(dir / "bench-starred.db", corpus);
  const std::string account = corpus.messages.front().account_id;
  Folder star;
  star.id = account + "_starred";
  star.account_id = account;
  star.name = "Starred";
  star.folder_type = FolderType::Starred;
  // The Starred folder is registered before any message is stored.
  if (auto ok = store.upsert_folder(star); !ok) die("folder", ok.error());
  store_all(store, corpus.messages, 0, corpus.messages.size());
  std::printf("starred store: %zu messages, %zu conversations in the account\n", corpus.messages.size(),
              count_conversations(store, account));
  time_listing("Starred view, first page of 500", store, star.id, std::nullopt, 500);
  // Without a limit the query returns the whole view, to compare with the cost of a first page.
  time_listing("Starred view, every flagged conversation", store, star.id, std::nullopt,
               std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  // The random part of the name keeps separate runs out of each other's database files.
  std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / ("tidewell-store-bench-" + tidewell::uuid_v4_simple());
  std::filesystem::create_directories(dir);
  // Line buffering shows each result as soon as it is printed, even through a pipe. It has to be
  // set before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The measurement name is the second argument, so choosing one requires giving a directory too.
  // An unknown name runs nothing and still returns 0.
  std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "store") tidewell::bench::store_throughput(dir);
  if (only.empty() || only == "list") tidewell::bench::listing(dir);
  if (only.empty() || only == "starred") tidewell::bench::starred(dir);
  // Only the directory made up above is deleted; one given by the user keeps its files. The stores
  // are locals of the functions above, so they are already destroyed here.
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
