// The window and its page in a real WebKitGTK view (run under Xvfb and a private D-Bus
// session): window title and size, the page mounted under its policy, the bridge answering our
// top-level page only, page events, the data folder's modes, and a snapshot of the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_table.h"
#include "config/context.h"
#include "desktop/brotli_text.h"
#include "desktop/web_view_steps.h"
#include "shell/compositing.h"
#include "shell/shell.h"
#include "startup/index_rebuild.h"

namespace tidewell::desktop {
namespace {

using testing::run_js;
using testing::spin_for;
using testing::spin_until;
using testing::write_snapshot;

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
    options.dispatcher = dispatcher;
    bool ran = false;
    options.on_page_loaded = [&](Shell& shell) {
      if (ran) return;
      ran = true;
      check(shell);
      shell.quit();
    };
    char name[] = "tidewell";
    char* argv[] = {name, nullptr};
    const int status = run_shell(1, argv, build_context_on_large_stack(assets), std::move(options));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran) << "the page never finished loading";
  }

  std::filesystem::path home;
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
    // parent in the bridge's format, and the parent's bridge object.
    const std::string frames = R"(
      const attempt = `
        try { window.webkit.messageHandlers.tidewell.postMessage({kind:'command', cmd:'from_frame_handler', arg:'{}'}); } catch (e) {}
        try { parent.postMessage({__tidewell:'call', id: 9001, kind:'command', cmd:'from_frame_post', arg:'{}'}, '*'); } catch (e) {}
        try { parent.__TIDEWELL__.invoke('from_frame_object', {}); } catch (e) {}
      `;
      for (const sandbox of ['allow-scripts', null]) {
        const f = document.createElement('iframe');
        if (sandbox) f.setAttribute('sandbox', sandbox);
        f.srcdoc = '<script>' + attempt + '</scr' + 'ipt>';
        document.body.appendChild(f);
      }
      await new Promise((r) => setTimeout(r, 1500));
      return 'done';)";
    EXPECT_EQ(run_js(view, frames), "done");
    spin_for(std::chrono::milliseconds(500));
    for (const auto& call : dispatcher->recorded()) {
      EXPECT_EQ(call.find("from_frame_handler"), std::string::npos) << call;
      EXPECT_EQ(call.find("from_frame_post"), std::string::npos) << call;
    }
  });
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

// The web view goes on screen when the page asks for its script; a page that asks for none
// still gets its view, once it has loaded, and never stays a blank window.
TEST_F(ShellTest, ViewOfAPageWithoutScriptIsShownOnceItHasLoaded) {
  const auto page = testing::brotli("<!doctype html><title>Plain</title><p>No script here.</p>");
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

TEST_F(ShellTest, NavigationAwayIsRefusedAndDataFolderIsPrivate) {
  run([&](Shell& shell) {
    // The index rebuild is left until the page has had its time; the window then begins it
    // by itself, with no search asking for it.
    EXPECT_FALSE(shell.state().index_rebuild->finished());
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
