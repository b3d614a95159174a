#pragma once
// A desktop for the sign-in and account commands' tests: it records the page events, the URLs
// handed to the opener and the window requests, and lets a test script what opening a URL does
// (a browser that follows it, or a failure).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "net/form.h"

namespace tidewell::desktop::testing {

struct PageEvent {
  std::string name;
  std::string payload;  // JSON
  friend bool operator==(const PageEvent&, const PageEvent&) = default;
};

class ScriptedDesktop final : public DesktopFacilities {
 public:
  using Opener = std::function<std::expected<void, std::string>(const std::string& uri)>;

  // What handing a URL to the default program does; without one it only records.
  void set_opener(Opener opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
  }

  std::expected<void, std::string> open_uri(const std::string& uri) override {
    Opener opener;
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(uri);
      opener = opener_;
    }
    return opener ? opener(uri) : std::expected<void, std::string>{};
  }
  std::expected<void, std::string> open_file(const std::filesystem::path&) override {
    return std::unexpected("not used here");
  }
  std::expected<void, std::string> reveal_file(const std::filesystem::path&) override {
    return std::unexpected("not used here");
  }
  std::expected<std::filesystem::path, std::string> downloads_folder() override {
    return std::unexpected("unknown path");
  }
  std::expected<std::filesystem::path, std::string> cache_folder() override { return std::unexpected("unknown path"); }
  bool window_focused() override { return false; }
  void present_window() override {
    std::lock_guard lock(mutex_);
    ++presented_;
  }
  void notify(const std::string&, const std::string&) override {}
  void emit_event(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload_json)});
    changed_.notify_all();
  }

  std::vector<PageEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int presented() const {
    std::lock_guard lock(mutex_);
    return presented_;
  }
  // The payload of the `count`-th event of that name (1 for the first), once it has arrived.
  std::optional<std::string> wait_for_event(std::string_view name, int count = 1,
                                            std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      int seen = 0;
      for (const auto& event : events_) {
        if (event.name == name && ++seen == count) {
          found = event.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Opener opener_;
  std::vector<PageEvent> events_;
  std::vector<std::string> opened_;
  int presented_ = 0;
};

// The URL of a `sign_in_url` payload (a JSON string of a URL, which needs no escapes).
inline std::string url_of_payload(const std::string& payload) { return payload.substr(1, payload.size() - 2); }

// A query parameter of a URL, decoded.
inline std::optional<std::string> query_parameter(const std::string& url, std::string_view name) {
  const auto mark = url.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::optional<std::string> value;
  for (auto& [key, v] : net::form_decode(std::string_view(url).substr(mark + 1))) {
    if (key == name) value = v;
  }
  return value;
}

// The port of a "http://127.0.0.1:{port}/callback" redirect URI; 0 when it is not one.
inline std::uint16_t loopback_port(const std::string& redirect_uri) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  constexpr std::string_view suffix = "/callback";
  if (!redirect_uri.starts_with(prefix) || !redirect_uri.ends_with(suffix)) return 0;
  const std::string digits = redirect_uri.substr(prefix.size(), redirect_uri.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoul(digits));
}

// Whether something accepts TCP connections on 127.0.0.1 at that port.
inline bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace tidewell::desktop::testing
