// What a launch costs on a big mailbox, measured on the program's own start-up pieces:
//   startup_bench seed DIR [messages]   a data folder DIR/com.ostravine.tidewell with mail.db
//                                       holding the synthetic corpus (default 100,000 messages)
//   startup_bench rebuild DIR [runs]    the search index rebuilt from that mail.db, as every
//                                       launch does it, each run in a fresh process: wall time
//                                       of each run, and the resident memory the index adds, per
//                                       stored message
//   startup_bench window DIR [runs]     the whole program started over DIR in a fresh process
//                                       each run: time from process start to the conversation
//                                       list's rows painted in the window, and the steps on the
//                                       way (the page asked for, loaded, first painted, the rows
//                                       in its document) (needs a display and a session bus: run
//                                       it under tests/desktop/run-in-session.sh)
//   startup_bench window-floor [runs]   the same measure for a bare WebKitGTK window that shows a
//                                       two-line page over a custom scheme, with the program's
//                                       web view settings: the part of the start-up that is
//                                       WebKitGTK's own on this machine, which no page can beat
//   startup_bench window-vs-floor DIR [runs]   window and window-floor taken in turn, `runs` of
//                                       each (default 5), in one sitting: both medians and the
//                                       program's as a multiple of the floor's
// Pin it to one core to see the one-core figure: `taskset -c 0 startup_bench rebuild DIR`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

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
#include "program.h"
#include "search/index.h"
#include "shell/compositing.h"
#include "shell/shell.h"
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

// The first three fields of /proc/loadavg: how busy the machine was while the figures were taken.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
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
  auto scanned = store.scan_messages_for_index([&](std::string_view, Result<std::span<const Message>> read) {
    ++threads;
    if (read) messages += read->size();
  });
  if (!scanned) die("scan", scanned.error());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("store reads alone: %.3f s (%.3f s CPU) for %zu conversations, %zu messages\n", seconds,
              cpu_seconds() - cpu_start, threads, messages);
  return seconds;
}

// One rebuild in this process, as a launch does it: the seconds it took, its CPU seconds, the
// conversations and messages it indexed, and the resident memory it added per message.
struct RebuildRun {
  double seconds = 0;
  double cpu = 0;
  std::size_t threads = 0;
  std::size_t messages = 0;
  double per_message = 0;
};

RebuildRun rebuild_in_process(const MailStore& store) {
  RebuildRun run;
  const std::size_t before = resident_bytes();
  auto index = search_index_new();
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  auto counts = desktop::rebuild_search_index(store, *index);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = cpu_seconds() - cpu_start;
  if (!counts) die("rebuild", counts.error());
  const std::size_t after = resident_bytes();
  run.threads = counts->threads;
  run.messages = counts->messages;
  run.per_message =
      counts->messages == 0 ? 0.0 : static_cast<double>(after > before ? after - before : 0) / counts->messages;
  return run;
}

// The child's side of one rebuild run: a fresh process that opens the store and rebuilds once.
int rebuild_once(const std::filesystem::path& dir) {
  auto store = open_mail_store(database_in(dir));
  if (!store) die("open", store.error());
  const RebuildRun run = rebuild_in_process(*store);
  std::printf("rebuilt %.6f %.6f %zu %zu %.3f\n", run.seconds, run.cpu, run.threads, run.messages, run.per_message);
  std::fflush(stdout);
  return 0;
}

// What a child run printed on its standard output, and whether it exited 0.
struct ChildRun {
  std::string output;
  bool ok = false;
};

