// The window's desktop facilities that do not need a window: where downloads and the cache go.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tidewell::desktop
