// The account the add-account form describes: which fields are required, how names, user names
// and the SMTP security follow from the input, and what the credential store keeps.
#include <gtest/gtest.h>

#include <functional>

#include "service/add_account.h"

namespace tidewell::service {
namespace {

// A complete input that passes validation. Each test starts from it and changes only the fields
// under test, so a different result can be traced to those changes.
ImapInput form() {
  ImapInput input;
  input.name = "Work";
  input.email = "ada@example.org";
  input.username = "ada";
  input.password = "secret";
  input.imap_host = "imap.example.org";
  input.imap_port = 993;
  input.smtp_host = "smtp.example.org";
  input.smtp_port = 587;
  return input;
}

TEST(ImapAccountFromInput, SmtpSecurityFollowsThePortAndImapIsAlwaysTls) {
  struct Case {
    std::uint16_t imap_port;
    std::uint16_t smtp_port;
    bool smtp_tls;
  };
  // Only SMTP port 465 starts in TLS; 587 and 25 both begin in plain text and upgrade through
  // STARTTLS. The two rows with IMAP port 143 show that neither the IMAP port nor its usual
  // plain-text start affects the outcome.
  for (const Case c : {Case{993, 465, true}, Case{993, 587, false}, Case{143, 25, false}, Case{143, 465, true}}) {
    ImapInput input = form();
    input.imap_port = c.imap_port;
    input.smtp_port = c.smtp_port;
    auto account = imap_account_from_input(input);
    ASSERT_TRUE(account) << account.error().message;
    const auto& config = std::get<ImapSmtpConfig>(account->auth_config);
    EXPECT_TRUE(config.imap_tls) << c.imap_port;
    EXPECT_FALSE(config.imap_starttls) << c.imap_port;
    EXPECT_EQ(config.imap_port, c.imap_port);
    EXPECT_EQ(config.smtp_port, c.smtp_port);
    EXPECT_EQ(config.smtp_tls, c.smtp_tls) << c.smtp_port;
    // Exactly one of the two SMTP flags is set, so no port yields an unencrypted configuration.
    EXPECT_EQ(config.smtp_starttls, !c.smtp_tls) << c.smtp_port;
  }
}

TEST(ImapAccountFromInput, BlankFieldsFallBackToTheEmail) {
  ImapInput input = form();
  input.name = " \t";
  input.email = "  ada@example.org ";
  // In UTF-8 this character takes three bytes, so a blank check that looks only for ASCII spaces
  // would keep it as the user name.
  input.username = "\u3000";  // ideographic space: white space too
  input.password = "   ";       // spaces are a password
  input.imap_host = " imap.example.org ";
  input.smtp_host = "";  // left to the connection test
  auto account = imap_account_from_input(input);
  ASSERT_TRUE(account) << account.error().message;
  // The name falls back to the untrimmed address, while the user name below falls back to the
  // trimmed one.
  EXPECT_EQ(account->name, "  ada@example.org ") << "the name takes the address as typed";
  EXPECT_EQ(account->email, "ada@example.org");
  EXPECT_EQ(account->provider_type, ProviderType::ImapSmtp);
  EXPECT_EQ(account->connection_status, ConnectionStatus::Connected);
  EXPECT_EQ(account->last_sync_at, std::nullopt);
  EXPECT_TRUE(account->id.starts_with("acc_imap_")) << account->id;
  EXPECT_EQ(account->id.size(), std::string_view("acc_imap_").size() + 32);
  // The search starts at 9, the length of the prefix, because letters such as "i" and "m" in it
  // are not hex digits.
  EXPECT_EQ(account->id.find_first_not_of("0123456789abcdef", 9), std::string::npos) << account->id;
  const auto& config = std::get<ImapSmtpConfig>(account->auth_config);
  EXPECT_EQ(config.username, "ada@example.org");
  EXPECT_EQ(config.password, "   ");
  EXPECT_EQ(config.imap_host, "imap.example.org");
  EXPECT_EQ(config.smtp_host, "");

  // Names and user names that are not blank are kept exactly.
  input = form();
  input.name = " Work ";
  input.username = " ada ";
  account = imap_account_from_input(input);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, " Work ");
  EXPECT_EQ(std::get<ImapSmtpConfig>(account->auth_config).username, " ada ");
  // Both inputs carry the same email, so an id derived from the address would repeat here.
  EXPECT_NE(imap_account_from_input(form())->id, account->id) << "every account gets an id of its own";
}

TEST(ImapAccountFromInput, EmailImapServerAndPasswordAreRequired) {
  // White space alone counts as missing for the email and the host, but the password has to be
  // truly empty, since spaces are accepted as one.
  const std::function<void(ImapInput&)> emptied[] = {
      [](ImapInput& i) { i.email = " "; },
      [](ImapInput& i) { i.imap_host = "\t"; },
      [](ImapInput& i) { i.password = ""; },
  };
  for (const auto& empty : emptied) {
    ImapInput input = form();
    empty(input);
    auto account = imap_account_from_input(input);
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error(), (MailError{ErrorKind::Validation, "Email, IMAP server and password are required"}));
  }
}

TEST(ImapPasswordSecrets, ThePasswordIsTheAccessTokenAndNothingElseIsKept) {
  AccountSecrets secrets = imap_password_secrets("acc_imap_1", "pw");
  // Comparing the whole struct makes the test fail if any of the optional fields is filled in as
  // well.
  EXPECT_EQ(secrets, (AccountSecrets{"acc_imap_1", "pw", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}));
}

}  // namespace
}  // namespace tidewell::service
