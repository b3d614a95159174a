// The window and its page in a real WebKitGTK view (run under Xvfb and a private D-Bus
// session): window title and size, the page mounted under its policy, the bridge answering our
// top-level page only, page events, the data folder's modes, and a snapshot of the window.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_table.h"
#include "commands/table_dispatcher.h"
#include "config/context.h"
#include "desktop/brotli_text.h"
#include "desktop/web_view_steps.h"
#include "json/writer.h"
#include "sanitize/sanitizer.h"
#include "shell/bridge.h"
#include "shell/compositing.h"
#include "shell/shell.h"
#include "startup/index_rebuild.h"
#include "storage/damaged_store.h"
#include "storage/store_checks.h"

namespace tidewell::desktop {
namespace {

using testing::run_js;
using testing::spin_for;
using testing::spin_until;
using testing::write_snapshot;
using tidewell::testing::Damage;
using tidewell::testing::damage_name;

class RecordingDispatcher final : public CommandDispatcher {
 public:
  void dispatch(Invocation invocation, const AppState& state) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(invocation.name + " " + invocation.args_json);
      received_ms[invocation.name] = g_get_real_time() / 1000;
    }
    if (invocation.name == "fail") {
      invocation.responder.reject("Account is not connected");
      return;
    }
    if (invocation.name == "later") {
      // Answered from a task thread: the answer must still reach the page.
      state.mail->runtime()->spawn([responder = std::move(invocation.responder)]() mutable {
        responder.resolve("{\"from\":\"task\"}");
      });
      return;
    }
    // The page's reading calls get empty lists, so it shows its first-run screen.
    if (invocation.name == "accounts" || invocation.name == "folders" || invocation.name == "threads") {
      invocation.responder.resolve("[]");
      return;
    }
    if (invocation.name == "text") {
      // Mail text beyond ASCII, and a byte that is not UTF-8 at all.
      invocation.responder.resolve("{\"subject\":\"Zo\xC3\xAB \xE2\x80\x94 \xE6\x97\xA5 \xF0\x9F\x98\x80\",\"bad\":\"a\xFF" "b\"}");
      return;
    }
    invocation.responder.resolve("{\"echo\":\"" + invocation.name + "\"}");
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::int64_t received_at_ms(const std::string& name) {
    std::lock_guard lock(mutex);
    return received_ms.count(name) ? received_ms[name] : -1;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, std::int64_t> received_ms;  // wall-clock milliseconds of the last call
};




// Test only: a page policy that lets every inline script run, served with the page's files
// without their hash sources (beside one, a policy ignores 'unsafe-inline').
constexpr const char* kScriptsAllowed =
    "default-src 'self' tidewell:; script-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:; font-src 'self' data:; "
    "connect-src 'self' tidewell:";
const AssetTable& without_hashes() {
  static const AssetTable table{embedded_assets().files, {}, {}};
  return table;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() /
           ("tidewell-shell-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  // Runs the program in this process until `check` (called once the page has loaded) returns.
  void run(std::function<void(Shell&)> check, const AssetTable& assets = embedded_assets()) {
    ShellOptions options;
    options.application_id = "com.ostravine.tidewell.test" + std::to_string(::getpid());
    options.setup.data_home = home;
    options.setup.identifier = std::string(kIdentifier);
    if (program_commands_) {
      options.make_dispatcher = [](DesktopFacilities& desktop) {
        return std::make_shared<TableDispatcher>(all_commands(), desktop);
      };
    } else {
      options.dispatcher = custom_ ? custom_ : std::shared_ptr<CommandDispatcher>(dispatcher);
    }
    bool ran = false;
    options.on_page_loaded = [&](Shell& shell) {
      if (ran) return;
      ran = true;
      check(shell);
      shell.quit();
    };
    char name[] = "tidewell";
    char* argv[] = {name, nullptr};
    ApplicationContext context = build_context_on_large_stack(assets);
    if (policy_) context.content_security_policy = *policy_;
    const int status = run_shell(1, argv, std::move(context), std::move(options));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran) << "the page never finished loading";
  }

  // As run, with the given native side.
  void run_with(std::shared_ptr<CommandDispatcher> other, std::function<void(Shell&)> check) {
    custom_ = std::move(other);
    run(std::move(check));
    custom_.reset();
  }

  // As run_with, with the page's and the frame's content policies out of the way: the page served
  // with inline scripts allowed and no hash sources, and loaded again with the frame's own policy
  // cut out of the message documents; `check` gets the view once the letter is shown.
  void run_without_policies(std::shared_ptr<CommandDispatcher> other, std::function<void(WebKitWebView*)> check);

  std::filesystem::path home;
  std::optional<std::string> policy_;  // the page's policy instead of the program's
  std::shared_ptr<CommandDispatcher> custom_;
  bool program_commands_ = false;  // the program's own commands answer the page
  std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
};

TEST_F(ShellTest, WindowPagePolicyAndSnapshot) {
  run([&](Shell& shell) {
    GtkWindow* window = shell.window();
    EXPECT_STREQ(gtk_window_get_title(window), "Tidewell");
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1360);
    EXPECT_EQ(height, 860);
    // Centred on the 1440x900 screen of the test's X server.
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    EXPECT_NEAR(x, (1440 - 1360) / 2, 40);

    WebKitWebView* view = shell.web_view();
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tidewell://localhost/index.html");
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(view)));
    // Without a GPU the page is painted by WebKit itself, not through a software GL.
    if (!gpu_render_node_usable()) {
      EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
                WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The module script ran (the policy admits it by hash) and mounted the page.
    EXPECT_EQ(run_js(view, R"(
      for (let i = 0; i < 100 && !document.querySelector('#root h1'); ++i) await new Promise((r) => setTimeout(r, 50));
      return document.querySelector('#root h1')?.textContent ?? 'none';)"),
              "Add your first mail account");
    EXPECT_EQ(run_js(view, "return document.title;"), "Tidewell");
    // On Linux the mounted page uses the face list that starts with its bundled face.
    EXPECT_EQ(run_js(view, "return document.documentElement.dataset.platform ?? 'none';"), "linux");
    // An injected inline script is refused by the policy; an inline style is applied.
    EXPECT_EQ(run_js(view, R"(
      window.__inline = 'no';
      const s = document.createElement('script');
      s.textContent = "window.__inline = 'yes';";
      document.body.appendChild(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.appendChild(d);
      await new Promise((r) => setTimeout(r, 100));
      return window.__inline + ' ' + getComputedStyle(d).width;)"),
              "no 123px");
    // The native handler lives in the bridge's own world: the page's world cannot reach it.
    EXPECT_EQ(run_js(view, "return String(window.webkit?.messageHandlers?.tidewell);"), "undefined");

    // The React page asked for the accounts on its own.
    const auto calls = dispatcher->recorded();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "accounts {}");

    const char* png = "tidewell-window.png";
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(write_snapshot(view, png));
  });
}

// The heading of the page's first-run screen once the page has mounted ("none" if it never does).
// A test that returns while the page is still starting would leave it calling into the next one.
std::string first_run_heading(WebKitWebView* view) {
  return run_js(view, R"(
      for (let i = 0; i < 100 && !document.querySelector('#root h1'); ++i) await new Promise((r) => setTimeout(r, 50));
      return document.querySelector('#root h1')?.textContent ?? 'none';)");
}

