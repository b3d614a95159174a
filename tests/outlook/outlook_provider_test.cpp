// Building the Outlook provider from an account.
#include <gtest/gtest.h>

#include "providers/outlook/outlook_provider.h"

namespace tidewell::providers::outlook {
namespace {

Result<std::string> no_token() { return fail(ErrorKind::Internal, "no token wanted"); }

TEST(OutlookProvider, NeedsOAuthSettingsWhateverTheProviderType) {
  GraphSettings settings;
  for (AuthConfig config : {AuthConfig(ImapSmtpConfig{}), AuthConfig(MockAuth{})}) {
    Account account = account_new("acc_outlook_1", "Me", "me@example.com", ProviderType::Outlook, config);
    auto provider = OutlookProvider::create(account, settings, no_token);
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error(), make_error(ErrorKind::Authentication, "Outlook / M365 provider requires OAuth2 credentials"));
  }
  Account gmail_typed = account_new("acc_x", "Me", "me@example.com", ProviderType::Gmail, OAuthTokenData{});
  auto provider = OutlookProvider::create(gmail_typed, settings, no_token);
  ASSERT_TRUE(provider) << provider.error().message;
  EXPECT_EQ((*provider)->account_id(), "acc_x");
  // Attachments are never fetched from Graph: only stored data can be shown.
  EXPECT_EQ((*provider)->fetch_attachment(Message{}, Attachment{}).error(),
            make_error(ErrorKind::NotFound, "This attachment is not available offline"));
  settings.graph_origin = "graph.microsoft.com";
  EXPECT_EQ(OutlookProvider::create(gmail_typed, settings, no_token).error().kind, ErrorKind::Validation);
}

}  // namespace
}  // namespace tidewell::providers::outlook
