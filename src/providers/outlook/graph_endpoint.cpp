#include "providers/outlook/graph_endpoint.h"

#include "net/url.h"

namespace tidewell::providers::outlook {

Result<GraphEndpoint> GraphEndpoint::create(std::string_view origin) {
  auto parsed = net::parse_absolute_url(origin);
  if (!parsed) return fail(ErrorKind::Validation, "Graph origin '" + std::string(origin) + "': " + parsed.error());
  if ((parsed->scheme != "https" && parsed->scheme != "http") || parsed->query || parsed->fragment ||
      !parsed->username.empty() || !parsed->password.empty()) {
    return fail(ErrorKind::Validation, "Graph origin '" + std::string(origin) + "' is not an http(s) origin");
  }
  GraphEndpoint endpoint;
  endpoint.base_ = parsed->text();
  while (endpoint.base_.ends_with('/')) endpoint.base_.pop_back();
  endpoint.scheme_ = parsed->scheme;
  endpoint.host_ = parsed->host;
  endpoint.port_ = parsed->effective_port();
  return endpoint;
}

std::string GraphEndpoint::me_url(std::string_view rest) const { return base_ + "/v1.0/me" + std::string(rest); }
std::string GraphEndpoint::batch_url() const { return base_ + "/v1.0/$batch"; }

std::string GraphEndpoint::first_page_url(std::string_view folder_id) const {
  return me_url("/mailFolders/" + net::encode_path_segment(folder_id) + "/messages?" + std::string(kMessagePageQuery));
}

std::optional<std::string> GraphEndpoint::same_origin_url(std::string_view url) const {
  // Byte-exact scheme prefix as well: a cursor is text this client wrote back, never retyped.
  if (!url.starts_with(scheme_ + "://")) return std::nullopt;
  auto parsed = net::parse_absolute_url(url);
  if (!parsed || parsed->scheme != scheme_ || parsed->host != host_ || parsed->effective_port() != port_) {
    return std::nullopt;
  }
  // The serialised form is what gets requested: URL parsers disagree on odd texts (a backslash
  // before "@", say), and the form this check read must be the form the HTTP client reads.
  return parsed->text();
}

std::string GraphEndpoint::page_url(std::string_view folder_id, const std::optional<std::string>& cursor) const {
  if (cursor) {
    if (auto url = same_origin_url(*cursor)) return *url;
  }
  return first_page_url(folder_id);
}

}  // namespace tidewell::providers::outlook
