#include "Platform/ArrayMemory.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace ArrayMemory {

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;    // a transparent huge page
constexpr std::size_t kRegion = std::size_t(64) << 20;  // rows are carved from this much
constexpr std::size_t kAlign = 64;

std::size_t RoundUp(std::size_t N, std::size_t To) { return (N + To - 1) / To * To; }

#if defined(__unix__)
// Size bytes (a multiple of kHuge), kHuge-aligned, marked for huge pages.
char* MapRegion(std::size_t Size) {
  void* P = mmap(nullptr, Size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) throw std::bad_alloc();
  char* Raw = static_cast<char*>(P);
  char* Base = reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(Raw), kHuge));
  if (Base > Raw) munmap(Raw, static_cast<std::size_t>(Base - Raw));
  char* End = Base + Size;
  if (Raw + Size + kHuge > End) munmap(End, static_cast<std::size_t>(Raw + Size + kHuge - End));
#if defined(MADV_HUGEPAGE)
  madvise(Base, Size, MADV_HUGEPAGE);  // advice only: without it the region is still usable
#endif
  return Base;
}

void UnmapRegion(char* Base, std::size_t Size) { munmap(Base, Size); }
#else
char* MapRegion(std::size_t Size) {
  return static_cast<char*>(::operator new(Size, std::align_val_t(kHuge)));
}
void UnmapRegion(char* Base, std::size_t) { ::operator delete(Base, std::align_val_t(kHuge)); }
#endif

struct TRegion {
  std::size_t Size = 0;
  std::size_t Used = 0;  // carved so far (bump)
  std::size_t Live = 0;  // blocks handed out and not freed
  bool Own = false;      // one block alone
};

class TRegions {
public:
  void* Allocate(std::size_t Bytes) {
    const std::size_t B = RoundUp(Bytes, kAlign);
    std::lock_guard<std::mutex> Lock(FMutex);
    if (B > kRegion / 4) {
      const std::size_t Size = RoundUp(B, kHuge);
      char* Base = MapRegion(Size);
      FRegions[Base] = TRegion{Size, Size, 1, true};
      FMapped += Size;
      return Base;
    }
    auto F = FFree.find(B);
    if (F != FFree.end() && !F->second.empty()) {
      char* P = F->second.back();
      F->second.pop_back();
      ++RegionOf(P)->second.Live;
      return P;
    }
    if (FCurrent == nullptr || FRegions[FCurrent].Used + B > kRegion) {
      FCurrent = MapRegion(kRegion);
      FRegions[FCurrent] = TRegion{kRegion, 0, 0, false};
      FMapped += kRegion;
    }
    TRegion& R = FRegions[FCurrent];
    char* P = FCurrent + R.Used;
    R.Used += B;
    ++R.Live;
    return P;
  }

  void Free(void* Ptr, std::size_t Bytes) noexcept {
    char* P = static_cast<char*>(Ptr);
    const std::size_t B = RoundUp(Bytes, kAlign);
    std::lock_guard<std::mutex> Lock(FMutex);
    auto It = RegionOf(P);
    TRegion& R = It->second;
    if (R.Own) {
      UnmapRegion(It->first, R.Size);
      FMapped -= R.Size;
      FRegions.erase(It);
      return;
    }
    if (--R.Live > 0) {
      FFree[B].push_back(P);
      return;
    }
    // The region's last block: its free blocks are forgotten, and the region goes back to
    // the system, or, if it is the one rows are carved from, starts over.
    char* Base = It->first;
    char* End = Base + R.Size;
    for (auto& [Size, List] : FFree)
      List.erase(std::remove_if(List.begin(), List.end(), [&](char* Q) { return Q >= Base && Q < End; }), List.end());
    if (Base == FCurrent) {
      R.Used = 0;
      return;
    }
    UnmapRegion(Base, R.Size);
    FMapped -= R.Size;
    FRegions.erase(It);
  }

  std::size_t Mapped() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FMapped;
  }

private:
  std::map<char*, TRegion>::iterator RegionOf(char* P) { return std::prev(FRegions.upper_bound(P)); }

  std::mutex FMutex;
  std::map<char*, TRegion> FRegions;                          // by base address
  std::unordered_map<std::size_t, std::vector<char*>> FFree;  // freed blocks by size
  char* FCurrent = nullptr;
  std::size_t FMapped = 0;
};

// Never destroyed: arrays of static objects may be freed after the end of main.
TRegions& Regions() {
  static TRegions* R = new TRegions;
  return *R;
}

}  // namespace

void* Allocate(std::size_t Bytes) { return Regions().Allocate(Bytes); }

void Free(void* P, std::size_t Bytes) noexcept { Regions().Free(P, Bytes); }

std::size_t MappedBytes() { return Regions().Mapped(); }

}  // namespace ArrayMemory
