// What the HTTP client writes in a request's head, seen by a plain loopback peer that records the
// raw bytes: header values come from outside (tokens from a token endpoint, ids from a server),
// and none of them may add lines of its own to the request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "net/http_client.h"

namespace tidewell::net {
namespace {

// HTTP/1.1 on 127.0.0.1: keeps each request's head (up to the blank line) and answers 200 with an
// empty body, then closes the connection.
class HeadRecordingPeer {
 public:
  HeadRecordingPeer() {
    listener_ = testing::listen_on_loopback(port_, 8);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~HeadRecordingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The heads received so far; a head is recorded before its answer goes out.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void accept_loop() {
    while (true) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string data;
      char buffer[4096];
      std::size_t end;
      bool whole = true;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          whole = false;
          break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
      }
      if (whole) {
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(data.substr(0, end + 2));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

TEST(HttpRequestHead, HeaderValuesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  HeadRecordingPeer peer;
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(20);
  auto client = HttpClient::create(options);
  ASSERT_TRUE(client) << client.error().message;

  struct Case {
    const char* what;
    HttpRequest request;
  } cases[] = {
      {"bearer token with CRLF", HttpRequest::get(peer.url("/a?secret=1")).bearer("tok\r\nX-Injected: yes")},
      {"bearer token with a bare LF", HttpRequest::get(peer.url("/a")).bearer("tok\nX-Injected: yes")},
      {"bearer token with a bare CR", HttpRequest::get(peer.url("/a")).bearer("tok\rX-Injected: yes")},
      {"header value with CRLF", HttpRequest::get(peer.url("/a")).header("X-Trace", "1\r\nX-Injected: yes")},
      {"header name with CRLF", HttpRequest::get(peer.url("/a")).header("X-Injected: yes\r\nX-Trace", "1")},
      {"header value with NUL", HttpRequest::get(peer.url("/a")).header("X-Trace", std::string("1\0X", 3))},
      {"header name with a colon", HttpRequest::get(peer.url("/a")).header("X-Injected: yes", "1")},
      {"empty header name", HttpRequest::get(peer.url("/a")).header("", "X-Injected: yes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto response = client->send(c.request);
    if (response) {
      ADD_FAILURE() << "sent, answered with status " << response->status;
      continue;
    }
    EXPECT_EQ(response.error().kind, ErrorKind::Network);
    EXPECT_TRUE(response.error().message.starts_with("request to " + peer.url("/a") + " failed: "))
        << response.error().message;
    EXPECT_EQ(response.error().message.find("tok"), std::string::npos) << response.error().message;
  }

  // Ordinary values still go out as they are, on the same client.
  auto fine = client->send(HttpRequest::get(peer.url("/b")).bearer("tok-1").header("Prefer", "IdType=\"ImmutableId\""));
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->status, 200);

  auto heads = peer.heads();
  for (const auto& head : heads) EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /b HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("\r\nAuthorization: Bearer tok-1\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nPrefer: IdType=\"ImmutableId\"\r\n"), std::string::npos) << heads[0];
}

}  // namespace
}  // namespace tidewell::net
