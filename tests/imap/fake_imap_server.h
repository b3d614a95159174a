#pragma once
// A scripted IMAP server on 127.0.0.1 for client tests: it accepts one connection, sends the
// greeting, then for each step waits for exactly the bytes the client is expected to send and
// answers with the step's reply. Everything received is kept, so a test can compare the exact
// bytes on the wire (client line / server line transcripts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace tidewell::testing {

struct ScriptStep {
  std::string client;  // the exact bytes expected from the client (may be empty)
  std::string server;  // the answer sent once they arrived
};

class FakeImapServer {
 public:
  FakeImapServer(std::string greeting, std::vector<ScriptStep> script)
      : greeting_(std::move(greeting)), script_(std::move(script)) {
    listener_ = testing::listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeImapServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  // Waits for the script to end (or the client to go away) and returns every byte received.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The step whose bytes did not match, and what came instead; empty when all matched.
  std::string mismatch() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return mismatch_;
  }

 private:
  // Reads until `want` bytes arrived, the peer closed, or 5 s passed without a byte.
  std::string read_up_to(int fd, std::size_t want) {
    std::string got;
    char buffer[65536];
    while (got.size() < want && !stop_) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 5000);
      if (ready <= 0) break;
      ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    send_all(fd, greeting_);
    for (std::size_t i = 0; i < script_.size(); ++i) {
      std::string got = read_up_to(fd, script_[i].client.size());
      {
        std::lock_guard lock(mutex_);
        received_ += got;
        if (got != script_[i].client) {
          mismatch_ = "step " + std::to_string(i) + ": expected [" + script_[i].client + "] got [" + got + "]";
          break;
        }
      }
      send_all(fd, script_[i].server);
    }
    // Whatever else the client sends before it closes belongs to the transcript too.
    std::string rest = read_up_to(fd, 1 << 20);
    {
      std::lock_guard lock(mutex_);
      received_ += rest;
    }
    ::close(fd);
  }

  std::string greeting_;
  std::vector<ScriptStep> script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
  std::string mismatch_;
  std::atomic<bool> stop_ = false;
};

}  // namespace tidewell::testing

