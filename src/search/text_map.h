#pragma once
// A hash map keyed by text that a string_view can look up without a copy.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tidewell::search_detail {

// Not noexcept on purpose: libstdc++ then keeps each key's hash in its node, so a lookup does
// not hash every key it passes on the way.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace tidewell::search_detail
