// Reading Graph's mailFolders answer.
#include <nlohmann/json.hpp>

#include "providers/json_members.h"
#include "providers/outlook/graph_codec.h"
#include "records/enums.h"

namespace tidewell::providers::outlook {
namespace {

using nlohmann::json;

std::string string_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a whole number written without sign, fraction or exponent counts; Graph's counts are never
// negative, so anything else is taken as "unknown", which is 0. Larger numbers keep their low bits.
std::uint32_t count_member(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

Result<std::vector<Folder>> parse_graph_folders(std::string_view body, const std::string& account_id) {
  TW_TRY_ASSIGN(json answer, providers::parse_answer(body));
  std::vector<Folder> folders;
  if (!answer.is_object()) return folders;
  auto value = answer.find("value");
  if (value == answer.end() || !value->is_array()) return folders;
  folders.reserve(value->size());
  for (const json& element : *value) {
    Folder folder;
    folder.id = string_member(element, "id");
    folder.account_id = account_id;
    folder.name = string_member(element, "displayName");
    folder.folder_type = folder_type_from_name(folder.name);
    folder.total_count = count_member(element, "totalItemCount");
    folder.unread_count = count_member(element, "unreadItemCount");
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace tidewell::providers::outlook
