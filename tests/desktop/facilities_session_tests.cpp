// The window's desktop facilities against a desktop session of the test's own: a default
// program that records what it was asked to open (found through XDG_DATA_HOME and
// XDG_CONFIG_HOME), and stand-ins for the file manager's and the notification server's D-Bus
// services. Runs under a private D-Bus session and X server.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/window_facilities.h"
#include "util/random.h"

namespace tidewell::desktop {
namespace {

namespace fs = std::filesystem;

// Stands in for the real shell and records what the facilities ask of it. It holds a reference to
// the caller's pointer because the two need each other: the shell must exist before the facilities
// can be made, and the pointer is filled in afterwards. Until then facilities() must not be
// called, as it would dereference null.
class FakeShell final : public Shell {
 public:
  explicit FakeShell(DesktopFacilities*& facilities) : facilities_(facilities) {}
  GtkWindow* window() const override { return nullptr; }
  WebKitWebView* web_view() const override { return nullptr; }
  const AppState& state() const override { return state_; }
  DesktopFacilities& facilities() override { return *facilities_; }
  void emit_event(std::string_view name, std::string payload) override {
    events.emplace_back(std::string(name), std::move(payload));
  }
  void present() override { ++presented; }
  void quit() override {}

  std::vector<std::pair<std::string, std::string>> events;
  int presented = 0;

 private:
  DesktopFacilities*& facilities_;
  AppState state_;
};

// The order of the interfaces matters: run() registers them by index, the file manager as 0 and
// notifications as 1. GDBus checks incoming calls against these signatures before passing them on,
// so on_call can unpack its arguments without testing their types.
constexpr const char* kServicesXml = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)XML";

// The file manager and the notification server, on a connection and thread of their own.
class FakeDesktopServices {
 public:
  // Returns once the service thread has asked for both bus names, so a test can call the services
  // right away. The wait tests started_, so a notification sent before the wait begins is not
  // lost.
  FakeDesktopServices() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  // Joining before the members go away matters because run() and on_call() use them through this.
  // Once the join returns, the bus connection is closed too.
  ~FakeDesktopServices() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Hands out a copy made under the lock, as the service thread may be adding entries while the
  // test reads.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls in the context that was the thread's default when the object was
    // registered. Pushing this one first makes on_call run in this thread's loop and not in the
    // test's main context.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection, not the process-wide shared one, keeps the services a separate peer on
    // the bus from the code under test, and lets them leave it without disturbing that code.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeDesktopServices::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[1], &vtable, this,
                                      nullptr, nullptr);
    // Names are requested after both objects are registered, so a caller that finds a name also
    // finds the object behind it.
    for (const char* name : {"org.freedesktop.FileManager1", "org.freedesktop.Notifications"}) {
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    {
      // loop_ was assigned earlier on this thread, so the lock also makes it visible to the thread
      // that waits in the constructor and later quits the loop.
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    // Closing the connection makes the bus release both names. The last reveal in the test depends
    // on this, since it expects no file manager to be present.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // GDBus takes a plain function pointer, so the object comes back through the user data given at
  // registration. Each known method records its call where the test needs it and then sends a
  // reply; without the reply a caller would wait until its timeout.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer self_data) {
    auto* self = static_cast<FakeDesktopServices*>(self_data);
    const std::string name = method;
    if (name == "ShowItems") {
      GVariantIter* items = nullptr;
      const char* startup = nullptr;
      // "&s" borrows the string from args, while the iterator for the array is allocated and has
      // to be freed below.
      g_variant_get(args, "(as&s)", &items, &startup);
      const char* uri = nullptr;
      while (g_variant_iter_next(items, "&s", &uri)) self->record("ShowItems " + std::string(uri));
      g_variant_iter_free(items);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tidewell", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as ['body'],)"));
    } else if (name == "Notify") {
      const char* summary = nullptr;
      const char* body = nullptr;
      // Arguments 3 and 4 of Notify are the summary and the body; the ones before them are the
      // application name, the id to replace and the icon.
      g_variant_get_child(args, 3, "&s", &summary);
      g_variant_get_child(args, 4, "&s", &body);
      self->record("Notify " + std::string(summary) + " | " + body);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }
  }

  // Runs on the service thread, before the reply is sent, so a caller that has its answer can
  // already find the call in calls().
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<std::string> calls_;
};

// A file that does not exist yet gives no lines, which is the normal state before the recorder has
// first run.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (running the main context) until the file holds `count` lines.
std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t count) {
  // The iteration does not block, so the short sleep sets the pace. After 20 seconds the lines
  // found so far are returned, and the caller's own check reports the shortfall.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines_of(file).size() < count && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines_of(file);
}

