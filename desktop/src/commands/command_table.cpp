/*
 * Turns a MailError into the text that rejects a call.
 */
#include "commands/command_table.h"

namespace tidewell::desktop {

std::string command_error_text(const MailError& error) { return mail_error_user_text(error); }

}  // namespace tidewell::desktop
