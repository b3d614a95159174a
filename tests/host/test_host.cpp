// tidewell_test_host --data DIR [--port N] [--startup]
//                    [--oauth-base URL --oauth-ca FILE [--google-client ID --google-secret SECRET]]
//
// The page and the command dispatcher of the window, served over HTTP on 127.0.0.1 so that a
// headless browser can drive the real native side. The GLib main loop of this process stands
// in for the window's UI thread: inline commands run on it, spawned ones on the run time.
//
// Every request must carry the run's token (the "token" query parameter, the cookie the first
// page load sets, or the X-Tidewell-Token header) and a Host header naming this listener;
// anything else is answered 403 before it can reach a command.
//
// Without --startup the host only opens the data folder (a seeded store is served as it lies);
// with it, the host starts as the program does: the stored accounts are loaded, mail events
// reach the page as "mail" events, and the background sync loop runs.
//
// --oauth-base puts every Google and Microsoft service (the sign-in's endpoints, the loaded
// accounts' refreshes and mail APIs) under URL, whose certificate --oauth-ca's CA signed, as the
// window's journey runner does; --google-client stands in for a built-in client.
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "commands/table_dispatcher.h"
#include "config/context.h"
#include "host/bridge_shim.h"
#include "host/fail_next.h"
#include "host/oauth_services_under.h"
#include "host/recording_facilities.h"
#include "json/writer.h"
#include "service/account_lifecycle.h"
#include "shell/main_thread.h"
#include "startup/index_rebuild.h"
#include "startup/program_startup.h"
#include "startup/setup.h"
#include "util/log.h"
#include "util/random.h"

namespace tidewell::testhost {
namespace {

using nlohmann::json;
using desktop::AppState;
using desktop::CommandResponder;
using desktop::Invocation;

constexpr const char* kCookie = "tidewell_token";
constexpr const char* kShimTag = "<script src=\"/__tidewell/bridge.js\"></script>";

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string envelope(bool ok, const std::string& text) {
  if (ok) return "{\"ok\":true,\"value\":" + text + "}";
  std::string out = "{\"ok\":false,\"error\":";
  append_json_string(out, text);
  return out + "}";
}

class TestHost {
 public:
  TestHost(std::filesystem::path data, AppState state, const desktop::OAuthServices& services)
      : data_(std::move(data)),
        context_(desktop::build_generated_context(desktop::embedded_assets())),
        facilities_(data_),
        dispatcher_(desktop::all_commands(services), facilities_),
        state_(std::move(state)),
        token_(hex(secure_random_bytes(24))) {
    facilities_.on_event([this](const PageEvent& event) {
      desktop::run_on_main_thread([this, event] { broadcast(event); });
    });
  }

  bool listen(guint port) {
    server_ = soup_server_new("server-header", "tidewell-test-host", nullptr);
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
          static_cast<TestHost*>(self)->handle(msg, path, query);
        },
        this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::fprintf(stderr, "tidewell_test_host: cannot listen: %s\n", error->message);
      g_error_free(error);
      return false;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    hosts_ = {"127.0.0.1:" + std::to_string(port_), "localhost:" + std::to_string(port_)};
    // Keeps idle event streams (and proxies in between) from timing out.
    g_timeout_add_seconds(15, +[](gpointer self) -> gboolean {
      static_cast<TestHost*>(self)->write_to_streams(": keep-alive\n\n");
      return G_SOURCE_CONTINUE;
    }, this);
    return true;
  }

  // The window's start-up after set-up: the relay into this host's facilities (whence the
  // events stream to the page), then the sync loop.
  // As the window does once it has closed: the user's changes still on their way finish first.
  void finish_changes() { (void)dispatcher_.finish_changes(std::chrono::seconds(10)); }

  void start_after_setup(const desktop::StartupHooks& hooks) {
    desktop::start_after_setup(hooks, state_.mail, facilities_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

 private:
  // ---- Checks every request passes first.

  bool allowed(SoupServerMessage* msg, GHashTable* query, bool& token_in_query) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(headers, "Host");
    if (host == nullptr || !hosts_.contains(host)) return false;
    // A page of another origin may not call in, even with the cookie.
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
      const std::string_view from(origin);
      if (!from.starts_with("http://") || !hosts_.contains(from.substr(7))) return false;
    }

    token_in_query = false;
    if (query != nullptr) {
      const auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"));
      if (value != nullptr) {
        token_in_query = same_secret(value, token_);
        return token_in_query;
      }
    }
    if (const char* header = soup_message_headers_get_one(headers, "X-Tidewell-Token")) {
      return same_secret(header, token_);
    }
    const char* cookies = soup_message_headers_get_one(headers, "Cookie");
    if (cookies == nullptr) return false;
    GHashTable* pairs = soup_header_parse_semi_param_list(cookies);
    const auto* value = static_cast<const char*>(g_hash_table_lookup(pairs, kCookie));
    const bool found = value != nullptr && same_secret(value, token_);
    soup_header_free_param_list(pairs);
    return found;
  }

