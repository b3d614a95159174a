#include "startup/data_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/log.h"

namespace tidewell::desktop {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<std::filesystem::path, std::string> prepare_data_folder(const std::filesystem::path& data_home,
                                                                      std::string_view identifier) {
  const std::filesystem::path home = data_home.empty() ? std::filesystem::path(g_get_user_data_dir()) : data_home;
  const std::filesystem::path folder = home / std::string(identifier);
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return folder;
}

std::expected<void, std::string> make_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int result = ::fchmod(fd, 0600);
  const int saved = errno;
  ::close(fd);
  if (result != 0) return std::unexpected(os_error_text(saved));
  return {};
}

DataFolderLock::~DataFolderLock() { ::close(fd_); }

std::expected<std::shared_ptr<const DataFolderLock>, std::string> lock_data_folder(
    const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  int locked;
  do {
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
  return std::make_shared<const DataFolderLock>(fd);
}

}  // namespace tidewell::desktop
