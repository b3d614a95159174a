#pragma once
// The OAuth client registrations the application is built with, so that a user can sign in
// without pasting a client id. None is written in the source: the Google values come from the
// build settings TIDEWELL_GOOGLE_CLIENT_ID and TIDEWELL_GOOGLE_CLIENT_SECRET (empty by default).
#include <optional>
#include <string>
#include <string_view>

#include "auth/oauth_config.h"

namespace tidewell::auth {

struct BuiltinClients {
  std::string google_client_id;
  std::string google_client_secret;
  // Microsoft identity platform clients are public; there is no built-in registration by
  // default, so Microsoft sign-in needs a pasted id or MICROSOFT_CLIENT_ID.
  std::string microsoft_client_id;
};

// The registrations this build carries.
BuiltinClients compiled_builtin_clients();

// The configuration of a built-in client for exactly "google" or "microsoft" (no aliases, letter
// case counts). None when the registration is empty once white space and byte-order marks are
// trimmed from both ends; a secret that trims to nothing is no secret.
std::optional<OAuthProviderConfig> builtin_oauth_config(std::string_view provider,
                                                        const BuiltinClients& clients = compiled_builtin_clients(),
                                                        const OAuthEndpoints& endpoints = {});

}  // namespace tidewell::auth
