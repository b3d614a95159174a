#include <gtest/gtest.h>

#include <filesystem>

#include "auth/keyring_testing.h"

// GLib's file replacement, under libsecret's file backend, keeps a copy of the file's path per
// write for the life of the process; full stacks let the suppression see it comes from GIO.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  const std::string dir = tidewell::use_private_file_keyring();
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return status;
}
