// The index's own containers, each against a plain standard-library model under random use.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "search/index_data.h"
#include "search/index_memory.h"
#include "search/term_dictionary.h"
#include "search/time_order.h"

namespace tidewell::search_detail {
namespace {

// Each text in a heap block of exactly its size, so that a read past its end is a sanitizer
// error rather than a lucky match.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), block.get());
  return block;
}

TEST(IndexLayoutSameTerm, AgreesWithPlainComparisonAtEverySizeAndPosition) {
  for (std::size_t n = 0; n <= 24; ++n) {
    std::string a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(static_cast<char>('a' + i));
    auto left = exact_copy(a);
    auto same = exact_copy(a);
    EXPECT_TRUE(same_term(left.get(), same.get(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string b = a;
      b[at] = 'Z';
      auto right = exact_copy(b);
      EXPECT_FALSE(same_term(left.get(), right.get(), n)) << "size " << n << ", differing at " << at;
    }
  }
  EXPECT_FALSE(same_term(std::string_view("plan"), std::string_view("plans")));
}

TEST(IndexLayoutTermHash, WordsChosenToShareASlotUnderOneSeedSpreadUnderAnother) {
  // Whoever knows the hash can pick the words of a message so that they all land in one slot
  // chain. That choice holds only for the seed it was made for.
  constexpr std::uint64_t kMask = 0xFFF;  // a table of 4,096 slots
  constexpr std::uint64_t kKnownSeed = 0x0123456789ABCDEFull;
  std::vector<std::string> chosen;
  for (std::uint32_t i = 0; chosen.size() < 64; ++i) {
    std::string word = "w" + std::to_string(i);
    if ((hash_term_seeded(word, kKnownSeed) & kMask) == 0) chosen.push_back(word);
  }
  for (std::uint64_t other : {kKnownSeed ^ 1, std::uint64_t{42}, term_hash_seed()}) {
    if (other == kKnownSeed) continue;
    std::set<std::uint64_t> slots;
    for (const auto& word : chosen) slots.insert(hash_term_seeded(word, other) & kMask);
    EXPECT_GT(slots.size(), 48u) << "seed " << other;
  }
  // The index hashes with this process's seed.
  for (const std::string word : {"plan", "harbour", "x", "a-very-long-term-of-thirty-bytes"}) {
    EXPECT_EQ(hash_term(word), hash_term_seeded(word, term_hash_seed())) << word;
  }
}

TEST(IndexLayoutMappedArray, KeepsItsValuesThroughEveryGrowth) {
  MappedArray<std::uint32_t> values;
  std::vector<std::uint32_t> model;
  std::mt19937 rng(7);
  // Past several remaps, across the size where huge pages start.
  while (model.size() < 3'000'000) {
    if (rng() % 4 == 0) {
      std::vector<std::uint32_t> run(rng() % 5000, static_cast<std::uint32_t>(rng()));
      values.append(run.data(), run.size());
      model.insert(model.end(), run.begin(), run.end());
    } else {
      values.push_back(static_cast<std::uint32_t>(model.size()));
      model.push_back(static_cast<std::uint32_t>(model.size()));
    }
  }
  ASSERT_EQ(values.size(), model.size());
  EXPECT_TRUE(std::equal(values.begin(), values.end(), model.begin()));

  // Shrinking and growing again shows the new value, not what the memory held before.
  values.resize(10);
  values.resize(20, 99u);
  EXPECT_EQ(values[9], model[9]);
  EXPECT_EQ(values[10], 99u);
  EXPECT_EQ(values[19], 99u);

  MappedArray<std::uint32_t> moved(std::move(values));
  EXPECT_EQ(moved.size(), 20u);
  EXPECT_TRUE(values.empty());
  MappedArray<char> text;
  text.append(std::string_view("subject\""));
  text.push_back('x');
  EXPECT_EQ(std::string_view(text), "subject\"x");
}

TEST(IndexLayoutPoolArray, ManyArraysGrowingAndFreedTogetherKeepTheirOwnValues) {
  BlockPool pool;
  constexpr std::size_t kArrays = 3000;
  std::vector<PoolArray<std::uint64_t>> arrays(kArrays);
  std::vector<std::vector<std::uint64_t>> model(kArrays);
  std::mt19937 rng(11);
  for (int step = 0; step < 400'000; ++step) {
    // A few long lists and many short ones, as posting lists are.
    const std::size_t k = rng() % 8 == 0 ? rng() % 8 : rng() % kArrays;
    auto& array = arrays[k];
    auto& expected = model[k];
    const std::uint32_t op = rng() % 100;
    const std::uint64_t value = (std::uint64_t{k} << 32) | static_cast<std::uint32_t>(step);
    if (op < 80) {
      array.push_back(pool, value);
      expected.push_back(value);
    } else if (op < 90 && !expected.empty()) {
      const std::size_t at = rng() % (expected.size() + 1);
      array.insert(pool, array.begin() + at, value);
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), value);
    } else if (op < 97 && !expected.empty()) {
      const std::size_t at = rng() % expected.size();
      array.erase(array.begin() + at);
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      // Its blocks go back to the pool and are handed to other arrays.
      array.release(pool);
      expected.clear();
    }
  }
  for (std::size_t k = 0; k < kArrays; ++k) {
    ASSERT_EQ(arrays[k].size(), model[k].size()) << k;
    ASSERT_TRUE(std::equal(arrays[k].begin(), arrays[k].end(), model[k].begin())) << k;
  }
}

TEST(IndexLayoutBlockPool, BlocksDoNotOverlapAndFreedOnesComeBack) {
  BlockPool pool;
  // Sizes from the smallest block to ones mapped on their own.
  const std::vector<std::size_t> sizes = {1, 16, 17, 100, 4096, 70'000, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                                          std::size_t{3} << 20};
  std::vector<std::pair<char*, std::size_t>> blocks;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : sizes) {
      char* p = static_cast<char*>(pool.allocate(size));
      std::fill_n(p, size, static_cast<char>(blocks.size()));
      blocks.push_back({p, size});
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, size] = blocks[i];
    EXPECT_TRUE(std::all_of(p, p + size, [i](char c) { return c == static_cast<char>(i); })) << "block " << i;
  }
  // A freed block of a pooled size is the next one of that size handed out.
  pool.deallocate(blocks[3].first, 100);
  EXPECT_EQ(pool.allocate(128), blocks[3].first);
  for (std::size_t i = 6; i < blocks.size(); i += sizes.size()) pool.deallocate(blocks[i].first, blocks[i].second);
}

