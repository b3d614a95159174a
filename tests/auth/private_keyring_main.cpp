// The main of test programs that keep secrets on libsecret's file backend: each process gets a
// keyring file of its own, so they may run side by side, and removes it at the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/keyring_testing.h"

int main(int argc, char** argv) {
  const std::string dir = tidewell::use_private_file_keyring();
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return status;
}
