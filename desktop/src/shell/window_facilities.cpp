#include "shell/window_facilities.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <future>
#include <string>
#include <thread>
#include <utility>

#include "config/log_target.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {


// Runs `work` on the UI thread and waits for its result. Called on the UI thread it runs at
// once; the UI thread never waits for a run-time thread, so this cannot deadlock.
template <typename F>
auto on_ui_thread(F work) -> decltype(work()) {
  if (on_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  auto result = task->get_future();
  run_on_main_thread([task] { (*task)(); });
  return result.get();
}

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Opens the URI with its default program, with a launch context of the window's display so the
// program's window may come to the front.
std::expected<void, std::string> launch_default(const std::string& uri) {
  return on_ui_thread([&uri]() -> std::expected<void, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    GdkAppLaunchContext* context = display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
    if (context != nullptr) gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
    if (context != nullptr) g_object_unref(context);
    if (!ok) return std::unexpected(take_message(error));
    return {};
  });
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
}

// Shows notifications on a thread of its own: libnotify waits for the notification daemon's
// answer, and a slow or hung daemon (D-Bus gives up on it only after 25 s) must not hold the
// window. All of libnotify runs on that thread under a main context of its own, so the daemon's
// signals are handled there as well. Notifications go out one at a time, in the order given.
// libnotify is process-wide, and so is this thread; it is never joined, so that a hung daemon
// holds up neither the window nor the process's exit.
class NotificationThread {
 public:
  static NotificationThread& instance() {
    static NotificationThread* const thread = new NotificationThread();
    return *thread;
  }

  void show(std::string title, std::string body) {
    // Always queued on the thread's context: g_main_context_invoke would run it here when that
    // context happened to be free.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
          const auto* note = static_cast<const std::pair<std::string, std::string>*>(data);
          show_now(note->first, note->second);
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::string, std::string>(std::move(title), std::move(body)),
        +[](gpointer data) { delete static_cast<std::pair<std::string, std::string>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  NotificationThread() : context_(g_main_context_new()) {
    std::thread([context = context_] {
      g_main_context_push_thread_default(context);
      notify_init(std::string(kProductName).c_str());
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);  // never quits
    }).detach();
  }

  static void show_now(const std::string& title, const std::string& body) {
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
      log::warn(kDesktopLogTarget, "New-mail notification failed: {}", take_message(error));
    }
    g_object_unref(note);
  }

  GMainContext* const context_;
};

class WindowFacilities final : public DesktopFacilities {
 public:
  explicit WindowFacilities(Shell& shell) : shell_(shell) {}

  std::expected<void, std::string> open_uri(const std::string& uri) override { return launch_default(uri); }

  std::expected<void, std::string> open_file(const std::filesystem::path& path) override {
    return launch_default(file_uri(path));
  }

  std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
    const std::string uri = file_uri(path);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      const gchar* items[] = {uri.c_str(), nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
      }
    }
    // No file manager that selects items: open the folder that holds the file instead.
    log::info(kDesktopLogTarget, "The file manager cannot show the file selected ({}); opening its folder",
              take_message(error));
    return launch_default(file_uri(path.parent_path()));
  }

  std::expected<std::filesystem::path, std::string> downloads_folder() override {
    const char* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return std::unexpected(std::string("unknown path"));
    return downloads_folder_for(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), home);
  }

  std::expected<std::filesystem::path, std::string> cache_folder() override {
    const char* cache = g_get_user_cache_dir();
    if (cache == nullptr || *cache == '\0') return std::unexpected(std::string("unknown path"));
    return std::filesystem::path(cache) / std::string(kIdentifier);
  }

  bool window_focused() override {
    return on_ui_thread([this] {
      GtkWindow* window = shell_.window();
      return window != nullptr && gtk_window_is_active(window) != FALSE;
    });
  }

  void present_window() override {
    run_on_main_thread([this] { shell_.present(); });
  }

  void notify(const std::string& title, const std::string& body) override {
    NotificationThread::instance().show(title, body);
  }

  void emit_event(std::string_view name, std::string payload_json) override {
    shell_.emit_event(name, std::move(payload_json));
  }

 private:
  Shell& shell_;
};

}  // namespace

std::filesystem::path downloads_folder_for(const char* xdg_download_dir, const std::filesystem::path& home) {
  const std::filesystem::path fallback = home / "Downloads";
  if (xdg_download_dir == nullptr || *xdg_download_dir == '\0') return fallback;
  const std::filesystem::path chosen = std::filesystem::path(xdg_download_dir).lexically_normal();
  const auto same = [](std::filesystem::path a, std::filesystem::path b) {
    // One folder on disk, however written: through a symbolic link ("Downloads -> /home/u"),
    // with "..", or with a trailing "/".
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error)) return true;
    // A path that does not exist (yet) is compared as written: "/home/u/" and "/home/u" are
    // the same folder.
    a = a.lexically_normal();
    b = b.lexically_normal();
    if (!a.has_filename()) a = a.parent_path();
    if (!b.has_filename()) b = b.parent_path();
    return a == b;
  };
  if (same(chosen, home)) return fallback;
  return chosen;
}

std::unique_ptr<DesktopFacilities> make_window_facilities(Shell& shell) {
  return std::make_unique<WindowFacilities>(shell);
}

}  // namespace tidewell::desktop