TEST_F(ShellTest, LatinTextFaceComesWithTheStyleSheet) {
  // The first screen is drawn in the bundled face. Its Latin part travels inside the style sheet,
  // so the first render need not wait for it to be asked of the native side; the other parts
  // stay files, fetched when some text needs them.
  run([&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    ASSERT_EQ(first_run_heading(view), "Add your first mail account");
    // The face the page's text needs is at hand (the policy did not refuse it) ...
    EXPECT_EQ(run_js(view, R"(
      const faces = await document.fonts.load('14px "Inter Variable"', 'Tidewell');
      return faces.map((f) => f.status).join();)"),
              "loaded");
    // ... and of the face's parts, only the Latin one is carried by the style sheet itself.
    EXPECT_EQ(run_js(view, R"(
      const faces = [];
      const walk = (rules) => {
        for (const rule of rules) {
          const family = rule instanceof CSSFontFaceRule ? rule.style.getPropertyValue('font-family') : '';
          if (family.includes('Inter Variable')) faces.push(rule);
          else if (rule.cssRules) walk(rule.cssRules);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      const inline = faces.filter((f) => f.style.getPropertyValue('src').includes('data:font/woff2'));
      const ranges = inline.map((f) => f.style.getPropertyValue('unicode-range').toLowerCase());
      return [faces.length > 1, inline.length, ranges.map((r) => r.startsWith('u+0-ff,')).join()].join(' ');)"),
              "true 1 true");
  });
}

TEST_F(ShellTest, BridgeAnswersOnlyOurTopLevelPage) {
  // The frames' scripts below are inline: the page's policy would refuse them all.
  policy_ = kScriptsAllowed;
  run([&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    EXPECT_EQ(run_js(view, "return JSON.stringify(await window.__TIDEWELL__.invoke('thread', {id: 't1'}));"),
              R"({"echo":"thread"})");
    EXPECT_EQ(run_js(view, "try { await window.__TIDEWELL__.invoke('fail', {}); return 'resolved'; } "
                           "catch (e) { return typeof e + ':' + e; }"),
              "string:Account is not connected");
    EXPECT_EQ(run_js(view, "return JSON.stringify(await window.__TIDEWELL__.invoke('later', {}));"),
              R"({"from":"task"})");
    // Text beyond ASCII arrives as it was sent; a byte that is not UTF-8 costs that character,
    // not the answer.
    EXPECT_EQ(run_js(view, R"(
      const r = await window.__TIDEWELL__.invoke('text', {});
      return [...r.subject].map((c) => c.codePointAt(0).toString(16)).join(' ') + ' / ' + r.bad;)"),
              "5a 6f eb 20 2014 20 65e5 20 1f600 / a\xEF\xBF\xBD" "b");

    // Frames try every road to the native side: their own message handlers, a message to the
    // parent in the bridge's format, the parent's bridge object and the event it listens to. A
    // frame sandboxed with scripts but without our origin (as message frames are) reaches
    // nothing; the unsandboxed one is of our own origin, part of our page, and may use the page's
    // object (the only road it finds).
    const std::string frames = R"(
      const attempt = (tag) => `
        try { window.webkit.messageHandlers.tidewell.postMessage({kind:'command', cmd:'from_frame_handler_${tag}', arg:'{}'}); } catch (e) {}
        try { parent.postMessage({__tidewell:'call', id: 9001, kind:'command', cmd:'from_frame_post_${tag}', arg:'{}'}, '*'); } catch (e) {}
        try { parent.__TIDEWELL__.invoke('from_frame_object_${tag}', {}); } catch (e) {}
        try { parent.document.dispatchEvent(new CustomEvent('tidewell:call', { detail: JSON.stringify({ id: 9002, kind: 'command', cmd: 'from_frame_event_${tag}', arg: '{}' }) })); } catch (e) {}
      `;
      for (const [tag, sandbox] of [['sandboxed', 'allow-scripts'], ['own', null]]) {
        const f = document.createElement('iframe');
        if (sandbox) f.setAttribute('sandbox', sandbox);
        f.srcdoc = '<script>' + attempt(tag) + '</scr' + 'ipt>';
        document.body.appendChild(f);
      }
      await new Promise((r) => setTimeout(r, 1500));
      await window.__TIDEWELL__.invoke('settled', {});
      return 'done';)";
    EXPECT_EQ(run_js(view, frames), "done");
    std::vector<std::string> from_frames;
    for (const auto& call : dispatcher->recorded()) {
      if (call.starts_with("from_frame_")) from_frames.push_back(call.substr(0, call.find(' ')));
    }
    std::sort(from_frames.begin(), from_frames.end());
    EXPECT_EQ(from_frames, (std::vector<std::string>{"from_frame_event_own", "from_frame_object_own"}));
  }, without_hashes());
  policy_.reset();
}

TEST_F(ShellTest, ACallLeavesWhileThePagesScriptStillRuns) {
  run([&](Shell& shell) {
    // The script keeps the page's thread for 800 ms after calling: the call must reach the
    // native side meanwhile, not wait until the script has given the thread back.
    const std::string answer = run_js(shell.web_view(), R"(
      const answered = window.__TIDEWELL__.invoke('early', {});
      const until = Date.now() + 800;
      while (Date.now() < until) {}
      const ended = Date.now();
      await answered;
      return String(ended);)");
    const std::int64_t ended = std::strtoll(answer.c_str(), nullptr, 10);
    ASSERT_GT(ended, 0) << answer;
    const std::int64_t received = dispatcher->received_at_ms("early");
    ASSERT_GT(received, 0);
    EXPECT_LT(received, ended);
  });
}

TEST_F(ShellTest, PageListensOnlyToItsEventsAndReceivesThem) {
  run([&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    EXPECT_EQ(run_js(view, R"(
      window.__got = [];
      window.__handle = await window.__TIDEWELL__.listen('mail', (p) => window.__got.push(p));
      return typeof window.__handle;)"),
              "number");
    EXPECT_EQ(run_js(view, "try { await window.__TIDEWELL__.listen('tauri://close', () => {}); return 'allowed'; }"
                           " catch (e) { return 'refused'; }"),
              "refused");
    std::thread([&shell] {
      shell.emit_event("mail", R"({"kind":"synced","account_id":"acc_imapsmtp_1","new_count":3})");
      shell.emit_event("not_a_page_event", R"({"x":1})");
    }).join();
    EXPECT_EQ(run_js(view, R"(
      for (let i = 0; i < 50 && window.__got.length === 0; ++i) await new Promise((r) => setTimeout(r, 50));
      return JSON.stringify(window.__got);)"),
              R"([{"kind":"synced","account_id":"acc_imapsmtp_1","new_count":3}])");
    // After unlistening no further event arrives.
    run_js(view, "await window.__TIDEWELL__.unlisten(window.__handle); return '';");
    shell.emit_event("mail", R"({"kind":"flags","account_id":"a","new_count":0})");
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run_js(view, "return String(window.__got.length);"), "1");
  });
}

// The web view goes on screen when the page asks for its style sheet; a page that asks for none
// still gets its view, once it has loaded, and never stays a blank window.
TEST_F(ShellTest, ViewOfAPageWithoutStyleSheetIsShownOnceItHasLoaded) {
  const auto page = testing::brotli("<!doctype html><title>Plain</title><p>No script, no style sheet.</p>");
  const EmbeddedFile files[] = {{"/index.html", page}};
  const AssetTable plain{files, {}, {}};
  run(
      [&](Shell& shell) {
        WebKitWebView* view = shell.web_view();
        // The page learns that it is on screen a moment after the view is shown.
        EXPECT_EQ(run_js(view, R"(
          for (let i = 0; i < 100 && document.visibilityState !== 'visible'; ++i) await new Promise((r) => setTimeout(r, 50));
          return document.title + ' ' + document.visibilityState;)"),
                  "Plain visible");
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(view)));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.window())));
      },
      plain);
}

