#pragma once
// Helpers of the credential store's tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "util/log.h"

namespace tidewell {

// The credential store's log lines (debug and above) written while `body` runs; afterwards the
// default filter is back in place.
inline std::string keyring_log_while(const std::function<void()>& body) {
  log::install(*log::Filter::parse("tidewell_core::auth::keyring_store=debug"), false);
  ::testing::internal::CaptureStdout();
  body();
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  return out;
}

// Runs a shell command (fixed text, no outside input) and returns what it prints; its exit status
// goes to `exit_status` when given.
inline std::string command_output(const std::string& command, int* exit_status = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Points libsecret at a keyring file of this process's own (its file backend), so that test
// programs may run side by side. Returns the folder that holds it, for removal at the end.
inline std::string use_private_file_keyring() {
  char dir_template[] = "/tmp/tidewell-keyring-file.XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (!dir) throw std::runtime_error("cannot make a keyring folder");
  ::setenv("SECRET_BACKEND", "file", 1);
  ::setenv("SECRET_FILE_TEST_PATH", (std::string(dir) + "/test.keyring").c_str(), 1);
  ::setenv("SECRET_FILE_TEST_PASSWORD", "tidewell-test", 1);
  return dir;
}

}  // namespace tidewell
