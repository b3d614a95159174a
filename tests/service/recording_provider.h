#pragma once
// A provider that records every change it is asked to make on the server, answers with what the
// test set, and lets a test look at the store at the moment a call arrives.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers/provider.h"

namespace tidewell::testing {

class RecordingProvider final : public providers::MailProvider {
 public:
  struct Call {
    std::string operation;  // "update_flags", "move_messages", "delete_messages"
    std::vector<std::string> message_ids;
    std::string folder_id;  // the folder the messages lie in
    std::string target_id;  // move_messages only
    std::optional<bool> is_read;
    std::optional<bool> is_flagged;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // Answers of the next calls; success when unset.
  std::optional<MailError> change_error;
  Result<std::string> send_answer = std::string("sent-1");
  // Runs at the start of every call that changes something on the server.
  std::function<void(const Call&)> on_call;
  // Runs once a message has gone out, before the answer.
  std::function<void(const providers::OutgoingMessage&)> on_send;

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<providers::OutgoingMessage> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  Result<bool> test_connection() override { return true; }
  Result<std::vector<Folder>> sync_folders() override { return std::vector<Folder>{}; }
  Result<providers::MessagePage> sync_messages(const std::string&, const std::optional<std::string>&) override {
    return providers::MessagePage{};
  }
  Result<std::string> send_message(const providers::OutgoingMessage& message) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(message);
    }
    if (on_send) on_send(message);
    return send_answer;
  }
  Result<void> move_messages(std::span<const Message> messages, const Folder& source, const Folder& target) override {
    return record({"move_messages", ids(messages), source.id, target.id, std::nullopt, std::nullopt});
  }
  Result<void> delete_messages(std::span<const Message> messages, const Folder& folder) override {
    return record({"delete_messages", ids(messages), folder.id, "", std::nullopt, std::nullopt});
  }
  Result<void> update_flags(std::span<const Message> messages, const Folder& folder, std::optional<bool> is_read,
                            std::optional<bool> is_flagged) override {
    return record({"update_flags", ids(messages), folder.id, "", is_read, is_flagged});
  }

 private:
  static std::vector<std::string> ids(std::span<const Message> messages) {
    std::vector<std::string> out;
    for (const Message& m : messages) out.push_back(m.id);
    return out;
  }

  Result<void> record(Call call) {
    if (on_call) on_call(call);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (change_error) return std::unexpected(*change_error);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<providers::OutgoingMessage> sent_;
};

}  // namespace tidewell::testing
