#pragma once
// What the window tests and the journey runner do to the real web view: run an async function
// body in the page's world, press the pointer at a point, type keys, take a PNG of what the
// window shows, let the main loop run a while. Each spins the default main context until its
// answer is in, for 30 s at most.
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::testing {

// Spins the default main context until `done()` or until `limit` has passed; a timer wakes the
// loop, so the limit holds even when nothing else happens. Whether `done()` came true.
template <typename Done>
bool spin_until(Done done, std::chrono::seconds limit) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// The function's result as text, "ERROR: ..." when it threw, "TIMEOUT" after 30 s.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Wait {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may still come after the wait has given up.
  auto wait = std::make_shared<Wait>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
        Wait& w = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value == nullptr) {
          w.text = std::string("ERROR: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          w.text = text;
          g_free(text);
          g_object_unref(value);
        }
        w.done = true;
      },
      new std::shared_ptr<Wait>(wait));
  return spin_until([&] { return wait->done; }, std::chrono::seconds(30)) ? wait->text : "TIMEOUT";
}

// Lets the main loop run for `duration`, sleeping while it has nothing to do: a timer ends the
// wait. (Iterating without blocking would keep a processor busy the whole time, which on a
// two-core machine takes half of it from the program and the page under test.)
inline void spin_for(std::chrono::milliseconds duration) {
  bool expired = false;
  g_timeout_add(static_cast<guint>(duration.count()),
                +[](gpointer flag) -> gboolean {
                  *static_cast<bool*>(flag) = true;
                  return G_SOURCE_REMOVE;
                },
                &expired);
  while (!expired) g_main_context_iteration(nullptr, TRUE);
}

// A press and release of the first button (or `button`) at (x, y) of the web view, as the pointer
// makes them: the page sees a click with the user's activation.
inline void press_at(GtkWidget* view, double x, double y, guint button = 1) {
  GdkWindow* window = gtk_widget_get_window(view);
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation box;
    gtk_widget_get_allocation(view, &box);
    x += box.x;
    y += box.y;
  }
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  const auto send = [&](GdkEvent* event) {
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
    spin_for(std::chrono::milliseconds(30));
  };
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.x_root = origin_x + x;
  motion->motion.y_root = origin_y + y;
  send(motion);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = button;
    event->button.state = type == GDK_BUTTON_RELEASE ? (GDK_BUTTON1_MASK << (button - 1)) : 0;
    send(event);
  }
}

// The keys that type `text` (ASCII), pressed and released one after another as the X server
// hands them over: GTK passes each to the widget that holds the focus of `widget`'s window, and
// to nothing when none does. With `typed_at_ms`, the keys carry that time (in the X server's
// milliseconds) and each next one 10 ms more, as a person typing quickly; else they carry none,
// and the view stamps each with the time it gets it.
inline void type_keys(GtkWidget* widget, std::string_view text, std::optional<guint32> typed_at_ms = std::nullopt) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  for (const char c : text) {
    const guint keyval = gdk_unicode_to_keyval(static_cast<guchar>(c));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    guint8 group = 0;
    guint state = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
      code = static_cast<guint16>(keys[0].keycode);
      group = static_cast<guint8>(keys[0].group);
      if (keys[0].level == 1) state = GDK_SHIFT_MASK;
    }
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.time = typed_at_ms ? *typed_at_ms : GDK_CURRENT_TIME;
      event->key.state = state;
      event->key.keyval = keyval;
      event->key.hardware_keycode = code;
      event->key.group = group;
      gdk_event_set_device(event, keyboard);
      gdk_event_set_source_device(event, keyboard);
      gtk_main_do_event(event);
      gdk_event_free(event);
      spin_for(std::chrono::milliseconds(60));
    }
    if (typed_at_ms) *typed_at_ms += 10;
  }
}

// A PNG of what the view shows; false when no snapshot came within 30 s or it could not be written.
inline bool write_snapshot(WebKitWebView* view, const std::string& path) {
  struct Wait {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    ~Wait() {
      if (surface != nullptr) cairo_surface_destroy(surface);
    }
  };
  auto wait = std::make_shared<Wait>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
        (*held)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        (*held)->done = true;
      },
      new std::shared_ptr<Wait>(wait));
  if (!spin_until([&] { return wait->done; }, std::chrono::seconds(30)) || wait->surface == nullptr) return false;
  return cairo_surface_write_to_png(wait->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace tidewell::testing
