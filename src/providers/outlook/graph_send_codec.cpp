// Writing the bodies of Graph's move and flag requests. nlohmann's default object keeps its
// members in a std::map, so every object comes out with its members in byte order of names.
#include <nlohmann/json.hpp>

#include "providers/outlook/graph_codec.h"

namespace tidewell::providers::outlook {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  // Outgoing text is not checked for UTF-8 before it gets here; replace bad bytes rather than fail.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string graph_move_body(std::string_view destination) {
  return dump(json{{"destinationId", std::string(destination)}});
}

std::string graph_flag_body(std::optional<bool> is_read, std::optional<bool> is_flagged) {
  json body = json::object();
  if (is_read) body["isRead"] = *is_read;
  if (is_flagged) body["flag"] = json{{"flagStatus", *is_flagged ? "flagged" : "notFlagged"}};
  return dump(body);
}

}  // namespace tidewell::providers::outlook
