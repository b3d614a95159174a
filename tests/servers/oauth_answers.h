#pragma once
// Answers of Google's and Microsoft's token endpoints that more than one test program scripts on
// the HTTPS peer.
#include <string>
#include <vector>

#include "servers/peers.h"

namespace tidewell::peers {

inline FakeResponse oauth_error(std::string body) {
  return FakeResponse{400, std::nullopt, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

// Google's token endpoint for a desktop ("installed") client, at `path`: a request without a
// client_secret pair is refused as Google refuses it (400 invalid_request "client_secret is
// missing."), any other gets `answer`.
inline std::vector<FakeRoute> google_desktop_token_routes(const std::string& path, FakeResponse answer) {
  return {
      {"POST", path, std::nullopt,
       {oauth_error(R"({"error":"invalid_request","error_description":"client_secret is missing."})")},
       R"(\A(?!.*(?:\A|&)client_secret=))"},
      {"POST", path, std::nullopt, {std::move(answer)}},
  };
}

// A refresh token the user (or an administrator, or Google after six months unused) revoked.
inline FakeResponse google_revoked_grant() {
  return oauth_error(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
}

// The Microsoft identity platform's answer to a revoked refresh token (AADSTS50173).
inline FakeResponse microsoft_revoked_grant() {
  return oauth_error(
      R"({"error":"invalid_grant","error_description":"AADSTS50173: The provided grant has expired due to it being )"
      R"(revoked, a fresh auth token is needed. The user might have changed or reset their password.",)"
      R"("error_codes":[50173],"timestamp":"2026-01-01 00:00:00Z","trace_id":"t-1","correlation_id":"c-1"})");
}

}  // namespace tidewell::peers
