// Runs one journey in the real program's window: the page loads from the embedded assets, the
// commands run on the real mail library over DATA, and a journey script (an async function
// `journey(d)` given the in-page driver of driver.js) plays what a user does. Screenshots that
// the journey asks for are written as PNG files. Exit status 0 when the journey finished.
//   window_runner --data DIR --journey FILE.js --driver driver.js --shots DIR [--timeout S]
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "program.h"
#include "shell/shell.h"

namespace {

using tidewell::desktop::Shell;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs an async function body in the page's world and spins the main loop until it settles.
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Wait {
    bool done = false;
    std::string text;
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value == nullptr) {
          w->text = std::string("ERROR: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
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

bool write_snapshot(WebKitWebView* view, const std::filesystem::path& path) {
  struct Wait {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } wait;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  if (wait.surface == nullptr) return false;
  const bool ok = cairo_surface_write_to_png(wait.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(wait.surface);
  return ok;
}

void spin_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, journey, driver, shots;
  int timeout_seconds = 240;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--data") data = argv[i + 1];
    else if (key == "--journey") journey = argv[i + 1];
    else if (key == "--driver") driver = argv[i + 1];
    else if (key == "--shots") shots = argv[i + 1];
    else if (key == "--timeout") timeout_seconds = std::stoi(argv[i + 1]);
  }
  if (data.empty() || journey.empty() || driver.empty() || shots.empty()) {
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
  options.on_page_loaded = [&](Shell& shell) {
    if (started) return;  // a reload inside the journey is part of the journey
    started = true;
    WebKitWebView* view = shell.web_view();
    const std::string start = run_js(view, script + R"(
      window.__journeyResult = '';
      journey(window.journeyDriver).then(
        () => { window.__journeyResult = 'ok'; },
        (e) => { window.__journeyResult = 'FAIL: ' + (e && e.stack ? e.stack : e); });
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
    }
    std::fflush(stdout);
    shell.quit();
  };
  char name[] = "tidewell";
  char* args[] = {name, nullptr};
  const int status = tidewell::desktop::run_program(1, args, std::move(options));
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status == 0 ? outcome : status);
}