// Runs `self` with `args` in a child process and waits for it.
ChildRun run_child(const char* self, const std::vector<std::string>& args) {
  ChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Each run is a fresh process, as every launch is: its rebuild starts from an empty heap, so the
// figure includes growing it (page faults, the allocator's first carving), which a second
// rebuild in the same process would find done already.
int rebuild(const char* self, const std::filesystem::path& dir, int runs) {
  {
    auto store = open_mail_store(database_in(dir));
    if (!store) die("open", store.error());
    read_only_seconds(*store);
  }
  std::printf("each run in a fresh process, as a launch rebuilds\n");
  std::printf("%-4s %10s %10s %10s %10s %14s\n", "run", "seconds", "CPU s", "threads", "messages", "RSS/message");
  std::vector<double> times;
  std::vector<double> per_message;
  for (int run = 1; run <= runs; ++run) {
    const ChildRun child = run_child(self, {"rebuild-once", dir.string()});
    RebuildRun seen;
    const auto said = child.output.rfind("rebuilt ");
    if (!child.ok || said == std::string::npos ||
        std::sscanf(child.output.c_str() + said, "rebuilt %lf %lf %zu %zu %lf", &seen.seconds, &seen.cpu,
                    &seen.threads, &seen.messages, &seen.per_message) != 5) {
      std::fprintf(stderr, "run %d: the rebuild process failed; it said:\n%s\n", run, child.output.c_str());
      return 1;
    }
    std::printf("%-4d %10.3f %10.3f %10zu %10zu %12.0f B\n", run, seen.seconds, seen.cpu, seen.threads, seen.messages,
                seen.per_message);
    std::fflush(stdout);
    times.push_back(seen.seconds);
    per_message.push_back(seen.per_message);
  }
  std::sort(times.begin(), times.end());
  std::sort(per_message.begin(), per_message.end());
  std::printf("median of %d runs: %.3f s (load average %s)\n", runs, times[times.size() / 2], load_average().c_str());
  std::printf("resident memory added per message (median): %.0f B\n", per_message[per_message.size() / 2]);
  return 0;
}

// CLOCK_MONOTONIC in nanoseconds: the same clock in the measuring parent and the started child.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Runs `body` as an async function in the page; its result as text ("" when it failed).
std::string page_answer(WebKitWebView* view, const char* body) {
  struct Wait {
    bool done = false;
    std::string text;
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          w->text = text;
          g_free(text);
          g_object_unref(value);
        }
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  return wait.text;
}

// Waits in the page, without disturbing it, until the conversation list has rows and the frame
// that shows them has been drawn (at most 60 s). Answers "rows origin request paint rows_at":
// the number of rows, the page's time origin (milliseconds since the epoch) and, in
// milliseconds from it, the request of the page, its first contentful paint (-1 when WebKit
// gave none) and the rows' arrival in the document. Asking the page every few milliseconds
// instead would put a round trip to the web process and a script run in its way each time.
constexpr const char* kRowsPainted = R"(
  const selector = '[role="listbox"][aria-label="Conversations"] [role="option"]';
  const rows = () => document.querySelectorAll(selector).length;
  if (rows() === 0) {
    await new Promise((found) => {
      const observer = new MutationObserver(() => {
        if (rows() > 0) { observer.disconnect(); found(); }
      });
      observer.observe(document, { childList: true, subtree: true });
      setTimeout(() => { observer.disconnect(); found(); }, 60000);
    });
  }
  const rowsAt = performance.now();
  if (rows() > 0) await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  const navigation = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return [rows(), performance.timeOrigin, navigation ? navigation.requestStart : -1, paint ? paint.startTime : -1,
          rowsAt].join(' ');)";

// CLOCK_REALTIME minus CLOCK_MONOTONIC, in nanoseconds: turns the page's epoch times into ours.
std::int64_t realtime_offset_ns() {
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  return std::int64_t{real.tv_sec} * 1'000'000'000 + real.tv_nsec - monotonic_ns();
}

// What one window run saw, in seconds from process start (-1: not seen).
struct WindowRun {
  double painted = -1;    // the bench learnt that the frame with the rows was drawn
  std::size_t rows = 0;
  double loaded = -1;     // the page's load finished (WebKit's load-changed)
  double requested = -1;  // the web process asked for the page
  double first_paint = -1;
  double rows_at = -1;    // the rows entered the document
};

