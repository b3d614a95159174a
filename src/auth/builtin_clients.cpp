/*
 * Turns the client registrations set at build time into provider configurations. The raw values go
 * into BuiltinClients as they are and are trimmed only when a configuration is asked for, so
 * clients passed in by a caller get the same treatment. An unknown provider and a blank client id
 * both give nullopt.
 */
#include "auth/builtin_clients.h"

#include "util/text.h"

// Set for this file by the build (src/auth/CMakeLists.txt).
#ifndef TIDEWELL_GOOGLE_CLIENT_ID
#define TIDEWELL_GOOGLE_CLIENT_ID ""
#endif
#ifndef TIDEWELL_GOOGLE_CLIENT_SECRET
#define TIDEWELL_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef TIDEWELL_MICROSOFT_CLIENT_ID
#define TIDEWELL_MICROSOFT_CLIENT_ID ""
#endif

namespace tidewell::auth {
namespace {

// White space and U+FEFF at both ends; registrations pasted from files often carry either.
std::string_view trim_registration(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Repeats because the two kinds can be nested: for BOM, blank, BOM, "id" the first round drops
  // the outer BOM, the second the blank and the inner BOM, and the third changes nothing and
  // returns.
  while (true) {
    std::string_view before = text;
    text = trim_unicode(text);
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    while (text.ends_with(kBom)) text.remove_suffix(kBom.size());
    if (text == before) return text;
  }
}

}  // namespace

BuiltinClients compiled_builtin_clients() {
  return {TIDEWELL_GOOGLE_CLIENT_ID, TIDEWELL_GOOGLE_CLIENT_SECRET, TIDEWELL_MICROSOFT_CLIENT_ID};
}

std::optional<OAuthProviderConfig> builtin_oauth_config(std::string_view provider, const BuiltinClients& clients,
                                                        const OAuthEndpoints& endpoints) {
  if (provider == "google") {
    std::string_view id = trim_registration(clients.google_client_id);
    if (id.empty()) return std::nullopt;
    std::string_view secret = trim_registration(clients.google_client_secret);
    return google_oauth_config(std::string(id), secret.empty() ? std::nullopt : std::optional(std::string(secret)),
                               endpoints);
  }
  if (provider == "microsoft") {
    std::string_view id = trim_registration(clients.microsoft_client_id);
    if (id.empty()) return std::nullopt;
    return microsoft_oauth_config(std::string(id), std::nullopt, endpoints);
  }
  return std::nullopt;
}

}  // namespace tidewell::auth
