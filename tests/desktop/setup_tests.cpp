// The set-up step's hold on the data folder: a second program opening a folder that a running
// one holds is refused before it touches mail.db, and the folder is free again once the holder
// has let go of it.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "startup/data_folder.h"
#include "startup/setup.h"
#include "storage/damaged_store.h"
#include "storage/other_user.h"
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

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A folder where SQLite keeps its write-ahead log or shared-memory file: the window names that
// folder, not mail.db, and says to move it; no empty mail.db is made meanwhile (the user may have
// moved theirs away, as an earlier text told them to); once the folder is gone the store opens.
TEST(SetupDataFolder, AFolderInPlaceOfAStoreFileIsNamedAndNoEmptyStoreIsMade) {
  for (const std::string companion : {"-wal", "-shm"}) {
    for (const bool with_store : {true, false}) {
      SCOPED_TRACE(companion + (with_store ? " beside a store" : " without a store"));
      TempDir home;
      const auto folder = home.path() / "com.ostravine.tidewell";
      const auto file = folder / "mail.db";
      const std::filesystem::path in_place = file.string() + companion;
      std::filesystem::create_directories(folder);
      if (with_store) tidewell::testing::write_store_with_mail(file, "me@example.org");
      std::filesystem::create_directories(in_place);
      const std::string before = with_store ? tidewell::testing::file_bytes(file) : "";

      for (int attempt = 0; attempt < 2; ++attempt) {  // Try again finds it as it was
        auto refused = open_in(home.path(), "com.ostravine.tidewell");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "mail.db" + companion + " is a folder, not a file");
        EXPECT_EQ(std::filesystem::exists(file), with_store) << "an empty mail.db was made";
        if (with_store) {
          EXPECT_EQ(tidewell::testing::file_bytes(file), before);
        }
        const std::string text = store_failure_text(file, refused.error());
        EXPECT_TRUE(contains(text, ": mail.db" + companion + " is a folder, not a file.")) << text;
        EXPECT_TRUE(contains(text, "\n\nFile: " + in_place.string() + "\n\n")) << text;
        EXPECT_TRUE(contains(text, "Move mail.db" + companion + " out of this folder. Then choose Try again.")) << text;
        EXPECT_FALSE(contains(text, "Put back a copy")) << text;
      }
      std::filesystem::remove(in_place);
      auto opened = open_in(home.path(), "com.ostravine.tidewell");
      ASSERT_TRUE(opened) << opened.error();
      auto accounts = opened->mail->store().list_accounts();
      ASSERT_TRUE(accounts);
      EXPECT_EQ(accounts->size(), with_store ? 1u : 0u);
    }
  }
}

// The write-ahead log and shared-memory file of a store that a run as another user (root) left
// behind: told from the files before anything opens them, both named with their owner and how to
// give them back; mail.db itself, the user's own, is not blamed.
TEST(SetupDataFolder, StoreFilesAnotherUserOwnsAreNamedWithTheirOwnerAndTheFix) {
  TempDir home;
  const auto folder = home.path() / "data";
  const auto file = folder / "mail.db";
  const std::filesystem::path wal = file.string() + "-wal", shm = file.string() + "-shm";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(home.path(), std::filesystem::perms(0755));
  tidewell::testing::write_store_with_mail(file, "me@example.org");
  for (const auto& f : {wal, shm}) std::ofstream(f) << "left by the other run";
  tidewell::testing::hand_to_program_user(folder, {file, wal, shm});
  tidewell::testing::take_from_program_user({wal, shm});

  auto seen = tidewell::testing::as_program_user([&] {
    auto problem = store_file_problem(file);
    if (!problem) return std::string("no problem found");
    return store_failure_text(file, store_file_problem_text(*problem));
  });
  if (!seen) GTEST_SKIP() << "cannot look at the files as another user: " << seen.error();
  const std::string owner = tidewell::testing::running_as_root() ? "root" : g_get_user_name();
  EXPECT_TRUE(contains(*seen, ": mail.db-wal and mail.db-shm belong to the user " + owner + ", and Tidewell, running as ")) << *seen;
  EXPECT_TRUE(contains(*seen, "\n\nFiles:\n" + wal.string() + "\n" + shm.string() + "\n\n")) << *seen;
  EXPECT_TRUE(contains(*seen, "sudo chown \"$USER\": '" + wal.string() + "' '" + shm.string() + "'")) << *seen;
  EXPECT_TRUE(contains(*seen, "or remove them while no Tidewell is running. Then choose Try again.")) << *seen;
  EXPECT_FALSE(contains(*seen, "Put back a copy")) << *seen;

  // Given back, nothing is wrong with them.
  tidewell::testing::hand_to_program_user(folder, {wal, shm});
  std::filesystem::permissions(wal, std::filesystem::perms(0600));
  std::filesystem::permissions(shm, std::filesystem::perms(0600));
  EXPECT_EQ(tidewell::testing::as_program_user([&] {
              return store_file_problem(file) ? std::string("a problem") : std::string("none");
            }),
            "none");
}

}  // namespace
}  // namespace tidewell::desktop
