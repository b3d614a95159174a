/*
 * Fixes the texts that stand for the enum values and the way back from text to value. Most readers
 * shown here match exactly and give nullopt for an unknown text, while the folder reader ignores
 * case, knows several names per folder and falls back to Custom. The last loop ties both
 * directions together for folder types.
 */
#include "records/enums.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(Enums, TextsInDeclaredOrder) {
  EXPECT_EQ(to_text(ProviderType::Gmail), "gmail");
  EXPECT_EQ(to_text(ProviderType::Outlook), "outlook");
  EXPECT_EQ(to_text(ProviderType::ImapSmtp), "imapsmtp");
  EXPECT_EQ(to_text(ConnectionStatus::Idle), "idle");
  EXPECT_EQ(to_text(ConnectionStatus::Error), "error");
  EXPECT_EQ(to_text(FolderType::Spam), "spam");
  EXPECT_EQ(to_text(FolderType::Custom), "custom");
  EXPECT_EQ(to_text(AuthResult::Neutral), "neutral");
  EXPECT_EQ(to_text(TlsVersion::Tls12), "tls12");
  EXPECT_EQ(to_text(TlsVersion::None), "none");
}

// Case and punctuation count: "Neutral" and "tls1.3" are refused, and so is the empty text.
// Callers get nullopt, not a default value.
TEST(Enums, VerdictTextsAreExact) {
  EXPECT_EQ(auth_result_from_text("neutral"), AuthResult::Neutral);
  EXPECT_EQ(auth_result_from_text("Neutral"), std::nullopt);
  EXPECT_EQ(auth_result_from_text(""), std::nullopt);
  EXPECT_EQ(tls_version_from_text("tls13"), TlsVersion::Tls13);
  EXPECT_EQ(tls_version_from_text("tls1.3"), std::nullopt);
  EXPECT_EQ(provider_type_from_text("GMAIL"), std::nullopt);
  EXPECT_EQ(connection_status_from_text("syncing"), ConnectionStatus::Syncing);
}

// The whole name must match after lower-casing, with no trimming and no search for parts, so "
// inbox", "Trash/Old" and "Junk E-mail" all end as Custom.
TEST(Enums, FolderTypeFromName) {
  struct Case {
    const char* name;
    FolderType type;
  };
  const Case cases[] = {
      {"INBOX", FolderType::Inbox},          {"Inbox", FolderType::Inbox},
      {"inbox", FolderType::Inbox},          {"Sent Items", FolderType::Sent},
      {"SENT MAIL", FolderType::Sent},       {"sent", FolderType::Sent},
      {"Drafts", FolderType::Drafts},        {"Deleted Items", FolderType::Trash},
      {"Bin", FolderType::Trash},            {"Trash", FolderType::Trash},
      {"Junk", FolderType::Spam},            {"spam", FolderType::Spam},
      {"All Mail", FolderType::Archive},     {"archive", FolderType::Archive},
      {"Flagged", FolderType::Starred},      {"starred", FolderType::Starred},
      {"custom", FolderType::Custom},        {"Junk E-mail", FolderType::Custom},
      {"Outbox", FolderType::Custom},        {"Sent Messages", FolderType::Custom},
      {"Trash/Old", FolderType::Custom},     {" inbox", FolderType::Custom},
      {"inbox ", FolderType::Custom},        {"", FolderType::Custom},
      // Full Unicode lower-casing: the Kelvin sign lowers to "k".
      {"JUN\u212A", FolderType::Spam},
      // Dotted capital I lowers to "i" + combining dot, which matches nothing.
      {"\u0130NBOX", FolderType::Custom},
      {"\u0130nbox", FolderType::Custom},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_type_from_name(c.name), c.type) << c.name;
  // Every stored text reads back as the value that wrote it.
  for (int i = 0; i <= static_cast<int>(FolderType::Custom); ++i) {
    // The cast relies on the values running from 0 without gaps and on Custom being last; a value
    // declared after Custom would not be visited.
    auto type = static_cast<FolderType>(i);
    EXPECT_EQ(folder_type_from_name(to_text(type)), type);
  }
}

}  // namespace
}  // namespace tidewell
