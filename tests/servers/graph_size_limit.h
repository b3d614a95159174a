#pragma once
// Microsoft Graph's request size limit, for tests that talk to the HTTPS peer in Graph's place:
// Graph refuses a request body over 4 MB with 413 Request Entity Too Large, whatever the path
// (sendMail and "create message" in MIME form: "the maximum request length supported is 4MB").
// The pages give no unit, so the peer holds to the stricter reading, 4,000,000 bytes: a client
// that keeps within it is within either.
#include <cstddef>
#include <string>

#include "servers/peers.h"

namespace tidewell::peers {

inline constexpr std::size_t kGraphRequestLimit = 4'000'000;

inline FakeResponse graph_request_too_large() {
  return FakeResponse{413,
                      std::nullopt,
                      {{"Content-Type", "application/json"}},
                      R"({"error":{"code":"RequestEntityTooLarge","message":"The maximum request length supported is 4MB."}})"};
}

// The route that answers every request below `prefix` (a path below the scope, "/v1.0/" for
// the API) whose body is over the limit; it goes before the routes it guards.
inline FakeRoute graph_size_limit_route(std::string prefix = "/v1.0/") {
  return FakeRoute{"*", std::move(prefix), std::nullopt, {graph_request_too_large()}, std::nullopt, kGraphRequestLimit,
                   /*path_prefix=*/true};
}

}  // namespace tidewell::peers
