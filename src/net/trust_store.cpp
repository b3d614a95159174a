#include "net/trust_store.h"

#include <fmt/core.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tidewell::net {
namespace {

using Clock = std::chrono::steady_clock;

// As long as libcurl keeps its own CA cache by default.
constexpr auto kReloadAfter = std::chrono::hours(24);

struct Entry {
  TrustStore store;
  Clock::time_point loaded;
};

TrustStore own(X509_STORE* store) { return TrustStore(store, &X509_STORE_free); }

// The roots' locations as OpenSSL will look them up; a store read under other ones is not reused.
std::string cache_key(const std::optional<std::string>& extra_ca_file) {
  std::string key = extra_ca_file.value_or("");
  for (const char* name : {X509_get_default_cert_file_env(), X509_get_default_cert_dir_env()}) {
    const char* value = std::getenv(name);
    key += '\n';
    key += value ? value : "";
  }
  return key;
}

Result<TrustStore> load(const std::optional<std::string>& extra_ca_file) {
  TrustStore store = own(X509_STORE_new());
  if (!store) return fail(ErrorKind::Network, "cannot create a certificate store");
  // A missing system bundle leaves the store without roots: every peer then fails verification.
  X509_STORE_set_default_paths(store.get());
  if (extra_ca_file && X509_STORE_load_file(store.get(), extra_ca_file->c_str()) != 1) {
    return fail(ErrorKind::Network, fmt::format("cannot read the CA file {}", *extra_ca_file));
  }
  // libcurl sets the same on the stores it builds itself: an intermediate that is trusted
  // explicitly is enough to anchor a chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

Result<TrustStore> shared_trust_store(const std::optional<std::string>& extra_ca_file) {
  static std::mutex mutex;
  // Never destroyed: connections may still hold the stores while the process exits.
  static auto* cache = new std::map<std::string, Entry>();
  const std::string key = cache_key(extra_ca_file);
  // Held while loading, so that connections opened together wait for one load, not run several.
  std::lock_guard lock(mutex);
  auto now = Clock::now();
  if (auto found = cache->find(key); found != cache->end() && now - found->second.loaded < kReloadAfter) {
    return found->second.store;
  }
  TW_TRY_ASSIGN(TrustStore store, load(extra_ca_file));
  (*cache)[key] = Entry{store, now};
  return store;
}

}  // namespace tidewell::net
