#pragma once
// Gmail's messages.send as the service takes it, for tests that send through the HTTPS peer: the
// plain path ("/gmail/v1/users/me/messages/send", a JSON "raw" message) takes a request body of
// at most 1 MiB, the media-upload URI ("/upload/gmail/v1/users/me/messages/send" with
// uploadType=multipart) takes messages up to 35 MB.
#include <cstddef>
#include <optional>
#include <vector>

#include "servers/peers.h"

namespace tidewell::peers {

// The most bytes a request body to a plain (non-upload) Gmail path may have.
inline constexpr std::size_t kGmailPlainBodyLimit = 1'048'576;

// Google's answer to a plain-path request body over that limit.
inline FakeResponse gmail_payload_too_large() {
  return FakeResponse{
      400,
      std::nullopt,
      {{"Content-Type", "application/json; charset=UTF-8"}},
      R"({"error":{"code":400,"message":"Request payload size exceeds the limit: 1048576 bytes.","errors":[{)"
      R"("message":"Request payload size exceeds the limit: 1048576 bytes.","domain":"global","reason":"badRequest"}],)"
      R"("status":"INVALID_ARGUMENT"}})"};
}

// The most bytes of a message the upload URI takes: the discovery document's "maxSize" of
// messages.send, "35MB" (36,700,160 bytes).
inline constexpr std::size_t kGmailUploadLimit = 36'700'160;

// Google's front end refusing an upload over that size.
inline FakeResponse gmail_upload_too_large() {
  return FakeResponse{413, std::nullopt, {{"Content-Type", "text/html; charset=UTF-8"}},
                      "<html><title>Error 413 (Request Entity Too Large)!!1</title></html>"};
}

// The send routes of a Gmail API whose base is "/gmail/v1/users/me" below the scope: both ways
// answer `sent`, the plain path only for a body within its limit, the upload URI for one within
// its own (the message and its small metadata part).
inline std::vector<FakeRoute> gmail_send_routes(const FakeResponse& sent) {
  return {
      {"POST", "/gmail/v1/users/me/messages/send", std::nullopt, {gmail_payload_too_large()}, std::nullopt,
       kGmailPlainBodyLimit},
      {"POST", "/gmail/v1/users/me/messages/send", std::nullopt, {sent}},
      {"POST", "/upload/gmail/v1/users/me/messages/send", "uploadType=multipart", {gmail_upload_too_large()},
       std::nullopt, kGmailUploadLimit},
      {"POST", "/upload/gmail/v1/users/me/messages/send", "uploadType=multipart", {sent}},
  };
}

}  // namespace tidewell::peers
