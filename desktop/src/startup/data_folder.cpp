/*
 * Prepares the program's data folder and finds out why its files cannot be used.
 * prepare_data_folder makes the folder, which has to exist before lock_data_folder can create the
 * lock file in it. store_file_problem examines the store and its two side files, and
 * store_file_problem_text turns the finding into words for the user. Failed system calls mostly
 * come back as text that carries the errno value.
 */
#include "startup/data_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/log.h"

namespace tidewell::desktop {

// ENOENT, for example, gives "No such file or directory (os error 2)".
std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<std::filesystem::path, std::string> prepare_data_folder(const std::filesystem::path& data_home,
                                                                      std::string_view identifier) {
  const std::filesystem::path home = data_home.empty() ? std::filesystem::path(g_get_user_data_dir()) : data_home;
  const std::filesystem::path folder = home / std::string(identifier);
  std::error_code error;
  // Missing parents get the usual permissions; only the program's own folder, made by mkdir below,
  // is private.
  std::filesystem::create_directories(home, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  // EEXIST also comes back when the name belongs to a file, so the S_ISDIR check below decides.
  // stat follows links, so a symbolic link to a folder passes.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  // The umask or an earlier creation may have left another mode: an existing 0755 folder is
  // narrowed to 0700 here.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return folder;
}

std::expected<void, std::string> make_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // The mode given to open counts only when the file is created, so an existing file gets its
  // permissions here.
  const int result = ::fchmod(fd, 0600);
  // Kept before close, which may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (result != 0) return std::unexpected(os_error_text(saved));
  return {};
}

namespace {

std::string user_name(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // An unknown user, or an entry too long for the buffer, falls through to the number, which reads
  // on as "the user with the number 1000".
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "with the number " + std::to_string(uid);
}

std::string names_of(const std::vector<std::filesystem::path>& files) {
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Three names read "a, b and c", two read "a and b".
    if (i > 0) names += i + 1 == files.size() ? " and " : ", ";
    names += files[i].filename().string();
  }
  return names;
}

}  // namespace

std::optional<StoreFileProblem> store_file_problem(const std::filesystem::path& store) {
  // Collects the files this process may not read and write, while a path that is no regular file
  // is returned at once and takes precedence over them.
  StoreFileProblem not_ours;
  not_ours.kind = StoreFileProblem::Kind::NotWritable;
  for (const std::filesystem::path& file :
       {store, std::filesystem::path(store.string() + "-wal"), std::filesystem::path(store.string() + "-shm")}) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;  // not there (or unreachable: SQLite says which)
    if (!S_ISREG(info.st_mode)) {
      StoreFileProblem not_a_file;
      not_a_file.folder = S_ISDIR(info.st_mode);
      not_a_file.files.push_back(file);
      return not_a_file;
    }
    // Asked as this process is (its effective user): root may write anything.
    if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
      // The owner named is that of the first such file.
      if (not_ours.files.empty()) not_ours.owner = user_name(info.st_uid);
      not_ours.files.push_back(file);
    }
  }
  if (not_ours.files.empty()) return std::nullopt;
  return not_ours;
}

std::string store_file_problem_text(const StoreFileProblem& problem) {
  const std::string names = names_of(problem.files);
  if (problem.kind == StoreFileProblem::Kind::NotAFile) {
    return names + (problem.folder ? " is a folder, not a file" : " is not a file");
  }
  return names + (problem.files.size() > 1 ? " belong" : " belongs") + " to the user " + problem.owner +
         ", and Tidewell, running as " + user_name(::geteuid()) + ", may not write to " +
         (problem.files.size() > 1 ? "them" : "it");
}

// Closing the descriptor gives up the lock; the lock file itself stays on disk.
DataFolderLock::~DataFolderLock() { ::close(fd_); }

std::expected<std::shared_ptr<const DataFolderLock>, std::string> lock_data_folder(
    const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "lock";
  // The file only carries the lock; nothing is written to it. O_CLOEXEC keeps programs started
  // from here from inheriting the descriptor and holding the lock after this one has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  int locked;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for it.
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int saved = errno;
    if (saved == EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(std::string(kDataFolderInUseText) + folder.string());
    }
    // A file system without locks (some network mounts) cannot say whether another program
    // holds the folder; the program starts as it did before it had the lock.
    log::warn("tidewell", "The data folder cannot be locked: {}", os_error_text(saved));
  }
  // Also reached when locking failed for a reason other than a holder, so having this object does
  // not prove that the lock is held.
  return std::make_shared<const DataFolderLock>(fd);
}

}  // namespace tidewell::desktop
