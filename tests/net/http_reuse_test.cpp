// The HTTP client's kept-alive connections against a loopback peer that closes them behind the
// client's back, as servers do with idle connections: the next request must still get its answer,
// on a new connection, with its body intact.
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

// How the peer ends each connection after answering its first request.
enum class Ending {
  CloseAfterAnswer,   // closes at once: the client's next request finds the connection gone
  CloseOnNextRequest  // reads the next request and closes without a word, as if it crossed the close
};

// Plain HTTP/1.1 on 127.0.0.1 that answers one request per connection with a keep-alive answer
// (no "Connection: close"), so the client keeps the connection for its next request. The answer
// repeats the request's method and body.
class OneAnswerPeer {
 public:
  explicit OneAnswerPeer(Ending ending) : ending_(ending) {
    listener_ = testing::listen_on_loopback(port_, 8);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~OneAnswerPeer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }
  int requests_seen() const { return requests_seen_; }

 private:
  // One request's head and body (by Content-Length); false when the connection ends first.
  static bool read_request(int fd, std::string& method, std::string& body) {
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    method = data.substr(0, data.find(' '));
    std::size_t length = 0;
    std::string head = data.substr(0, head_end);
    for (std::string name : {"Content-Length: ", "content-length: "}) {
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + name.size()));
    }
    body = data.substr(head_end + 4);
    while (body.size() < length) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string method, body;
    if (read_request(fd, method, body)) {
      ++requests_seen_;
      std::string text = method + " " + body;
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(text.size()) + "\r\n\r\n" + text;
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (ending_ == Ending::CloseOnNextRequest && read_request(fd, method, body)) ++requests_seen_;
    }
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      serve(fd);  // one connection at a time: the client sends its requests one after another
    }
  }

  Ending ending_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_seen_{0};
  std::thread thread_;
};

TEST(HttpClientReuse, AConnectionTheServerClosedIsReplacedAndTheRequestAnswered) {
  struct Case {
    Ending ending;
    int requests_seen;  // the ones that crossed a close are seen twice
  } cases[] = {{Ending::CloseAfterAnswer, 4}, {Ending::CloseOnNextRequest, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending == Ending::CloseAfterAnswer ? "closed after the answer" : "closed on the next request");
    OneAnswerPeer peer(c.ending);
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(20);
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client);
    // A POST whose first try dies with its connection must go again with its whole body.
    std::vector<HttpRequest> requests = {
        HttpRequest::get(peer.url("/a")),
        HttpRequest::form(HttpMethod::Post, peer.url("/b"), {{"code", "one"}}),
        HttpRequest::json(HttpMethod::Patch, peer.url("/c"), "{\"isRead\":true}"),
        HttpRequest::get(peer.url("/d")),
    };
    std::vector<std::string> expected = {"GET ", "POST code=one", "PATCH {\"isRead\":true}", "GET "};
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto response = client->send(requests[i]);
      ASSERT_TRUE(response) << i << ": " << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, expected[i]);
    }
    EXPECT_EQ(peer.connections(), 4);
    EXPECT_EQ(peer.requests_seen(), c.requests_seen);
  }
}

}  // namespace
}  // namespace tidewell::net
