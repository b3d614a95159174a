// Reading Graph's mailFolders answer, and learning which of its folders are the mailbox's
// well-known ones.
#include <fmt/core.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/http_status.h"
#include "net/retry.h"
#include "providers/json_members.h"
#include "providers/outlook/graph_codec.h"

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

Folder folder_of(const json& element, const std::string& account_id) {
  Folder folder;
  folder.id = string_member(element, "id");
  folder.account_id = account_id;
  folder.name = string_member(element, "displayName");
  folder.folder_type = FolderType::Custom;  // the well-known ids give the kinds
  folder.total_count = count_member(element, "totalItemCount");
  folder.unread_count = count_member(element, "unreadItemCount");
  return folder;
}

// Graph's well-known folder names of the folders that have a kind here. A mailbox names these
// folders in its own language ("Gelöschte Elemente"), and any user folder may be called "Archive"
// or "Trash": only these names say which folder is which.
struct WellKnownName {
  const char* name;
  FolderType kind;
};
constexpr WellKnownName kWellKnownNames[] = {
    {"inbox", FolderType::Inbox},   {"sentitems", FolderType::Sent},     {"drafts", FolderType::Drafts},
    {"archive", FolderType::Archive}, {"deleteditems", FolderType::Trash}, {"junkemail", FolderType::Spam},
};

}  // namespace

std::vector<std::string> graph_well_known_names() {
  std::vector<std::string> names;
  for (const WellKnownName& known : kWellKnownNames) names.emplace_back(known.name);
  return names;
}

std::string graph_well_known_batch_body(std::span<const std::string> names) {
  json requests = json::array();
  for (const std::string& name : names) {
    requests.push_back({{"id", name}, {"method", "GET"}, {"url", fmt::format("/me/mailFolders/{}?$select=id", name)}});
  }
  return json{{"requests", std::move(requests)}}.dump();
}

Result<GraphWellKnownAnswer> parse_graph_well_known_batch(std::string_view body, std::span<const std::string> names) {
  TW_TRY_ASSIGN(json answer, providers::parse_answer(body));
  const json* responses = providers::json_member(answer, "responses");
  if (responses == nullptr || !responses->is_array()) {
    return fail(ErrorKind::Network, "Outlook well-known folders answer has no responses");
  }
  GraphWellKnownAnswer out;
  for (const std::string& name : names) {
    const auto known = std::ranges::find(kWellKnownNames, name, &WellKnownName::name);
    if (known == std::end(kWellKnownNames)) continue;
    // Graph answers the requests of a batch in any order.
    const json* response = nullptr;
    for (const json& element : *responses) {
      if (providers::json_string_member(element, "id") == name) response = &element;
    }
    if (response == nullptr) {
      return fail(ErrorKind::Network, fmt::format("Outlook well-known folders answer lacks {}", name));
    }
    const json* status = providers::json_member(*response, "status");
    const int code = status != nullptr && status->is_number_integer() ? status->get<int>() : 0;
    const json* folder = providers::json_member(*response, "body");
    // A mailbox has no archive folder until one is made: Graph answers ErrorFolderNotFound.
    if (code == 404) continue;
    if (net::is_busy_status(code)) {
      // Each request of a batch is throttled on its own, with its own Retry-After.
      net::HttpResponse alone{code, {}, folder != nullptr ? folder->dump() : std::string()};
      if (const json* headers = providers::json_member(*response, "headers"); headers && headers->is_object()) {
        for (const auto& [key, value] : headers->items()) {
          if (value.is_string()) alone.headers.push_back({key, value.get<std::string>()});
        }
      }
      out.busy.emplace_back(name, std::move(alone));
      continue;
    }
    const auto id = folder != nullptr ? providers::json_string_member(*folder, "id") : std::nullopt;
    if (code < 200 || code > 299 || !id || id->empty()) {
      return fail(ErrorKind::Network,
                  fmt::format("Outlook well-known folder {} failed: HTTP {} - {}", name, net::http_status_text(code),
                              folder != nullptr ? folder->dump() : std::string()));
    }
    out.kinds.push_back(GraphFolderKind{*id, known->kind});
  }
  return out;
}

Result<std::vector<Folder>> parse_graph_folders(std::string_view body, const std::string& account_id) {
  TW_TRY_ASSIGN(json answer, providers::parse_answer(body));
  std::vector<Folder> folders;
  if (!answer.is_object()) return folders;
  auto value = answer.find("value");
  if (value == answer.end() || !value->is_array()) return folders;
  folders.reserve(value->size());
  for (const json& element : *value) folders.push_back(folder_of(element, account_id));
  return folders;
}

Result<Folder> parse_graph_folder(std::string_view body, const std::string& account_id) {
  TW_TRY_ASSIGN(json answer, providers::parse_answer(body));
  Folder folder = folder_of(answer, account_id);
  if (folder.id.empty()) return fail(ErrorKind::Network, "Outlook mail folder answer names no folder");
  return folder;
}

std::string graph_new_folder_body(std::string_view name) { return json{{"displayName", name}}.dump(); }

}  // namespace tidewell::providers::outlook
