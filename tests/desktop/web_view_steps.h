#pragma once
// What the window tests and the journey runner do to the real web view: run an async function
// body in the page's world, take a PNG of what the window shows, let the main loop run a while.
// Each spins the default main context until its answer is in.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace tidewell::testing {

// The function's result as text, "ERROR: ..." when it threw, "TIMEOUT" after 30 s.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!wait.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  return wait.done ? wait.text : "TIMEOUT";
}

inline void spin_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

inline bool write_snapshot(WebKitWebView* view, const std::string& path) {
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

}  // namespace tidewell::testing
