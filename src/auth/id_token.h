#pragma once
// The signed-in user's address, read from an OpenID Connect id_token.
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::auth {

// The first of the claims "email", "preferred_username" and "upn" that is a string holding "@".
// The signature is not checked: the token came straight from the token endpoint over TLS.
// None for a token without a readable JSON object as its payload.
std::optional<std::string> email_from_id_token(std::string_view id_token);

}  // namespace tidewell::auth
