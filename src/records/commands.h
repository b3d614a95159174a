#pragma once
// The structured arguments of the send, thread_action and add_imap_account commands, and the
// small records the page receives from sign_in_ready and search; the token endpoint's answer;
// an account's secrets in the credential store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/content.h"
#include "util/time.h"

namespace tidewell {

struct SendRequest {
  std::string account_id;
  std::vector<Recipient> to;
  std::vector<Recipient> cc;
  std::vector<Recipient> bcc;
  std::string subject;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<Attachment> attachments;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  friend bool operator==(const SendRequest&, const SendRequest&) = default;
};

// The copies of one message a move put in its target folder, as the IMAP server named them
// (UIDPLUS): their UIDs there, which hold only while that mailbox keeps `uid_validity`.
struct MovedCopies {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> uids;
  friend bool operator==(const MovedCopies&, const MovedCopies&) = default;
};

// One message a move took, as the move's answer names it and its Undo names it back: its id
// then, and its identity (message_identity: its Message-ID, or for a message without one its
// content identity), by which it is found once a sync has stored it anew under another id; and,
// where the server named them, the copies the move put in the target, which its Undo moves back
// and no other copy the target holds of the message.
struct MessageRef {
  std::string id;
  std::optional<std::string> message_id_header;
  std::optional<MovedCopies> copies = std::nullopt;
  friend bool operator==(const MessageRef&, const MessageRef&) = default;
};

struct MessageAction {
  std::optional<std::string> action;
  std::optional<bool> is_read;
  std::optional<bool> is_flagged;
  std::optional<std::string> target_folder_id;
  // The folder whose messages of the conversation a move or deletion takes: the one the page's
  // row shows it in (a search row: its hit's). None: the conversation's own folder.
  std::optional<std::string> from_folder_id = std::nullopt;
  // Exactly these messages, lying in from_folder_id, and no other (an Undo: what the action
  // moved). None: every message of the conversation in that folder.
  std::optional<std::vector<MessageRef>> messages = std::nullopt;
  friend bool operator==(const MessageAction&, const MessageAction&) = default;
};

struct ImapInput {
  std::string name;
  std::string email;
  std::string username;
  std::string password;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  friend bool operator==(const ImapInput&, const ImapInput&) = default;
};

struct TokenExchangeResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> id_token;
  friend bool operator==(const TokenExchangeResponse&, const TokenExchangeResponse&) = default;
};

struct AccountSecrets {
  std::string account_id;
  std::string access_token;  // for an IMAP/SMTP account: its password
  std::optional<std::string> refresh_token;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<Timestamp> expires_at;
  std::vector<std::string> scopes;
  friend bool operator==(const AccountSecrets&, const AccountSecrets&) = default;
};

struct SignInReadiness {
  bool google = false;
  bool microsoft = false;
  friend bool operator==(const SignInReadiness&, const SignInReadiness&) = default;
};

struct SearchHit {
  std::string message_id;
  std::string thread_id;
  std::string account_id;
  std::string folder_id;
  std::string subject;
  std::string snippet;
  std::string from;  // "Name <address>" or the address alone
  Timestamp received_at;
  bool has_attachments = false;
  bool is_unread = false;
  float score = 0.0f;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

}  // namespace tidewell
