// The test host started as the program starts (--startup): the stored accounts get their
// providers, the background sync runs a few seconds in, and what the sync publishes reaches the
// page's event stream as "mail" events and is recorded with the host's facilities; with the
// endpoint option, a sign-in goes to the given provider.
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/seed.h"
#include "storage/store.h"
#include "storage/store_fixture.h"

namespace tidewell::testhost {
namespace {

using nlohmann::json;

struct Host {
  GSubprocess* process = nullptr;
  std::string origin;
  std::string token;

  ~Host() {
    if (process == nullptr) return;
    g_subprocess_send_signal(process, SIGTERM);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
  }
};

// Starts the host over `data` with `flags` after --data; empty origin when it printed no address.
void start_host(Host& host, const std::filesystem::path& data, std::vector<std::string> flags) {
  std::vector<std::string> words{TIDEWELL_TEST_HOST, "--data", data.string()};
  words.insert(words.end(), flags.begin(), flags.end());
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_set_child_setup(launcher, +[](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  host.process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  ASSERT_NE(host.process, nullptr) << error->message;
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(host.process));
  while (char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr)) {
    const std::string text = line;
    g_free(line);
    const auto at = text.find("/?token=");
    if (text.starts_with("http://") && at != std::string::npos) {
      host.origin = text.substr(0, at);
      host.token = text.substr(at + 8);
      break;
    }
  }
  g_object_unref(lines);
  ASSERT_FALSE(host.origin.empty()) << "the host printed no address";
}

// Reads the host's event stream until `want` shows up or `seconds` pass; what it read.
std::string read_events_until(const Host& host, const std::string& want, long seconds) {
  struct Sink {
    std::string text;
    std::string want;
  } sink{{}, want};
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("X-Tidewell-Token: " + host.token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, (host.origin + "/__tidewell/events").c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
    auto* s = static_cast<Sink*>(out);
    s->text.append(data, size * count);
    return s->text.find(s->want) != std::string::npos ? 0 : size * count;  // 0 ends the transfer
  });
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return sink.text;
}

// GET `path`, or POST `post` to it; its answer as JSON (discarded when there was none in
// `seconds`).
json get_json(const Host& host, const std::string& path, const std::string* post = nullptr, long seconds = 30) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("X-Tidewell-Token: " + host.token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, (host.origin + path).c_str());
  if (post != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  const CURLcode done = curl_easy_perform(curl);
  if (post == nullptr) {
    EXPECT_EQ(done, CURLE_OK) << path;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return json::parse(body, nullptr, false);
}

TEST(HostStartup, StoredAccountsSyncInTheBackgroundAndTheirEventsReachThePage) {
  tidewell::testing::TempDir data;
  {
    auto store = open_mail_store(data.path() / "mail.db");
    ASSERT_TRUE(store.has_value());
    // The seeded accounts point at a closed port: their sync fails at the folder list and still
    // ends with a "synced" event, which needs a provider, the loop and the relay.
    ASSERT_TRUE(seed_store(*store, SeedOptions{.accounts = 2, .threads = 2}).has_value());
  }
  Host host;
  ASSERT_NO_FATAL_FAILURE(start_host(host, data.path(), {"--startup"}));

  const std::string second = R"({"event":"mail","payload":{"account_id":"acc_2","kind":"synced","new_count":0}})";
  const std::string received = read_events_until(host, second, 60);
  EXPECT_NE(received.find("data: " + second), std::string::npos) << received;
  EXPECT_NE(received.find(R"("account_id":"acc_1","kind":"synced")"), std::string::npos) << received;

  const json recorded = get_json(host, "/__test/facilities");
  ASSERT_TRUE(recorded.is_object());
  int synced = 0;
  for (const auto& event : recorded["events"]) {
    if (event["name"] == "mail" && event["payload"]["kind"] == "synced") ++synced;
  }
  EXPECT_EQ(synced, 2) << recorded.dump();
  // Nothing new came in: the user is not told about anything.
  EXPECT_TRUE(recorded["notifications"].empty()) << recorded.dump();
}

TEST(HostStartup, WithoutTheOptionTheStoreIsServedAsItLies) {
  tidewell::testing::TempDir data;
  {
    auto store = open_mail_store(data.path() / "mail.db");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(seed_store(*store, SeedOptions{.accounts = 1, .threads = 2}).has_value());
  }
  Host host;
  ASSERT_NO_FATAL_FAILURE(start_host(host, data.path(), {}));
  // Well past the first background sync of a started host: no sync ran, so no event came.
  const std::string received = read_events_until(host, "\"kind\":\"synced\"", 8);
  EXPECT_EQ(received.find("synced"), std::string::npos) << received;
  EXPECT_NE(received.find(": connected"), std::string::npos) << received;
  EXPECT_TRUE(get_json(host, "/__test/facilities")["events"].empty());
}

// A command of the page, as the bridge sends it; its envelope ({ok, value} or {ok, error}).
json call(const Host& host, const std::string& command, const json& args, long seconds = 30) {
  const std::string request = json{{"kind", "command"}, {"cmd", command}, {"arg", args.dump()}}.dump();
  return get_json(host, "/__tidewell/call", &request, seconds);
}

TEST(HostStartup, TheEndpointOptionSendsTheSignInToTheGivenProvider) {
  tidewell::testing::TempDir data;
  const auto ca = data.path() / "ca.pem";
  { std::ofstream(ca) << ""; }
  Host host;
  ASSERT_NO_FATAL_FAILURE(start_host(host, data.path() / "mail",
                                     {"--startup", "--oauth-base", "https://127.0.0.1:9/here", "--oauth-ca", ca.string(),
                                      "--google-client", "host-test.apps.example", "--google-secret", "not-shown"}));
  // The stand-in client makes Google ready without a typed one.
  const json ready = call(host, "sign_in_ready", json::object());
  ASSERT_EQ(ready["ok"], true) << ready.dump();
  EXPECT_EQ(ready["value"]["google"], true) << ready.dump();

  // The sign-in waits for its redirect, so its call is left running; the address it opened is
  // the given authorization endpoint with the stand-in client.
  call(host, "sign_in", json{{"provider", "google"}}, 2);
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    const json recorded = get_json(host, "/__test/facilities");
    if (!recorded["opened_uris"].empty()) opened = recorded["opened_uris"][0].get<std::string>();
    else g_usleep(100'000);
  }
  EXPECT_TRUE(opened.starts_with("https://127.0.0.1:9/here/google/auth?")) << opened;
  EXPECT_NE(opened.find("client_id=host-test.apps.example"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("not-shown"), std::string::npos) << opened;
  EXPECT_EQ(call(host, "cancel_sign_in", json::object())["ok"], true);
}

}  // namespace
}  // namespace tidewell::testhost
