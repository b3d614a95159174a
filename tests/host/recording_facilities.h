#pragma once
// A stand-in for the window's desktop facilities that records what the commands asked of it,
// for the command tests and the loopback test host. Thread-safe: bodies call it from the run
// time's threads.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.h"

namespace tidewell::testhost {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

class RecordingFacilities final : public desktop::DesktopFacilities {
 public:
  // Downloads and cache folders are made under `root` on first use.
  explicit RecordingFacilities(std::filesystem::path root);

  std::expected<void, std::string> open_uri(const std::string& uri) override;
  std::expected<void, std::string> open_file(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override;
  std::expected<std::filesystem::path, std::string> downloads_folder() override;
  std::expected<std::filesystem::path, std::string> cache_folder() override;
  bool window_focused() override;
  void present_window() override;
  void notify(const std::string& title, const std::string& body) override;
  void emit_event(std::string_view name, std::string payload_json) override;

  // Makes open_uri, open_file and reveal_file fail with `text` (none: succeed again).
  void set_open_failure(std::optional<std::string> text);
  void set_focused(bool focused);
  // Called (on the caller's thread) for every emitted event, after it is recorded.
  void on_event(std::function<void(const PageEvent&)> listener);

  std::vector<std::string> opened_uris() const;
  std::vector<PageEvent> events() const;
  // Everything recorded, as one JSON object: opened_uris, opened_files, revealed_files,
  // notifications [{title, body}], presented (a count), events [{name, payload}], focused.
  std::string to_json() const;
  void clear();

 private:
  std::expected<std::filesystem::path, std::string> folder(const char* name) const;

  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::optional<std::string> open_failure_;
  bool focused_ = true;
  std::vector<std::string> opened_uris_;
  std::vector<std::string> opened_files_;
  std::vector<std::string> revealed_files_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  int presented_ = 0;
  std::vector<PageEvent> events_;
  std::function<void(const PageEvent&)> listener_;
};

}  // namespace tidewell::testhost
