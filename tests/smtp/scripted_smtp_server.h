#pragma once
// A one-connection SMTP peer on loopback that follows a script, for the exchanges a real server
// will not show (replies split over many lines, a connection dropped at QUIT). It records every
// byte the client sends, so tests can see exactly what went on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace tidewell::testing {

class ScriptedSmtpServer {
 public:
  struct Step {
    enum Kind { Say, Hear, HearData, HangUp, Pause } kind;
    std::string text;  // Say: the bytes to send
    std::chrono::milliseconds pause{0};
  };
  static Step say(std::string text) { return {Step::Say, std::move(text)}; }
  static Step hear() { return {Step::Hear, {}}; }           // one line from the client
  static Step hear_data() { return {Step::HearData, {}}; }  // message data up to "\r\n.\r\n"
  static Step hang_up() { return {Step::HangUp, {}}; }
  static Step pause(std::chrono::milliseconds how_long) { return {Step::Pause, {}, how_long}; }  // silence

  explicit ScriptedSmtpServer(std::vector<Step> script) : script_(std::move(script)) {
    listener_ = testing::listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedSmtpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    wait();
    ::close(listener_);
  }
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Until the script has run or the client went away.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  // Everything the client sent (after wait()).
  const std::string& received() const { return received_; }
  // The client's lines, without CRLF, with each message data block as one entry.
  const std::vector<std::string>& heard() const { return heard_; }

 private:
  void serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (const auto& step : script_) {
      bool ok = true;
      switch (step.kind) {
        case Step::Say: ok = ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL) >= 0; break;
        case Step::Hear: ok = read_until(fd, "\r\n"); break;
        case Step::HearData: ok = read_until(fd, "\r\n.\r\n"); break;
        case Step::HangUp: ok = false; break;
        case Step::Pause: std::this_thread::sleep_for(step.pause); break;
      }
      if (!ok) break;
    }
    ::close(fd);
  }

  bool read_until(int fd, const std::string& end) {
    std::string got;
    char c;
    while (!got.ends_with(end)) {
      if (::recv(fd, &c, 1, 0) != 1) return false;
      got.push_back(c);
      received_.push_back(c);
    }
    got.resize(got.size() - (end == "\r\n" ? 2 : 0));
    heard_.push_back(std::move(got));
    return true;
  }

  std::vector<Step> script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
  std::vector<std::string> heard_;
};

}  // namespace tidewell::testing

