#pragma once
// The certificates the HTTP client's TLS connections trust: the system's roots (OpenSSL's
// default locations, so SSL_CERT_FILE and SSL_CERT_DIR apply as they do to the mail streams)
// and an optional extra CA file. Parsing the system bundle costs tens of milliseconds, so each
// set is read once and shared by every connection that needs it, then read again after a day
// so that a long-running process sees updated roots.
#include <memory>
#include <optional>
#include <string>

#include "error.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace tidewell::net {

using TrustStore = std::shared_ptr<x509_store_st>;

// The shared store for these roots; safe to call from any thread. An SSL_CTX that takes the
// store must hold its own reference (SSL_CTX_set1_cert_store). Fails (Network) when the extra
// CA file cannot be read.
[[nodiscard]] Result<TrustStore> shared_trust_store(const std::optional<std::string>& extra_ca_file);

}  // namespace tidewell::net
