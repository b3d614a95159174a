#pragma once
// Where the index keeps its memory.
//
// A rebuild at start-up grows the index from nothing to a few hundred megabytes. Taken from
// malloc in millions of small pieces (posting lists doubling as they grow, a string per text of
// every document), every fresh 4 KiB page of that costs a page fault and the heap's free lists
// churn. The index instead keeps posting lists in a pool of its own (power-of-two blocks cut from
// large mappings, freed blocks reused by size), its per-document arrays and text buffers in
// mappings that grow by moving their pages, and its other big arrays in mappings of their own.
// All of them ask the kernel for huge pages, so a rebuild faults 2 MiB at a time and the random
// appends to posting lists miss the TLB far less often.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tidewell::search_detail {

// Anonymous memory of at least `bytes`, huge-page advised when it is big enough to hold one.
// Throws std::bad_alloc when the system has none.
void* map_memory(std::size_t bytes);
void unmap_memory(void* p, std::size_t bytes) noexcept;

// Arrays from this size up get mappings of their own; smaller ones come from malloc.
inline constexpr std::size_t kMappedArrayBytes = std::size_t{1} << 20;

// For the index's few big per-document and per-term arrays: past kMappedArrayBytes each
// allocation is a mapping of its own, given back whole when the array grows or goes.
template <typename T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}  // NOLINT: rebinding, as the standard allocators do

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMappedArrayBytes) return static_cast<T*>(map_memory(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMappedArrayBytes) {
      unmap_memory(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }
};

template <typename T>
using BigVector = std::vector<T, MappedAllocator<T>>;

// Resizes a mapping from map_memory, moving its pages rather than copying them; answers where
// it now is. Throws std::bad_alloc when the system has no room.
void* remap_memory(void* p, std::size_t old_bytes, std::size_t new_bytes);

// An array of trivially copyable values in a mapping of its own that grows by moving its pages
// (mremap), for the index's per-document arrays and buffers that only ever grow: growing never
// copies the contents nor touches fresh memory for a second copy, which doubling a std::vector
// does at every step.
template <typename T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  MappedArray() = default;
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  MappedArray(MappedArray&& other) noexcept { swap(other); }
  MappedArray& operator=(MappedArray&& other) noexcept {
    MappedArray gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~MappedArray() {
    if (data_ != nullptr) unmap_memory(data_, bytes_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  operator std::basic_string_view<T>() const { return std::basic_string_view<T>(data_, size_); }  // NOLINT

  void reserve(std::size_t n) {
    if (n > capacity_) grow_to(n);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) grow_to(size_ + 1);
    data_[size_++] = value;
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    if (size_ + n > capacity_) grow_to(size_ + n);
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  void append(std::basic_string_view<T> values) { append(values.data(), values.size()); }
  // Adds `n` elements whose values are whatever the memory holds, for the caller to write;
  // answers where they start.
  T* extend(std::size_t n) {
    if (size_ + n > capacity_) grow_to(size_ + n);
    T* at = data_ + size_;
    size_ += n;
    return at;
  }
  // New elements are `value`.
  void resize(std::size_t n, const T& value = T()) {
    if (n > capacity_) grow_to(n);
    for (std::size_t i = size_; i < n; ++i) data_[i] = value;
    size_ = n;
  }
  void clear() { size_ = 0; }
  void swap(MappedArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(bytes_, other.bytes_);
  }

 private:
  void grow_to(std::size_t at_least) {
    std::size_t bytes = std::max<std::size_t>({at_least * sizeof(T), bytes_ * 2, kFirstBytes});
    bytes = (bytes + kFirstBytes - 1) / kFirstBytes * kFirstBytes;  // whole pages
    void* p = data_ == nullptr ? map_memory(bytes) : remap_memory(data_, bytes_, bytes);
    data_ = static_cast<T*>(p);
    bytes_ = bytes;
    capacity_ = bytes / sizeof(T);
  }

  static constexpr std::size_t kFirstBytes = std::size_t{16} << 10;
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t bytes_ = 0;  // mapped
};

// Power-of-two blocks of 16 bytes to 1 MiB, cut in turn from growing mappings; a freed block
// waits on its size's list for the next request of that size. Bigger blocks are mapped alone.
// Not thread-safe: the index only allocates and frees under its write lock. Everything it
// handed out goes when it goes.
class BlockPool {
 public:
  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // The size of the block a request of `bytes` gets (at least `bytes`).
  static std::size_t block_size(std::size_t bytes) {
    return bytes <= kMinBlock ? kMinBlock : std::bit_ceil(bytes);
  }
  void* allocate(std::size_t bytes);
  void deallocate(void* p, std::size_t bytes) noexcept;

 private:
  static constexpr std::size_t kMinShift = 4;
  static constexpr std::size_t kMinBlock = std::size_t{1} << kMinShift;
  static constexpr std::size_t kMaxShift = 20;
  static constexpr std::size_t kFirstChunk = std::size_t{1} << 20;
  static constexpr std::size_t kLargestChunk = std::size_t{64} << 20;
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Mapping {
    void* at;
    std::size_t bytes;
  };

  void* cut(std::size_t block);
  void new_chunk(std::size_t at_least);
  void push_free(void* p, std::size_t shift) noexcept;

  std::array<FreeBlock*, kMaxShift + 1> free_{};
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t mapped_ = 0;
  std::vector<Mapping> chunks_;
  std::vector<Mapping> singles_;  // blocks over the largest size, mapped one each
};

// A growable array of trivially copyable values in pool blocks: 16 bytes where a std::vector
// with an allocator that knows its pool would take 32, which matters at one per distinct term. The owner says
// which pool each change uses and gives the block back with release(); an array that is never
// released goes with its pool.
template <typename T>
class PoolArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PoolArray() = default;
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;
  PoolArray(PoolArray&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  // Only into an array that holds no block (released or never filled).
  PoolArray& operator=(PoolArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  // Where the next push_back writes (for prefetching); may be past the block.
  const T* tail() const { return data_ + size_; }

  void push_back(BlockPool& pool, const T& value) {
    if (size_ == capacity_) grow(pool, size_ + 1);
    data_[size_++] = value;
  }
  T* insert(BlockPool& pool, T* at, const T& value) {
    const std::size_t i = static_cast<std::size_t>(at - data_);
    if (size_ == capacity_) grow(pool, size_ + 1);
    std::memmove(data_ + i + 1, data_ + i, (size_ - i) * sizeof(T));
    data_[i] = value;
    ++size_;
    return data_ + i;
  }
  void erase(T* at) {
    std::memmove(at, at + 1, static_cast<std::size_t>(end() - at - 1) * sizeof(T));
    --size_;
  }
  void release(BlockPool& pool) noexcept {
    if (data_ != nullptr) pool.deallocate(data_, std::size_t{capacity_} * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  void grow(BlockPool& pool, std::size_t at_least) {
    std::size_t wanted = std::max<std::size_t>(at_least, std::size_t{capacity_} * 2);
    const std::size_t bytes = BlockPool::block_size(wanted * sizeof(T));
    T* fresh = static_cast<T*>(pool.allocate(bytes));
    if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(T));
    if (data_ != nullptr) pool.deallocate(data_, std::size_t{capacity_} * sizeof(T));
    data_ = fresh;
    capacity_ = static_cast<std::uint32_t>(bytes / sizeof(T));
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace tidewell::search_detail
