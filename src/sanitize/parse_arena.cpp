#include "sanitize/parse_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TIDEWELL_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIDEWELL_ARENA_ASAN 1
#endif
#endif

#ifdef TIDEWELL_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tidewell::sanitize {
namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
// Chunks are whole huge pages where the system has them: each fault of a small page costs tens
// of microseconds on a virtual machine, and a tree of fifty megabytes is twelve thousand of them
// in small pages but twenty-five in huge ones.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargestChunk = std::size_t{32} << 20;
static_assert(ParseArena::kChunkSize % kHugePage == 0);
// Under the address checker every block is followed by a poisoned gap, so that a read past a
// block's end is caught as it would be with malloc; every block of a finished parse is
// poisoned too.
#ifdef TIDEWELL_ARENA_ASAN
constexpr std::size_t kGap = kAlign;
#else
constexpr std::size_t kGap = 0;
#endif

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

void* map_chunk(std::size_t size) {
  const std::size_t span = size + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = start + span - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  // Without huge pages (switched off, or none free) the chunk is still good, in small pages.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_chunk(void* chunk, std::size_t size) {
  ARENA_UNPOISON(chunk, size);
  munmap(chunk, size);
}

}  // namespace

ParseArena::~ParseArena() {
  for (Chunk* c = first_; c != nullptr;) {
    Chunk* next = c->next;
    unmap_chunk(c, c->size);
    c = next;
  }
}

void* ParseArena::allocate(std::size_t size) {
  if (size > SIZE_MAX / 4) return nullptr;
  const std::size_t need = round_up(size == 0 ? 1 : size, kAlign) + kGap;
  if (static_cast<std::size_t>(end_ - cursor_) < need && !next_chunk(need)) return nullptr;
  std::byte* block = cursor_;
  cursor_ += need;
  used_ += need;
  ARENA_UNPOISON(block, size);
  return block;
}

bool ParseArena::next_chunk(std::size_t need) {
  static_assert(sizeof(Chunk) % kAlign == 0);
  // Chunks kept from earlier parses come first; one too small for this block (there is one
  // only after a block larger than a chunk) stays unused until the next parse.
  Chunk* chunk = current_ != nullptr ? current_->next : first_;
  while (chunk != nullptr && chunk->size - sizeof(Chunk) < need) chunk = chunk->next;
  if (chunk == nullptr) {
    // Each new chunk is as large as all before it (up to a bound): a large tree costs a few
    // system calls, not one per chunk.
    const std::size_t grown = std::clamp(held_, kChunkSize, kLargestChunk);
    const std::size_t size = std::max(grown, round_up(need + sizeof(Chunk), kChunkSize));
    chunk = static_cast<Chunk*>(map_chunk(size));
    if (chunk == nullptr) return false;
    chunk->size = size;
    if (current_ != nullptr) {
      chunk->next = current_->next;
      current_->next = chunk;
    } else {
      chunk->next = first_;
      first_ = chunk;
    }
    held_ += size;
    ARENA_POISON(chunk + 1, size - sizeof(Chunk));
  }
  current_ = chunk;
  cursor_ = reinterpret_cast<std::byte*>(chunk + 1);
  end_ = reinterpret_cast<std::byte*>(chunk) + chunk->size;
  return true;
}

void ParseArena::reset() {
  std::size_t kept = 0;
  for (Chunk** link = &first_; *link != nullptr;) {
    Chunk* c = *link;
    if (kept + c->size <= kKeptBetweenParses) {
      kept += c->size;
      ARENA_POISON(c + 1, c->size - sizeof(Chunk));
      link = &c->next;
    } else {
      *link = c->next;
      held_ -= c->size;
      unmap_chunk(c, c->size);
    }
  }
  current_ = nullptr;
  cursor_ = end_ = nullptr;
  used_ = 0;
}

ArenaLease::ArenaLease() {
  thread_local ParseArena arena;
  thread_local bool lent = false;
  if (lent) {
    own_.emplace();
    arena_ = &*own_;
  } else {
    lent = true;
    lent_ = &lent;
    arena_ = &arena;
  }
}

ArenaLease::~ArenaLease() {
  arena_->reset();
  if (lent_ != nullptr) *lent_ = false;
}

}  // namespace tidewell::sanitize
