#pragma once
// The page's 17 commands as a table: each group of commands adds its entries (name, where its
// body runs, the body), and the table dispatcher looks a call up by its exact name, runs an
// inline body on the UI thread or a spawned body on the run time's blocking pool, and answers.
//
// A body reads its own arguments from CommandArgs (the records' command_args readers give the
// page's texts for a missing or ill-typed argument) and answers a CommandOutcome: the JSON text
// of its result ("null" for none) or the text that rejects the page's call.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "shell/dispatcher.h"

namespace tidewell::desktop {

// The JSON text of the result, or the text with which the page's call is rejected.
using CommandOutcome = std::expected<std::string, std::string>;

// The error's display text after its first ": " (the whole text when it holds none), which is
// the message without the kind prefix.
std::string command_error_text(const MailError& error);
inline CommandOutcome command_failure(const MailError& error) {
  return std::unexpected(command_error_text(error));
}

// The page's argument object of one call.
struct CommandArgs {
  std::string command;  // the command's name
  std::string json;     // the argument object's JSON text, as sent
};

// What the desktop offers the command bodies besides the mail service. The window's
// implementation uses GIO, D-Bus and libnotify and hands GTK work to the UI thread; the test
// host has its own. Every member may be called from any thread.
class DesktopFacilities {
 public:
  virtual ~DesktopFacilities() = default;
  // Hands a URL to the user's default program. Error: the opener's text.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Opens a local file with its default program. Error: the opener's text.
  virtual std::expected<void, std::string> open_file(const std::filesystem::path& path) = 0;
  // Shows the file selected in the file manager, or opens its folder when that cannot be done.
  virtual std::expected<void, std::string> reveal_file(const std::filesystem::path& path) = 0;
  // Where saved attachments go; where opened attachments are copied. Error: "unknown path".
  virtual std::expected<std::filesystem::path, std::string> downloads_folder() = 0;
  virtual std::expected<std::filesystem::path, std::string> cache_folder() = 0;
  // Whether the window "main" has the input focus.
  virtual bool window_focused() = 0;
  // Un-minimises, shows and focuses the window "main".
  virtual void present_window() = 0;
  // Shows a desktop notification.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Sends a page event (`mail`, `sign_in_url`, `sign_in_open_failed`) with its JSON payload.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
};

struct CommandContext {
  const AppState& state;
  DesktopFacilities& desktop;
};

enum class CommandRuns { Inline, Spawned };
using CommandBody = std::function<CommandOutcome(const CommandArgs& args, const CommandContext& context)>;

// What the dispatcher must know of a spawned body besides where it runs.
struct CommandTraits {
  // The body changes mail (on a server, in the store) and the page shows the change as made:
  // closing the window lets it finish (TableDispatcher::finish_changes).
  bool changes_mail = false;
  // The queue the call waits in, read on the UI thread as the call arrives: calls of one queue
  // run one after another in the order they arrived. None: the call runs at once.
  std::function<std::optional<std::string>(const CommandArgs& args, const AppState& state)> queue;
};

struct CommandEntry {
  CommandRuns runs = CommandRuns::Inline;
  CommandBody body;
  CommandTraits traits;
};

class CommandTable {
 public:
  void add(std::string name, CommandRuns runs, CommandBody body, CommandTraits traits = {}) {
    entries_[std::move(name)] = CommandEntry{runs, std::move(body), std::move(traits)};
  }
  // The entry of exactly that name (case and blanks count), or nullptr.
  const CommandEntry* find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

// The groups of commands, each in its own source file.
void add_reading_commands(CommandTable& table);     // accounts folders threads thread search open_link
void add_sync_commands(CommandTable& table);        // sync
void add_action_commands(CommandTable& table);      // thread_action send
void add_account_commands(CommandTable& table);     // add_imap_account remove_account
void add_sign_in_commands(CommandTable& table);     // sign_in sign_in_ready cancel_sign_in
void add_attachment_commands(CommandTable& table);  // save_attachment open_attachment show_in_folder

}  // namespace tidewell::desktop
