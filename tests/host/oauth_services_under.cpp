/*
 * Builds one OAuthServices value in which each endpoint is `base` with a fixed path appended as
 * plain text, so `base` has to come without a final slash: one ending in "/" would give
 * "//google/auth".
 */
#include "host/oauth_services_under.h"

namespace tidewell::testhost {

std::shared_ptr<const desktop::OAuthServices> oauth_services_under(const std::string& base, const std::string& ca_file,
                                                                   auth::BuiltinClients clients) {
  auto services = std::make_shared<desktop::OAuthServices>();
  services->builtin_clients = std::move(clients);
  auto& providers = services->providers;
  providers.oauth.google_auth_url = base + "/google/auth";
  providers.oauth.google_token_url = base + "/google/token";
  providers.oauth.microsoft_auth_url = base + "/microsoft/authorize";
  providers.oauth.microsoft_token_url = base + "/microsoft/token";
  // emplace() puts default options into token_http before the CA file is set on them.
  providers.token_http.emplace().extra_ca_file = ca_file;
  providers.gmail.api_base = base + "/gmail/v1/users/me";
  providers.gmail.http.extra_ca_file = ca_file;
  providers.graph.graph_origin = base + "/graph";
  providers.graph.http.extra_ca_file = ca_file;
  return services;
}

}  // namespace tidewell::testhost
