// The HTTP client against a loopback peer whose answer is larger than any a provider gets: the
// client keeps every answer in memory, so it must give up on one that goes past its limit instead
// of taking whatever a server (or something between it and us) sends.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>

#include "loopback_socket.h"
#include "net/http_client.h"

namespace tidewell::net {
namespace {

// Plain HTTP/1.1 on 127.0.0.1: answers one request with a body of `size` blanks, sent a MiB at
// a time, and stops early when the client goes away.
class BigAnswerPeer {
 public:
  explicit BigAnswerPeer(std::size_t size) : size_(size) {
    listener_ = testing::listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~BigAnswerPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(size_) + "\r\n\r\n";
    bool open = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) >= 0;
    const std::string piece(std::size_t{1} << 20, ' ');
    for (std::size_t sent = 0; open && sent < size_;) {
      const std::size_t n = std::min(piece.size(), size_ - sent);
      const ssize_t written = ::send(fd, piece.data(), n, MSG_NOSIGNAL);
      open = written > 0;
      if (open) sent += static_cast<std::size_t>(written);
    }
    ::close(fd);
  }

  std::size_t size_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpClientBodyLimit, AnAnswerPastTheLimitFailsInsteadOfFillingMemory) {
  struct Case {
    std::size_t size;
    bool taken;
  } cases[] = {
      {std::size_t{1} << 20, true},   // a large page of mail is still read whole
      {std::size_t{257} << 20, false},  // a MiB past the limit of a client with default options
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    BigAnswerPeer peer(c.size);
    auto client = HttpClient::create();
    ASSERT_TRUE(client) << client.error().message;
    auto response = client->send(HttpRequest::get(peer.url()));
    if (c.taken) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body.size(), c.size);
      continue;
    }
    ASSERT_FALSE(response) << "took an answer of " << response->body.size() << " bytes";
    EXPECT_EQ(response.error().kind, ErrorKind::Network);
    EXPECT_EQ(response.error().message,
              "request to " + peer.url() + " failed: the answer is larger than 268435456 bytes");
  }
}

}  // namespace
}  // namespace tidewell::net
