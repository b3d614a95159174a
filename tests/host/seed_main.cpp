// tidewell_seed --data DIR [--accounts N] [--threads N] [--messages-per-thread N] [--long-thread N]
//               [--remote-images ORIGIN]
// Writes the seeded mailbox into DIR/mail.db (created when missing) for the test host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <string>

#include "host/seed.h"
#include "storage/store.h"

namespace {

// Status 2 stands for wrong arguments; main returns 1 when the folder, the store or the seeding
// fails.
int usage() {
  std::fprintf(stderr,
               "usage: tidewell_seed --data DIR [--accounts N] [--threads N] [--messages-per-thread N] "
               "[--long-thread N] [--trash-threads N] [--all-read 1] [--remote-images ORIGIN]\n");
  return 2;
}

// Accepts a whole decimal number from 0 to 10,000,000. Empty text and trailing characters such as
// "12x" are refused, and the upper bound also catches strtol's overflow result and keeps the cast
// within int. On refusal `out` is left as it was.
bool read_count(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 10'000'000) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  tidewell::testhost::SeedOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Every flag takes a value, --all-read too, so one at the end of the line is an error. For
    // --all-read, any value other than "1" means false and is not refused.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--data") data = value;
    else if (flag == "--accounts") ok = read_count(value, options.accounts);
    else if (flag == "--threads") ok = read_count(value, options.threads);
    else if (flag == "--messages-per-thread") ok = read_count(value, options.messages_per_thread);
    else if (flag == "--long-thread") ok = read_count(value, options.long_thread);
    else if (flag == "--trash-threads") ok = read_count(value, options.trash_threads);
    else if (flag == "--all-read") options.all_read = std::string_view(value) == "1";
    else if (flag == "--remote-images") options.remote_images = value;
    else ok = false;
    if (!ok) return usage();
  }
  if (data.empty()) return usage();
  std::error_code error;
  // An existing folder is no error here, so the same DIR can be given again.
  std::filesystem::create_directories(data, error);
  if (error) {
    std::fprintf(stderr, "tidewell_seed: %s: %s\n", data.c_str(), error.message().c_str());
    return 1;
  }
  auto store = tidewell::open_mail_store(data / "mail.db");
  if (!store) {
    std::fprintf(stderr, "tidewell_seed: %s\n", tidewell::mail_error_display(store.error()).c_str());
    return 1;
  }
  // Seeding stops at the first store error; the summary on standard output is printed only after a
  // complete run, while errors go to standard error.
  auto counts = tidewell::testhost::seed_store(*store, options);
  if (!counts) {
    std::fprintf(stderr, "tidewell_seed: %s\n", tidewell::mail_error_display(counts.error()).c_str());
    return 1;
  }
  std::printf("seeded %d accounts, %d folders, %d conversations, %d messages into %s\n", counts->accounts,
              counts->folders, counts->threads, counts->messages, (data / "mail.db").c_str());
  return 0;
}
