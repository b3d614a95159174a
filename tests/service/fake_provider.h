#pragma once
// A provider of the tests' own: serves folders and message pages from memory, records what it
// was asked, and can hold a call until the test lets it go.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "providers/provider.h"

namespace tidewell::testing {

class FakeProvider final : public providers::MailProvider {
 public:
  std::vector<Folder> folders;
  std::map<std::string, std::vector<Message>> messages_by_folder;

  Result<bool> test_connection() override { return true; }

  Result<std::vector<Folder>> sync_folders() override {
    wait_while_held();
    return folders;
  }

  Result<providers::MessagePage> sync_messages(const std::string& folder_id,
                                               const std::optional<std::string>&) override {
    auto it = messages_by_folder.find(folder_id);
    if (it == messages_by_folder.end()) return fail(ErrorKind::NotFound, "folder " + folder_id);
    return providers::MessagePage{it->second, std::nullopt};
  }

  Result<std::string> send_message(const providers::OutgoingMessage& message) override {
    return message.message_id.value_or("sent");
  }

  Result<void> move_messages(std::span<const Message>, const Folder&, const Folder&) override { return {}; }
  Result<void> delete_messages(std::span<const Message>, const Folder&) override { return {}; }
  Result<void> update_flags(std::span<const Message>, const Folder&, std::optional<bool>,
                            std::optional<bool>) override {
    return {};
  }

  // sync_folders waits while the provider is held.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` calls are waiting in sync_folders.
  void wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  void wait_while_held() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace tidewell::testing