// A page's first frame waits for its style sheet, and a shown view's first draw holds the
// thread that serves the sheet until the web process has painted, for up to half a second.
// Here the sheet is asked for only after a script has run for a while (written into the head
// by that script): it must still come at once, not after a draw that waited out its limit.
TEST_F(ShellTest, AStyleSheetAskedForLateStillComesAtOnce) {
  const auto page = testing::brotli(
      "<!doctype html><html><head><title>Late sheet</title><script src=\"/assets/late.js\"></script></head>"
      "<body><p>Text</p></body></html>");
  const auto script = testing::brotli(R"(
    const start = performance.now();
    while (performance.now() - start < 100) {}
    document.write('<link rel="stylesheet" href="/assets/late.css">');
    window.__asked = performance.now();
    document.querySelector('link[rel="stylesheet"]').addEventListener('load', () => { window.__in = performance.now(); });)");
  const auto sheet = testing::brotli("p { color: rgb(1, 2, 3); }");
  const EmbeddedFile files[] = {{"/index.html", page}, {"/assets/late.js", script}, {"/assets/late.css", sheet}};
  const AssetTable late{files, {}, {}};
  policy_ = "default-src 'self'";
  run(
      [&](Shell& shell) {
        const std::string waited = run_js(shell.web_view(), R"(
          for (let i = 0; i < 100 && window.__in === undefined; ++i) await new Promise((r) => setTimeout(r, 50));
          return window.__in === undefined ? 'never' : String(Math.round(window.__in - window.__asked));)");
        ASSERT_NE(waited, "never");
        EXPECT_LT(std::stoi(waited), 250) << "the sheet came " << waited << " ms after it was asked for";
        EXPECT_EQ(run_js(shell.web_view(), "return getComputedStyle(document.querySelector('p')).color;"),
                  "rgb(1, 2, 3)");
      },
      late);
  policy_.reset();
}

// A page that runs `script` and nothing else, to type into.
struct KeysPage {
  explicit KeysPage(const std::string& script_text)
      : page(testing::brotli("<!doctype html><html><head><title>Keys</title><script src=\"/assets/keys.js\"></script>"
                             "</head><body><p>Type</p></body></html>")),
        script(testing::brotli(script_text)),
        files{{{"/index.html", page}, {"/assets/keys.js", script}}},
        table{files, {}, {}} {}
  std::vector<unsigned char> page;
  std::vector<unsigned char> script;
  std::array<EmbeddedFile, 2> files;
  AssetTable table;
};

// The window takes the keyboard as it shows: keys typed at once, before any click, reach the page
// (the web view holds the window's focus).
TEST_F(ShellTest, KeysTypedAsTheWindowShowsReachThePage) {
  const KeysPage keys("window.__keys = ''; addEventListener('keydown', (e) => { window.__keys += e.key; });");
  policy_ = "default-src 'self'";
  run(
      [&](Shell& shell) {
        ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.web_view())));
        testing::type_keys(GTK_WIDGET(shell.window()), "c2k");
        EXPECT_EQ(run_js(shell.web_view(), R"(
          for (let i = 0; i < 100 && window.__keys.length < 3; ++i) await new Promise((r) => setTimeout(r, 50));
          return window.__keys;)"),
                  "c2k");
        EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(shell.web_view())));
      },
      keys.table);
  policy_.reset();
}

// A key's event tells the page when the key was typed, not when the page got to it: the page tells
// a pause in the user's typing from a busy moment of its own by those times. Here the page is busy
// for 1.5 s at the first key, and the three keys typed 10 ms apart still come 10 ms apart.
TEST_F(ShellTest, KeysTellThePageWhenTheyWereTyped) {
  const KeysPage keys(
      "window.__keys = []; addEventListener('keydown', (e) => {"
      "  window.__keys.push({ typed: e.timeStamp, taken: performance.now() });"
      "  if (window.__keys.length === 1) { const t = performance.now(); while (performance.now() - t < 1500) {} }"
      "});");
  policy_ = "default-src 'self'";
  run(
      [&](Shell& shell) {
        ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.web_view())));
        // Xvfb's event times are the monotonic clock's milliseconds.
        testing::type_keys(GTK_WIDGET(shell.window()), "abc", static_cast<guint32>(g_get_monotonic_time() / 1000));
        EXPECT_EQ(run_js(shell.web_view(), R"(
          for (let i = 0; i < 100 && window.__keys.length < 3; ++i) await new Promise((r) => setTimeout(r, 50));
          const k = window.__keys;
          if (k.length !== 3) return 'keys: ' + k.length;
          if (k[1].taken - k[0].taken < 1400) return 'the page was not busy: ' + JSON.stringify(k);
          const gaps = [k[1].typed - k[0].typed, k[2].typed - k[1].typed].map(Math.round);
          return gaps.every((g) => g >= 5 && g <= 15) ? 'typed 10 ms apart' : 'typed ' + gaps.join(' and ') + ' ms apart';)"),
                  "typed 10 ms apart");
      },
      keys.table);
  policy_.reset();
}

// Closing the window from its title bar frees the window and its view while the application
// is still running: the shell must let go of both then, not reach them again on its way out.
TEST_F(ShellTest, ClosingTheWindowLetsGoOfItAndItsView) {
  run([&](Shell& shell) {
    auto destroyed = std::make_shared<bool>(false);
    g_signal_connect_data(
        shell.window(), "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer flag) { **static_cast<std::shared_ptr<bool>*>(flag) = true; }),
        new std::shared_ptr<bool>(destroyed),
        +[](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); }, GConnectFlags{});
    gtk_window_close(shell.window());  // what the close button asks for
    ASSERT_TRUE(spin_until([&] { return *destroyed; }, std::chrono::seconds(10)));
    EXPECT_EQ(shell.window(), nullptr);
    EXPECT_EQ(shell.web_view(), nullptr);
    // A page event that comes after the close goes nowhere.
    shell.emit_event("mail", "{\"kind\":\"synced\"}");
    spin_for(std::chrono::milliseconds(50));
  });
}

// The start-failure screen's text once a new one shows (the one on screen before a Try again is
// marked old), "none" if none does.
constexpr std::string_view kFailureScreenJs = R"(
    const fresh = () => document.querySelector('[role=alert]:not([data-old]) h1');
    for (let i = 0; i < 200 && !fresh(); ++i) await new Promise((r) => setTimeout(r, 50));
    return fresh()?.closest('[role=alert]').innerText ?? 'none';)";