TEST(IndexLayoutTermNumbers, ReadBackAsWrittenAcrossEveryByteBoundary) {
  const std::vector<std::uint32_t> numbers = {0,         1,         127,       128,        16'383,     16'384,
                                              2'097'151, 2'097'152, 268'435'455, 268'435'456, 0xFFFFFFFFu, 5};
  std::vector<std::uint8_t> bytes(numbers.size() * kMaxTermNumberBytes + 3, 0xEE);
  std::size_t written = 0;
  for (std::uint32_t n : numbers) {
    const std::size_t size = append_term_number(bytes.data() + written, n);
    const std::size_t expected = n < (1u << 7) ? 1 : n < (1u << 14) ? 2 : n < (1u << 21) ? 3 : n < (1u << 28) ? 4 : 5;
    EXPECT_EQ(size, expected) << n;
    written += size;
  }
  // Nothing past what it said it wrote.
  EXPECT_EQ(bytes[written], 0xEE);
  std::vector<std::uint32_t> read;
  each_term_number(std::basic_string_view<std::uint8_t>(bytes.data(), written),
                   [&](std::uint32_t n) { read.push_back(n); });
  EXPECT_EQ(read, numbers);
}

TEST(IndexLayoutPostingCode, GivesTheProductOfEveryCountAndWeightItHolds) {
  std::set<std::uint8_t> codes;
  for (std::uint8_t w = kWeight3; w <= kWeight1; ++w) {
    const auto weight = static_cast<TextWeight>(w);
    for (std::uint32_t tf = 1; tf <= 300; ++tf) {
      const std::uint8_t code = weight_code(tf, weight);
      if (tf > kMaxCodedTf) {
        EXPECT_EQ(code, kHeavyCode) << tf;
        continue;
      }
      EXPECT_NE(code, kHeavyCode) << tf;
      EXPECT_TRUE(codes.insert(code).second) << "code " << int{code} << " given twice";
      EXPECT_EQ(kCodeWeights.of[code], static_cast<float>(tf) * kTextWeights[w]) << tf << " x " << kTextWeights[w];
    }
  }
  EXPECT_EQ(kTextWeights[kWeight2_5], 2.5f);
}