// The child's side of one window run: the real program over DIR, quitting once the list's rows
// are painted; prints the seconds since `started_ns` (taken by the parent just before it forked).
int window_once(const std::filesystem::path& dir, std::int64_t started_ns) {
  WindowRun run;
  desktop::ProgramOptions options;
  options.application_id = "com.ostravine.tidewell.bench" + std::to_string(::getpid());
  options.data_home = dir;
  bool waiting = false;
  auto since_start = [started_ns](std::int64_t monotonic) { return static_cast<double>(monotonic - started_ns) / 1e9; };
  options.on_page_loaded = [&](desktop::Shell& shell) {
    if (waiting) return;
    waiting = true;
    run.loaded = since_start(monotonic_ns());
    const std::string answer = page_answer(shell.web_view(), kRowsPainted);
    const std::int64_t answered = monotonic_ns();
    double origin = 0, requested = -1, first_paint = -1, rows_at = -1;
    if (std::sscanf(answer.c_str(), "%zu %lf %lf %lf %lf", &run.rows, &origin, &requested, &first_paint, &rows_at) == 5 &&
        run.rows > 0) {
      run.painted = since_start(answered);
      const std::int64_t offset = realtime_offset_ns();
      auto page_time = [&](double ms) {
        return ms < 0 ? -1.0 : since_start(static_cast<std::int64_t>((origin + ms) * 1e6) - offset);
      };
      run.requested = page_time(requested);
      run.first_paint = page_time(first_paint);
      run.rows_at = page_time(rows_at);
    }
    shell.quit();
  };
  char name[] = "tidewell";
  char* args[] = {name, nullptr};
  const int status = desktop::run_program(1, args, std::move(options));
  std::printf("painted %.3f %zu %.3f %.3f %.3f %.3f\n", run.painted, run.rows, run.loaded, run.requested,
              run.first_paint, run.rows_at);
  std::fflush(stdout);
  _exit(status == 0 && run.painted >= 0 ? 0 : 1);
}

// The reference page of the floor measure: two lines of text, nothing to fetch, no script.
constexpr const char* kFloorPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Floor</title></head>"
    "<body style=\"font: 14px sans-serif\"><p>First row</p><p>Second row</p></body></html>";

// Waits for the frame after the current one, as kRowsPainted does once the rows are in.
constexpr const char* kNextFrame = R"(
  await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  return 1;)";

// The child's side of one floor run: a bare window with a web view set up as the program sets up
// its own (renderer choice, acceleration policy, a custom scheme), quitting once the page's frame
// is drawn; prints what window_once prints, with the steps it does not see as -1.
int floor_once(std::int64_t started_ns) {
  const bool gpu = desktop::gpu_render_node_usable();
  desktop::keep_dmabuf_renderer_for_gpu(gpu);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "floor",
      +[](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* page = g_memory_input_stream_new_from_data(kFloorPage, -1, nullptr);
        webkit_uri_scheme_request_finish(request, page, -1, "text/html");
        g_object_unref(page);
      },
      nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  struct Seen {
    std::int64_t started_ns;
    double painted = -1;
    double loaded = -1;
  } seen{started_ns};
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* s = static_cast<Seen*>(data);
                     s->loaded = static_cast<double>(monotonic_ns() - s->started_ns) / 1e9;
                     if (page_answer(v, kNextFrame) == "1") {
                       s->painted = static_cast<double>(monotonic_ns() - s->started_ns) / 1e9;
                     }
                     gtk_main_quit();
                   }),
                   &seen);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "floor://page/");
  gtk_widget_show_all(window);
  gtk_main();
  std::printf("painted %.3f %d %.3f %.3f %.3f %.3f\n", seen.painted, seen.painted >= 0 ? 1 : 0, seen.loaded, -1.0, -1.0,
              -1.0);
  std::fflush(stdout);
  _exit(seen.painted >= 0 ? 0 : 1);
}

// Besides the painted rows, where the time went: the web process asking for the page, the
// page's load finishing, its first paint, and the rows entering the document.
void print_window_header() {
  std::printf("%-4s %10s %10s %12s %12s %12s %12s\n", "run", "seconds", "rows", "page asked", "page loaded",
              "first paint", "rows in DOM");
}