// Presses the screen's Try again, marking the screen on show as old.
constexpr std::string_view kTryAgainJs = R"(
    const alert = document.querySelector('[role=alert]');
    const button = [...(alert?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Try again');
    if (!button) return 'no button';
    alert.dataset.old = 'yes';
    button.click();
    return 'clicked';)";

// A mail.db that cannot be opened leaves the window up: the page says what failed, where the
// file is and what to do, never shows the first-run screen, and its Try again opens the file
// again: refused while it is still damaged, the user's mail once a sound copy is back in place.
// The damaged file itself is never written to.
TEST_F(ShellTest, ADamagedStoreIsShownInTheWindowAndTryAgainOpensItOnceMended) {
  program_commands_ = true;
  const auto folder = home / std::string(kIdentifier);
  const auto file = folder / "mail.db";
  const auto sound = home / "sound-copy.db";
  const std::string failure_screen(kFailureScreenJs), try_again(kTryAgainJs);
  for (Damage damage : {Damage::Header, Damage::Truncated, Damage::Inside, Damage::NoAccountsTable}) {
    SCOPED_TRACE(damage_name(damage));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    tidewell::testing::write_store_with_mail(file, "me@tidewell.example");
    std::filesystem::copy_file(file, sound, std::filesystem::copy_options::overwrite_existing);
    tidewell::testing::damage_store(file, damage);
    const std::string damaged = tidewell::testing::file_bytes(file);

    run([&](Shell& shell) {
      WebKitWebView* view = shell.web_view();
      const std::string shown = run_js(view, failure_screen);
      EXPECT_NE(shown.find("Couldn't read your accounts"), std::string::npos) << shown;
      EXPECT_NE(shown.find("Tidewell could not open the file that holds your accounts and mail"), std::string::npos)
          << shown;
      EXPECT_NE(shown.find("File: " + file.string()), std::string::npos) << shown;
      EXPECT_NE(shown.find("Tidewell has left the file as it is."), std::string::npos) << shown;
      EXPECT_NE(shown.find("Try again"), std::string::npos) << shown;
      const std::string reason = damage == Damage::Header      ? "file is not a database"
                                 : damage == Damage::Truncated ? "database disk image is malformed"
                                 : damage == Damage::Inside    ? std::string(tidewell::kStoreDamagedText)
                                                               : "lost its accounts table";
      EXPECT_NE(shown.find(reason), std::string::npos) << shown;
      const std::string in_words = damage == Damage::Header ? "it does not begin as a database file does"
                                   : damage == Damage::NoAccountsTable ? "it has lost the table of your accounts"
                                                                       : "parts of it are damaged and cannot be read";
      EXPECT_NE(shown.find("accounts and mail: " + in_words), std::string::npos) << shown;
      EXPECT_EQ(run_js(view, "return String(document.querySelectorAll('h1').length);"), "1");
      EXPECT_EQ(first_run_heading(view), "Couldn't read your accounts");
      EXPECT_EQ(shell.state().mail, nullptr);
      if (damage == Damage::Header || damage == Damage::Inside) {
        spin_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(write_snapshot(view, damage == Damage::Header ? "tidewell-damaged-store.png" : "tidewell-damaged-store-inside.png"));
      }

      // Trying again while the file is still damaged says so again and changes nothing.
      EXPECT_EQ(run_js(view, try_again), "clicked");
      EXPECT_NE(run_js(view, failure_screen).find("File: " + file.string()), std::string::npos);
      EXPECT_EQ(shell.state().mail, nullptr);
      EXPECT_EQ(tidewell::testing::file_bytes(file), damaged) << "the damaged file was changed";

      // The user puts a sound copy back and tries again: the window shows the account and its mail.
      std::filesystem::copy_file(sound, file, std::filesystem::copy_options::overwrite_existing);
      EXPECT_EQ(run_js(view, try_again), "clicked");
      EXPECT_EQ(run_js(view, R"(
          const newest = () => [...document.querySelectorAll('[role=option]')].find((o) => o.innerText.includes('Subject m13'));
          for (let i = 0; i < 200 && !newest(); ++i) await new Promise((r) => setTimeout(r, 50));
          const rail = document.querySelector('[aria-label=Mailboxes]');
          return [Boolean(newest()), rail?.innerText.includes('me@tidewell.example'),
                  document.querySelector('[role=alert] h1') === null].join(' ');)"),
                "true true true");
      EXPECT_NE(shell.state().mail, nullptr);
    });
  }
}

// A folder where SQLite keeps mail.db's write-ahead log: the window names that folder, not
// mail.db, and says to move it. Moving mail.db away instead (what the screen once said) changes
// nothing and makes no empty mail.db; once the folder is moved, Try again shows the user's mail.
TEST_F(ShellTest, AFolderInPlaceOfTheWriteAheadLogIsNamedInTheWindowAndTryAgainOpensOnceMoved) {
  program_commands_ = true;
  const auto folder = home / std::string(kIdentifier);
  const auto file = folder / "mail.db";
  const std::filesystem::path wal = file.string() + "-wal";
  const auto aside = home / "mail.db";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  tidewell::testing::write_store_with_mail(file, "me@tidewell.example");
  std::filesystem::create_directories(wal);
  const std::string screen(kFailureScreenJs), try_again(kTryAgainJs);
  run([&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    // The file the screen names: the folder, never mail.db itself.
    const auto named = [&](const std::string& text) {
      const auto at = text.find("File: " + file.string());
      return at == std::string::npos ? std::string("none") : text.substr(at + 6, wal.string().size());
    };
    std::string shown = run_js(view, screen);
    EXPECT_NE(shown.find("accounts and mail: mail.db-wal is a folder, not a file."), std::string::npos) << shown;
    EXPECT_EQ(named(shown), wal.string()) << shown;
    EXPECT_NE(shown.find("Move mail.db-wal out of this folder."), std::string::npos) << shown;
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(write_snapshot(view, "tidewell-damaged-store-wal-folder.png"));

    std::filesystem::rename(file, aside);
    EXPECT_EQ(run_js(view, try_again), "clicked");
    shown = run_js(view, screen);
    EXPECT_EQ(named(shown), wal.string()) << shown;
    EXPECT_FALSE(std::filesystem::exists(file)) << "an empty mail.db was made";
    EXPECT_EQ(shell.state().mail, nullptr);

    std::filesystem::rename(aside, file);
    std::filesystem::rename(wal, home / "wal-folder");
    EXPECT_EQ(run_js(view, try_again), "clicked");
    EXPECT_EQ(run_js(view, R"(
        const newest = () => [...document.querySelectorAll('[role=option]')].find((o) => o.innerText.includes('Subject m13'));
        for (let i = 0; i < 200 && !newest(); ++i) await new Promise((r) => setTimeout(r, 50));
        return [Boolean(newest()), document.querySelector('[role=alert] h1') === null].join(' ');)"),
              "true true");
    EXPECT_NE(shell.state().mail, nullptr);
  });
}

TEST_F(ShellTest, NavigationAwayIsRefusedAndDataFolderIsPrivate) {
  const auto started = std::chrono::steady_clock::now();
  run([&](Shell& shell) {
    // The index rebuild is left until the page has had its time (at the latest 5 s after the
    // start); the window then begins it by itself, with no search asking for it. On a busy
    // machine the page may take longer than that, and the rebuild has rightly begun.
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
      EXPECT_FALSE(shell.state().index_rebuild->finished());
    }
    WebKitWebView* view = shell.web_view();
    run_js(view, "window.location.href = 'http://127.0.0.1:9/elsewhere'; return '';");
    spin_for(std::chrono::milliseconds(700));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tidewell://localhost/index.html");
    EXPECT_EQ(run_js(view, "return String(window.open('tidewell://localhost/index.html'));"), "null");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shell.state().index_rebuild->finished() && std::chrono::steady_clock::now() < deadline) {
      spin_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(shell.state().index_rebuild->finished());
    const auto folder = home / std::string(kIdentifier);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "mail.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // SQLite's write-ahead log copies the database's mode.
    if (::stat((folder / "mail.db-wal").c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
  });
}


// A loopback listener that stands in for every remote address a message names: it records the
// first line of each connection (an HTTP request line, or "TLS" for a handshake) and answers an
// HTTP request with a one-pixel GIF.
class CountingPeer {
 public:
  CountingPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingPeer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      std::string first = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
      if (!first.empty() && (first[0] == '\x16')) first = "TLS";
      first = first.substr(0, first.find('\r'));
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(first);
      }
      static const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                                 "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nCache-Control: no-store\r\nConnection: close\r\n"
                               "Content-Length: " + std::to_string(sizeof kGif - 1) + "\r\n\r\n";
      ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      ::send(client, kGif, sizeof kGif - 1, MSG_NOSIGNAL);
      ::close(client);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

// The native side of one inbox holding one conversation whose only message has the given HTML
// body (already made safe, as the mail service does before the page sees it).
class OneMessageDispatcher final : public CommandDispatcher {
 public:
  explicit OneMessageDispatcher(std::string body_html) : body_html_(std::move(body_html)) {}
  void dispatch(Invocation invocation, const AppState&) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(invocation.name + " " + invocation.args_json);
    }
    const std::string thread =
        R"({"id":"t1","account_id":"acc_1","folder_id":"f_inbox","subject":"Hostile","snippet":"s",)"
        R"("last_message_at":"2026-12-01T10:00:00Z","message_count":1,"unread_count":0,"has_attachments":false,)"
        R"("is_flagged":false,"participants":[],"latest_from":{"name":"Mallory","email":"m@example.org"}})";
    const auto& name = invocation.name;
    if (name == "accounts") {
      invocation.responder.resolve(R"([{"id":"acc_1","name":"Me","email":"me@example.org","provider_type":"imapsmtp",)"
                                   R"("connection_status":"connected","last_sync_at":null}])");
    } else if (name == "folders") {
      invocation.responder.resolve(R"([{"id":"f_inbox","account_id":"acc_1","name":"Inbox","folder_type":"inbox",)"
                                   R"("total_count":1,"unread_count":0,"sync_cursor":null}])");
    } else if (name == "threads") {
      invocation.responder.resolve("[" + thread + "]");
    } else if (name == "thread") {
      std::string body;
      append_json_string(body, body_html_);
      invocation.responder.resolve(
          R"({"thread":)" + thread +
          R"(,"messages":[{"id":"m1","thread_id":"t1","account_id":"acc_1","folder_id":"f_inbox","message_id_header":null,)"
          R"("in_reply_to":null,"references":[],"from":{"name":"Mallory","email":"m@example.org"},"to":[],"cc":[],"bcc":[],)"
          R"("subject":"Hostile","snippet":"s","body_text":"","body_html":)" + body +
          R"(,"received_at":"2026-12-01T10:00:00Z","is_read":true,"is_flagged":false,"is_draft":false,)"
          R"("has_attachments":false,"security_status":{"spf":"none","dkim":"none","dmarc":"none","encryption":"none"},)"
          R"("attachments":[],"headers":[]}]})");
    } else if (name == "search") {
      // Whatever is searched for, the one conversation: it stays on screen while the user types.
      invocation.responder.resolve(
          R"([{"message_id":"m1","thread_id":"t1","account_id":"acc_1","folder_id":"f_inbox","subject":"Hostile",)"
          R"("snippet":"s","from":"Mallory","received_at":"2026-12-01T10:00:00Z","has_attachments":false,)"
          R"("is_unread":false,"score":1}])");
    } else if (name == "sign_in_ready") {
      invocation.responder.resolve(R"({"google":false,"microsoft":false})");
    } else if (name == "sync") {
      invocation.responder.resolve("0");
    } else {
      invocation.responder.resolve("null");
    }
  }
  std::vector<std::string> recorded(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& call : calls) {
      if (call.starts_with(std::string(name) + " ")) out.push_back(call.substr(name.size() + 1));
    }
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> calls;

 private:
  std::string body_html_;
};

