#pragma once
// Names that belong to the running test alone, so that test programs sharing one peer never see
// each other's routes or mailboxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace tidewell::peers {

// "{suite}-{test}-{pid}": a scope of the HTTPS peer.
inline std::string test_scope() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid());
}

// "{kind}-{test}-{pid}": a user of the mail peer ("fresh-...", "basic-..." and "inboxns-..." users
// log in with "freshpw" and start empty).
inline std::string test_user(std::string_view kind) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(kind) + "-" + info->name() + "-" + std::to_string(::getpid());
}

}  // namespace tidewell::peers
