#pragma once
// The five closed enumerations and their one text form each.
#include <optional>
#include <span>
#include <string_view>

namespace tidewell {

enum class ProviderType { Gmail, Outlook, ImapSmtp };
enum class ConnectionStatus { Connected, Syncing, Idle, Error };
enum class FolderType { Inbox, Sent, Drafts, Archive, Spam, Trash, Starred, Custom };
enum class AuthResult { Pass, Fail, Neutral, None };
enum class TlsVersion { Tls13, Tls12, None };

std::string_view to_text(ProviderType value);
std::string_view to_text(ConnectionStatus value);
std::string_view to_text(FolderType value);
std::string_view to_text(AuthResult value);
std::string_view to_text(TlsVersion value);

// Exact (case-sensitive) matches of the texts above; nullopt for anything else.
std::optional<ProviderType> provider_type_from_text(std::string_view text);
std::optional<ConnectionStatus> connection_status_from_text(std::string_view text);
std::optional<AuthResult> auth_result_from_text(std::string_view text);
std::optional<TlsVersion> tls_version_from_text(std::string_view text);

// Every text of an enumeration, in declaration order (for "expected one of" messages).
std::span<const std::string_view> auth_result_texts();
std::span<const std::string_view> tls_version_texts();

// Classifies a stored folder type or a server's folder name; never fails (unknown: Custom).
FolderType folder_type_from_name(std::string_view name);

}  // namespace tidewell
