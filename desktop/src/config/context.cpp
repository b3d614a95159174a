/*
 * Assembles the application context and answers two allow-list questions by exact comparison:
 * whether a window's page may call a facility command, and whether an event name is one the page
 * may listen to. The context can be built on a separate thread, which passes its result back
 * through a ContextJob on the caller's stack.
 */
#include "config/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace tidewell::desktop {

bool AccessTable::allows(std::string_view command, std::string_view window_label, bool local_page) const {
  for (const auto& grant : grants_) {
    // Window labels are compared whole, so a grant for "main" does not cover "main2". A grant with
    // local_pages_only set, the default, matches only when local_page is true.
    if (grant.command == command && grant.window == window_label && (local_page || !grant.local_pages_only)) {
      return true;
    }
  }
  return false;
}

bool is_page_event(std::string_view name) {
  for (auto event : kPageEvents) {
    if (event == name) return true;
  }
  return false;
}

ApplicationContext build_generated_context(const AssetTable& assets) {
  ApplicationContext context;
  context.product_name = std::string(kProductName);
  context.executable_name = std::string(kExecutableName);
  context.version = std::string(kVersion);
  context.identifier = std::string(kIdentifier);
  context.windows.push_back(WindowSettings{});
  context.content_security_policy = std::string(kContentSecurityPolicy);
  // Only the address is kept, so the asset table must outlive the context.
  context.assets = &assets;
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  // The page listens to the native events and nothing else: notifications and links go through
  // the program's own commands.
  context.access = AccessTable({Grant{"event|listen"}, Grant{"event|unlisten"}});
  return context;
}

namespace {

struct ContextJob {
  const AssetTable* assets;
  std::optional<ApplicationContext> result;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_generated_context(*job->assets);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", e.what());
    std::fflush(stderr);
    // An exception must not leave a thread's start routine, so a failed build ends the process
    // here. _Exit flushes no streams, hence the fflush before it.
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

ApplicationContext build_context_on_large_stack(const AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u) == 0 &&
                 pthread_create(&thread, &attributes, &context_thread_body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    std::abort();
  }
  pthread_setname_np(thread, "context-create");
  // The thread writes into job, which lives in this frame, so the join must come before the result
  // is read and the frame ends.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace tidewell::desktop
