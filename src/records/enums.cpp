/*
 * Turns the enumerations into their texts and back by way of constant tables whose order is that
 * of the enumerators. to_text uses the value as an index, and find_text casts a found index back
 * to the value, so both directions rest on the same table. Folder types go back through a separate
 * list of names, which accepts several names for one type and ignores case.
 */
#include "records/enums.h"

#include <array>
#include <string>

#include "util/text.h"

namespace tidewell {
namespace {

// A table must change together with its enumeration in enums.h: FolderType::Trash is 5, and
// kFolderTexts[5] is "trash". An enumerator inserted in one place alone shifts the texts after it.
constexpr std::array<std::string_view, 3> kProviderTexts{"gmail", "outlook", "imapsmtp"};
constexpr std::array<std::string_view, 4> kStatusTexts{"connected", "syncing", "idle", "error"};
constexpr std::array<std::string_view, 8> kFolderTexts{"inbox", "sent",    "drafts", "archive",
                                                       "spam",  "trash",   "starred", "custom"};
constexpr std::array<std::string_view, 4> kAuthTexts{"pass", "fail", "neutral", "none"};
constexpr std::array<std::string_view, 3> kTlsTexts{"tls13", "tls12", "none"};

// E is named by the caller since it appears only in the return type. "tls12" is found at index 1
// and gives TlsVersion::Tls12; "TLS12" matches nothing and gives nullopt.
template <typename E, std::size_t N>
std::optional<E> find_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

struct FolderName {
  std::string_view name;
  FolderType type;
};

// Names are compared in lower case, so an entry with a capital would never match. "custom" needs
// no entry, as the fallback already gives it.
constexpr std::array<FolderName, 14> kFolderNames{{
    {"inbox", FolderType::Inbox},
    {"sent", FolderType::Sent},
    {"sent mail", FolderType::Sent},
    {"sent items", FolderType::Sent},
    {"drafts", FolderType::Drafts},
    {"archive", FolderType::Archive},
    {"all mail", FolderType::Archive},
    {"spam", FolderType::Spam},
    {"junk", FolderType::Spam},
    {"trash", FolderType::Trash},
    {"bin", FolderType::Trash},
    {"deleted items", FolderType::Trash},
    {"starred", FolderType::Starred},
    {"flagged", FolderType::Starred},
}};

}  // namespace

std::string_view to_text(ProviderType v) { return kProviderTexts[static_cast<std::size_t>(v)]; }
std::string_view to_text(ConnectionStatus v) { return kStatusTexts[static_cast<std::size_t>(v)]; }
std::string_view to_text(FolderType v) { return kFolderTexts[static_cast<std::size_t>(v)]; }
std::string_view to_text(AuthResult v) { return kAuthTexts[static_cast<std::size_t>(v)]; }
std::string_view to_text(TlsVersion v) { return kTlsTexts[static_cast<std::size_t>(v)]; }

std::optional<ProviderType> provider_type_from_text(std::string_view t) {
  return find_text<ProviderType>(kProviderTexts, t);
}
std::optional<ConnectionStatus> connection_status_from_text(std::string_view t) {
  return find_text<ConnectionStatus>(kStatusTexts, t);
}
std::optional<AuthResult> auth_result_from_text(std::string_view t) {
  return find_text<AuthResult>(kAuthTexts, t);
}
std::optional<TlsVersion> tls_version_from_text(std::string_view t) {
  return find_text<TlsVersion>(kTlsTexts, t);
}

// The span views a table that lives as long as the program, so callers may keep it.
std::span<const std::string_view> auth_result_texts() { return kAuthTexts; }
std::span<const std::string_view> tls_version_texts() { return kTlsTexts; }

// Matches the whole name: "Sent Items" gives Sent, but "Sent Items 2023" gives Custom. Each text
// of to_text(FolderType) comes back as its own type.
FolderType folder_type_from_name(std::string_view name) {
  std::string lower = to_lower_unicode(name);
  for (const auto& entry : kFolderNames) {
    if (entry.name == lower) return entry.type;
  }
  return FolderType::Custom;
}

}  // namespace tidewell
