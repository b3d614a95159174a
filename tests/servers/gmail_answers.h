#pragma once
// Answers of the Gmail API that more than one test program scripts on the HTTPS peer.
#include "servers/peers.h"

namespace tidewell::peers {

// Gmail's answer to a token it does not take, whatever the token's stored expiry says.
inline FakeResponse gmail_unauthenticated() {
  return FakeResponse{
      401,
      std::nullopt,
      {{"Content-Type", "application/json; charset=UTF-8"},
       {"WWW-Authenticate", R"(Bearer realm="https://accounts.google.com/", error="invalid_token")"}},
      R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","errors":[{"message":)"
      R"("Invalid Credentials","domain":"global","reason":"authError","location":"Authorization",)"
      R"("locationType":"header"}],"status":"UNAUTHENTICATED"}})"};
}

}  // namespace tidewell::peers
