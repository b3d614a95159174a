#pragma once
// Files that another user owns, as a run of the program as root leaves them, and a way to look
// at them as the user who runs the program. Root may write to any file whatever its owner and
// mode, so a test run as root (CI) opens them in a forked child that has become an unprivileged
// user; a test run as an ordinary user gets the same refusal from files it may only read.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace tidewell::testing {

// The user the child becomes when the test runs as root: "nobody" on Debian.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

inline bool running_as_root() { return ::geteuid() == 0; }

// Makes `folder` and `files` the program user's: the child's when running as root, else they are
// the test's own already.
inline void hand_to_program_user(const std::filesystem::path& folder, std::initializer_list<std::filesystem::path> files) {
  if (!running_as_root()) return;
  ASSERT_EQ(::chown(folder.c_str(), kOtherUid, kOtherGid), 0) << std::strerror(errno);
  for (const auto& file : files) ASSERT_EQ(::chown(file.c_str(), kOtherUid, kOtherGid), 0) << std::strerror(errno);
}

// Makes `files` another user's as far as the program user can tell: root's with mode 0644 when
// running as root, else read-only for the test's own user.
inline void take_from_program_user(std::initializer_list<std::filesystem::path> files) {
  for (const auto& file : files) {
    if (running_as_root()) {
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0) << std::strerror(errno);
    }
    std::filesystem::permissions(file, running_as_root() ? std::filesystem::perms(0644) : std::filesystem::perms(0444));
  }
}

// Runs `body` in a forked child as the program user (kOtherUid when running as root) and returns
// the text it returned; an error says why the child could not run it.
inline std::expected<std::string, std::string> as_program_user(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::close(out[0]);
    std::string text;
    if (running_as_root() && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
                              ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)) {
      text = std::string("\x01") + "could not become uid 65534: " + std::strerror(errno);
    } else {
      text = body();
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected("the child did not end normally");
  if (!text.empty() && text[0] == '\x01') return std::unexpected(text.substr(1));
  return text;
}

}  // namespace tidewell::testing
