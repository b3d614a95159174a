/*
 * Keeps a log of desktop calls in memory behind one mutex and hands it out as copies or as one
 * JSON object. Opening and revealing consult open_failure_ first, and a refused call leaves no
 * entry. An emitted event is logged and then passed to the one registered listener, while folder
 * requests are answered with real directories under root_. clear() empties the log and the count
 * but keeps the failure text, the focus state and the listener.
 */
#include "recording_facilities.h"

#include "json/writer.h"

namespace tidewell::testhost {
namespace {

// Writes one "key":[...] member without a comma on either side, so the caller places the
// separators; an empty list gives [].
void write_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  append_json_string(out, key);
  out += ":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

RecordingFacilities::RecordingFacilities(std::filesystem::path root) : root_(std::move(root)) {}

std::expected<void, std::string> RecordingFacilities::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  opened_uris_.push_back(uri);
  return {};
}

std::expected<void, std::string> RecordingFacilities::open_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  opened_files_.push_back(path.string());
  return {};
}

std::expected<void, std::string> RecordingFacilities::reveal_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  revealed_files_.push_back(path.string());
  return {};
}

// Takes no lock because root_ is const. A directory that already exists is no error for
// create_directories, so repeated calls give the same path; a real failure is reported as the
// fixed text, without the system's reason.
std::expected<std::filesystem::path, std::string> RecordingFacilities::folder(const char* name) const {
  const auto path = root_ / name;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(std::string("unknown path"));
  return path;
}

std::expected<std::filesystem::path, std::string> RecordingFacilities::downloads_folder() {
  return folder("Downloads");
}

std::expected<std::filesystem::path, std::string> RecordingFacilities::cache_folder() { return folder("cache"); }

bool RecordingFacilities::window_focused() {
  std::lock_guard lock(mutex_);
  return focused_;
}

void RecordingFacilities::present_window() {
  std::lock_guard lock(mutex_);
  ++presented_;
}

void RecordingFacilities::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(title, body);
}

void RecordingFacilities::emit_event(std::string_view name, std::string payload_json) {
  PageEvent event{std::string(name), std::move(payload_json)};
  // The listener is copied under the lock and called after its release: mutex_ is not recursive,
  // so a listener that calls events() or to_json() would otherwise deadlock. The event is already
  // in the log by then. A listener replaced in between may still receive this one event.
  std::function<void(const PageEvent&)> listener;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    listener = listener_;
  }
  if (listener) listener(event);
}

void RecordingFacilities::set_open_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}

void RecordingFacilities::set_focused(bool focused) {
  std::lock_guard lock(mutex_);
  focused_ = focused;
}

void RecordingFacilities::on_event(std::function<void(const PageEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<std::string> RecordingFacilities::opened_uris() const {
  std::lock_guard lock(mutex_);
  return opened_uris_;
}

std::vector<PageEvent> RecordingFacilities::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::string RecordingFacilities::to_json() const {
  // Held for the whole build, so the lists and the count belong to one moment. The fields are read
  // directly because events() or opened_uris() would lock again.
  std::lock_guard lock(mutex_);
  std::string out = "{";
  write_list(out, "opened_uris", opened_uris_);
  out += ',';
  write_list(out, "opened_files", opened_files_);
  out += ',';
  write_list(out, "revealed_files", revealed_files_);
  out += ",\"notifications\":[";
  for (std::size_t i = 0; i < notifications_.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"title\":";
    append_json_string(out, notifications_[i].first);
    out += ",\"body\":";
    append_json_string(out, notifications_[i].second);
    out += '}';
  }
  out += "],\"presented\":" + std::to_string(presented_) + ",\"events\":[";
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, events_[i].name);
    // The payload goes in unquoted since it is JSON already, so a malformed one would spoil the
    // whole object; an empty one becomes null.
    out += ",\"payload\":" + (events_[i].payload_json.empty() ? std::string("null") : events_[i].payload_json) + "}";
  }
  out += "],\"focused\":";
  out += focused_ ? "true" : "false";
  out += '}';
  return out;
}

void RecordingFacilities::clear() {
  std::lock_guard lock(mutex_);
  opened_uris_.clear();
  opened_files_.clear();
  revealed_files_.clear();
  notifications_.clear();
  presented_ = 0;
  events_.clear();
}

}  // namespace tidewell::testhost
