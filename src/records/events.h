/*
 * Describes changes to stored mail as four comparable records, of which a MailEvent holds one at a
 * time. mail_event_payload turns such an event into the flat MailEventPayload, whose kind text
 * tells the cases apart once the variant's type is gone.
 */
#pragma once
// What the mail service publishes when stored mail changes, and the page's form of it.
#include <cstdint>
#include <string>
#include <variant>

#include "records/content.h"

namespace tidewell {

struct NewMailEvent {
  std::string account_id;
  Message message;
  friend bool operator==(const NewMailEvent&, const NewMailEvent&) = default;
};
struct FlagsChangedEvent {
  std::string account_id;
  std::string message_id;
  bool is_read = false;
  friend bool operator==(const FlagsChangedEvent&, const FlagsChangedEvent&) = default;
};
struct FoldersChangedEvent {
  std::string account_id;
  Folder folder;
  friend bool operator==(const FoldersChangedEvent&, const FoldersChangedEvent&) = default;
};
struct SyncedEvent {
  std::string account_id;
  std::uint64_t new_count = 0;
  friend bool operator==(const SyncedEvent&, const SyncedEvent&) = default;
};

using MailEvent = std::variant<NewMailEvent, FlagsChangedEvent, FoldersChangedEvent, SyncedEvent>;

// The field table in events_json.cpp writes new_count without a condition, so a payload that never
// sets it still carries 0 in its JSON.
struct MailEventPayload {
  std::string kind;  // "new_mail", "flags", "folders", "synced"
  std::string account_id;
  std::uint64_t new_count = 0;
  friend bool operator==(const MailEventPayload&, const MailEventPayload&) = default;
};

MailEventPayload mail_event_payload(const MailEvent& event);

}  // namespace tidewell
