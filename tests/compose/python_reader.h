/*
 * Passes a message through a temporary file to a Python script and collects the script's output as
 * lists of values by key. The script prints one line per value, a key, a blank and the value in
 * base64. Tests call read_with_python once per message and then query the view with items or item.
 */
#pragma once
// Runs Debian's system Python on a built message: its email package (policy.default) is the
// independent reader that our output must satisfy.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/random.h"

namespace tidewell::testing {

// Every item Python printed, by key, in its order.
using PythonView = std::map<std::string, std::vector<std::string>>;

inline PythonView read_with_python(const std::string& message_text) {
  std::string path = ::testing::TempDir() + "builder-" + uuid_v4_simple() + ".eml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it. Binary mode keeps the line breaks as built.
  std::ofstream(path, std::ios::binary) << message_text;
  // Error output is merged in, so a Python traceback appears in the failure text.
  std::string command = "/usr/bin/python3 '" TIDEWELL_TEST_DATA "/compose/read_with_python.py' '" + path + "' 2>&1";
  PythonView view;
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
  } else {
    ADD_FAILURE() << "could not start /usr/bin/python3";
  }
  std::remove(path.c_str());
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    auto blank = line.find(' ');
    std::string key = line.substr(0, blank);
    auto decoded = blank == std::string::npos ? std::nullopt : base64_decode_strict(line.substr(blank + 1));
    if (!decoded) {
      ADD_FAILURE() << "unexpected Python output: " << output;
      break;
    }
    view[key].push_back(*decoded);
  }
  return view;
}

inline std::vector<std::string> items(const PythonView& view, const std::string& key) {
  auto it = view.find(key);
  return it == view.end() ? std::vector<std::string>{} : it->second;
}

inline std::string item(const PythonView& view, const std::string& key) {
  auto values = items(view, key);
  return values.empty() ? std::string("<none>") : values.front();
}

}  // namespace tidewell::testing
