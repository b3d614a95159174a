/*
 * Runs a local mail server for a benchmark through shell scripts: the constructor makes a
 * temporary folder and starts the peer in it, the destructor stops it, and in between the ports
 * are read from a file in that folder. dir_ is set before the start script runs, so a failed start
 * is still followed by the stop script.
 */
#include "common/mail_peer.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tidewell::bench {
namespace {

const std::string kScripts = TIDEWELL_SOURCE_DIR "/tests/servers";

}  // namespace

MailPeer::MailPeer(std::string_view name) {
  std::string pattern = "/tmp/tidewell-" + std::string(name) + ".XXXXXX";
  // mkdtemp rewrites the Xs in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> dir_template(pattern.begin(), pattern.end());
  dir_template.push_back('\0');
  if (::mkdtemp(dir_template.data()) == nullptr) return;
  dir_ = dir_template.data();
  // The folder is ours (mkdtemp), the script path is the build's: nothing outside goes into the line.
  started_ = std::system(("bash " + kScripts + "/mail-up.sh " + dir_ + " > /dev/null").c_str()) == 0;
}

MailPeer::~MailPeer() {
  if (!dir_.empty()) (void)std::system(("bash " + kScripts + "/mail-down.sh " + dir_ + " > /dev/null").c_str());
}

std::uint16_t MailPeer::port(std::string_view name) const {
  std::ifstream in(dir_ + "/mail/ports.env");
  // With the = in the prefix, a name cannot match a longer one that starts the same way.
  const std::string prefix = std::string(name) + "=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
  }
  throw std::runtime_error("no port " + std::string(name));
}

ImapSmtpConfig MailPeer::account_config(std::string user, std::string password) const {
  ImapSmtpConfig config;
  config.imap_host = "localhost";
  config.imap_port = port("IMAPS");
  config.imap_tls = true;
  config.smtp_host = "localhost";
  config.smtp_port = port("SMTP_IMPLICIT");
  config.smtp_tls = true;
  config.username = std::move(user);
  config.password = std::move(password);
  return config;
}

}  // namespace tidewell::bench
