#include "auth/pkce.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "util/base64.h"
#include "util/random.h"

namespace tidewell::auth {
namespace {

std::string base64url(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::UrlSafe, false); }

}  // namespace

PkcePair generate_pkce() {
  PkcePair pair;
  pair.code_verifier = base64url(secure_random_bytes(64));
  pair.code_challenge = pkce_challenge(pair.code_verifier);
  pair.code_challenge_method = "S256";
  return pair;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // SHA-256 is part of every OpenSSL build; failing here means the library itself is broken,
    // and no sign-in can be made safe without it.
    std::abort();
  }
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string generate_oauth_state() { return base64url(secure_random_bytes(32)); }

}  // namespace tidewell::auth