  void handle(SoupServerMessage* msg, const char* raw_path, GHashTable* query) {
    bool token_in_query = false;
    if (!allowed(msg, query, token_in_query)) {
      respond(msg, 403, "text/plain", "Forbidden");
      return;
    }
    const std::string path = raw_path != nullptr ? raw_path : "/";
    const std::string method = soup_server_message_get_method(msg);
    if (path == "/__tidewell/bridge.js") return respond(msg, 200, "text/javascript", kBridgeShim);
    if (path == "/__tidewell/events" && method == "GET") return open_stream(msg);
    if (path.starts_with("/__tidewell/") || path.starts_with("/__test/")) {
      if (method != "POST" && !(method == "GET" && path == "/__test/facilities")) {
        return respond(msg, 405, "text/plain", "Method Not Allowed");
      }
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      const std::string text = body != nullptr && body->data != nullptr ? std::string(body->data, body->length) : "";
      const json request = text.empty() ? json::object() : json::parse(text, nullptr, false);
      if (request.is_discarded() || !request.is_object()) return respond(msg, 400, "text/plain", "Bad Request");
      if (path == "/__tidewell/call") return call(msg, request);
      return control(msg, path, request);
    }
    if (method != "GET" && method != "HEAD") return respond(msg, 405, "text/plain", "Method Not Allowed");
    serve_page(msg, path, token_in_query);
  }

  // ---- The page's files, as the window serves them, with the bridge shim placed first.

  void serve_page(SoupServerMessage* msg, const std::string& path, bool set_cookie) {
    desktop::ServedAsset asset =
        desktop::serve_asset(*context_.assets, path, context_.content_security_policy);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    if (asset.content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy->c_str());
      const auto head = asset.body.find("<head>");
      if (head != std::string::npos) asset.body.insert(head + 6, kShimTag);
    }
    if (set_cookie) {
      const std::string cookie = std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
      soup_message_headers_append(headers, "Set-Cookie", cookie.c_str());
    }
    respond(msg, asset.status, asset.content_type, asset.body);
  }

  // ---- Commands and facility calls: the window's message, over fetch.

  void call(SoupServerMessage* msg, const json& request) {
    const auto text = [&](const char* key) {
      const auto it = request.find(key);
      return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = text("kind");
    const std::string command = text("cmd");
    const std::string argument = text("arg");

    soup_server_message_pause(msg);
    g_object_ref(msg);
    const auto delay = delays_.contains(command) && kind == "command" ? delays_[command] : 0;
    CommandResponder responder([this, msg, delay](bool ok, std::string answer) {
      desktop::run_on_main_thread([this, msg, delay, body = envelope(ok, answer)]() mutable {
        if (delay <= 0) return finish_call(msg, body);
        auto* later = new std::pair<TestHost*, std::pair<SoupServerMessage*, std::string>>(this, {msg, std::move(body)});
        g_timeout_add(static_cast<guint>(delay), +[](gpointer data) -> gboolean {
          auto* held = static_cast<std::pair<TestHost*, std::pair<SoupServerMessage*, std::string>>*>(data);
          held->first->finish_call(held->second.first, held->second.second);
          delete held;
          return G_SOURCE_REMOVE;
        }, later);
      });
    });

    if (kind == "command") {
      if (auto refusal = fail_next_.take(command)) return responder.reject(std::move(*refusal));
      dispatcher_.dispatch(Invocation{command, argument, std::move(responder)}, state_);
      return;
    }
    if (kind != "facility" || !context_.access.allows(command, context_.windows.front().label, true)) {
      responder.reject(command + " not allowed");
      return;
    }
    if (command == "event|listen") {
      if (!desktop::is_page_event(argument)) {
        responder.reject("event " + argument + " not allowed");
        return;
      }
      responder.resolve(std::to_string(next_listener_++));
    } else if (command == "event|unlisten") {
      responder.resolve("null");
    } else {
      responder.reject(command + " not allowed");
    }
  }

  void finish_call(SoupServerMessage* msg, const std::string& body) {
    respond(msg, 200, "application/json", body);
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  }

  // ---- Page events over Server-Sent Events.

  void open_stream(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    const std::string hello = ": connected\n\n";
    soup_message_body_append(body, SOUP_MEMORY_COPY, hello.data(), hello.size());
    streams_.insert(msg);
    const auto forget = +[](SoupServerMessage* gone, gpointer self) { static_cast<TestHost*>(self)->streams_.erase(gone); };
    g_signal_connect(msg, "finished", G_CALLBACK(forget), this);
    g_signal_connect(msg, "disconnected", G_CALLBACK(forget), this);
  }

  void write_to_streams(const std::string& chunk) {
    for (SoupServerMessage* msg : streams_) {
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, chunk.data(), chunk.size());
      soup_server_message_unpause(msg);
    }
  }

