// The window's desktop facilities that do not need a window: where downloads and the cache go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "shell/window_facilities.h"

namespace tidewell::desktop {
namespace {

TEST(WindowFacilities, DownloadsFolderIsNeverTheHomeFolderItself) {
  struct Case {
    const char* xdg;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "/home/ana/Downloads"},
      {"", "/home/ana/Downloads"},
      {"/home/ana", "/home/ana/Downloads"},
      {"/home/ana/", "/home/ana/Downloads"},
      {"/home/ana/./", "/home/ana/Downloads"},
      {"/home/ana/Téléchargements", "/home/ana/Téléchargements"},
      {"/srv/incoming", "/srv/incoming"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloads_folder_for(c.xdg, "/home/ana"), std::filesystem::path(c.expected))
        << (c.xdg == nullptr ? "(unset)" : c.xdg);
  }
  EXPECT_EQ(downloads_folder_for("/home/ana", "/home/ana/"), std::filesystem::path("/home/ana/Downloads"));
}

// The folder is compared by what it is on disk, not by how it is written: a download folder that is
// a symbolic link to the home folder (or reached through one) is the home folder.
TEST(WindowFacilities, DownloadsFolderThatLeadsToTheHomeFolderIsNotUsed) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tidewell-downloads-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home" / "ana";
  fs::create_directories(home / "real-downloads");
  fs::create_directories(root / "srv");
  fs::create_directory_symlink(home, root / "to-home");
  fs::create_directory_symlink(home / "real-downloads", home / "Downloads-link");
  fs::create_directory_symlink(root / "home", root / "homes");  // the home folder reached through a link
  struct Case {
    fs::path xdg;
    fs::path expected;
  };
  const Case cases[] = {
      {root / "to-home", home / "Downloads"},
      {root / "to-home" / "", home / "Downloads"},
      {root / "homes" / "ana", home / "Downloads"},
      {home / "real-downloads" / "..", home / "Downloads"},
      {home / "Downloads-link", home / "Downloads-link"},
      {root / "srv", root / "srv"},
      {root / "missing", root / "missing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloads_folder_for(c.xdg.c_str(), home), c.expected.lexically_normal()) << c.xdg;
  }
  // The home folder as the desktop gives it may itself be written through a link.
  EXPECT_EQ(downloads_folder_for(home.c_str(), root / "homes" / "ana"), root / "homes" / "ana" / "Downloads");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tidewell::desktop
