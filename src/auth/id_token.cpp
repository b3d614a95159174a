/*
 * Takes the part of the token after its first dot, decodes it as JSON and picks an address from a
 * few claims. The object is read to its end before the choice, so the order of members doesn't
 * matter and broken JSON after a good claim still gives none.
 */
#include "auth/id_token.h"

#include <array>

#include "json/reader.h"
#include "util/base64.h"

namespace tidewell::auth {
namespace {

// The order is the preference, and each index is also the claim's slot in email_from_id_token.
constexpr std::array<std::string_view, 3> kAddressClaims = {"email", "preferred_username", "upn"};

}  // namespace

std::optional<std::string> email_from_id_token(std::string_view id_token) {
  std::size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  // Without a second dot, find gives npos and the whole rest is taken as the payload.
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto json = base64_decode_strict(payload, Base64Alphabet::UrlSafe, false);
  if (!json) return std::nullopt;

  // The last occurrence of a claim counts, as with any JSON object read into a map.
  std::array<std::optional<std::string>, kAddressClaims.size()> claims;
  JsonReader reader(*json, JsonReaderOptions{.redact_values = true});
  JsonKind kind{};
  if (!reader.peek(kind) || kind != JsonKind::Object || !reader.begin_object()) return std::nullopt;
  std::string name;
  bool has = false;
  while (reader.next_member(name, has) && has) {
    std::size_t slot = 0;
    while (slot < kAddressClaims.size() && kAddressClaims[slot] != name) ++slot;
    if (slot == kAddressClaims.size()) {
      if (!reader.skip_value()) return std::nullopt;
      continue;
    }
    if (!reader.peek(kind)) return std::nullopt;
    if (kind == JsonKind::String) {
      std::string value;
      if (!reader.read_string(value)) return std::nullopt;
      claims[slot] = std::move(value);
    } else {
      if (!reader.skip_value()) return std::nullopt;
      // A later value that is no string clears an earlier one: "email":"a@b" followed by
      // "email":null leaves the slot empty.
      claims[slot].reset();
    }
  }
  if (reader.failed() || !reader.finish()) return std::nullopt;
  for (const auto& claim : claims) {
    if (claim && claim->find('@') != std::string::npos) return claim;
  }
  return std::nullopt;
}

}  // namespace tidewell::auth