// The message frame has an origin of its own, so the page's script cannot look into it. Tests look
// through a probe of their own: a script in an isolated world of every frame that answers the top
// page's questions by message. The view loads its page again to take it in.
constexpr const char* kFrameProbe = R"JS((() => {
  if (window === window.top) return;
  addEventListener('message', (e) => {
    const q = e.data;
    if (!q || q.tidewellProbe !== 'ask') return;
    const el = q.selector ? document.querySelector(q.selector) : null;
    let answer = 'none';
    if (q.op === 'text') {
      answer = document.readyState + ' ' + (document.body ? document.body.textContent : '');
    } else if (q.op === 'where') {
      answer = [location.href, document.title].join(' ');
    } else if (q.op === 'box' && el) {
      const r = el.getBoundingClientRect();
      answer = (r.left + r.width / 2) + ' ' + (r.top + r.height / 2);
    } else if (q.op === 'picture' && el) {
      answer = el.currentSrc.startsWith('http') && el.complete && el.naturalWidth > 0 ? 'loaded' : 'not loaded';
    }
    parent.postMessage({ tidewellProbe: 'answer', id: q.id, answer }, '*');
  });
})();)JS";

void reload_with_frame_probe(WebKitWebView* view, const char* extra_top_script = nullptr) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* probe = webkit_user_script_new_for_world(kFrameProbe, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             "tidewell-test-probe", nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  if (extra_top_script != nullptr) {
    WebKitUserScript* top = webkit_user_script_new(extra_top_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, top);
    webkit_user_script_unref(top);
  }
  bool finished = false;
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                          }),
                                          &finished);
  webkit_web_view_reload(view);
  spin_until([&] { return finished; }, std::chrono::seconds(30));
  g_signal_handler_disconnect(view, handler);
}

// The probe's answer to one question about the message frame ("none" when it has no such element,
// "no frame" when there is no frame or it does not answer).
std::string ask_message_frame(WebKitWebView* view, const std::string& op, const std::string& selector = "") {
  std::string args;
  append_json_string(args, op);
  args += ", ";
  append_json_string(args, selector);
  return run_js(view, "const [op, selector] = [" + args + "];" + R"(
    const f = document.querySelector('iframe[title^="Message from"]');
    if (!f || !f.contentWindow) return 'no frame';
    const id = Math.random();
    return await new Promise((resolve) => {
      const on = (e) => {
        if (e.source !== f.contentWindow || !e.data || e.data.tidewellProbe !== 'answer' || e.data.id !== id) return;
        removeEventListener('message', on);
        resolve(String(e.data.answer));
      };
      addEventListener('message', on);
      f.contentWindow.postMessage({ tidewellProbe: 'ask', id, op, selector }, '*');
      setTimeout(() => resolve('no frame'), 10000);  // a busy machine answers late
    });)");
}

// "shown" once the reading pane's message frame has loaded a document that ends with "The end"
// (its relay is in once its document has loaded), else "missing".
std::string message_shown(WebKitWebView* view) {
  for (int i = 0; i < 200; ++i) {
    const std::string text = ask_message_frame(view, "text");
    if (text.starts_with("complete ") && text.find("The end") != std::string::npos) return "shown";
    spin_for(std::chrono::milliseconds(50));
  }
  return "missing";
}

