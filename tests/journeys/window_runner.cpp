// Runs one journey in the real program's window: the page loads from the embedded assets, the
// commands run on the real mail library over DATA, and a journey script (an async function
// `journey(d)` given the in-page driver of driver.js) plays what a user does. Screenshots that
// the journey asks for are written as PNG files. Exit status 0 when the journey finished.
//   window_runner --data DIR --journey FILE.js --driver driver.js --shots DIR [--timeout S]
//                 [--oauth-base URL --oauth-ca FILE [--google-client ID --google-secret SECRET]]
// --oauth-base puts every Google and Microsoft service under URL (host/oauth_services_under.h),
// whose certificate --oauth-ca's CA signed; --google-client stands in for a built-in client.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/sign_in_commands.h"
#include "desktop/web_view_steps.h"
#include "host/oauth_services_under.h"
#include "json/writer.h"
#include "program.h"
#include "shell/shell.h"

namespace {

using tidewell::desktop::Shell;
using tidewell::testing::press_at;
using tidewell::testing::run_js;
using tidewell::testing::spin_for;
using tidewell::testing::write_snapshot;

// How long the page may take to finish its first load (a start under the sanitizers on a busy
// two-core machine takes a few seconds).
constexpr guint kFirstLoadSeconds = 120;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answer to what the driver asked (see driver.js): "press X Y" or "clipboard".
std::string answer_ask(WebKitWebView* view, const std::string& ask) {
  if (ask.starts_with("press ")) {
    double x = 0, y = 0;
    if (std::sscanf(ask.c_str() + 6, "%lf %lf", &x, &y) == 2) press_at(GTK_WIDGET(view), x, y);
    return "";
  }
  if (ask == "clipboard") {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string copied = text != nullptr ? text : "";
    g_free(text);
    return copied;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, journey, driver, shots, oauth_base, oauth_ca;
  tidewell::auth::BuiltinClients clients;
  int timeout_seconds = 240;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--data") data = argv[i + 1];
    else if (key == "--journey") journey = argv[i + 1];
    else if (key == "--driver") driver = argv[i + 1];
    else if (key == "--shots") shots = argv[i + 1];
    else if (key == "--timeout") timeout_seconds = std::stoi(argv[i + 1]);
    else if (key == "--oauth-base") oauth_base = argv[i + 1];
    else if (key == "--oauth-ca") oauth_ca = argv[i + 1];
    else if (key == "--google-client") clients.google_client_id = argv[i + 1];
    else if (key == "--google-secret") clients.google_client_secret = argv[i + 1];
  }
  if (data.empty() || journey.empty() || driver.empty() || shots.empty() || oauth_base.empty() != oauth_ca.empty()) {
    std::fprintf(stderr, "usage: window_runner --data DIR --journey FILE.js --driver driver.js --shots DIR\n");
    return 2;
  }
  std::filesystem::create_directories(shots);
  const std::string script = read_file(driver) + "\n" + read_file(journey);

  int outcome = 1;
  bool started = false;
  tidewell::desktop::ProgramOptions options;
  options.application_id = "com.ostravine.tidewell.journey" + std::to_string(::getpid());
  options.data_home = data;
  if (!oauth_base.empty()) options.oauth_services = tidewell::testhost::oauth_services_under(oauth_base, oauth_ca, std::move(clients));
  options.on_page_loaded = [&](Shell& shell) {
    if (started) return;  // a reload inside the journey is part of the journey
    started = true;
    WebKitWebView* view = shell.web_view();
    const std::string start = run_js(view, script + R"(
      window.__journeyResult = '';
      journey(window.journeyDriver).then(
        () => { window.__journeyResult = 'ok'; },
        (e) => { window.__journeyResult = 'FAIL: ' + (e && e.message ? e.message : e) + ' | ' + (e && e.stack ? e.stack : ''); });
      return 'started';)");
    if (start != "started") {
      std::fprintf(stderr, "the journey did not start: %s\n", start.c_str());
      shell.quit();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    std::string result;
    while (std::chrono::steady_clock::now() < deadline) {
      spin_for(std::chrono::milliseconds(100));
      const std::string state = run_js(view, "return JSON.stringify([window.__journeySnapshot ?? '', window.__journeyResult ?? '']);");
      // state is ["name","result"]: cut it apart without a JSON reader.
      const auto mid = state.find("\",\"");
      const std::string shot = mid == std::string::npos ? "" : state.substr(2, mid - 2);
      result = mid == std::string::npos ? "" : state.substr(mid + 3, state.size() - mid - 5);
      const std::string ask = run_js(view, "return window.__journeyAsk ?? '';");
      if (!ask.empty() && !ask.starts_with("ERROR") && ask != "TIMEOUT") {
        std::string answer;
        tidewell::append_json_string(answer, answer_ask(view, ask));
        run_js(view, "window.__journeyAnswer = " + answer + "; window.__journeyAsk = ''; return 'ok';");
      }
      if (!shot.empty()) {
        spin_for(std::chrono::milliseconds(200));  // let the last frame paint
        const auto file = std::filesystem::path(shots) / (shot + ".png");
        std::printf("snapshot %s: %s\n", file.c_str(), write_snapshot(view, file) ? "written" : "FAILED");
        run_js(view, "window.__journeySnapshot = ''; return 'ok';");
      }
      if (!result.empty()) break;
    }
    if (result == "ok") {
      outcome = 0;
      std::printf("journey passed\n");
    } else {
      std::fprintf(stderr, "journey failed: %s\n", result.empty() ? "timed out" : result.c_str());
      write_snapshot(view, (std::filesystem::path(shots) / "failure.png").string());
    }
    std::fflush(stdout);
    shell.quit();
  };
  // A page that never finishes loading would leave the journey waiting until the test's own
  // limit, silent; it fails here instead, saying so.
  g_timeout_add_seconds(
      kFirstLoadSeconds,
      +[](gpointer begun) -> gboolean {
        if (!*static_cast<bool*>(begun)) {
          std::fprintf(stderr, "journey failed: the page had not finished loading after %u s\n", kFirstLoadSeconds);
          std::fflush(stdout);
          std::fflush(stderr);
          _exit(1);
        }
        return G_SOURCE_REMOVE;
      },
      &started);
  char name[] = "tidewell";
  char* args[] = {name, nullptr};
  const int status = tidewell::desktop::run_program(1, args, std::move(options));
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status == 0 ? outcome : status);
}
