#pragma once
// Reading members of the providers' JSON answers (nlohmann). Include only from a provider's codec
// .cpp files: nlohmann is heavy and stays out of every other header.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tidewell::providers {

// The member of that name when `object` is an object that has it, else nullptr.
inline const nlohmann::json* json_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The member's text when it is a string, else none.
inline std::optional<std::string> json_string_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* m = json_member(object, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace tidewell::providers
