#pragma once
// The walk over the part tree of a full-format message, shared by the message reader and the
// attachment look-up so that both number the file parts alike. Include only from the codec
// sources: it brings in nlohmann/json.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "providers/json_members.h"

namespace tidewell::gmail {

// A file part: an object whose "filename" is a non-empty string.
inline bool is_file_part(const nlohmann::json& part) {
  const nlohmann::json* filename = providers::json_member(part, "filename");
  return filename != nullptr && filename->is_string() && !filename->get_ref<const std::string&>().empty();
}

// Calls visit(part) for `top` and every part below it, depth first in document order; what a
// file part holds inside is the file's, so its children are not visited. The parts still to
// visit wait on the heap, not on the call stack: a sender can nest multiparts as deep as it
// likes, and Gmail hands the tree over as it is.
template <typename Visit>
void for_each_part(const nlohmann::json& top, Visit&& visit) {
  std::vector<const nlohmann::json*> pending{&top};
  while (!pending.empty()) {
    const nlohmann::json& part = *pending.back();
    pending.pop_back();
    visit(part);
    if (is_file_part(part)) continue;
    const nlohmann::json* children = providers::json_member(part, "parts");
    if (children == nullptr || !children->is_array()) continue;
    for (auto child = children->rbegin(); child != children->rend(); ++child) pending.push_back(&*child);
  }
}

}  // namespace tidewell::gmail
