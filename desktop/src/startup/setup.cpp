#include "startup/setup.h"

#include <glib.h>

#include <string>
#include <vector>

#include "auth/keyring_store.h"
#include "runtime/runtime.h"
#include "search/index.h"
#include "startup/data_folder.h"
#include "startup/index_rebuild.h"
#include "storage/store.h"
#include "storage/store_checks.h"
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

namespace {

// A path as the shell reads it: in single quotes, a quote inside closed, escaped and reopened.
std::string shell_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string files_line(const std::vector<std::filesystem::path>& files) {
  std::string line = files.size() > 1 ? "Files:" : "File:";
  for (const auto& file : files) line += (files.size() > 1 ? "\n" : " ") + file.string();
  return line;
}

constexpr std::string_view kTryAgain = " Then choose Try again.";

// What failed, which files, and what the user can do about it: told from the files themselves
// where they show the cause (a folder in a file's place, files another user owns), else from
// what opening the store answered (`reason`).
struct StoreFailure {
  std::string what;
  std::vector<std::filesystem::path> files;
  std::string advice;
};

StoreFailure describe_store_failure(const std::filesystem::path& store, std::string_view reason) {
  if (auto problem = store_file_problem(store)) {
    StoreFailure failure{store_file_problem_text(*problem), problem->files, {}};
    const std::string name = problem->files.front().filename().string();
    if (problem->kind == StoreFileProblem::Kind::NotAFile) {
      failure.advice = "Tidewell needs " + name + " to be a file of its own, or not there at all, and has left it as it is. Move " +
                       name + " out of this folder." + std::string(kTryAgain);
      return failure;
    }
    std::string paths;
    bool store_itself = false;
    for (const auto& file : problem->files) {
      paths += " " + shell_quoted(file);
      store_itself = store_itself || file == store;
    }
    failure.advice = "They were most likely left by Tidewell run as " + problem->owner +
                     ". Give them back to yourself (in a terminal: sudo chown \"$USER\":" + paths + ")";
    // The log and the shared-memory file are made anew when missing; only what the log still held
    // of the last run as that user would be lost.
    failure.advice += store_itself ? "." : ", or remove them while no Tidewell is running.";
    failure.advice += kTryAgain;
    return failure;
  }
  const auto said = [&](std::string_view text) { return reason.find(text) != std::string_view::npos; };
  StoreFailure failure{std::string(reason), {store},
                       // A log left beside a copy put back would be played into that copy.
                       "Tidewell has left the file as it is. Put back a copy of it if you have one, or move it elsewhere "
                       "to start again without accounts (your mail stays on your mail servers); either way, move "
                       "mail.db-wal and mail.db-shm beside it away too, if they are there." + std::string(kTryAgain)};
  if (said("file is not a database")) {
    failure.what = "it does not begin as a database file does: it is damaged, or another file has taken its place";
  } else if (said(kStoreDamagedText) || said("database disk image is malformed")) {
    failure.what = "parts of it are damaged and cannot be read";
  } else if (said("lost its accounts table")) {
    failure.what = "it has lost the table of your accounts";
  } else if (said("readonly")) {
    failure.what = "Tidewell may not write to it";
    failure.advice = "Make sure that you own mail.db, and mail.db-wal and mail.db-shm beside it if they are there, and that "
                     "you may write to them and to their folder." + std::string(kTryAgain);
  }
  return failure;
}

}  // namespace

std::string store_failure_text(const std::filesystem::path& store, std::string_view reason) {
  const StoreFailure failure = describe_store_failure(store, reason);
  std::string text = "Tidewell could not open the file that holds your accounts and mail: " + failure.what + ".\n\n" +
                     files_line(failure.files) + "\n\n" + failure.advice;
  // SQLite's own words, where the ones above are not already them.
  if (failure.what != reason) text += "\n\nWhat Tidewell was told: " + std::string(reason);
  return text;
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
  // Before mail.db is made: a store that cannot be used is left exactly as the user has it.
  if (auto problem = store_file_problem(database)) return std::unexpected(store_file_problem_text(*problem));
  std::error_code ignored;
  const bool existed = std::filesystem::exists(database, ignored);
  if (auto made = make_private_file(database); !made) return std::unexpected(made.error());
  auto store = open_mail_store(database);
  if (!store) {
    // An empty file made just now would stand where the user's own store is to go back.
    if (!existed && std::filesystem::file_size(database, ignored) == 0) std::filesystem::remove(database, ignored);
    return std::unexpected(mail_error_display(store.error()));
  }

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