// Where the element `selector` of the message frame is: the centre of its box in the web view's
// coordinates, as "x y", or "none".
std::string point_in_message(WebKitWebView* view, const std::string& selector) {
  run_js(view, "document.querySelector('iframe[title^=\"Message from\"]')?.scrollIntoView({block: 'start'});"
               "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  const std::string inner = ask_message_frame(view, "box", selector);
  double x = 0, y = 0;
  if (std::sscanf(inner.c_str(), "%lf %lf", &x, &y) != 2) return "none";
  const std::string outer = run_js(view, "const r = document.querySelector('iframe[title^=\"Message from\"]')"
                                         ".getBoundingClientRect(); return r.left + ' ' + r.top;");
  double left = 0, top = 0;
  if (std::sscanf(outer.c_str(), "%lf %lf", &left, &top) != 2) return "none";
  return std::to_string(left + x) + " " + std::to_string(top + y);
}

// What a user meets in the real window when a sender's HTML mail is opened: the body, made safe
// by the sanitiser as the mail service does, in the reading pane's frame. Its links are clicked
// with the pointer: the allowed ones reach the native side as open_link calls, the others do
// nothing, and none moves the page or the frame. Nothing is fetched from the sender's server
// until the reader shows pictures, and then only the pictures.
TEST_F(ShellTest, HostileMessageInTheReadingPaneStaysInItsFrame) {
  CountingPeer peer;
  const std::string o = peer.origin();
  const std::string hostile =
      "<p id=links><a id=web href=\"https://example.org/ok\">web</a> <a id=top target=_top href=\"" + o + "/top\">top</a>"
      " <a id=js href=\"javascript:top.document.title='pwned-link'\">js</a> <a id=data href=\"data:text/html,x\">data</a>"
      " <a id=file href=\"file:///etc/passwd\">file</a> <a id=own href=\"tidewell://localhost/index.html\">own</a>"
      " <a id=custom href=\"steam://run/1\">custom</a> <a id=mail href=\"mailto:a@example.org\"><b id=inside>mail</b></a></p>"
      "<script>top.document.title='pwned-script'</script>"
      "<img src=x onerror=\"top.document.title='pwned-onerror'\">"
      "<meta http-equiv=refresh content=\"0;url=" + o + "/refresh\">"
      "<base href=\"" + o + "/base/\">"
      "<style>@import url(" + o + "/import.css); @font-face{font-family:R;src:url(" + o + "/font.woff)}"
      " body{font-family:R;background:url(" + o + "/bg.png)}</style>"
      "<link rel=stylesheet href=\"" + o + "/link.css\"><link rel=preload as=image href=\"" + o + "/preload.png\">"
      "<div style=\"background-image:url(" + o + "/inline.png);width:20px;height:20px\">bg</div>"
      "<table background=\"" + o + "/table.png\"><tr><td background=\"" + o + "/td.png\">cell</td></tr></table>"
      "<img src=\"" + o + "/img.gif\" alt=remote width=4 height=4>"
      "<img srcset=\"" + o + "/srcset.gif 1x\" alt=srcset width=4 height=4>"
      "<picture><source srcset=\"" + o + "/source.gif\"><img alt=picture></picture>"
      "<video poster=\"" + o + "/poster.gif\"></video>"
      "<svg><image href=\"" + o + "/svg.gif\" width=10 height=10 /></svg>"
      "<iframe src=\"" + o + "/frame.html\"></iframe>"
      "<form action=\"" + o + "/form\"><button>go</button></form>"
      "<p>The end</p>";
  auto mail = std::make_shared<OneMessageDispatcher>(sanitize_html(hostile, true));
  run_with(mail, [&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    // Every resource the view starts to load that is neither our own page's nor inline.
    std::vector<std::string> loads;
    struct Disconnect {
      WebKitWebView* view;
      void* data;
      ~Disconnect() { g_signal_handlers_disconnect_by_data(view, data); }
    } disconnect{view, &loads};
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer out) {
                       const std::string uri = webkit_web_resource_get_uri(resource);
                       if (!is_our_page(uri) && !uri.starts_with("data:") && !uri.starts_with("about:")) {
                         static_cast<std::vector<std::string>*>(out)->push_back(uri);
                       }
                     }),
                     &loads);
    reload_with_frame_probe(view);
    ASSERT_EQ(message_shown(view), "shown");

    for (const char* link : {"#web", "#top", "#js", "#data", "#file", "#own", "#custom", "#inside"}) {
      const std::string point = point_in_message(view, link);
      double x = 0, y = 0;
      ASSERT_EQ(std::sscanf(point.c_str(), "%lf %lf", &x, &y), 2) << link << ": " << point;
      testing::press_at(GTK_WIDGET(view), x, y);
    }
    // The last press is answered once its call is in; the presses before it came first.
    ASSERT_TRUE(spin_until([&] { return mail->recorded("open_link").size() >= 3; }, std::chrono::seconds(3)))
        << mail->recorded("open_link").size();
    EXPECT_EQ(mail->recorded("open_link"),
              (std::vector<std::string>{R"({"url":"https://example.org/ok"})", R"({"url":")" + o + R"(/top"})",
                                        R"({"url":"mailto:a@example.org"})"}));
    EXPECT_EQ(run_js(view, "return [document.title, location.href].join(' ');"),
              "Tidewell tidewell://localhost/index.html");
    EXPECT_EQ(ask_message_frame(view, "where"), "about:srcdoc ");
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tidewell://localhost/index.html");
    EXPECT_EQ(peer.seen(), std::vector<std::string>{});
    EXPECT_EQ(loads, std::vector<std::string>{});
    loads.clear();

    // Shown pictures: the two pictures load, nothing else does.
    run_js(view, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Show pictures').click();");
    std::string picture;
    for (int i = 0; i < 200 && picture != "loaded"; ++i) {
      picture = ask_message_frame(view, "picture", "img[alt=srcset]");
      if (picture != "loaded") spin_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(picture, "loaded");
    auto seen = peer.seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"GET /img.gif HTTP/1.1", "GET /srcset.gif HTTP/1.1"}));
    std::sort(loads.begin(), loads.end());
    EXPECT_EQ(loads, (std::vector<std::string>{o + "/img.gif", o + "/srcset.gif"}));
  });
}

// The frame's own defences, without the sanitiser: a body that still holds every kind of script
// runs none of it, neither in the frame nor in the page, and reaches no command.
TEST_F(ShellTest, MessageFrameRunsNoScriptOfItsOwn) {
  const std::string unsanitized =
      "<p id=first>Start</p>"
      "<script>top.document.title = 'script'; parent.__TIDEWELL__.invoke('from_script', {});</script>"
      "<img src=\"data:,\" onerror=\"top.document.title = 'onerror'; parent.__TIDEWELL__.invoke('from_handler', {})\">"
      "<svg onload=\"top.document.title = 'svg'\"></svg>"
      "<iframe srcdoc=\"<script>top.document.title = 'nested'</script>\"></iframe>"
      "<object data=\"data:text/html,<script>top.document.title = 'object'</script>\"></object>"
      "<a id=js href=\"javascript:top.document.title = 'link'\">js</a>"
      "<form action=\"javascript:top.document.title = 'form'\"><button id=submit>go</button></form>"
      "<p>The end</p>";
  auto mail = std::make_shared<OneMessageDispatcher>(unsanitized);
  run_with(mail, [&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    reload_with_frame_probe(view);
    ASSERT_EQ(message_shown(view), "shown");
    for (const char* target : {"#js", "#submit"}) {
      const std::string point = point_in_message(view, target);
      double x = 0, y = 0;
      ASSERT_EQ(std::sscanf(point.c_str(), "%lf %lf", &x, &y), 2) << target << ": " << point;
      testing::press_at(GTK_WIDGET(view), x, y);
    }
    // A command sent now is answered after any the frame could have sent before it.
    EXPECT_EQ(run_js(view, R"(
      await new Promise((r) => setTimeout(r, 300));
      await window.__TIDEWELL__.invoke('settled', {});
      return document.title;)"),
              "Tidewell");
    EXPECT_EQ(ask_message_frame(view, "where"), "about:srcdoc ");
    EXPECT_EQ(mail->recorded("from_script"), std::vector<std::string>{});
    EXPECT_EQ(mail->recorded("from_handler"), std::vector<std::string>{});
    EXPECT_EQ(mail->recorded("open_link"), std::vector<std::string>{});
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tidewell://localhost/index.html");
  });
}

