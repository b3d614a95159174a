// Writing attachment files: the name rules, the exclusive creation, the clean-up of a file that
// could not be written whole, and the Internet-zone mark on a file system that refuses it.
#include "attachments/downloaded_file.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "attachments/file_names.h"
#include "storage/store_fixture.h"
#include "util/log.h"
#include "util/text.h"

namespace tidewell::desktop::attachments {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with expected content
  // fails on it too.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AttachmentFileNames, SafeNames) {
  struct Case {
    const char* received;
    const char* safe;
  };
  // Only the part after the last slash or backslash counts, and then one leading dot becomes an
  // underscore: "../.ssh" gives ".ssh", then "_ssh". A name with nothing but dots falls back to
  // "attachment". In the last row the control character, the colon and the question mark each turn
  // into one underscore.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {".bashrc", "_bashrc"},          // no hidden files a shell reads
      {"../.ssh", "_ssh"},
      {"..hidden", "_.hidden"},
      {"dir/sub\\x.txt", "x.txt"},
      {"...", "attachment"},
      {"", "attachment"},
      {"CON.txt", "_CON.txt"},
      {"a\x01:b?.txt", "a__b_.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.received), c.safe) << c.received;
}

TEST(AttachmentFileNames, NumberedNamesStayWithinTheNameLimitAndKeepTheType) {
  EXPECT_EQ(numbered_file_name(1, "report.pdf"), "(1) report.pdf");
  EXPECT_EQ(numbered_file_name(12, "attachment"), "(12) attachment");

  std::string long_name;
  while (long_name.size() < 251) long_name += "\xC3\xA9";  // "é", two bytes
  long_name = long_name.substr(0, 251) + ".pdf";          // 255 bytes, last "é" cut in half
  long_name = utf8_lossy(long_name);
  const std::string numbered = numbered_file_name(123, safe_file_name(long_name));
  // Of the 255 bytes, "(123) " takes 6 and ".pdf" 4, which leaves 245 for the stem. That is an odd
  // number, so a plain byte cut through two-byte characters would split one.
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_TRUE(numbered.starts_with("(123) "));
  EXPECT_TRUE(numbered.ends_with(".pdf"));
  // Valid text comes back from utf8_lossy unchanged, so a difference means that shortening left a
  // broken character.
  EXPECT_EQ(utf8_lossy(numbered), numbered) << "cut inside a character";
}

TEST(AttachmentFileNames, ALongTakenNameStillGetsANumber) {
  TempDir dir;
  // 251 + 4 = 255 bytes, exactly the limit: the first file keeps the name whole, while "(1) " fits
  // in front only if the stem gives up four bytes.
  const std::string name = std::string(251, 'n') + ".pdf";
  auto first = write_downloaded_file(dir.path(), name, "1", FileUse::Saved);
  auto second = write_downloaded_file(dir.path(), name, "2", FileUse::Saved);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->filename(), name);
  EXPECT_TRUE(second->filename().string().starts_with("(1) nnn"));
  EXPECT_EQ(read_file(*second), "2");
}

TEST(DownloadedFile, SimultaneousWritesOfOneNameNeverShareAFile) {
  TempDir dir;
  constexpr int kWriters = 8;
  std::vector<std::expected<fs::path, std::string>> results(kWriters);
  {
    // The writers join when this block ends, so the results are complete before they are read.
    // Each thread fills its own preallocated slot, which needs no lock.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        results[static_cast<std::size_t>(i)] =
            write_downloaded_file(dir.path(), "same.txt", "writer " + std::to_string(i), FileUse::Saved);
      });
    }
  }
  std::set<fs::path> names;
  for (int i = 0; i < kWriters; ++i) {
    const auto& result = results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(result) << result.error();
    names.insert(result->filename());
    EXPECT_EQ(read_file(*result), "writer " + std::to_string(i));
  }
  // Which writer gets which name depends on scheduling, so the names are compared as a set:
  // "same.txt" and "(1)" to "(7)", without gaps.
  std::set<fs::path> expected{"same.txt"};
  for (int n = 1; n < kWriters; ++n) expected.insert("(" + std::to_string(n) + ") same.txt");
  EXPECT_EQ(names, expected);
}

TEST(DownloadedFile, AFileThatCannotBeWrittenWholeIsRemoved) {
  TempDir dir;
  const fs::path folder = dir.path() / "Downloads";
  // The process may write files of at most 1 KiB for a moment: the write stops half way.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lowering just the soft limit lets the process raise it again afterwards without privileges.
  small.rlim_cur = 1024;
  // By default this signal kills the process when a write passes the limit; ignored, the write
  // fails with EFBIG (27 on Linux) instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_downloaded_file(folder, "big.bin", std::string(64 * 1024, 'x'), FileUse::Saved);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  // The limit and the handler are restored before this point because a failing ASSERT leaves the
  // function at once.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  // The test never creates the folder; the failed write must have done so, since is_empty throws
  // on a missing path.
  EXPECT_TRUE(fs::is_empty(folder)) << "the partial file stayed";
}

// On a file system without user attributes (ramfs) the file is written and a warning logged.
// Mounting needs a mount namespace of a child process of its own; where that is not allowed the
// test is skipped.
TEST(DownloadedFile, WithoutUserAttributesTheFileIsKeptAndAWarningLogged) {
  TempDir dir;
  const fs::path mount_point = dir.path() / "ramfs";
  fs::create_directories(mount_point);
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    ::dup2(channel[1], STDOUT_FILENO);
    // The flush matters because the child leaves through _exit, which writes out no stdio buffers.
    auto report = [](const std::string& text) {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    };
    // Making the mounts private first keeps the ramfs from spreading to the parent's namespace; it
    // disappears with the child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tidewell-test", mount_point.c_str(), "ramfs", 0, nullptr) != 0) {
      report("skip: no mount namespace here\n");
      ::_exit(0);
    }
    std::ofstream(mount_point / "probe") << "";
    // If the attribute can be set here, the refusal under test cannot be provoked.
    if (::setxattr((mount_point / "probe").c_str(), "user.probe", "1", 1, 0) == 0) {
      report("skip: ramfs keeps user attributes on this kernel\n");
      ::_exit(0);
    }
    log::install(*log::Filter::parse("tidewell=warn"), /*colour=*/false);
    auto written = write_downloaded_file(mount_point / "Downloads", "report.pdf", "content", FileUse::Saved);
    std::fflush(stdout);
    // The file is read back in the child because the parent does not see this mount.
    report(written ? "written: " + written->string() + " holding " + read_file(*written) + "\n"
                   : "failed: " + written.error() + "\n");
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string output;
  char buffer[512];
  // Reading ends once every write end is closed, hence the parent's own close above. Draining
  // before waitpid keeps a full pipe from blocking the child.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Skips also exit with 0, so a child that crashed fails here and is not taken for a skip.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  if (output.starts_with("skip: ")) GTEST_SKIP() << output;

  const std::string path = (mount_point / "Downloads" / "report.pdf").string();
  EXPECT_NE(output.find("WARN tidewell: Could not mark " + path + " as downloaded: Operation not supported (os error 95)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("written: " + path + " holding content\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace tidewell::desktop::attachments
