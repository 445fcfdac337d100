#pragma once
// Memory of the numeric arrays.
//
// A map's arrays (responsibilities, distances, data rows) are hundreds of megabytes of
// rows of a few kilobytes each. Taken from the C library's heap or one mapping per row,
// every 4 KB page of them costs a page fault at first touch, which on a virtual machine
// takes longer than a pass over the data. Here large rows are carved from regions mapped
// 2 MB-aligned and marked for transparent huge pages, so that a first touch costs one
// fault per 2 MB; rows of one size freed are reused for that size, and a region whose
// rows are all freed goes back to the system. Small arrays stay with std::allocator.
//
// Under AddressSanitizer every array comes from std::allocator, so that the sanitizer
// keeps seeing each row as a heap block of its own.
#include <cstddef>
#include <memory>
#include <new>

namespace ArrayMemory {

// Arrays of at least this many bytes come from the regions.
constexpr std::size_t kLargeBytes = 2048;

// Bytes >= kLargeBytes; 64-byte aligned; throws std::bad_alloc when the system refuses.
void* Allocate(std::size_t Bytes);
// P from Allocate(Bytes), with the same Bytes.
void Free(void* P, std::size_t Bytes) noexcept;

// Bytes the regions hold from the system now (for tests and benchmarks).
std::size_t MappedBytes();

// Under AddressSanitizer every row is its own heap block, so that it sees overruns between
// rows. The build defines KESTO_ASAN for every file alike (GCC and clang tell it apart
// differently, and a file built without instrumentation must still agree).
#if defined(KESTO_ASAN)
constexpr bool kUseRegions = false;
#else
constexpr bool kUseRegions = true;
#endif

// The allocator of the numeric vectors: stateless, so that every two are equal and
// vectors swap and move as with std::allocator.
template <class T>
class TArrayAllocator {
public:
  using value_type = T;
  TArrayAllocator() noexcept = default;
  template <class U>
  TArrayAllocator(const TArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t N) {
    if (N > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t Bytes = N * sizeof(T);
    if (kUseRegions && Bytes >= kLargeBytes) return static_cast<T*>(Allocate(Bytes));
    return std::allocator<T>().allocate(N);
  }
  void deallocate(T* P, std::size_t N) noexcept {
    const std::size_t Bytes = N * sizeof(T);
    if (kUseRegions && Bytes >= kLargeBytes) {
      Free(P, Bytes);
      return;
    }
    std::allocator<T>().deallocate(P, N);
  }

  friend bool operator==(const TArrayAllocator&, const TArrayAllocator&) noexcept { return true; }
  friend bool operator!=(const TArrayAllocator&, const TArrayAllocator&) noexcept { return false; }
};

}  // namespace ArrayMemory