TEST(WindowFacilitiesSession, OpenRevealNotifyAndEventsGoThroughTheDesktop) {
  // A desktop of our own: XDG folders must be set before GLib reads them.
  const fs::path root = fs::temp_directory_path() / ("tidewell-facilities-" + uuid_v4_simple());
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "files/sub");
  const fs::path opened = root / "opened";
  const fs::path recorder = root / "record";
  {
    std::ofstream script(recorder);
    // Writes one line per argument and appends, so the file grows through the whole test: one line
    // after the link, two after the file, three after the folder.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << opened.string() << "'; done\n";
  }
  // A newly written file has no execute permission, and the desktop entry's Exec line starts this
  // script directly.
  fs::permissions(recorder, fs::perms::owner_all);
  {
    std::ofstream entry(root / "data/applications/tidewell-recorder.desktop");
    // "%u" hands the program a single URI. The MIME list names the two link schemes, folders and
    // plain text, the kinds the defaults list below assigns to it.
    entry << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
          << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;text/plain;\n";
  }
  {
    std::ofstream list(root / "config/mimeapps.list");
    list << "[Default Applications]\nx-scheme-handler/https=tidewell-recorder.desktop\n"
            "x-scheme-handler/mailto=tidewell-recorder.desktop\ninode/directory=tidewell-recorder.desktop\n"
            "text/plain=tidewell-recorder.desktop\n";
  }
  {
    std::ofstream file(root / "files/sub/notes.txt");
    file << "plain text\n";
  }
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));  // this thread is the UI thread

  // Order matters here: the shell binds to this pointer while it is still null, the facilities are
  // built from the shell, and then the pointer is set so that facilities() works.
  DesktopFacilities* facilities = nullptr;
  FakeShell shell(facilities);
  auto owned = make_window_facilities(shell);
  facilities = owned.get();

  // Links and files go to their default program, as given.
  const std::string link = "https://example.com/a%20b?x=1&y=2";
  ASSERT_TRUE(facilities->open_uri(link).has_value());
  EXPECT_EQ(wait_for_lines(opened, 1), std::vector<std::string>{link});
  const auto file_opened = facilities->open_file(root / "files/sub/notes.txt");
  ASSERT_TRUE(file_opened.has_value()) << file_opened.error();
  const auto after_file = wait_for_lines(opened, 2);
  ASSERT_EQ(after_file.size(), 2u);
  // Just the end is compared, which holds whether the program receives a path or a file URI.
  EXPECT_TRUE(after_file[1].ends_with("/files/sub/notes.txt")) << after_file[1];
  // A scheme nothing handles fails with the opener's text.
  const auto unhandled = facilities->open_uri("tidewell-nothing-handles-this:x");
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_FALSE(unhandled.error().empty());

  // Folders: the cache folder under XDG_CACHE_HOME.
  EXPECT_EQ(facilities->cache_folder().value(), root / "cache" / "com.ostravine.tidewell");
  // FakeShell returns a null window, and the answer must then be false, not a crash.
  EXPECT_FALSE(facilities->window_focused());  // no window

  {
    // With a file manager on the bus, the file is shown selected and nothing is opened.
    FakeDesktopServices services;
    ASSERT_TRUE(facilities->reveal_file(root / "files/sub/notes.txt").has_value());
    facilities->notify("Tidewell", "1 new message");
    // Waits up to 200 rounds of 10 ms, about two seconds, while running the main context, since
    // the calls may still be under way when the facilities return.
    for (int i = 0; i < 200 && services.calls().size() < 2; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto calls = services.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("ShowItems file://") && calls[0].ends_with("/files/sub/notes.txt")) << calls[0];
    EXPECT_EQ(calls[1], "Notify Tidewell | 1 new message");
    // Still the two lines from before, so showing the file did not also start the default program.
    EXPECT_EQ(lines_of(opened).size(), 2u);
  }
  // Without one, the folder that holds the file is opened instead.
  ASSERT_TRUE(facilities->reveal_file(root / "files/sub/notes.txt").has_value());
  // The services went away at the end of the block above, so the same request now takes the other
  // path and adds the third line.
  const auto after_reveal = wait_for_lines(opened, 3);
  ASSERT_EQ(after_reveal.size(), 3u);
  EXPECT_TRUE(after_reveal[2].ends_with("/files/sub")) << after_reveal[2];

  // Page events and bringing the window forward go through the shell.
  facilities->emit_event("mail", R"({"kind":"synced"})");
  facilities->present_window();
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "mail");
  EXPECT_EQ(shell.presented, 1);

  // Gives back the main context acquired near the start, on the same thread, as GLib requires.
  g_main_context_release(g_main_context_default());
  // With an error code, a failed clean-up does not throw and so cannot fail the test.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tidewell::desktop
