#pragma once
// Answering a search text from the index: operators narrow, free words and phrases rank.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/commands.h"
#include "search/index.h"

namespace tidewell {

// At most `limit` hits, best first: by BM25 over the free words plus 5.0 per matching phrase,
// equal scores newest first; without words and phrases every match scores 1.0, newest first.
// Never fails.
std::vector<SearchHit> run_search(const SearchIndex& index, std::string_view text, std::uint64_t limit);

// The hit for an indexed message with the given score; nothing when the id is not indexed.
std::optional<SearchHit> document_to_hit(const SearchIndex& index, std::string_view message_id, float score);

// Plain byte-substring test; an empty needle occurs in every text.
bool search_contains(std::string_view text, std::string_view needle);

}  // namespace tidewell
