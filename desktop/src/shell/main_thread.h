#pragma once
// Every GTK and WebKit call runs on the thread of the default main context (the UI thread).
// Work that finishes on the run time's threads hands its GTK part over with run_on_main_thread.
#include <functional>

namespace tidewell::desktop {

// Runs `work` on the UI thread: at once when called there, else queued to the main loop.
void run_on_main_thread(std::function<void()> work);

// True on the thread that owns the default main context.
bool on_main_thread();

}  // namespace tidewell::desktop
