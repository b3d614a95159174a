#pragma once
// Proof Key for Code Exchange (RFC 7636, method S256) and the anti-forgery state of a sign-in.
#include <string>
#include <string_view>

namespace tidewell::auth {

struct PkcePair {
  std::string code_verifier;   // 86 characters of base64url
  std::string code_challenge;  // 43 characters of base64url
  std::string code_challenge_method;  // "S256"
  friend bool operator==(const PkcePair&, const PkcePair&) = default;
};

// A verifier from 64 secure random bytes and its challenge.
PkcePair generate_pkce();
// base64url (no padding) of the SHA-256 digest of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);
// base64url (no padding) of 32 secure random bytes: 43 characters.
std::string generate_oauth_state();

}  // namespace tidewell::auth
