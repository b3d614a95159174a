#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "config/log_target.h"
#include "json/writer.h"
#include "shell/bridge.h"
#include "shell/compositing.h"
#include "shell/main_thread.h"
#include "shell/web_view_policy.h"
#include "shell/window_facilities.h"
#include "startup/data_folder.h"
#include "startup/index_rebuild.h"
#include "startup/program_startup.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {


// The index rebuild starts this long after the page has loaded, once the page has had its first
// answers and drawn them; started with the window, reading the whole store and filling the index
// slowed the page's start by about a tenth of a second. A search begins it at once (it waits for
// the rebuild), and it begins after the longer wait even when the page never finishes loading.
constexpr guint kRebuildAfterPageMs = 1000;
constexpr guint kRebuildAtTheLatestMs = 5000;
// The longest the window waits for its page before the web view is shown anyway.
constexpr guint kShowViewAtTheLatestMs = 1500;
// How long a change the user made (a flag, a move, a message sent) may still run once the
// window has closed; what runs longer is cut off when the process ends.
constexpr std::chrono::seconds kChangesAfterClose{10};

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

std::string js_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

class ShellImpl final : public Shell {
 public:
  ShellImpl(ApplicationContext context, ShellOptions options)
      : context_(std::move(context)), options_(std::move(options)), facilities_(make_window_facilities(*this)) {
    if (!options_.dispatcher && options_.make_dispatcher) options_.dispatcher = options_.make_dispatcher(*facilities_);
    if (!options_.dispatcher) options_.dispatcher = std::make_shared<PlaceholderDispatcher>();
    if (options_.setup.identifier.empty()) options_.setup.identifier = context_.identifier;
  }

  GtkWindow* window() const override { return window_; }
  WebKitWebView* web_view() const override { return view_; }
  const AppState& state() const override { return state_; }
  DesktopFacilities& facilities() override { return *facilities_; }

