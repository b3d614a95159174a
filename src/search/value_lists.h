#pragma once
// Live documents by the values that the "from:", "to:", "account:" and "folder:" operators
// compare with. An operator then looks at each distinct value once instead of at every
// document: a mailbox has far fewer senders, recipients and folders than messages.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/text_map.h"

namespace tidewell::search_detail {

// Adds `doc` to an ascending list of document numbers; no-op when it is there already.
void insert_sorted(std::vector<std::uint32_t>& list, std::uint32_t doc);
// Takes `doc` out of an ascending list; no-op when it is not there.
void erase_sorted(std::vector<std::uint32_t>& list, std::uint32_t doc);

// Each distinct value once, with the ascending numbers of the documents that hold it now.
class ValueLists {
 public:
  void add(std::string_view value, std::uint32_t doc);
  void remove(std::string_view value, std::uint32_t doc);

  // Calls `on_list` with the document list of every value that contains `needle` as a byte
  // substring (every value when the needle is empty).
  template <typename OnList>
  void each_containing(std::string_view needle, OnList on_list) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (!docs_[i].empty() && std::string_view(values_[i]).find(needle) != std::string_view::npos) {
        on_list(docs_[i]);
      }
    }
  }

 private:
  TextMap<std::uint32_t> numbers_;
  std::vector<std::string> values_;
  std::vector<std::vector<std::uint32_t>> docs_;
};

}  // namespace tidewell::search_detail
