#include "search/index_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace tidewell::search_detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t page_rounded(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* map_memory(std::size_t bytes) {
  bytes = page_rounded(bytes);
  if (bytes < kHugePage) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  // A huge page needs a 2 MiB-aligned range: map a little more and trim the ends, so the whole
  // mapping can be backed by huge pages and nothing is left over in small pages but its tail.
  const std::size_t padded = bytes + kHugePage;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + padded;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  // Where the kernel gives no huge pages (disabled, or none free) this changes nothing.
  (void)::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_memory(void* p, std::size_t bytes) noexcept { ::munmap(p, page_rounded(bytes)); }

void* remap_memory(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  old_bytes = page_rounded(old_bytes);
  new_bytes = page_rounded(new_bytes);
  void* moved = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  // A mapping that grew from below a huge page never had the advice; one that had it keeps it.
  if (new_bytes >= kHugePage) (void)::madvise(moved, new_bytes, MADV_HUGEPAGE);
  return moved;
}

BlockPool::~BlockPool() {
  for (const Mapping& m : chunks_) unmap_memory(m.at, m.bytes);
  for (const Mapping& m : singles_) unmap_memory(m.at, m.bytes);
}

void* BlockPool::allocate(std::size_t bytes) {
  const std::size_t block = block_size(bytes);
  const auto shift = static_cast<std::size_t>(std::countr_zero(block));
  if (shift > kMaxShift) {
    singles_.reserve(singles_.size() + 1);
    void* p = map_memory(block);
    singles_.push_back({p, block});
    return p;
  }
  if (FreeBlock* f = free_[shift]) {
    free_[shift] = f->next;
    return f;
  }
  return cut(block);
}

void BlockPool::deallocate(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  const std::size_t block = block_size(bytes);
  const auto shift = static_cast<std::size_t>(std::countr_zero(block));
  if (shift > kMaxShift) {
    auto it = std::find_if(singles_.begin(), singles_.end(), [p](const Mapping& m) { return m.at == p; });
    if (it != singles_.end()) {
      unmap_memory(it->at, it->bytes);
      singles_.erase(it);
    }
    return;
  }
  push_free(p, shift);
}

void BlockPool::push_free(void* p, std::size_t shift) noexcept {
  auto* f = static_cast<FreeBlock*>(p);
  f->next = free_[shift];
  free_[shift] = f;
}

void* BlockPool::cut(std::size_t block) {
  if (static_cast<std::size_t>(end_ - next_) < block) new_chunk(block);
  void* p = next_;
  next_ += block;
  return p;
}

void BlockPool::new_chunk(std::size_t at_least) {
  // The old chunk's tail is not lost: it goes to the free lists in the largest blocks it holds.
  // Every block handed out is a multiple of the smallest, so the tail splits exactly.
  while (static_cast<std::size_t>(end_ - next_) >= kMinBlock) {
    const std::size_t left = static_cast<std::size_t>(end_ - next_);
    const std::size_t piece = std::min(std::bit_floor(left), std::size_t{1} << kMaxShift);
    push_free(next_, static_cast<std::size_t>(std::countr_zero(piece)));
    next_ += piece;
  }
  // Chunks grow with the index, so a small index stays small and a big one maps a few large
  // ranges that huge pages can back.
  const std::size_t bytes = std::max(at_least, std::clamp(mapped_, kFirstChunk, kLargestChunk));
  chunks_.reserve(chunks_.size() + 1);
  void* p = map_memory(bytes);
  chunks_.push_back({p, bytes});
  mapped_ += bytes;
  next_ = static_cast<char*>(p);
  end_ = next_ + bytes;
}

}  // namespace tidewell::search_detail