TEST(IndexLayoutDocNumbers, FindsWhatTheMapWouldThroughInsertsAndErasures) {
  DocNumbers numbers;
  std::vector<std::string> ids;  // by number, as the documents' texts would hold them
  std::unordered_map<std::string, std::uint32_t> model;
  auto id_of = [&](std::uint32_t n) { return std::string_view(ids[n]); };
  std::mt19937 rng(5);
  for (int step = 0; step < 60'000; ++step) {
    // Few distinct ids, so the same id is added, removed and added again under a new number,
    // which leaves erased slots on its probe path.
    const std::string id = "msg_" + std::to_string(rng() % 5000);
    const auto found = model.find(id);
    if (found == model.end()) {
      ASSERT_EQ(numbers.find(id, id_of), DocNumbers::kNone) << id;
      const auto n = static_cast<std::uint32_t>(ids.size());
      ids.push_back(id);
      numbers.insert(id, n);
      model.emplace(id, n);
    } else {
      ASSERT_EQ(numbers.find(id, id_of), found->second) << id;
      if (rng() % 2 == 0) {
        numbers.erase(id, id_of);
        model.erase(found);
      }
    }
  }
  for (const auto& [id, n] : model) EXPECT_EQ(numbers.find(id, id_of), n);
  numbers.erase("never-added", id_of);
  EXPECT_EQ(numbers.find("never-added", id_of), DocNumbers::kNone);
}

TEST(IndexLayoutTimeOrder, WalksNewestFirstAsASortedSetWould) {
  TimeOrder order;
  std::set<TimeKey> model;
  std::mt19937 rng(3);
  auto newest = [&](std::size_t limit) {
    std::vector<std::uint32_t> docs;
    order.newest_first([&](std::uint32_t doc) {
      docs.push_back(doc);
      return docs.size() < limit;
    });
    return docs;
  };
  for (int step = 0; step < 50'000; ++step) {
    // Coarse times, so ties broken by document number are common.
    TimeKey key{Timestamp{static_cast<std::int64_t>(rng() % 3000), 0}, static_cast<std::uint32_t>(rng() % 4000)};
    if (rng() % 3 == 0) {
      order.erase(key);
      model.erase(key);
    } else {
      order.insert(key);
      model.insert(key);
    }
    ASSERT_EQ(order.size(), model.size());
    if (step % 5000 == 0) {
      std::vector<std::uint32_t> expected;
      for (auto it = model.rbegin(); it != model.rend() && expected.size() < 25; ++it) expected.push_back(it->doc);
      EXPECT_EQ(newest(25), expected) << "step " << step;
    }
  }
  std::vector<std::uint32_t> expected;
  for (auto it = model.rbegin(); it != model.rend(); ++it) expected.push_back(it->doc);
  EXPECT_EQ(newest(model.size() + 1), expected);
  // Removing everything leaves nothing to walk, and the order still takes new keys.
  for (const TimeKey& key : model) order.erase(key);
  EXPECT_EQ(order.size(), 0u);
  EXPECT_TRUE(newest(10).empty());
  order.insert({Timestamp{5, 0}, 1});
  EXPECT_EQ(newest(10), std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace tidewell::search_detail
