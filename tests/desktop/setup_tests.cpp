// The set-up step's hold on the data folder: a second program opening a folder that a running
// one holds is refused before it touches mail.db, and the folder is free again once the holder
// has let go of it.
#include <gtest/gtest.h>

#include <string>

#include "startup/setup.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

using tidewell::testing::TempDir;

std::expected<AppState, std::string> open_in(const std::filesystem::path& home, const std::string& identifier) {
  SetupOptions options;
  options.data_home = home;
  options.identifier = identifier;
  return open_mail_service(options, [](const std::string& text) { ADD_FAILURE() << "fatal: " << text; });
}

TEST(SetupDataFolder, AFolderInUseIsRefusedUntilItsHolderLetsGo) {
  TempDir home;
  auto first = open_in(home.path(), "com.ostravine.tidewell");
  ASSERT_TRUE(first) << first.error();

  const auto folder = home.path() / "com.ostravine.tidewell";
  auto second = open_in(home.path(), "com.ostravine.tidewell");
  ASSERT_FALSE(second) << "a second program opened the folder the first one uses";
  EXPECT_EQ(second.error(), "Tidewell is already running with this data folder: " + folder.string());

  // Another folder is another program's own.
  auto other = open_in(home.path(), "com.ostravine.tidewell.other");
  EXPECT_TRUE(other) << other.error();

  // The index rebuild a set-up prepares keeps the service; the hold goes with the state.
  *first = AppState{};
  auto again = open_in(home.path(), "com.ostravine.tidewell");
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace tidewell::desktop