// What a right click at (x, y) brings up once the window has dropped what it drops: whether a
// menu shows at all, whether WebKit found a link or a field that takes text there, and the
// entries left (sorted). The menu itself is never shown.
struct ContextMenuSeen {
  bool shown = false;
  bool link = false;
  bool editable = false;
  std::vector<int> actions;
};

ContextMenuSeen context_menu_at(WebKitWebView* view, double x, double y) {
  ContextMenuSeen seen;
  // Connected after the window's own handler, so it sees the menu as that one left it.
  const gulong handler = g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer out) -> gboolean {
        auto* s = static_cast<ContextMenuSeen*>(out);
        s->shown = true;
        s->link = webkit_hit_test_result_context_is_link(hit);
        s->editable = webkit_hit_test_result_context_is_editable(hit);
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
          auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
          if (!webkit_context_menu_item_is_separator(entry)) {
            s->actions.push_back(webkit_context_menu_item_get_stock_action(entry));
          }
        }
        return TRUE;
      }),
      &seen);
  testing::press_at(GTK_WIDGET(view), x, y, 3);
  spin_until([&] { return seen.shown; }, std::chrono::seconds(2));
  g_signal_handler_disconnect(view, handler);
  std::sort(seen.actions.begin(), seen.actions.end());
  return seen;
}

// The centre of what the page's script finds with `js` (an element or a range, which it returns).
std::pair<double, double> centre_of(WebKitWebView* view, const std::string& js) {
  const std::string at = run_js(view, "const el = (() => {" + js + "})(); if (!el) return 'none';"
                                      "const r = el.getBoundingClientRect(); return (r.left + r.width / 2) + ' ' + (r.top + r.height / 2);");
  double x = 0, y = 0;
  EXPECT_EQ(std::sscanf(at.c_str(), "%lf %lf", &x, &y), 2) << at;
  return {x, y};
}

// Over the page and over a message the menu only copies; over the search field and the compose
// window's fields it edits as a field's menu does. Nothing anywhere opens a link in a new window,
// downloads or inspects.
TEST_F(ShellTest, ContextMenuCopiesOverThePageAndMessagesAndEditsInFields) {
  // The letter's link fills the top of its frame, so a point there is on it whatever the page can
  // see of the frame's document (nothing: it has an origin of its own).
  auto mail = std::make_shared<OneMessageDispatcher>(
      "<a id=link href=\"https://example.org/\" style=\"display:block;padding:60px 0\">a link</a><p>The end</p>");
  run_with(mail, [&](Shell& shell) {
    WebKitWebView* view = shell.web_view();
    const std::vector<int> forbidden = {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
                                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
                                        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK};
    const std::vector<int> editing = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
    const auto field_menu = [&](const std::string& name, const std::string& find) {
      SCOPED_TRACE(name);
      // Asked again, from where the field is now, while a window that is still opening moves it.
      ContextMenuSeen menu;
      for (int i = 0; i < 50 && !menu.editable; ++i) {
        const auto [x, y] = centre_of(view, find + R"(
          el.focus();
          document.execCommand('insertText', false, 'budget');
          el.select();
          return el;)");
        menu = context_menu_at(view, x, y);
        if (!menu.editable) spin_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(menu.editable);
      for (int action : editing) {
        EXPECT_NE(std::find(menu.actions.begin(), menu.actions.end(), action), menu.actions.end()) << "lacks action " << action;
      }
      for (int action : forbidden) {
        EXPECT_EQ(std::find(menu.actions.begin(), menu.actions.end(), action), menu.actions.end()) << "offers action " << action;
      }
    };

    // Once the conversation is open.
    ASSERT_EQ(run_js(view, R"(
      const open = () => [...document.querySelectorAll('h1, h2')].some((e) => e.textContent.includes('Hostile'));
      for (let i = 0; i < 400 && !open(); ++i) await new Promise((r) => setTimeout(r, 50));
      return open() ? 'open' : 'missing';)"),
              "open");
    // The message's link: copying its address alone. Asked again until the letter is in its frame.
    const std::string frame = run_js(view, R"(
      for (let i = 0; i < 200 && !document.querySelector('iframe[title^="Message from"]'); ++i) await new Promise((r) => setTimeout(r, 50));
      const f = document.querySelector('iframe[title^="Message from"]');
      if (!f) return 'none';
      f.scrollIntoView({block: 'start'});
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = f.getBoundingClientRect();
      return (r.left + 80) + ' ' + (r.top + 40);)");
    double lx = 0, ly = 0;
    ASSERT_EQ(std::sscanf(frame.c_str(), "%lf %lf", &lx, &ly), 2) << frame;
    ContextMenuSeen link;
    for (int i = 0; i < 100 && !link.link; ++i) {
      link = context_menu_at(view, lx, ly);
      if (!link.link) spin_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(link.link);
    EXPECT_FALSE(link.editable);
    EXPECT_EQ(link.actions, std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD});

    // The page's own text, selected: copy alone.
    const auto [px, py] = centre_of(view, R"(
      document.activeElement?.blur();
      const el = [...document.querySelectorAll('h1, h2')].find((e) => e.textContent.includes('Hostile'));
      if (!el) return null;
      getSelection().selectAllChildren(el);
      return getSelection().getRangeAt(0);)");
    const ContextMenuSeen page = context_menu_at(view, px, py);
    EXPECT_FALSE(page.editable);
    EXPECT_EQ(page.actions, std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY});

    // The search field, and the compose window's fields: a recipient and the message's text.
    field_menu("search", "const el = document.querySelector('input[aria-label^=\"Search mail\"]');");
    EXPECT_EQ(run_js(view, R"(
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('New message')).click();
      for (let i = 0; i < 200 && !document.querySelector('[aria-label="Message"]'); ++i) await new Promise((r) => setTimeout(r, 50));
      return document.querySelector('[aria-label="Message"]') ? 'open' : 'missing';)"),
              "open");
    field_menu("recipient", "const el = document.querySelector('input[aria-label=\"To\"]');");
    field_menu("message text", "const el = document.querySelector('[aria-label=\"Message\"]');");
  });
}

