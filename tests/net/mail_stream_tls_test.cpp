// The mail stream's certificate checks against a TLS peer on loopback whose certificates the test
// makes itself, so that each names exactly what a case needs.
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "net/mail_stream.h"

namespace tidewell::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A certificate for `key`, named `common_name`, signed by `issuer` (itself when null). A CA when
// `alt_names` is empty, else a server certificate for those names ("DNS:...,IP:...").
Cert make_cert(EVP_PKEY* key, const std::string& common_name, const std::string& alt_names, X509* issuer,
               EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (alt_names.empty()) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, alt_names);
  }
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// A test authority (written to a file for the stream to trust) and server certificates it signs.
class TestAuthority {
 public:
  TestAuthority() : key_(EVP_EC_gen("P-256")), cert_(make_cert(key_.get(), "Stream Test CA", "", nullptr, nullptr)) {
    char path[] = "/tmp/tidewell-stream-ca-XXXXXX";
    int fd = ::mkstemp(path);
    file_ = path;
    FILE* out = ::fdopen(fd, "w");
    PEM_write_X509(out, cert_.get());
    std::fclose(out);
  }
  ~TestAuthority() { std::remove(file_.c_str()); }
  const std::string& file() const { return file_; }
  std::pair<Key, Cert> issue(const std::string& alt_names) const {
    Key key(EVP_EC_gen("P-256"));
    Cert cert = make_cert(key.get(), "server", alt_names, cert_.get(), key_.get());
    return {std::move(key), std::move(cert)};
  }

 private:
  Key key_;
  Cert cert_;
  std::string file_;
};

// Accepts one connection on ::1, completes the TLS handshake with the given certificate and sends
// a greeting; a client that gives up during the handshake just ends the connection.
class TlsPeer {
 public:
  TlsPeer(const TestAuthority& authority, const std::string& alt_names)
      : tls_(asio::ssl::context::tls_server), acceptor_(io_, tcp::endpoint(asio::ip::address_v6::loopback(), 0)) {
    auto [key, cert] = authority.issue(alt_names);
    SSL_CTX_use_certificate(tls_.native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), key.get());
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      asio::ssl::stream<tcp::socket> stream(io_, tls_);
      asio::error_code ec;
      acceptor_.accept(stream.next_layer(), ec);
      if (ec) return;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      asio::write(stream, asio::buffer(std::string_view("* OK ready\r\n")), ec);
      char byte;
      stream.read_some(asio::buffer(&byte, 1), ec);  // until the client closes
    });
  }
  ~TlsPeer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // in case no client came
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(MailStreamTls, AnAddressWithAZoneIsStillCheckedAgainstTheCertificate) {
  const unsigned lo = if_nametoindex("lo");
  if (lo == 0) GTEST_SKIP() << "no loopback interface named lo";
  {
    asio::io_context io;
    tcp::acceptor probe(io);
    asio::error_code ec;
    probe.open(tcp::v6(), ec);
    if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
    if (ec) GTEST_SKIP() << "this machine has no IPv6 loopback: " << ec.message();
  }
  const std::string zoned = "::1%" + std::to_string(lo);
  TestAuthority authority;

  struct Case {
    std::string host;
    std::string certificate_names;
    bool accepted;
  } cases[] = {
      {"::1", "DNS:mail.test", false},
      {zoned, "DNS:mail.test", false},     // the zone does not make another address's certificate fit
      {zoned, "DNS:mail.test,IP:::1", true},  // nor does it keep the right one from fitting
      {"::1", "DNS:mail.test,IP:::1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " with a certificate for " + c.certificate_names);
    TlsPeer peer(authority, c.certificate_names);
    MailStreamOptions options;
    options.extra_ca_file = authority.file();
    options.io_timeout = 20s;
    auto stream = MailStream::connect(c.host, peer.port(), true, options);
    if (c.accepted) {
      ASSERT_TRUE(stream) << stream.error().message;
      EXPECT_EQ(stream->read_line().value(), "* OK ready\r\n");
    } else {
      ASSERT_FALSE(stream) << "connected, and the peer's greeting reads " << stream->read_line().value_or("");
      EXPECT_EQ(stream.error().kind, ErrorKind::Network);
      EXPECT_TRUE(stream.error().message.starts_with("TLS handshake with " + c.host + ":" +
                                                     std::to_string(peer.port()) + " failed: "))
          << stream.error().message;
    }
  }
}

}  // namespace
}  // namespace tidewell::net
