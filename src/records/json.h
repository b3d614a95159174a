#pragma once
// The JSON forms of every record: compact writers in field order, and the readers of the
// records that are read back. Readers return the JSON failure; callers turn it into a
// MailError with JsonError::to_mail_error when they pass it on.
#include <string>
#include <string_view>
#include <vector>

#include "json/json_error.h"
#include "records/account.h"
#include "records/commands.h"
#include "records/content.h"
#include "records/events.h"

namespace tidewell {

// Accounts and authentication.
std::string auth_config_to_json(const AuthConfig& config);
[[nodiscard]] JsonResult<AuthConfig> auth_config_from_json(std::string_view text);
std::string account_summary_to_json(const AccountSummary& summary);
std::string write_accounts_json(const std::vector<AccountSummary>& accounts);

// Mail content.
std::string recipient_to_json(const Recipient& recipient);
std::string recipients_to_json(const std::vector<Recipient>& recipients);
std::string header_pair_to_json(const HeaderPair& pair);
std::string header_pairs_to_json(const std::vector<HeaderPair>& pairs);
std::string security_status_to_json(const SecurityStatus& status);
std::string attachment_to_json(const Attachment& attachment);
std::string message_to_json(const Message& message);
std::string thread_summary_to_json(const ThreadSummary& summary);
std::string folder_to_json(const Folder& folder);
std::string thread_detail_to_json(const ThreadDetail& detail);
std::string write_folders_json(const std::vector<Folder>& folders);
std::string write_threads_json(const std::vector<ThreadSummary>& threads);
std::string string_list_to_json(const std::vector<std::string>& list);

[[nodiscard]] JsonResult<Recipient> recipient_from_json(std::string_view text);
[[nodiscard]] JsonResult<std::vector<Recipient>> recipients_from_json(std::string_view text);
// The same two into an existing value, reusing the room its strings have: for a caller that
// reads many rows one after another. On failure `out` holds a partial read.
[[nodiscard]] JsonResult<void> recipient_from_json_into(std::string_view text, Recipient& out);
[[nodiscard]] JsonResult<void> recipients_from_json_into(std::string_view text, std::vector<Recipient>& out);
[[nodiscard]] JsonResult<std::vector<HeaderPair>> header_pairs_from_json(std::string_view text);
[[nodiscard]] JsonResult<SecurityStatus> security_status_from_json(std::string_view text);
[[nodiscard]] JsonResult<std::vector<std::string>> string_list_from_json(std::string_view text);

// Token endpoint answers. Failures of this reader and of the AuthConfig, AccountSecrets and
// ImapInput readers never quote a value they found, whatever its kind.
[[nodiscard]] JsonResult<TokenExchangeResponse> token_response_from_json(std::string_view text);

// Command arguments (the JSON value under the argument's name). They are read as values of an
// already parsed object: members in key order, the last of a repeated key, failures without
// a position.
[[nodiscard]] JsonResult<SendRequest> send_request_from_json(std::string_view text);
[[nodiscard]] JsonResult<MessageAction> message_action_from_json(std::string_view text);
[[nodiscard]] JsonResult<ImapInput> imap_input_from_json(std::string_view text);

// Events and small page answers.
std::string mail_event_payload_to_json(const MailEventPayload& payload);
std::string sign_in_readiness_to_json(const SignInReadiness& readiness);
std::string search_hit_to_json(const SearchHit& hit);
std::string write_search_hits_json(const std::vector<SearchHit>& hits);

// Credential-store secrets.
std::string account_secrets_to_json(const AccountSecrets& secrets);
[[nodiscard]] JsonResult<AccountSecrets> account_secrets_from_json(std::string_view text);

}  // namespace tidewell
