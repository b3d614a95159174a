#pragma once
// Absolute URLs as the WHATWG URL standard reads them, for the endpoints and redirect addresses the
// sign-in and the providers build requests from.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/form.h"

namespace tidewell::net {

struct Url {
  std::string scheme;    // lower case, without ":"
  bool has_authority = false;  // written with "//" (every http and https URL)
  std::string username;  // percent-encoded as written
  std::string password;
  std::string host;      // lower case; an IPv6 address keeps its brackets; empty for opaque URLs
  std::optional<std::uint16_t> port;  // absent when the scheme's default port was given
  std::string path;      // "/..." for hierarchical URLs, the opaque rest otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialised URL.
  std::string text() const;
  // The port to connect to: the explicit one or the scheme's default (0 when it has none).
  std::uint16_t effective_port() const;
};

// Parses an absolute URL. Failures carry the parser's description: "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
[[nodiscard]] std::expected<Url, std::string> parse_absolute_url(std::string_view text);

// Appends form-encoded pairs after any query the URL already has.
void append_query_pairs(Url& url, const FormPairs& pairs);

// One path segment of a request URL: letters, digits and "-._~" stay, every other byte becomes
// "%XX" (upper-case hex), and "." or ".." alone are escaped too, so that URL normalisation cannot
// remove them. An id placed in a path can then never add a segment, a query or a fragment.
std::string encode_path_segment(std::string_view text);

}  // namespace tidewell::net
