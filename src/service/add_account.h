#pragma once
// Adding an account that signs in to an IMAP server and an SMTP server with a user name and a
// password: the account the add-account form describes, the proof that both servers accept it,
// its password in the credential store, its row and its provider, and its first sync.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"
#include "records/account.h"
#include "records/commands.h"
#include "service/account_lifecycle.h"
#include "service/service.h"

namespace tidewell::service {

inline constexpr std::string_view kImapRequiredFieldsText = "Email, IMAP server and password are required";
inline constexpr std::string_view kConnectionRefusedText =
    "The mail server didn't accept the connection. Check the server names and ports.";

// Runs an account's sync and gives the number of new messages (sync_account in the program).
using AccountSyncFunction =
    std::function<Result<std::uint64_t>(const std::shared_ptr<MailService>&, std::string_view account_id)>;

// The account the form describes, not stored: id "acc_imap_{32 hex digits}", the name (the
// e-mail as typed when the name is blank), the trimmed e-mail, and password settings with IMAP
// over TLS from the first byte and SMTP over TLS from the first byte on port 465, STARTTLS on
// any other port. A blank user name becomes the trimmed e-mail; the password is kept as typed.
// Errors: Validation "Email, IMAP server and password are required" when the e-mail or the IMAP
// server is blank or the password empty.
[[nodiscard]] Result<Account> imap_account_from_input(const ImapInput& input);

// What the credential store keeps for a password account: the password as its access token.
AccountSecrets imap_password_secrets(std::string account_id, std::string password);

struct AddImapAccountOptions {
  ProviderSettings providers;
  AccountSyncFunction sync;  // the first sync; none skips it
};

// Adds the account: builds it, tests the connection, saves the password in the credential
// store, stores the row (password masked), registers the provider and runs the first sync, whose
// failure is only logged ("Initial sync failed for {id}: {error}"). The summary is that of the
// account as built. Errors: Validation from imap_account_from_input; refuse_added_email's
// (before any server is asked; also when the address was added meanwhile); create_provider's; the
// connection test's, or Authentication "The mail server didn't accept the connection. ..." when
// it refused without one; the credential store's; the store's, after which the password just
// saved is removed again.
[[nodiscard]] Result<AccountSummary> add_imap_account(const std::shared_ptr<MailService>& service,
                                                      const ImapInput& input,
                                                      const AddImapAccountOptions& options = {});

}  // namespace tidewell::service
