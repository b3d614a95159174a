// The mail stream against a scripted loopback peer: framing of lines and literals, limits, and
// the failures a client must see as clear errors. The TLS paths against a real server live in
// the peer tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "net/mail_stream.h"

namespace tidewell::net {
namespace {

using namespace std::chrono_literals;

// Accepts one connection and sends the pieces with a pause between them (so the client sees them
// in separate reads), then keeps the connection open until `linger` passes, recording what arrives.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> pieces, std::chrono::milliseconds linger = 0ms)
      : pieces_(std::move(pieces)), linger_(linger) {
    listener_ = testing::listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    wait();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // Waits until the peer is done: the client closed or `linger` passed.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& received() const { return received_; }  // after wait()

 private:
  void serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    for (const auto& piece : pieces_) {
      ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
    timeval tv{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto until = std::chrono::steady_clock::now() + linger_;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) break;
      if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  std::vector<std::string> pieces_;
  std::chrono::milliseconds linger_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

TEST(MailStream, LinesAndLiteralsSpanningSeveralReads) {
  ScriptedPeer peer({"* O", "K ready\r\n* 1 FETCH (BODY[] {9}\r\nab", "\r\ncd\nef)\r\n", "bare\n"});
  auto stream = MailStream::connect("127.0.0.1", peer.port(), false);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_FALSE(stream->encrypted());
  EXPECT_EQ(stream->tls_protocol(), "");
  EXPECT_EQ(stream->read_line().value(), "* OK ready\r\n");
  EXPECT_EQ(stream->read_line().value(), "* 1 FETCH (BODY[] {9}\r\n");
  EXPECT_EQ(stream->read_exact(9).value(), "ab\r\ncd\nef");
  EXPECT_EQ(stream->read_line().value(), ")\r\n");
  EXPECT_EQ(stream->read_line().value(), "bare\n");
  auto end = stream->read_line();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), make_error(ErrorKind::Network, "connection closed by 127.0.0.1:" +
                                                            std::to_string(peer.port())));
}

TEST(MailStream, WritesReachThePeer) {
  ScriptedPeer peer({}, 5000ms);
  {
    auto stream = MailStream::connect("localhost", peer.port(), false);
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_TRUE(stream->write("a1 LOGIN x y\r\n"));
    ASSERT_TRUE(stream->write(std::string(20000, 'z')));
  }
  peer.wait();  // the peer reads until the stream closes at the end of the scope above
  EXPECT_EQ(peer.received(), "a1 LOGIN x y\r\n" + std::string(20000, 'z'));
}

TEST(MailStream, RefusesOverlongLinesAndEndsSilentWaitsWhenAsked) {
  {
    ScriptedPeer peer({std::string(40, 'x')}, 300ms);
    MailStreamOptions options;
    options.max_line = 16;
    auto stream = MailStream::connect("127.0.0.1", peer.port(), false, options);
    ASSERT_TRUE(stream);
    auto line = stream->read_line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message,
              "127.0.0.1:" + std::to_string(peer.port()) + " sent a line longer than 16 bytes");
  }
  {
    ScriptedPeer peer({}, 600ms);
    MailStreamOptions options;
    options.io_timeout = 150ms;
    auto stream = MailStream::connect("127.0.0.1", peer.port(), false, options);
    ASSERT_TRUE(stream);
    auto line = stream->read_line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message, "reading from 127.0.0.1:" + std::to_string(peer.port()) + " timed out");
    EXPECT_FALSE(stream->read_line());  // the connection is gone after a time-out
  }
}

TEST(MailStream, StartTlsRefusesBytesSentAheadOfTheHandshake) {
  // A man in the middle can append plaintext after the server's go-ahead; taking it would let it
  // speak for the server inside the encrypted session.
  ScriptedPeer peer({"a1 OK Begin TLS now\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"}, 300ms);
  auto stream = MailStream::connect("127.0.0.1", peer.port(), false);
  ASSERT_TRUE(stream);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(stream->read_line().value(), "a1 OK Begin TLS now\r\n");
  auto upgraded = stream->start_tls();
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(upgraded.error().message,
            "127.0.0.1:" + std::to_string(peer.port()) + " sent data before the TLS handshake; refusing to continue");
  EXPECT_FALSE(stream->write("a2 LOGIN u p\r\n"));
}

TEST(MailStream, ConnectionFailuresNameThePeer) {
  // A port that was just free: nothing listens there.
  std::uint16_t closed_port;
  {
    ScriptedPeer peer({});
    closed_port = peer.port();
    auto s = MailStream::connect("127.0.0.1", closed_port, false);  // lets the peer's accept return
  }
  auto refused = MailStream::connect("127.0.0.1", closed_port, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), make_error(ErrorKind::Network, "cannot connect to 127.0.0.1:" +
                                                                std::to_string(closed_port) +
                                                                ": Connection refused"));

  // A server that answers in plain text where TLS is expected.
  ScriptedPeer plain({"* OK plain IMAP\r\n"}, 300ms);
  auto tls = MailStream::connect("127.0.0.1", plain.port(), true);
  ASSERT_FALSE(tls);
  EXPECT_TRUE(tls.error().message.starts_with("TLS handshake with 127.0.0.1:" + std::to_string(plain.port()) +
                                              " failed: "))
      << tls.error().message;

  MailStreamOptions bad_ca;
  bad_ca.extra_ca_file = "/nonexistent/ca.pem";
  auto no_ca = MailStream::connect("127.0.0.1", plain.port(), true, bad_ca);
  ASSERT_FALSE(no_ca);
  EXPECT_TRUE(no_ca.error().message.starts_with("cannot read the CA file /nonexistent/ca.pem"))
      << no_ca.error().message;
}

}  // namespace
}  // namespace tidewell::net
