#pragma once
// The application shell on GTK3 and WebKitGTK: one GtkApplication (single instance by its
// identifier), the window "main" with its web view, the tidewell:// scheme serving the page,
// the bridge between the page and the command dispatcher, and the page events.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "config/context.h"
#include "shell/dispatcher.h"
#include "startup/setup.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tidewell::desktop {

struct ShellOptions {
  std::string application_id = std::string(kIdentifier);
  SetupOptions setup;
  std::shared_ptr<CommandDispatcher> dispatcher;
  // Makes the dispatcher over the window's desktop facilities (used when `dispatcher` is empty).
  std::function<std::shared_ptr<CommandDispatcher>(DesktopFacilities&)> make_dispatcher;
  // Called on the UI thread each time the page has finished loading (tests, measurements).
  std::function<void(class Shell&)> on_page_loaded;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual GtkWindow* window() const = 0;
  virtual WebKitWebView* web_view() const = 0;
  virtual const AppState& state() const = 0;
  // What command bodies and start-up tasks use of the desktop: opener, folders, focus,
  // notifications, page events. Lives as long as the shell.
  virtual DesktopFacilities& facilities() = 0;
  // Sends a page event (one of kPageEvents) with its JSON payload to our page, when the page
  // listens to it. Any thread.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
  // Restores the window when minimised and brings it forward.
  virtual void present() = 0;
  // Ends the event loop.
  virtual void quit() = 0;
};

// Runs the program: the context's window, the set-up step and the event loop. Returns the exit
// status; a second launch hands over to the running instance and returns 0. A data folder that
// cannot be made or that another Tidewell holds writes its text to standard error and ends the
// process with status 1; a mail.db that cannot be opened is shown in the window instead, which
// opens it again when the page asks for the accounts (its Try again).
int run_shell(int argc, char** argv, ApplicationContext context, ShellOptions options);

}  // namespace tidewell::desktop
