#pragma once
// The search box language: free words, "quoted phrases" and field operators.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// Every value and list entry is lower-case. An operator given with an empty value is present
// with an empty text. Free words are cut into terms by the index's tokenizer (search/tokenizer.h).
struct SearchQuery {
  std::vector<std::string> terms{};    // free words, repeats kept
  std::vector<std::string> phrases{};  // quoted phrases, trimmed, repeats kept
  std::optional<std::string> from{};
  std::optional<std::string> to{};
  std::optional<std::string> subject{};
  std::optional<std::string> account{};
  std::optional<std::string> folder{};
  std::optional<bool> has_attachments{};
  std::optional<bool> unread{};
  std::optional<bool> flagged{};
  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// Never fails: unknown operators, stray quotes and punctuation fall through to free words.
SearchQuery parse_search_query(std::string_view text);

}  // namespace tidewell
