#pragma once
// What the sign-in and account peer tests share: a credential vault on libsecret's file backend
// that notes every key written, a browser that follows a URL in the background as the user's
// would, and the bytes of the database files.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/keyring_store.h"
#include "net/http_client.h"
#include "servers/peers.h"

namespace tidewell::desktop::testing {

class RecordingVault final : public CredentialVault {
 public:
  VaultResult<void> prepare(std::string_view service, std::string_view key) override {
    return inner_->prepare(service, key);
  }
  VaultResult<void> write(std::string_view service, std::string_view key, std::string_view value) override {
    {
      std::lock_guard lock(mutex_);
      written_.insert(std::string(key));
    }
    return inner_->write(service, key, value);
  }
  VaultResult<std::string> read(std::string_view service, std::string_view key) override {
    return inner_->read(service, key);
  }
  VaultResult<void> erase(std::string_view service, std::string_view key) override {
    return inner_->erase(service, key);
  }
  std::set<std::string> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::shared_ptr<CredentialVault> inner_ = secret_service_vault();
  mutable std::mutex mutex_;
  std::set<std::string> written_;
};

// What the next start of the application would read: a new store on the same backend.
inline std::optional<std::string> stored_secret(const std::string& key) { return keyring_get(keyring_store_new(), key); }

struct BrowserPage {
  int status = 0;     // 0 when nothing answered
  std::string text;   // the page, or the failure
};

// Opens URLs the way a browser does (following redirects, trusting the test CA), each on a thread
// of its own so that the caller is not held up.
class ScriptedBrowser {
 public:
  ~ScriptedBrowser() { finish(); }
  void follow(std::string url) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, url = std::move(url)] {
      net::HttpClientOptions options;
      options.extra_ca_file = peers::test_ca_file();
      options.timeout = std::chrono::seconds(60);
      BrowserPage page;
      if (auto client = net::HttpClient::create(options); !client) {
        page.text = client.error().message;
      } else if (auto answer = client->send(net::HttpRequest::get(url)); !answer) {
        page.text = answer.error().message;
      } else {
        page = {answer->status, answer->text()};
      }
      std::lock_guard done(mutex_);
      pages_.push_back(std::move(page));
    });
  }
  // Waits for every page opened so far; the pages in the order they finished.
  std::vector<BrowserPage> finish() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<BrowserPage> pages_;
};

// Every byte of the database and its write-ahead log.
inline std::string database_bytes(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

}  // namespace tidewell::desktop::testing
