#pragma once
// The loopback Dovecot and SMTP peer of tests/servers for one bench run, under a temporary
// folder of its own (root only: Dovecot drops to its own users).
#include <cstdint>
#include <string>
#include <string_view>

#include "records/account.h"

namespace tidewell::bench {

class MailPeer {
 public:
  // Starts the peer under /tmp/tidewell-{name}.XXXXXX; false from started() when it did not.
  explicit MailPeer(std::string_view name);
  // Stops it.
  ~MailPeer();
  MailPeer(const MailPeer&) = delete;
  MailPeer& operator=(const MailPeer&) = delete;

  bool started() const { return started_; }
  const std::string& dir() const { return dir_; }
  std::string ca_file() const { return dir_ + "/certs/ca.pem"; }
  // A port of its ports.env ("IMAPS", "SMTP_IMPLICIT", ...); throws when it has none.
  std::uint16_t port(std::string_view name) const;
  // The settings of one of its users: IMAP and SMTP on localhost, both with implicit TLS.
  ImapSmtpConfig account_config(std::string user, std::string password) const;

 private:
  std::string dir_;
  bool started_ = false;
};

}  // namespace tidewell::bench
