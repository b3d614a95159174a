#pragma once
// Live documents by arrival time, for the newest-first answers.
//
// A start-up rebuild inserts every message in conversation order, so arrival times come in no
// order at all. A tree node per document made each insert a dozen dependent cache misses and an
// allocation; here the keys sit in sorted runs of at most 2 × kRun, found by bisecting the runs'
// last keys (one small contiguous array), so an insert touches two short arrays and a walk from
// the newest reads memory in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/time.h"

namespace tidewell::search_detail {

// A document's arrival time and number, ordered by time and then number. The time is kept as
// its two parts so that the number fills what would be padding after the nanoseconds: 16 bytes
// a document instead of 24.
struct TimeKey {
  TimeKey(Timestamp at, std::uint32_t doc) : seconds(at.seconds), nanos(at.nanos), doc(doc) {}
  std::int64_t seconds;
  std::uint32_t nanos;
  std::uint32_t doc;
  friend auto operator<=>(const TimeKey&, const TimeKey&) = default;
};
static_assert(sizeof(TimeKey) == 16);

class TimeOrder {
 public:
  // Adds the key; no-op when it is there already.
  void insert(const TimeKey& key) {
    if (runs_.empty()) {
      runs_.emplace_back();
      runs_.back().reserve(2 * kRun);
      runs_.back().push_back(key);
      lasts_.push_back(key);
      ++size_;
      return;
    }
    std::size_t i = run_for(key);
    if (i == runs_.size()) i = runs_.size() - 1;  // past every key: the last run takes it
    std::vector<TimeKey>& run = runs_[i];
    auto at = std::lower_bound(run.begin(), run.end(), key);
    if (at != run.end() && *at == key) return;
    run.insert(at, key);
    lasts_[i] = run.back();
    ++size_;
    if (run.size() >= 2 * kRun) split(i);
  }

  // Takes the key out; no-op when it is not there.
  void erase(const TimeKey& key) {
    const std::size_t i = run_for(key);
    if (i == runs_.size()) return;
    std::vector<TimeKey>& run = runs_[i];
    auto at = std::lower_bound(run.begin(), run.end(), key);
    if (at == run.end() || *at != key) return;
    run.erase(at);
    --size_;
    if (run.empty()) {
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
      lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      lasts_[i] = run.back();
    }
  }

  std::size_t size() const { return size_; }

  // Calls `on_doc` with each document number, newest first, until it returns false.
  template <typename OnDoc>
  void newest_first(OnDoc on_doc) const {
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
      for (auto key = run->rbegin(); key != run->rend(); ++key) {
        if (!on_doc(key->doc)) return;
      }
    }
  }

 private:
  static constexpr std::size_t kRun = 128;

  // The first run whose last key is not below `key` (runs_.size() when there is none).
  std::size_t run_for(const TimeKey& key) const {
    return static_cast<std::size_t>(std::lower_bound(lasts_.begin(), lasts_.end(), key) - lasts_.begin());
  }

  void split(std::size_t i) {
    std::vector<TimeKey> upper;
    upper.reserve(2 * kRun);
    auto middle = runs_[i].begin() + static_cast<std::ptrdiff_t>(kRun);
    upper.assign(middle, runs_[i].end());
    runs_[i].erase(middle, runs_[i].end());
    lasts_[i] = runs_[i].back();
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(upper));
    lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, runs_[i + 1].back());
  }

  std::vector<std::vector<TimeKey>> runs_;  // each ascending and non-empty, all in key order
  std::vector<TimeKey> lasts_;              // runs_[i].back()
  std::size_t size_ = 0;
};

}  // namespace tidewell::search_detail