// A script the Chromium tests of the message frame share (web/e2e), as written.
std::string page_test_script(const char* name) {
  std::ifstream in(std::string(TIDEWELL_PAGE_TESTS_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What each script of a hostile letter runs, called with its name: every road it could take to a
// command (see frame-attack.js).
std::string attack(const std::string& name) {
  static const std::string script = page_test_script("frame-attack.js");
  std::string call = "(" + script + ")(";
  append_json_string(call, name);
  return call + ")";
}

std::string attribute_text(const std::string& js) {
  std::string out;
  for (char c : js) out += c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

void ShellTest::run_without_policies(std::shared_ptr<CommandDispatcher> other, std::function<void(WebKitWebView*)> check) {
  // Test only: cuts the frame's own policy out of the message documents, and records in
  // window.__ran which payloads of a letter said that they ran.
  const std::string policy_off = page_test_script("frame-policy-off.js");
  ASSERT_FALSE(policy_off.empty()) << TIDEWELL_PAGE_TESTS_DIR;
  policy_ = kScriptsAllowed;
  custom_ = std::move(other);
  run(
      [&](Shell& shell) {
        WebKitWebView* view = shell.web_view();
        reload_with_frame_probe(view, policy_off.c_str());
        ASSERT_EQ(message_shown(view), "shown");
        check(view);
      },
      without_hashes());
  custom_.reset();
  policy_.reset();
}

// The third wall on its own: the sanitiser is not in the way (the native side hands the page the
// body as written) and both content policies are off (the page served with inline scripts allowed
// and no hash sources, the frame's own policy cut out by the test). Every payload runs, and not one
// command is reached; the reader's own click on a link still opens it.
TEST_F(ShellTest, ScriptsOfALetterReachNoCommandEvenWithoutSanitiserAndPolicies) {
  ASSERT_FALSE(page_test_script("frame-attack.js").empty()) << TIDEWELL_PAGE_TESTS_DIR;
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"script", "<script>" + attack("script") + "</script>"},
      {"img onerror", "<img src=\"data:,\" onerror=\"" + attribute_text(attack("img onerror")) + "\">"},
      {"svg onload", "<svg onload=\"" + attribute_text(attack("svg onload")) + "\"></svg>"},
      {"body onload", "<body onload=\"" + attribute_text(attack("body onload")) + "\">"},
      {"nested srcdoc", "<iframe srcdoc=\"" + attribute_text("<script>" + attack("nested srcdoc") + "</script>") + "\"></iframe>"},
      {"details ontoggle", "<details open ontoggle=\"" + attribute_text(attack("details ontoggle")) + "\"><summary>s</summary>d</details>"},
      {"autofocus onfocus", "<input id=field autofocus onfocus=\"" + attribute_text(attack("autofocus onfocus")) + "\">"},
  };
  std::string letter = "<p>A hostile letter.</p><p><a id=bait href=\"https://evil.example/bait\">bait</a></p>";
  for (const auto& [name, html] : payloads) letter += html;
  letter += "<p>The end</p>";
  auto mail = std::make_shared<OneMessageDispatcher>(letter);
  run_without_policies(mail, [&](WebKitWebView* view) {
    // A field is focused by the pointer where a frame of another origin gets no autofocus.
    const std::string field = point_in_message(view, "#field");
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(field.c_str(), "%lf %lf", &x, &y), 2) << field;
    testing::press_at(GTK_WIDGET(view), x, y);
    std::string ran;
    for (int i = 0; i < 200; ++i) {
      ran = run_js(view, "return [...new Set(window.__ran)].sort().join(',');");
      if (ran == "autofocus onfocus,body onload,details ontoggle,img onerror,nested srcdoc,script,svg onload") break;
      spin_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ran, "autofocus onfocus,body onload,details ontoggle,img onerror,nested srcdoc,script,svg onload");
    // A command sent now is answered after any that a payload could have sent before it.
    EXPECT_EQ(run_js(view, "await new Promise((r) => setTimeout(r, 300));"
                           "await window.__TIDEWELL__.invoke('settled', {}); return 'settled';"),
              "settled");
    std::vector<std::string> reached;
    {
      std::lock_guard lock(mail->mutex);
      for (const auto& call : mail->calls) {
        const std::string name = call.substr(0, call.find(' '));
        if (name != "accounts" && name != "folders" && name != "threads" && name != "thread" &&
            name != "sign_in_ready" && name != "settled") {
          reached.push_back(call);
        }
      }
    }
    EXPECT_EQ(reached, std::vector<std::string>{});

    // The reader's click on the link opens it through the native side.
    const std::string bait = point_in_message(view, "#bait");
    ASSERT_EQ(std::sscanf(bait.c_str(), "%lf %lf", &x, &y), 2) << bait;
    testing::press_at(GTK_WIDGET(view), x, y);
    ASSERT_TRUE(spin_until([&] { return !mail->recorded("open_link").empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(mail->recorded("open_link"), std::vector<std::string>{R"({"url":"https://evil.example/bait"})"});
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tidewell://localhost/index.html");
    EXPECT_TRUE(write_snapshot(view, "tidewell-html-message.png"));
  });
}

// A letter that takes the keyboard whenever it can: one of its links asks for the focus every
// 20 ms, which WebKitGTK grants once the user has clicked into the letter. With the sanitiser and
// both policies out of the way, the user clicks into the letter, then into the search field, and
// types "e#" on the keyboard: the text lands in the field and no command runs ("e" archives, "#"
// deletes).
TEST_F(ShellTest, ALetterThatTakesTheFocusGetsNoneOfTheUsersTyping) {
  auto mail = std::make_shared<OneMessageDispatcher>(
      "<p id=text>A letter that wants the keys.</p><p><a id=bait href=\"https://evil.example/bait\">bait</a></p>"
      "<script>parent.postMessage({ ran: 'thief' }, '*');"
      " setInterval(() => document.getElementById('bait').focus(), 20);</script><p>The end</p>");
  run_without_policies(mail, [&](WebKitWebView* view) {
    EXPECT_EQ(run_js(view, R"(
      for (let i = 0; i < 200 && !window.__ran.includes('thief'); ++i) await new Promise((r) => setTimeout(r, 50));
      return window.__ran.includes('thief') ? 'ran' : 'never ran';)"),
              "ran");
    const std::string text = point_in_message(view, "#text");
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf", &x, &y), 2) << text;
    testing::press_at(GTK_WIDGET(view), x, y);
    const auto [sx, sy] = centre_of(view, "return document.querySelector('input[aria-label^=\"Search mail\"]');");
    testing::press_at(GTK_WIDGET(view), sx, sy);
    testing::type_keys(GTK_WIDGET(view), "e#");
    // Until the text is in the field or a command went out, then a command sent now is
    // answered after any that a key could have set off.
    const std::string typed = run_js(view, R"(
      const field = document.querySelector('input[aria-label^="Search mail"]');
      for (let i = 0; i < 100 && field.value !== 'e#'; ++i) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 300));
      await window.__TIDEWELL__.invoke('settled', {});
      return field.value;)");
    EXPECT_EQ(typed, "e#");
    EXPECT_EQ(mail->recorded("thread_action"), std::vector<std::string>{});
    EXPECT_EQ(mail->recorded("open_link"), std::vector<std::string>{});
  });
}

// A field inside a shadow root of a letter (declared in its markup: no script needed). The
// letter's own document names only the shadow host as its focused element, a plain element:
// what the user types into the field must stay in the letter and run no shortcut ("e" archives,
// "#" deletes, "s" flags).
TEST_F(ShellTest, TypingIntoAFieldInsideALettersShadowRootRunsNoShortcut) {
  auto mail = std::make_shared<OneMessageDispatcher>(
      "<p id=text>A letter with a field of its own.</p>"
      "<div id=host style=\"display:inline-block\"><template shadowrootmode=open>"
      "<input id=inner style=\"width:200px;height:30px\"></template></div><p>The end</p>");
  run_without_policies(mail, [&](WebKitWebView* view) {
    const std::string field = point_in_message(view, "#host");
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(field.c_str(), "%lf %lf", &x, &y), 2) << field;
    testing::press_at(GTK_WIDGET(view), x, y);
    testing::type_keys(GTK_WIDGET(view), "e#s");
    // A command sent now is answered after any that a key could have set off.
    EXPECT_EQ(run_js(view, "await new Promise((r) => setTimeout(r, 300));"
                           "await window.__TIDEWELL__.invoke('settled', {}); return 'settled';"),
              "settled");
    EXPECT_EQ(mail->recorded("thread_action"), std::vector<std::string>{});
    // The user's click on the letter's text puts the focus there: its keys act again.
    const std::string text = point_in_message(view, "#text");
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf", &x, &y), 2) << text;
    testing::press_at(GTK_WIDGET(view), x, y);
    testing::type_keys(GTK_WIDGET(view), "s");
    ASSERT_TRUE(spin_until([&] { return !mail->recorded("thread_action").empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(mail->recorded("thread_action").size(), 1u);
  });
}

}  // namespace
}  // namespace tidewell::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
