#pragma once
// A stand-in for the desktop that records the notifications and page events it is given, in
// one list so their order shows, and lets a test wait for them or hold the relay in emit_event.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace tidewell::testing {

class RecordingDesktop final : public desktop::DesktopFacilities {
 public:
  struct Call {
    std::string what;  // "notify" or "event"
    std::string first;   // title, or the event's name
    std::string second;  // body, or the payload
    friend bool operator==(const Call&, const Call&) = default;
  };

  bool focused = false;

  std::expected<void, std::string> open_uri(const std::string&) override { return {}; }
  std::expected<void, std::string> open_file(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> reveal_file(const std::filesystem::path&) override { return {}; }
  std::expected<std::filesystem::path, std::string> downloads_folder() override {
    return std::unexpected(std::string("unknown path"));
  }
  std::expected<std::filesystem::path, std::string> cache_folder() override {
    return std::unexpected(std::string("unknown path"));
  }
  bool window_focused() override {
    std::lock_guard lock(mutex_);
    return focused;
  }
  void present_window() override {}
  void notify(const std::string& title, const std::string& body) override { record({"notify", title, body}); }
  void emit_event(std::string_view name, std::string payload_json) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
    calls_.push_back({"event", std::string(name), std::move(payload_json)});
    changed_.notify_all();
  }

  // emit_event waits while held.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  // Waits (up to a generous limit) until `count` calls were recorded; the calls so far.
  std::vector<Call> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<Call> calls_;
};

}  // namespace tidewell::testing
