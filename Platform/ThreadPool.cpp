#include "Platform/ThreadPool.h"

#include <linux/futex.h>
#include <malloc.h>
#include <omp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/FPGuard.h"

namespace ThreadPool {

namespace {

constexpr int kSpinMicroseconds = 20;

void FutexWait(std::atomic<std::uint32_t>& Word, std::uint32_t Seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Seen, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& Word, int Count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins on Done() for at most the spin time; true when it came true.
template <class F>
bool SpinUntil(F Done) {
  if (Done()) return true;
  const auto End = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
  for (int i = 0;; ++i) {
    for (int j = 0; j < 16; ++j) {
      if (Done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= End) return Done();
  }
}

thread_local bool tInRegion = false;

// The threads of a region wait for one another in short sleeps (20 us); the default timer
// slack of 50 us would stretch each to some 70 us while the blocks behind the sleeper wait.
// Set once in each thread that takes part in regions.
void ShortTimerSlack() {
  thread_local bool tDone = false;
  if (tDone) return;
  tDone = true;
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

class TPool {
public:
  void Run(int Team, const std::function<void(int)>& Body) {
    std::lock_guard<std::mutex> Lock(FRegion);  // one region at a time
    ShortTimerSlack();
    Grow(Team - 1);
    FBody = &Body;
    FTeam = Team;
    FSlot.store(1, std::memory_order_relaxed);
    FFlags.store(0, std::memory_order_relaxed);
    FCancel.store(false, std::memory_order_relaxed);
    FError = nullptr;
    // Counted, never stored: a worker that saw the previous region late may be counting in.
    FActive.fetch_add(1, std::memory_order_seq_cst);
    FOpen.store(true, std::memory_order_seq_cst);
    FGen.fetch_add(1, std::memory_order_seq_cst);
    if (FSleepers.load(std::memory_order_seq_cst) > 0) FutexWake(FGen, Team - 1);

    const int Saved = FPTakeFlags();
    Enter(0);
    // Nobody enters from here on; wait for those inside.
    FOpen.store(false, std::memory_order_seq_cst);
    Leave();
    for (;;) {
      const std::uint32_t A = FActive.load(std::memory_order_acquire);
      if (A == 0) break;
      if (!SpinUntil([&] { return FActive.load(std::memory_order_acquire) == 0; })) {
        FCallerWaits.store(1, std::memory_order_seq_cst);
        const std::uint32_t B = FActive.load(std::memory_order_seq_cst);
        if (B != 0) FutexWait(FActive, B);
        FCallerWaits.store(0, std::memory_order_relaxed);
      }
    }
    FPRestoreFlags(Saved | FFlags.load(std::memory_order_relaxed));
    if (FError) {
      std::exception_ptr E = FError;
      FError = nullptr;
      std::rethrow_exception(E);
    }
  }

  bool Cancelled() const { return FCancel.load(std::memory_order_relaxed); }

private:
  void Grow(int Workers) {
    while (static_cast<int>(FThreads.size()) < Workers) {
      FThreads.emplace_back([this] { WorkerLoop(); });
      FThreads.back().detach();
    }
  }

  // Runs the body as thread Thread, keeping the first exception and the flags.
  void Enter(int Thread) {
    tInRegion = true;
    FPClear();
    try {
      (*FBody)(Thread);
    } catch (...) {
      bool Expected = false;
      if (FCancel.compare_exchange_strong(Expected, true)) FError = std::current_exception();
    }
    FFlags.fetch_or(FPTakeFlags(), std::memory_order_relaxed);
    tInRegion = false;
  }

  void Leave() {
    if (FActive.fetch_sub(1, std::memory_order_acq_rel) == 1 && FCallerWaits.load(std::memory_order_seq_cst))
      FutexWake(FActive, 1);
  }

  void WorkerLoop() {
    ShortTimerSlack();
    std::uint32_t Seen = FGen.load(std::memory_order_acquire);
    for (;;) {
      if (!SpinUntil([&] { return FGen.load(std::memory_order_acquire) != Seen; })) {
        FSleepers.fetch_add(1, std::memory_order_seq_cst);
        if (FGen.load(std::memory_order_seq_cst) == Seen) FutexWait(FGen, Seen);
        FSleepers.fetch_sub(1, std::memory_order_seq_cst);
        continue;
      }
      Seen = FGen.load(std::memory_order_acquire);
      // Enter only while the region is open: the caller waits for everyone counted in.
      FActive.fetch_add(1, std::memory_order_seq_cst);
      if (!FOpen.load(std::memory_order_seq_cst)) {
        Leave();
        continue;
      }
      const int Slot = FSlot.fetch_add(1, std::memory_order_relaxed);
      if (Slot < FTeam) Enter(Slot);
      Leave();
    }
  }

  std::mutex FRegion;
  std::vector<std::thread> FThreads;
  const std::function<void(int)>* FBody = nullptr;
  int FTeam = 1;
  std::exception_ptr FError;
  std::atomic<int> FSlot{0};
  std::atomic<int> FFlags{0};
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FOpen{false};
  std::atomic<std::uint32_t> FGen{0};
  std::atomic<std::uint32_t> FActive{0};
  std::atomic<std::uint32_t> FCallerWaits{0};
  std::atomic<int> FSleepers{0};
};

// Never destroyed: detached workers may still sleep on it while the process ends.
TPool& Pool() {
  static TPool* P = [] {
    // One heap for all threads: chunks go to whichever thread comes free, so the rows of
    // a matrix allocated in one region and freed later would otherwise be spread over
    // per-thread heaps that do not give their free memory to one another (the peak
    // memory of a training grew by half).
    mallopt(M_ARENA_MAX, 1);
    return new TPool;
  }();
  return *P;
}

}  // namespace

int MaxThreads() { return omp_get_max_threads(); }

void Run(int Team, const std::function<void(int)>& Body) {
  if (Team > MaxThreads()) Team = MaxThreads();
  if (Team <= 1 || tInRegion) {
    Body(0);
    return;
  }
  Pool().Run(Team, Body);
}

bool Cancelled() { return Pool().Cancelled(); }

int SpinMicroseconds() { return kSpinMicroseconds; }

}  // namespace ThreadPool
