/*
 * Gives each distinct value a number when first added, which is its index in both values_ and
 * docs_, and keeps each document list ascending for binary search.
 */
#include "search/value_lists.h"

#include <algorithm>

namespace tidewell::search_detail {

void insert_sorted(std::vector<std::uint32_t>& list, std::uint32_t doc) {
  // New messages get the highest number so far: appending is the common case.
  if (list.empty() || list.back() < doc) {
    list.push_back(doc);
    return;
  }
  auto at = std::lower_bound(list.begin(), list.end(), doc);
  // The last entry is at least doc here, so `at` is never the end: 5 into {3, 8} lands before 8.
  if (*at != doc) list.insert(at, doc);
}

void erase_sorted(std::vector<std::uint32_t>& list, std::uint32_t doc) {
  auto at = std::lower_bound(list.begin(), list.end(), doc);
  if (at != list.end() && *at == doc) list.erase(at);
}

void ValueLists::add(std::string_view value, std::uint32_t doc) {
  auto it = numbers_.find(value);
  if (it == numbers_.end()) {
    // The size before the appends below is the new index.
    it = numbers_.emplace(std::string(value), static_cast<std::uint32_t>(values_.size())).first;
    values_.emplace_back(value);
    docs_.emplace_back();
  }
  insert_sorted(docs_[it->second], doc);
}

void ValueLists::remove(std::string_view value, std::uint32_t doc) {
  auto it = numbers_.find(value);
  // An emptied list keeps its slot, so later values' numbers stay right.
  if (it != numbers_.end()) erase_sorted(docs_[it->second], doc);
}

}  // namespace tidewell::search_detail
