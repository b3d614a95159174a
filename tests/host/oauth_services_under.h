#pragma once
// Google's and Microsoft's services moved under one local base URL, for the test programs that
// play the real sign-in against the scriptable HTTPS peer (the window's journey runner and the
// loopback test host). Never used by the program itself.
#include <memory>
#include <string>

#include "commands/sign_in_commands.h"

namespace tidewell::testhost {

// The identity providers' authorization and token endpoints (BASE/google/auth,
// BASE/google/token, BASE/microsoft/authorize, BASE/microsoft/token), the Gmail API
// (BASE/gmail/v1/users/me) and Microsoft Graph (BASE/graph), each client trusting the CA of
// `ca_file` besides the system's roots; `clients` stand in for this build's built-in ones.
std::shared_ptr<const desktop::OAuthServices> oauth_services_under(const std::string& base, const std::string& ca_file,
                                                                   auth::BuiltinClients clients);

}  // namespace tidewell::testhost