  void broadcast(const PageEvent& event) {
    json payload = json::parse(event.payload_json, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
    write_to_streams("data: " + json{{"event", event.name}, {"payload", payload}}.dump() + "\n\n");
  }

  // ---- Test control (token-checked like everything else).

  void control(SoupServerMessage* msg, const std::string& path, const json& request) {
    if (path == "/__test/facilities") return respond(msg, 200, "application/json", facilities_.to_json());
    if (path == "/__test/clear") {
      facilities_.clear();
      return respond(msg, 200, "application/json", "null");
    }
    if (path == "/__test/delay" && request.contains("command") && request["command"].is_string() &&
        request.contains("ms") && request["ms"].is_number_integer()) {
      delays_[request["command"].get<std::string>()] = request["ms"].get<long long>();
      return respond(msg, 200, "application/json", "null");
    }
    if (path == "/__test/emit" && request.contains("event") && request["event"].is_string()) {
      facilities_.emit_event(request["event"].get<std::string>(),
                             request.contains("payload") ? request["payload"].dump() : "null");
      return respond(msg, 200, "application/json", "null");
    }
    if (path == "/__test/fail_next") {
      if (!fail_next_.arm(request)) return respond(msg, 400, "text/plain", "Bad Request");
      return respond(msg, 200, "application/json", "null");
    }
    if (path == "/__test/focus" && request.contains("focused") && request["focused"].is_boolean()) {
      facilities_.set_focused(request["focused"].get<bool>());
      return respond(msg, 200, "application/json", "null");
    }
    if (path == "/__test/open_failure" && request.contains("text")) {
      const auto& value = request["text"];
      facilities_.set_open_failure(value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt);
      return respond(msg, 200, "application/json", "null");
    }
    respond(msg, 404, "text/plain", "Not Found");
  }

  static void respond(SoupServerMessage* msg, int status, std::string_view type, std::string_view body) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
  }

  std::filesystem::path data_;
  desktop::ApplicationContext context_;
  RecordingFacilities facilities_;
  desktop::TableDispatcher dispatcher_;
  AppState state_;
  std::string token_;
  SoupServer* server_ = nullptr;
  guint port_ = 0;
  std::set<std::string, std::less<>> hosts_;
  std::map<std::string, long long, std::less<>> delays_;
  FailNext fail_next_;
  std::set<SoupServerMessage*> streams_;
  long long next_listener_ = 1;
};

int usage() {
  std::fprintf(stderr,
               "usage: tidewell_test_host --data DIR [--port N] [--startup]\n"
               "         [--oauth-base URL --oauth-ca FILE [--google-client ID --google-secret SECRET]]\n");
  return 2;
}

}  // namespace
}  // namespace tidewell::testhost

int main(int argc, char** argv) {
  using namespace tidewell;
  std::filesystem::path data;
  guint port = 0;
  bool startup = false;
  std::string oauth_base, oauth_ca;
  auth::BuiltinClients clients;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--startup") {
      startup = true;
      continue;
    }
    if (i + 1 >= argc) return testhost::usage();
    const std::string value = argv[++i];
    if (flag == "--data") data = value;
    else if (flag == "--port") port = static_cast<guint>(std::strtoul(value.c_str(), nullptr, 10));
    else if (flag == "--oauth-base") oauth_base = value;
    else if (flag == "--oauth-ca") oauth_ca = value;
    else if (flag == "--google-client") clients.google_client_id = value;
    else if (flag == "--google-secret") clients.google_client_secret = value;
    else return testhost::usage();
  }
  if (data.empty() || oauth_base.empty() != oauth_ca.empty()) return testhost::usage();
  const std::shared_ptr<const desktop::OAuthServices> services =
      oauth_base.empty() ? std::make_shared<const desktop::OAuthServices>()
                         : testhost::oauth_services_under(oauth_base, oauth_ca, std::move(clients));
  data = std::filesystem::absolute(data).lexically_normal();
  if (!data.has_filename()) data = data.parent_path();

  log::install_from_environment();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // This thread is the UI thread from here on, as the window's is while its loop runs.
  g_main_context_acquire(g_main_context_default());

  // The window's own opening of the data folder: DIR is the folder that holds mail.db.
  desktop::SetupOptions setup;
  setup.data_home = data.parent_path();
  setup.identifier = data.filename().string();
  if (startup) {
    setup.hooks = desktop::program_startup_hooks();
    setup.hooks.load_accounts = [services](service::MailService& service) {
      return service::load_accounts(service, services->providers);
    };
  }
  const auto fatal = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", desktop::setup_failure_text(text).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  };
  auto opened = desktop::open_mail_service(setup, fatal);
  if (!opened) fatal(opened.error());
  opened->index_rebuild->begin();  // no window to wait for

  static testhost::TestHost* host = new testhost::TestHost(data, std::move(*opened), *services);
  if (!host->listen(port)) return 1;
  host->start_after_setup(setup.hooks);
  const auto stop = +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, stop, loop);
  g_unix_signal_add(SIGINT, stop, loop);
  std::printf("%s\n", host->url().c_str());
  std::fflush(stdout);
  g_main_loop_run(loop);
  host->finish_changes();
  // As the window does: the process ends with its syncs and reads as they stand.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
