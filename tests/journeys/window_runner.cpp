// Runs one journey in the real program's window: the page loads from the embedded assets, the
// commands run on the real mail library over DATA, and a journey script (an async function
// `journey(d)` given the in-page driver of driver.js) plays what a user does. Screenshots that
// the journey asks for are written as PNG files. Exit status 0 when the journey finished.
//   window_runner --data DIR --journey FILE.js --driver driver.js --shots DIR [--timeout S]
//                 [--oauth-base URL --oauth-ca FILE [--google-client ID --google-secret SECRET]]
// --oauth-base puts every Google and Microsoft service under URL (see oauth_services_under),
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
#include "program.h"
#include "shell/shell.h"

namespace {

using tidewell::desktop::Shell;
using tidewell::testing::run_js;
using tidewell::testing::spin_for;
using tidewell::testing::write_snapshot;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}




// The identity providers' endpoints and the mail APIs, each under its own path of `base`.
std::shared_ptr<const tidewell::desktop::OAuthServices> oauth_services_under(const std::string& base,
                                                                            const std::string& ca_file,
                                                                            tidewell::auth::BuiltinClients clients) {
  auto services = std::make_shared<tidewell::desktop::OAuthServices>();
  services->builtin_clients = std::move(clients);
  auto& providers = services->providers;
  providers.oauth.google_auth_url = base + "/google/auth";
  providers.oauth.google_token_url = base + "/google/token";
  providers.oauth.microsoft_auth_url = base + "/microsoft/authorize";
  providers.oauth.microsoft_token_url = base + "/microsoft/token";
  providers.token_http.emplace().extra_ca_file = ca_file;
  providers.gmail.api_base = base + "/gmail/v1/users/me";
  providers.gmail.http.extra_ca_file = ca_file;
  providers.graph.graph_origin = base + "/graph";
  providers.graph.http.extra_ca_file = ca_file;
  return services;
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
  if (!oauth_base.empty()) options.oauth_services = oauth_services_under(oauth_base, oauth_ca, std::move(clients));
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
  char name[] = "tidewell";
  char* args[] = {name, nullptr};
  const int status = tidewell::desktop::run_program(1, args, std::move(options));
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status == 0 ? outcome : status);
}
