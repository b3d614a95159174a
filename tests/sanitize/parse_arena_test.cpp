/*
 * Checks the memory arena behind the HTML sanitiser at three levels: raw allocation and reset,
 * leases that lend an arena out, and whole sanitiser runs. Blocks are filled with known bytes and
 * read back later, which shows whether another allocation, lease or run wrote over them. The lease
 * tests rely on a thread having one arena that is lent again once its lease ends, while a nested
 * lease gets a different one.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sanitize/parse_arena.h"
#include "sanitize/sanitizer.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARENA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Compilers without __SANITIZE_ADDRESS__ may answer through __has_feature; the nested #if keeps
// that call away from those that cannot parse it.
#define ARENA_TEST_ASAN 1
#endif
#endif
#ifdef ARENA_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using tidewell::sanitize::ArenaLease;
using tidewell::sanitize::ParseArena;

// Borrows its memory from the arena, so it must not be read after a reset.
struct Block {
  unsigned char* data;
  std::size_t size;
  unsigned char fill;
};

bool intact(const Block& b) {
  for (std::size_t i = 0; i < b.size; ++i) {
    if (b.data[i] != b.fill) return false;
  }
  return true;
}

TEST(ParseArena, BlocksAreAlignedApartAndAResetKeepsNoMoreThanTheBound) {
  ParseArena arena;
  // Small blocks as the parser asks for them, empty ones, and blocks larger than a chunk.
  const std::size_t sizes[] = {1, 10, 24, 0, 100, 4096, 17, ParseArena::kChunkSize + 1, 3 * ParseArena::kChunkSize};
  std::vector<Block> blocks;
  std::size_t asked = 0;
  // Runs on the bytes asked for, not a block count, so the arena is well past its keeping bound
  // before the reset.
  for (std::size_t i = 0; asked < 4 * ParseArena::kKeptBetweenParses; ++i) {
    const std::size_t size = sizes[i % std::size(sizes)];
    auto* data = static_cast<unsigned char*>(arena.allocate(size));
    ASSERT_NE(data, nullptr) << size;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t), 0u) << size;
    // Neighbouring blocks get different bytes (7, 38, 69 and so on, modulo 256), so an overlap
    // shows as a wrong fill.
    const auto fill = static_cast<unsigned char>(i * 31 + 7);
    std::memset(data, fill, size);
    blocks.push_back({data, size, fill});
    asked += size;
  }
  // Read back after the last allocation, so damage done by a later block to an earlier one is
  // found.
  for (const Block& b : blocks) ASSERT_TRUE(intact(b)) << b.size;
  EXPECT_GE(arena.used(), asked);
  EXPECT_GE(arena.held(), arena.used());

  arena.reset();
  EXPECT_EQ(arena.used(), 0u);
  EXPECT_GT(arena.held(), 0u);
  EXPECT_LE(arena.held(), ParseArena::kKeptBetweenParses);

  // A parse that fits in what was kept takes nothing new.
  const std::size_t kept = arena.held();
  // Asks for half of what was kept, leaving room for what the arena itself spends on each 64-byte
  // block.
  for (std::size_t n = 0; n < kept / 2; n += 64) ASSERT_NE(arena.allocate(64), nullptr);
  EXPECT_EQ(arena.held(), kept);
}

#ifdef ARENA_TEST_ASAN
TEST(ParseArena, TheAddressCheckerSeesPastABlockAndIntoAFinishedParse) {
  ParseArena arena;
  auto* block = static_cast<char*>(arena.allocate(40));
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(__asan_address_is_poisoned(block));
  EXPECT_FALSE(__asan_address_is_poisoned(block + 39));
  // 48 is the next multiple of 16 after 40; bytes 40 to 47 may be alignment padding, so nothing is
  // claimed about them.
  EXPECT_TRUE(__asan_address_is_poisoned(block + 48));
  arena.reset();
  // Asks about the address without reading it, since a read of poisoned memory would end the test
  // run.
  EXPECT_TRUE(__asan_address_is_poisoned(block));
}
#endif

TEST(ParseArena, ALeaseTakenDuringAnotherGetsItsOwnArena) {
  ParseArena* thread_arena = nullptr;
  {
    ArenaLease outer;
    // Kept beyond the lease just to compare addresses below.
    thread_arena = &outer.arena();
    auto* data = static_cast<unsigned char*>(outer.arena().allocate(256));
    ASSERT_NE(data, nullptr);
    std::memset(data, 0x5a, 256);
    {
      ArenaLease inner;
      EXPECT_NE(&inner.arena(), &outer.arena());
      ASSERT_NE(inner.arena().allocate(1 << 20), nullptr);
    }
    // The inner lease's end reset only its own arena.
    EXPECT_TRUE(intact({data, 256, 0x5a}));
#ifdef ARENA_TEST_ASAN
    EXPECT_FALSE(__asan_address_is_poisoned(data));
#endif
    // A sanitiser run inside a lease leaves the lent arena alone too.
    EXPECT_EQ(tidewell::sanitize_html("<p>x</p>", true), "<p>x</p>");
    EXPECT_TRUE(intact({data, 256, 0x5a}));
    // Would be 0 if the sanitiser run had reset the lent arena.
    EXPECT_GE(outer.arena().used(), 256u);
  }
  ArenaLease again;
  EXPECT_EQ(&again.arena(), thread_arena);
  EXPECT_EQ(again.arena().used(), 0u);
}

TEST(SanitizerArena, OutputIsTheSameWhateverTheArenaHeldBeforeAndAHugeBodyIsNotKept) {
  const std::string mail =
      "<html><head><style>.btn{color:#fff}</style></head><body bgcolor=\"#f4f4f4\">"
      "<table width=\"600\" style=\"border-collapse:collapse\"><tr><td class=\"col\" style=\"padding:12px\">"
      "<a href=\"https://shop.example.com/item/1?a=1&amp;b=2\"><img src=\"https://img.example.com/1.jpg\" "
      "alt=\"a picture\" width=\"180\"></a></td><td><h2>Weekly update</h2><p>Caf\xc3\xa9 <b>news</b> &amp; "
      "<i>more</i><font face=\"Arial\" color=\"#666\">small print</font><br><img src=\"cid:icon@x\"></p>"
      "<p onclick=\"steal()\">gone<script>alert(1)</script></p></td></tr></table></body></html>";
  const std::string first = tidewell::sanitize_html(mail, true);
  // Guards the comparisons below: two empty outputs would also be equal.
  ASSERT_NE(first.find("Weekly update"), std::string::npos);

  // A body whose tree (some fifty megabytes) is larger than what a thread keeps.
  std::string huge;
  while (huge.size() < 1'000'000) huge += "<p>x</p>";
  // The input is 125,000 paragraphs of 8 bytes, and markup this plain must come back unchanged.
  EXPECT_EQ(tidewell::sanitize_html(huge, true), huge);
  {
    // The lease looks into the thread's own arena after the huge run. It has to end before the
    // last comparison, which is meant to parse in that same arena again.
    ArenaLease lease;
    EXPECT_GT(lease.arena().held(), 0u);
    EXPECT_LE(lease.arena().held(), ParseArena::kKeptBetweenParses);
    // With the thread's arena lent out, the sanitiser parses in one of its own.
    EXPECT_EQ(tidewell::sanitize_html(mail, true), first);
  }
  EXPECT_EQ(tidewell::sanitize_html(mail, true), first);
}

}  // namespace
