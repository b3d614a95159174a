#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace tidewell::desktop {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
  // g_main_context_invoke runs at once on the owning thread and queues otherwise.
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, &run_once,
                             new std::function<void()>(std::move(work)), &destroy);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace tidewell::desktop
