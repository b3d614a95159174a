#pragma once
// Memory for the HTML parser. On a large body the parser asks for a million small blocks (one
// misnested megabyte builds a tree of some fifty megabytes), and taking each from malloc, giving
// it back, and faulting fresh pages in for every body cost more than the parse itself. The arena
// hands blocks out of large chunks, ignores frees, and forgets everything at once after the
// parse. The parser grows its vectors and strings by doubling, so ignoring the frees of the
// outgrown buffers adds a bounded share to what the tree itself takes (about a third on a
// newsletter); the caller's budget counts everything handed out, so no input makes a parse
// hold more than that budget.
#include <cstddef>
#include <optional>

namespace tidewell::sanitize {

class ParseArena {
 public:
  static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
  // What an arena keeps for the next parse, 32 MiB: the tree of a few megabytes of ordinary
  // mail fits, most of a hostile megabyte's too (pages of a new chunk cost the system a
  // clearing each), and one huge message does not pin its tree's memory for ever on each
  // thread that has parsed one.
  static constexpr std::size_t kKeptBetweenParses = std::size_t{32} << 20;

  ParseArena() = default;
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // A block aligned for any type, or nullptr when the system has no memory left.
  [[nodiscard]] void* allocate(std::size_t size);
  // Every block handed out is dead from here on; chunks past kKeptBetweenParses go back.
  void reset();
  // The bytes handed out since the last reset, with what rounds each block up.
  [[nodiscard]] std::size_t used() const { return used_; }
  // The bytes of every chunk held, used or not.
  [[nodiscard]] std::size_t held() const { return held_; }

 private:
  struct Chunk {
    Chunk* next;
    std::size_t size;  // the whole chunk, this header included
  };
  [[nodiscard]] bool next_chunk(std::size_t size);

  Chunk* first_ = nullptr;
  Chunk* current_ = nullptr;
  std::byte* cursor_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t used_ = 0;
  std::size_t held_ = 0;
};

// The calling thread's arena for one parse, kept between parses and reset when the lease
// ends. A lease taken while the thread's arena is already lent out (a parse inside a parse)
// gets an arena of its own, so that no reset ever pulls a live tree from under its reader.
class ArenaLease {
 public:
  ArenaLease();
  ~ArenaLease();
  ArenaLease(const ArenaLease&) = delete;
  ArenaLease& operator=(const ArenaLease&) = delete;

  [[nodiscard]] ParseArena& arena() { return *arena_; }

 private:
  ParseArena* arena_;
  bool* lent_ = nullptr;
  std::optional<ParseArena> own_;
};

}  // namespace tidewell::sanitize