  void emit_event(std::string_view name, std::string payload_json) override {
    run_on_main_thread([this, name = std::string(name), payload = std::move(payload_json)] {
      if (view_ == nullptr || !is_page_event(name) || !listeners_.listening(name)) return;
      const char* uri = webkit_web_view_get_uri(view_);
      if (uri == nullptr || !is_our_page(uri)) return;
      const std::string script = event_script(name, payload);
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  }

  void present() override {
    if (window_ == nullptr) return;
    gtk_window_deiconify(window_);
    // Wayland may ignore a request without a user's event; X11 raises the window.
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  }

  void quit() override { g_application_quit(G_APPLICATION(app_)); }

  int run(int argc, char** argv) {
    app_ = gtk_application_new(options_.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<ShellImpl*>(self)->on_activate();
                     }),
                     this);
    // A second launch's arguments and working directory are dropped: it only brings the window
    // forward, and its process exits 0.
    g_signal_connect(app_, "command-line", G_CALLBACK(+[](GApplication* app, GApplicationCommandLine*, gpointer) {
                       g_application_activate(app);
                       return 0;
                     }),
                     nullptr);
    const int status = g_application_run(G_APPLICATION(app_), argc, argv);
    cancel_show_view_fallback();
    // The window goes with the run: a view left behind keeps its web process, and its page
    // could still call into this shell once the shell is gone (several runs in one process).
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
    view_ = nullptr;
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) gdk_display_flush(display);
    // The page showed the user's changes as made: the ones still on their way to the server or
    // the store finish now, out of sight, before the process ends.
    (void)options_.dispatcher->finish_changes(kChangesAfterClose);
    g_object_unref(app_);
    app_ = nullptr;
    return status;
  }

 private:
  void on_activate() {
    if (window_ != nullptr) {
      present();
      log::info(kDesktopLogTarget, "A second launch brought the window forward");
      return;
    }
    if (window_closed_) return;  // the application ends with its window
    hold_data_folder();
    create_window();
    set_up();
  }

  // The web view keeps its profile in the data folder: a folder that another Tidewell (one on
  // another D-Bus session, which the single-instance check cannot see) holds is left alone
  // before anything is opened in it.
  void hold_data_folder() {
    auto folder = prepare_data_folder(options_.setup.data_home, options_.setup.identifier);
    if (!folder) fatal(setup_failure_text(folder.error()));
    auto lock = lock_data_folder(*folder);
    if (!lock) fatal(setup_failure_text(lock.error()));
    options_.setup.folder_lock = std::move(*lock);
  }

  void set_up() {
    if (!open_service()) std::fprintf(stderr, "%s\n", start_failure_.c_str());
  }

  // Opens mail.db and the service. When that fails (a damaged or unreadable file) the window
  // stays: the page's calls are answered with what failed and what the user can do, and its
  // next `accounts` call (the page's Try again) opens the file anew.
  bool open_service() {
    auto opened = open_mail_service(options_.setup, [](const std::string& text) { fatal(setup_failure_text(text)); });
    if (!opened) {
      start_failure_ = store_failure_text(mail_store_path(options_.setup), opened.error());
      log::warn(kDesktopLogTarget, "The mail store could not be opened: {}", opened.error());
      return false;
    }
    start_failure_.clear();
    state_ = std::move(*opened);
    // Once the page has loaded, its own wait has passed already.
    begin_rebuild_after(rebuild_timed_ ? kRebuildAfterPageMs : kRebuildAtTheLatestMs);
    start_after_setup(options_.setup.hooks, state_.mail, facilities());
    return true;
  }

  void begin_rebuild_after(guint delay_ms) {
    if (!state_.index_rebuild) return;
    // Weak: a timer still pending when the window closes keeps nothing alive.
    using Held = std::weak_ptr<IndexRebuild>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        +[](gpointer rebuild) -> gboolean {
          if (auto held = static_cast<Held*>(rebuild)->lock()) held->begin();
          return G_SOURCE_REMOVE;
        },
        new Held(state_.index_rebuild), +[](gpointer rebuild) { delete static_cast<Held*>(rebuild); });
  }

  void create_window() {
    const WindowSettings& settings = context_.windows.front();
    auto* window = GTK_WINDOW(gtk_application_window_new(app_));
    window_ = window;
    // Closing the window frees it and its web view before the application's loop ends; nothing
    // may reach them through these pointers afterwards.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<ShellImpl*>(self)->on_window_destroyed();
                     }),
                     this);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
    gtk_window_set_icon_name(window, context_.identifier.c_str());

    // The page's own files are decompressed on a thread of their own while the web process
    // starts, so the UI thread does not spend its first requests on it.
    decompressed_ = std::async(std::launch::async, [assets = context_.assets] {
                      constexpr std::string_view kPageFiles[] = {".html", ".js", ".css"};
                      return decompress_files(*assets, kPageFiles);
                    }).share();

    const std::filesystem::path home = options_.setup.data_home.empty()
                                           ? std::filesystem::path(g_get_user_data_dir())
                                           : options_.setup.data_home;
    const std::filesystem::path folder = home / options_.setup.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (folder / "webview").c_str(), "base-cache-directory",
        (folder / "webview-cache").c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(
        web_context, std::string(kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<ShellImpl*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    g_signal_connect(web_context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                       log::warn(kDesktopLogTarget, "A download was refused");
                       webkit_download_cancel(download);
                     }),
                     nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<ShellImpl*>(self)->on_message(value, reply);
                       return TRUE;
                     }),
                     this);
    install_bridge_scripts(content);

    // The settings go in with the view so that its first frame is already drawn the chosen way.
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
    if (!gpu_render_node_usable()) {
      webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      log::info(kDesktopLogTarget, "No usable GPU render node: the page is drawn without GPU compositing");
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    g_object_unref(web_context);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellImpl::on_decide_policy), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* {
                       return nullptr;  // no new windows
                     }),
                     nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&ShellImpl::on_context_menu), nullptr);
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       static_cast<ShellImpl*>(self)->on_load_changed(event);
                     }),
                     this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, std::string(kStartPage).c_str());
    // The window goes on screen now; its web view once the page asks for its style sheet
    // (serve). A shown view's first draw holds this thread until the web process has painted a
    // frame for it, for up to half a second, and the web process paints none while the page's
    // document or its style sheet is still to come: both are served by this very thread. Shown
    // once the document is in and the sheet has been asked for, the view's first frame falls
    // while the script runs. (Shown when the script was asked for, a draw that began before the
    // sheet's request came in held the window blank for the whole half second.) A page that
    // never asks for a style sheet still gets its view: once it has loaded or failed to, when
    // its web process is gone, and after kShowViewAtTheLatestMs at the latest.
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_hide(GTK_WIDGET(view_));
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
                       static_cast<ShellImpl*>(self)->show_view();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                       static_cast<ShellImpl*>(self)->show_view();
                     }),
                     this);
    show_view_fallback_ = g_timeout_add(
        kShowViewAtTheLatestMs,
        +[](gpointer self) -> gboolean {
          auto* shell = static_cast<ShellImpl*>(self);
          shell->show_view_fallback_ = 0;
          shell->show_view();
          return G_SOURCE_REMOVE;
        },
        this);
    log::info(kDesktopLogTarget, "Window {} created", settings.label);
  }

  void on_window_destroyed() {
    cancel_show_view_fallback();
    window_ = nullptr;
    view_ = nullptr;
    window_closed_ = true;
  }

  // Shows the web view, once, with the window's keyboard focus: the window showed while the view
  // was hidden, which left the window with no focus widget, and keys would go nowhere until the
  // user clicked into the page.
  void show_view() {
    if (view_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(view_))) return;
    cancel_show_view_fallback();
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void cancel_show_view_fallback() {
    if (show_view_fallback_ != 0) g_source_remove(show_view_fallback_);
    show_view_fallback_ = 0;
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_our_page(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The page asks for its style sheet once its document is in: the view goes on screen now,
    // and its first draw comes after the sheet has gone out.
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && std::string_view(path).ends_with(".css")) show_view();
    ServedAsset asset = serve_asset(*context_.assets, path != nullptr ? path : "",
                                    context_.content_security_policy,
                                    decompressed_.valid() ? &decompressed_.get() : nullptr);
    const gsize size = asset.body.size();
    GBytes* bytes = g_bytes_new(asset.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
    if (asset.content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  void on_load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) listeners_ = EventListeners{};  // a new document listens anew
    if (event != WEBKIT_LOAD_FINISHED) return;
    show_view();
    if (!rebuild_timed_) {
      rebuild_timed_ = true;
      begin_rebuild_after(kRebuildAfterPageMs);
    }
    if (options_.on_page_loaded) options_.on_page_loaded(*this);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && navigation_allowed(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          log::warn(kDesktopLogTarget, "A navigation away from the page was refused");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_ignore(decision);  // would become a download
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit) {
    const bool editable = hit != nullptr && webkit_hit_test_result_context_is_editable(hit);
    std::vector<WebKitContextMenuItem*> drop;
    // Separators stay only between two kept groups.
    WebKitContextMenuItem* separator = nullptr;
    bool kept_any = false;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      if (webkit_context_menu_item_is_separator(entry)) {
        if (separator != nullptr || !kept_any) {
          drop.push_back(entry);
        } else {
          separator = entry;
        }
      } else if (!keep_context_menu_action(webkit_context_menu_item_get_stock_action(entry), editable)) {
        drop.push_back(entry);
      } else {
        kept_any = true;
        separator = nullptr;
      }
    }
    if (separator != nullptr) drop.push_back(separator);
    for (auto* entry : drop) webkit_context_menu_remove(menu, entry);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
  }

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // The answer crosses back as one JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
    CommandResponder responder([reply, js](bool ok, std::string text) {
      std::string envelope = ok ? "{\"ok\":true,\"value\":" + text + "}" : "{\"ok\":false,\"error\":";
      if (!ok) {
        append_json_string(envelope, text);
        envelope += "}";
      }
      run_on_main_thread([reply, js, envelope = ascii_json(std::move(envelope))] {
        JSCValue* answer = jsc_value_new_string(js, envelope.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });

    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    const bool local = uri != nullptr && is_our_page(uri);
    if (!local || !jsc_value_is_object(value)) {
      responder.reject("Commands are answered only for the Tidewell page");
      return;
    }
    const std::string kind = js_property(value, "kind");
    const std::string command = js_property(value, "cmd");
    const std::string argument = js_property(value, "arg");
    if (kind == "command") {
      if (!state_.mail && !(command == "accounts" && open_service())) {
        responder.reject(start_failure_);
        return;
      }
      options_.dispatcher->dispatch(Invocation{command, argument, std::move(responder)}, state_);
      return;
    }
    if (kind != "facility" || !context_.access.allows(command, context_.windows.front().label, local)) {
      responder.reject(command + " not allowed");
      return;
    }
    if (command == "event|listen") {
      if (!is_page_event(argument)) {
        responder.reject("event " + argument + " not allowed");
        return;
      }
      responder.resolve(std::to_string(listeners_.add(argument)));
    } else if (command == "event|unlisten") {
      listeners_.remove(std::strtoll(argument.c_str(), nullptr, 10));
      responder.resolve("null");
    } else {
      responder.reject(command + " not allowed");
    }
  }

  ApplicationContext context_;
  ShellOptions options_;
  std::unique_ptr<DesktopFacilities> facilities_;
  AppState state_;
  EventListeners listeners_;
  std::shared_future<DecompressedFiles> decompressed_;
  bool rebuild_timed_ = false;  // the page's first load has set the rebuild's start
  std::string start_failure_;   // why mail.db could not be opened, while it is not
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint show_view_fallback_ = 0;  // the timer that shows the view at the latest
  bool window_closed_ = false;
};

}  // namespace

int run_shell(int argc, char** argv, ApplicationContext context, ShellOptions options) {
  ShellImpl shell(std::move(context), std::move(options));
  return shell.run(argc, argv);
}

}  // namespace tidewell::desktop
