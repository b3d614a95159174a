/*
 * Stores received content as a new file and reports where it went. write_downloaded_file makes and
 * opens the folder, lets create_free_file claim an unused name, writes the bytes, sets the origin
 * mark and closes the file; a failed write or close removes the file again. The helpers pass errno
 * values upwards, and they become text only at the outer function's returns.
 */
#include "attachments/downloaded_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "attachments/file_names.h"
#include "util/log.h"
#include "util/text.h"

namespace tidewell::desktop::attachments {
namespace {

constexpr std::string_view kLogTarget = "tidewell";

// Sole owner of a descriptor, with -1 meaning that it owns none. It can be moved into a new object
// but not assigned.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is left at -1; otherwise its destructor would close the descriptor that the new
  // object now holds.
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failed close (a full disk on a network file system) is seen.
  int close() {
    const int result = ::close(fd_);
    // Cleared even when closing failed, so the destructor does not close the same number again,
    // which another file may have been given meanwhile.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::expected<void, int> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    // A write may take only part: if 4 of 10 bytes go out, the next pass offers the remaining 6.
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Opens a new file that no other entry of the folder has the name of; O_EXCL refuses every
// existing entry, links included, and O_NOFOLLOW keeps a link from being followed even so.
std::expected<std::pair<FileDescriptor, std::string>, int> create_free_file(int folder_fd, const std::string& safe,
                                                                            mode_t mode) {
  std::string name = safe;
  std::size_t taken = 0;
  for (;;) {
    // Relative to the open folder, so each attempt, and the later removal, acts on the same
    // directory even if its path is renamed meanwhile.
    const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{FileDescriptor(fd), std::move(name)};
    if (errno == EINTR) continue;
    if (errno != EEXIST) return std::unexpected(errno);
    // Numbered from the original name, not the last attempt: "a.pdf", "(1) a.pdf", "(2) a.pdf".
    name = numbered_file_name(++taken, safe);
  }
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::expected<std::filesystem::path, std::string> write_downloaded_file(const std::filesystem::path& folder,
                                                                        std::string_view received_name,
                                                                        std::string_view content, FileUse use) {
  const bool copy = use == FileUse::OpenedCopy;
  // The mode applies to folders created here; an existing one keeps its own.
  if (g_mkdir_with_parents(folder.c_str(), copy ? 0700 : 0755) != 0) return std::unexpected(os_error_text(errno));
  FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return std::unexpected(os_error_text(errno));

  auto created = create_free_file(folder_fd.get(), safe_file_name(received_name), copy ? 0600 : 0644);
  if (!created) return std::unexpected(os_error_text(created.error()));
  auto& [file, name] = *created;
  const std::filesystem::path path = folder / name;

  auto written = write_all(file.get(), content);
  if (written &&
      ::fsetxattr(file.get(), kZoneAttribute, kInternetZoneMark.data(), kInternetZoneMark.size(), 0) != 0) {
    // Saved first, since building the log text may change errno.
    const int reason = errno;
    log::warn(kLogTarget, "Could not mark {} as downloaded: {}", path_text(path), os_error_text(reason));
  }
  // Closed before success is reported, because a delayed write error may surface only here. After
  // a failed write the destructor closes the file instead.
  if (written && file.close() != 0) written = std::unexpected(errno);
  if (!written) {
    // Half a file under the attachment's name would pass for the whole one.
    ::unlinkat(folder_fd.get(), name.c_str(), 0);
    return std::unexpected(os_error_text(written.error()));
  }
  return path;
}

}  // namespace tidewell::desktop::attachments
