#pragma once
// Mail content records: folders, conversations, messages, attachments, addresses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enums.h"
#include "util/time.h"

namespace tidewell {

// The sender given to a message whose sender is missing or unreadable: one fixed address for the
// parser and the store alike.
inline constexpr std::string_view kPlaceholderSenderEmail = "unknown-sender@tidewell.invalid";

struct Recipient {
  std::optional<std::string> name;
  std::string email;
  friend bool operator==(const Recipient&, const Recipient&) = default;
};

struct HeaderPair {
  std::string key;
  std::string value;
  friend bool operator==(const HeaderPair&, const HeaderPair&) = default;
};

struct SecurityStatus {
  AuthResult spf = AuthResult::None;
  AuthResult dkim = AuthResult::None;
  AuthResult dmarc = AuthResult::None;
  TlsVersion encryption = TlsVersion::None;
  friend bool operator==(const SecurityStatus&, const SecurityStatus&) = default;
};

struct Attachment {
  std::string id;
  std::string message_id;
  std::string filename;
  std::string content_type;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> content_id;
  std::optional<std::string> data_base64;  // standard base64 of the whole content
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct Folder {
  std::string id;
  std::string account_id;
  std::string name;
  FolderType folder_type = FolderType::Custom;
  std::uint32_t total_count = 0;
  std::uint32_t unread_count = 0;
  std::optional<std::string> sync_cursor;
  friend bool operator==(const Folder&, const Folder&) = default;
};

struct ThreadSummary {
  std::string id;
  std::string account_id;
  std::string folder_id;
  std::string subject;
  std::string snippet;
  Timestamp last_message_at;
  std::uint32_t message_count = 0;
  std::uint32_t unread_count = 0;
  bool has_attachments = false;
  bool is_flagged = false;
  std::vector<Recipient> participants;
  Recipient latest_from;
  friend bool operator==(const ThreadSummary&, const ThreadSummary&) = default;
};

struct Message {
  std::string id;
  std::string thread_id;  // empty until the store assigns a conversation
  std::string account_id;
  std::string folder_id;
  std::optional<std::string> message_id_header;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  Recipient from;
  std::vector<Recipient> to;
  std::vector<Recipient> cc;
  std::vector<Recipient> bcc;
  std::string subject;
  std::string snippet;
  std::string body_text;
  std::optional<std::string> body_html;
  Timestamp received_at;
  bool is_read = false;
  bool is_flagged = false;
  bool is_draft = false;
  bool has_attachments = false;
  SecurityStatus security_status;
  std::vector<Attachment> attachments;
  std::vector<HeaderPair> headers;
  // IMAP: the UIDVALIDITY of the mailbox the message was fetched from. The UID in its id names
  // this message only while the mailbox keeps that value. Not part of the record's JSON form.
  std::optional<std::uint32_t> uid_validity;
  // The copy the send command keeps of a message it sent, until the server lists the message:
  // the server's page decides nothing about it, and it decides nothing about where its
  // conversation is filed. Not part of the record's JSON form.
  bool kept_copy = false;
  // IMAP, for a message without a Message-ID: what names it whatever UID the server gives it
  // (see message_identity). Not part of the record's JSON form.
  std::optional<std::string> content_identity;
  friend bool operator==(const Message&, const Message&) = default;
};

// The one identity by which a message is found again once the server numbered it anew or it
// moved: its Message-ID, else its content identity. None when it has neither; two messages of
// one identity are copies of one message.
inline const std::string* message_identity(const std::optional<std::string>& message_id_header,
                                           const std::optional<std::string>& content_identity) {
  if (message_id_header && !message_id_header->empty()) return &*message_id_header;
  if (content_identity && !content_identity->empty()) return &*content_identity;
  return nullptr;
}
inline const std::string* message_identity(const Message& m) {
  return message_identity(m.message_id_header, m.content_identity);
}

struct ThreadDetail {
  ThreadSummary thread;
  std::vector<Message> messages;  // oldest first
  friend bool operator==(const ThreadDetail&, const ThreadDetail&) = default;
};

// Element-by-element copies (records are values; these exist for callers that copy lists).
inline std::vector<Attachment> clone_attachments(const std::vector<Attachment>& v) { return v; }
inline std::vector<Recipient> clone_recipients(const std::vector<Recipient>& v) { return v; }
inline std::vector<HeaderPair> clone_header_pairs(const std::vector<HeaderPair>& v) { return v; }

}  // namespace tidewell
