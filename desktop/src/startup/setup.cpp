#include "startup/setup.h"

#include <glib.h>

#include "auth/keyring_store.h"
#include "runtime/runtime.h"
#include "search/index.h"
#include "startup/data_folder.h"
#include "startup/index_rebuild.h"
#include "storage/store.h"
#include "util/log.h"

namespace tidewell::desktop {

std::string setup_failure_text(std::string_view error_text) {
  return "Failed to setup app: error encountered during setup hook: " + std::string(error_text);
}

std::filesystem::path mail_store_path(const SetupOptions& options) {
  const std::filesystem::path home =
      options.data_home.empty() ? std::filesystem::path(g_get_user_data_dir()) : options.data_home;
  return home / options.identifier / "mail.db";
}

std::string store_failure_text(const std::filesystem::path& store, std::string_view reason) {
  return "Tidewell could not open the file that holds your accounts and mail (" + std::string(reason) +
         ").\n\nFile: " + store.string() +
         "\n\nTidewell has left the file as it is. Put back a copy of it if you have one, or move it "
         "elsewhere to start again without accounts (your mail stays on your mail servers). Then choose "
         "Try again.";
}

std::expected<AppState, std::string> open_mail_service(const SetupOptions& options,
                                                       std::function<void(const std::string&)> on_fatal) {
  auto folder = prepare_data_folder(options.data_home, options.identifier);
  if (!folder) return std::unexpected(folder.error());
  // Before mail.db is touched: a folder another Tidewell holds is left to it.
  std::shared_ptr<const DataFolderLock> lock = options.folder_lock;
  if (!lock) {
    auto taken = lock_data_folder(*folder);
    if (!taken) return std::unexpected(taken.error());
    lock = std::move(*taken);
  }
  const auto database = mail_store_path(options);
  if (auto made = make_private_file(database); !made) return std::unexpected(made.error());
  auto store = open_mail_store(database);
  if (!store) return std::unexpected(mail_error_display(store.error()));

  auto service = service::mail_service_new(std::move(*store), search_index_new(),
                                           options.keyring ? *options.keyring : keyring_store_new(),
                                           runtime::make_runtime());
  AppState state;
  state.mail = service;
  state.data_folder_lock = std::move(lock);
  state.index_rebuild = IndexRebuild::prepare(service, [on_fatal](const MailError& error) {
    on_fatal(mail_error_display(error));
  });

  if (options.hooks.load_accounts) {
    if (auto loaded = options.hooks.load_accounts(*service); !loaded) {
      return std::unexpected(mail_error_display(loaded.error()));
    }
  } else {
    log::debug("tidewell", "account loading is not wired; no provider registered");
  }
  return state;
}

}  // namespace tidewell::desktop