// Starts `child_mode` over `dir` in a fresh process, prints what it saw under `label` and answers
// the seconds to `what` painted, or a negative number (after saying why) when it never was.
double window_run(const char* self, const std::filesystem::path& dir, const char* child_mode, const char* what,
                  const std::string& label) {
  const std::int64_t started = monotonic_ns();
  const ChildRun child = run_child(self, {child_mode, dir.string(), std::to_string(started)});
  const std::string& answer = child.output;
  WindowRun seen;
  const auto said = answer.rfind("painted ");
  if (said == std::string::npos ||
      std::sscanf(answer.c_str() + said, "painted %lf %zu %lf %lf %lf %lf", &seen.painted, &seen.rows, &seen.loaded,
                  &seen.requested, &seen.first_paint, &seen.rows_at) != 6 ||
      !child.ok) {
    // What the program logged (its standard output) tells why.
    std::fprintf(stderr, "run %s: the window never showed %s; it said:\n%s\n", label.c_str(), what, answer.c_str());
    return -1;
  }
  std::printf("%-4s %10.3f %10zu %12.3f %12.3f %12.3f %12.3f\n", label.c_str(), seen.painted, seen.rows,
              seen.requested, seen.loaded, seen.first_paint, seen.rows_at);
  std::fflush(stdout);
  return seen.painted;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Starts `child_mode` in a fresh process `runs` times and prints what each run saw; `what` names
// the moment measured.
int window(const char* self, const std::filesystem::path& dir, int runs, const char* child_mode, const char* what) {
  print_window_header();
  std::vector<double> times;
  for (int run = 1; run <= runs; ++run) {
    const double seconds = window_run(self, dir, child_mode, what, std::to_string(run));
    if (seconds < 0) return 1;
    times.push_back(seconds);
  }
  std::printf("median of %d runs: %.3f s from process start to %s painted (load average %s)\n", runs, median(times),
              what, load_average().c_str());
  return 0;
}

// The program over `dir` and the bare window, `runs` of each taken in turn, so both see the same
// machine: a busy machine slows both alike and their ratio stays comparable across sittings.
int window_against_floor(const char* self, const std::filesystem::path& dir, int runs) {
  print_window_header();
  std::vector<double> program, floor;
  for (int run = 1; run <= runs; ++run) {
    const double p = window_run(self, dir, "window-once", "the conversation rows", "p" + std::to_string(run));
    if (p < 0) return 1;
    program.push_back(p);
    const double f = window_run(self, "-", "floor-once", "the reference page", "f" + std::to_string(run));
    if (f < 0) return 1;
    floor.push_back(f);
  }
  const double p = median(program), f = median(floor);
  std::printf("median of %d runs each, interleaved: program %.3f s to the conversation rows painted, bare window"
              " %.3f s to the reference page painted, ratio %.3f (load average %s)\n",
              runs, p, f, p / f, load_average().c_str());
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "window-floor") {
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    return tidewell::bench::window(argv[0], "-", runs, "floor-once", "the reference page");
  }
  if (mode == "floor-once" && argc > 3) return tidewell::bench::floor_once(std::strtoll(argv[3], nullptr, 10));
  if (argc < 3 || (mode != "seed" && mode != "rebuild" && mode != "rebuild-once" && mode != "window" &&
                   mode != "window-once" && mode != "window-vs-floor")) {
    std::fprintf(stderr,
                 "usage: startup_bench seed DIR [messages] | rebuild DIR [runs] | window DIR [runs] | "
                 "window-floor [runs] | window-vs-floor DIR [runs]\n");
    return 2;
  }
  const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
  if (mode == "seed") return tidewell::bench::seed(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100'000);
  if (mode == "window") return tidewell::bench::window(argv[0], argv[2], runs, "window-once", "the conversation rows");
  if (mode == "window-vs-floor") {
    return tidewell::bench::window_against_floor(argv[0], argv[2], std::max(1, argc > 3 ? std::atoi(argv[3]) : 5));
  }
  if (mode == "window-once") {
    if (argc < 4) return 2;
    return tidewell::bench::window_once(argv[2], std::strtoll(argv[3], nullptr, 10));
  }
  if (mode == "rebuild-once") return tidewell::bench::rebuild_once(argv[2]);
  return tidewell::bench::rebuild(argv[0], argv[2], runs);
}
