// New-mail notifications as the notification daemon sees them: the relay handles events on a
// thread of its own (as its task does) with the window's real facilities (focus query, libnotify),
// and the stand-in daemon on the session bus records each Notify call.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "shell/window_facilities.h"
#include "startup/mail_relay.h"

namespace tidewell::desktop {
namespace {

// A shell with a plain window and no page: enough for the facilities' focus query, and it
// records the page events.
class WindowOnlyShell final : public Shell {
 public:
  WindowOnlyShell()
      : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), facilities_(make_window_facilities(*this)) {}
  ~WindowOnlyShell() override { gtk_widget_destroy(GTK_WIDGET(window_)); }

  GtkWindow* window() const override { return window_; }
  WebKitWebView* web_view() const override { return nullptr; }
  const AppState& state() const override { return state_; }
  DesktopFacilities& facilities() override { return *facilities_; }
  void emit_event(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + payload_json);
  }
  void present() override {}
  void quit() override {}

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  GtkWindow* window_;
  AppState state_;
  std::unique_ptr<DesktopFacilities> facilities_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

struct Notification {
  std::string summary;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

GVariant* call_mock(const char* method, GVariant* args = nullptr) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) throw std::runtime_error(error->message);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.DBus.Mock", method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) throw std::runtime_error(std::string(method) + ": " + error->message);
  return reply;
}

std::string string_arg(GVariant* boxed) {
  GVariant* value = g_variant_get_variant(boxed);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "?";
  g_variant_unref(value);
  return text;
}

// The summary and body of every Notify call the daemon has received since the last clear.
std::vector<Notification> notifications_seen() {
  GVariant* reply = call_mock("GetCalls");
  GVariant* calls = g_variant_get_child_value(reply, 0);
  std::vector<Notification> seen;
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    const char* method = nullptr;
    g_variant_get_child(call, 1, "&s", &method);
    if (std::string_view(method) == "Notify") {
      GVariant* args = g_variant_get_child_value(call, 2);
      GVariant* summary = g_variant_get_child_value(args, 3);
      GVariant* body = g_variant_get_child_value(args, 4);
      seen.push_back({string_arg(summary), string_arg(body)});
      g_variant_unref(summary);
      g_variant_unref(body);
      g_variant_unref(args);
    }
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(reply);
  return seen;
}

void drain_main_loop() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// What the window manager would send when the window gains or loses the focus.
void set_focus(GtkWindow* window, bool focused) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = focused ? TRUE : FALSE;
  gtk_widget_send_focus_change(GTK_WIDGET(window), event);
  gdk_event_free(event);
  drain_main_loop();
}

// Relays the event from another thread while this one (the UI thread) runs the main loop, then
// lets the UI thread finish what the relay handed it.
void relay_from_task_thread(const MailEvent& event, DesktopFacilities& desktop) {
  std::atomic<bool> done = false;
  std::thread relay([&] {
    relay_mail_event(event, desktop);
    done = true;
  });
  while (!done) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  relay.join();
  drain_main_loop();
}

// What the daemon has been shown once every notification handed over so far has reached it:
// notifications go out in the order given, so a last one sent as a marker comes after them all.
std::vector<Notification> notifications_shown_so_far(DesktopFacilities& desktop) {
  const Notification marker{"marker", "everything before this has been shown"};
  desktop.notify(marker.summary, marker.body);
  for (int i = 0; i < 1000; ++i) {
    std::vector<Notification> seen = notifications_seen();
    if (!seen.empty() && seen.back() == marker) {
      seen.pop_back();
      return seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the marker never reached the daemon";
  return notifications_seen();
}

TEST(NewMailNotifications, ReachTheDaemonOnlyWhileTheWindowIsNotFocused) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  WindowOnlyShell shell;
  gtk_widget_show(GTK_WIDGET(shell.window()));
  drain_main_loop();

  struct Case {
    const char* name;
    bool focused;
    MailEvent event;
    std::vector<Notification> expected;
    std::string page_event;
  };
  const Case cases[] = {
      {"three new, unfocused", false, SyncedEvent{"acc_a", 3}, {{"Tidewell", "3 new messages"}},
       R"(mail {"kind":"synced","account_id":"acc_a","new_count":3})"},
      {"one new, unfocused", false, SyncedEvent{"acc_b", 1}, {{"Tidewell", "1 new message"}},
       R"(mail {"kind":"synced","account_id":"acc_b","new_count":1})"},
      {"37 new, focused", true, SyncedEvent{"acc_a", 37}, {},
       R"(mail {"kind":"synced","account_id":"acc_a","new_count":37})"},
      {"nothing new, unfocused", false, SyncedEvent{"acc_a", 0}, {},
       R"(mail {"kind":"synced","account_id":"acc_a","new_count":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_variant_unref(call_mock("ClearCalls"));
    set_focus(shell.window(), c.focused);
    ASSERT_EQ(gtk_window_is_active(shell.window()) != FALSE, c.focused);
    relay_from_task_thread(c.event, shell.facilities());
    EXPECT_EQ(notifications_shown_so_far(shell.facilities()), c.expected);
    ASSERT_FALSE(shell.events().empty());
    EXPECT_EQ(shell.events().back(), c.page_event);
  }
}

// A daemon that takes its time over every notification (busy, or hung until D-Bus gives up on
// it) must not hold the window: the UI thread goes on handling its events meanwhile.
TEST(NewMailNotificationsFromASlowDaemon, NeverHoldTheUiThread) {
  constexpr auto kDaemonTakes = std::chrono::milliseconds(2500);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  WindowOnlyShell shell;
  gtk_widget_show(GTK_WIDGET(shell.window()));
  drain_main_loop();
  set_focus(shell.window(), false);
  const std::string slow_notify = "time.sleep(" + std::to_string(kDaemonTakes.count() / 1000.0) + "); ret = 1";
  g_variant_unref(call_mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.Notifications", "Notify",
                                                       "susssasa{sv}i", "u", slow_notify.c_str())));
  g_variant_unref(call_mock("ClearCalls"));

  // Another thread asks the daemon what it was shown; its answer comes once the slow Notify is over.
  std::atomic<bool> shown = false;
  std::vector<Notification> seen;
  std::thread relay([&] {
    relay_mail_event(SyncedEvent{"acc_a", 2}, shell.facilities());
    for (int i = 0; i < 300 && seen.empty(); ++i) {
      seen = notifications_seen();
      if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shown = true;
  });
  // Meanwhile the UI thread runs its loop; no turn of it may take long.
  auto longest = std::chrono::steady_clock::duration::zero();
  while (!shown) {
    const auto started = std::chrono::steady_clock::now();
    g_main_context_iteration(nullptr, FALSE);
    longest = std::max(longest, std::chrono::steady_clock::now() - started);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  relay.join();
  drain_main_loop();
  EXPECT_EQ(seen, (std::vector<Notification>{{"Tidewell", "2 new messages"}}));
  EXPECT_LT(longest, kDaemonTakes / 3) << "a turn of the UI thread's loop took "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                                       << " ms";
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back(), R"(mail {"kind":"synced","account_id":"acc_a","new_count":2})");
}

}  // namespace
}  // namespace tidewell::desktop
