#pragma once
// The set-up step that runs on the UI thread right after the window "main" exists: the data
// folder, mail.db, the mail service, the index rebuild, and the hooks that later parts of the
// program plug in (account loading, the event relay, the background sync loop).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/keyring_store.h"
#include "commands/command_table.h"
#include "error.h"
#include "service/service.h"
#include "shell/dispatcher.h"
#include "startup/data_folder.h"

namespace tidewell::desktop {

// The parts of start-up that other parts of the program provide. Each one left empty is
// skipped (with a debug line) so the window still opens.
struct StartupHooks {
  // Makes and registers a provider for every stored account. An error fails start-up.
  std::function<Result<void>(service::MailService& service)> load_accounts;
  // Starts the task that forwards the service's mail events to the page through the desktop's
  // emit_event (the window's facilities, or the test host's).
  std::function<void(std::shared_ptr<service::MailService> service, DesktopFacilities& desktop)> start_event_relay;
  // Spawns the background sync loop on the service's run time; nothing awaits it.
  std::function<void(std::shared_ptr<service::MailService> service)> start_background_sync;
};

struct SetupOptions {
  std::filesystem::path data_home;  // "" for the user's XDG data home
  std::string identifier;
  StartupHooks hooks;
  // The data folder's lock when the caller took it already (the window does, before its web view
  // opens a profile in the folder); open_mail_service takes it otherwise.
  std::shared_ptr<const DataFolderLock> folder_lock;
  // The credential store; the Secret Service's (keyring_store_new) when none. Start-up itself
  // never calls it: it may wait on the desktop, and this runs on the UI thread.
  std::optional<KeyringStore> keyring;
};

// Opens the data folder and takes its lock unless given (lock_data_folder; the state holds it),
// mail.db (mode 0600; refused before it is made when its files cannot be used, see
// store_file_problem, and never left behind empty when opening fails), the service on a new run
// time, prepares the index rebuild (the caller begins it; its failure calls `on_fatal` on the UI
// thread) and loads the accounts. Error: the text start-up prints after "error encountered during
// setup hook: " (the operating system's text for the folder, the lock's text when another
// Tidewell holds the folder, store_file_problem_text, the MailError display text otherwise).
[[nodiscard]] std::expected<AppState, std::string> open_mail_service(
    const SetupOptions& options, std::function<void(const std::string&)> on_fatal);

// The text of a fatal set-up failure, as written to standard error.
std::string setup_failure_text(std::string_view error_text);

// Where open_mail_service opens mail.db.
std::filesystem::path mail_store_path(const SetupOptions& options);

// What the window says when mail.db could not be opened (`reason`, open_mail_service's error
// text): what failed in words, the path of each file at fault (a companion file of mail.db when
// the files show it is the cause), that they were left as they are, what the user can do before
// trying again, and `reason` itself. Lines are separated by "\n".
std::string store_failure_text(const std::filesystem::path& store, std::string_view reason);

}  // namespace tidewell::desktop
