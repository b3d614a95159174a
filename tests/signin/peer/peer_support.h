#pragma once
// What the sign-in and account peer tests share: the recording vault on libsecret's file backend
// and a browser that follows a URL in the background as the user's would.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/recording_vault.h"
#include "net/http_client.h"
#include "servers/peers.h"

namespace tidewell::desktop::testing {

using tidewell::testing::database_bytes;
using tidewell::testing::RecordingVault;
using tidewell::testing::stored_secret;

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
    threads_.emplace_back([this, url = std::move(url)]() mutable {
      net::HttpClientOptions options;
      options.extra_ca_file = peers::test_ca_file();
      options.timeout = std::chrono::seconds(60);
      BrowserPage page;
      if (auto client = net::HttpClient::create(options); !client) {
        page.text = client.error().message;
      } else {
        // The client follows no redirect to another origin (the loopback callback is one); a
        // browser does.
        for (int hop = 0; hop <= 10; ++hop) {
          auto answer = client->send(net::HttpRequest::get(url));
          if (!answer) {
            page.text = answer.error().message;
            break;
          }
          page = {answer->status, answer->text()};
          auto location = answer->header("Location");
          if (answer->status / 100 != 3 || !location) break;
          url = std::string(*location);
        }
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

}  // namespace tidewell::desktop::testing
