#pragma once
// The per-user data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier. It
// holds mail.db and the web view's profile; only its owner may read it.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::desktop {

// The folder under `data_home` ("" for the user's XDG data home), created with its missing
// parents; the folder itself ends up mode 0700. Error: the operating system's text, such as
// "Not a directory (os error 20)".
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_data_folder(
    const std::filesystem::path& data_home, std::string_view identifier);

// Creates `path` empty with mode 0600 when missing and narrows an existing file to 0600, so the
// database (and SQLite's WAL and shared-memory files, which copy its mode) stay private.
[[nodiscard]] std::expected<void, std::string> make_private_file(const std::filesystem::path& path);

// What keeps the files of the store at `store` (mail.db, and SQLite's write-ahead log mail.db-wal
// and shared-memory file mail.db-shm beside it) from being used, told from the files alone,
// before anything opens or creates one of them: one that is not a file (a folder in its place), or
// files this process may not both read and write (left behind by a run as another user, root
// most often). None when nothing is wrong with them; a file that is not there is no problem.
struct StoreFileProblem {
  enum class Kind { NotAFile, NotWritable };
  Kind kind = Kind::NotAFile;
  bool folder = false;                        // NotAFile: a folder stands in the file's place
  std::vector<std::filesystem::path> files;   // the files at fault, in the order above
  std::string owner;                          // NotWritable: the user who owns the first of them
};
[[nodiscard]] std::optional<StoreFileProblem> store_file_problem(const std::filesystem::path& store);

// The problem in a few words, naming the files by name ("mail.db-wal is a folder, not a file").
std::string store_file_problem_text(const StoreFileProblem& problem);

// This process's hold on a data folder: an exclusive lock (flock) on the file "lock" inside it,
// let go when the holder is destroyed or the process ends, however it ends. The single-instance
// check only sees programs on the same D-Bus session; two programs on one folder (two sessions
// of one user) would sync the same accounts at once, each announcing the other's mail as new
// and keeping a search index that misses what the other stored.
class DataFolderLock {
 public:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_;
};

// Takes the folder's lock without waiting. A file system that has no locks gives a holder
// without one (and a warning). Errors: kDataFolderInUseText and the folder when another holder
// has it; the operating system's text when the lock file cannot be opened.
inline constexpr std::string_view kDataFolderInUseText = "Tidewell is already running with this data folder: ";
[[nodiscard]] std::expected<std::shared_ptr<const DataFolderLock>, std::string> lock_data_folder(
    const std::filesystem::path& folder);

std::string os_error_text(int error_number);

}  // namespace tidewell::desktop
