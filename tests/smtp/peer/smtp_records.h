#pragma once
// The SMTP peer's records of one test: tests run in parallel, so each picks a sender address of
// its own and looks only at the messages from it.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "servers/peers.h"

namespace tidewell::testing {

// "{tag}-{pid}@localhost": unique per test and per run.
inline std::string own_sender(std::string_view tag) {
  return std::string(tag) + "-" + std::to_string(::getpid()) + "@localhost";
}

inline std::vector<peers::SmtpRecord> received_from(const std::string& sender) {
  std::vector<peers::SmtpRecord> mine;
  for (auto& record : peers::smtp_received()) {
    if (record.mail_from == sender) mine.push_back(std::move(record));
  }
  return mine;
}

// The part of a message after its header block.
inline std::string body_of(const std::string& message) {
  auto split = message.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : message.substr(split + 4);
}

}  // namespace tidewell::testing
