#include "Platform/Parallel.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ParallelDetail {

namespace {

// How long a waiting thread spins before it sleeps: long enough to catch the next region of
// a loop of short regions, or a block that is just passing. A sleep costs far more than its
// 20 us on a virtual machine (the wake-up goes through the host): with a 20 us spin a
// NIPALS pass at 20 000 x 500 on 8 threads took 1.8-2.0 ms, with 60 us 1.1-1.2 ms.
constexpr auto kSpin = std::chrono::microseconds(60);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

thread_local bool tInBody = false;

// Positive integer at the start of Text (OMP_NUM_THREADS may be a list), else 0.
int LeadingCount(const char* Text) {
  if (Text == nullptr) return 0;
  while (*Text == ' ' || *Text == '\t') ++Text;
  long N = 0;
  const char* P = Text;
  for (; *P >= '0' && *P <= '9' && N < 1000000; ++P) N = N * 10 + (*P - '0');
  if (P == Text || (*P != '\0' && *P != ',' && *P != ' ')) return 0;
  return static_cast<int>(std::min(N, 4096L));
}

int Processors() {
#if defined(__linux__)
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
    const int N = CPU_COUNT(&Set);
    if (N > 0) return N;
  }
#endif
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

int DefaultThreads() {
  static const int N = [] {
    const int Env = LeadingCount(std::getenv("OMP_NUM_THREADS"));
    return Env > 0 ? Env : Processors();
  }();
  return N;
}

std::atomic<int> gForced{0};

}  // namespace

bool TWaitWord::SpinFor(bool (*Test)(const void*), const void* Arg) {
  if (Test(Arg)) return true;
  const auto End = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (Test(Arg)) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= End) return Test(Arg);
  }
}

void TWaitWord::ShortSleep() {
#if defined(__linux__)
  // The default timer slack of 50 us would stretch each sleep to some 70 us while the
  // blocks behind the sleeper wait.
  thread_local bool tSlack = false;
  if (!tSlack) {
    tSlack = true;
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  }
#endif
  std::this_thread::sleep_for(std::chrono::microseconds(20));
}

void TCall::Enter(int Thread) {
  const bool Outer = tInBody;
  tInBody = true;
  FPClear();
  try {
    Body(Thread);
  } catch (...) {
    bool Expected = false;
    if (FCancel.compare_exchange_strong(Expected, true)) FError = std::current_exception();
  }
  FFlags.fetch_or(FPTakeFlags(), std::memory_order_relaxed);
  tInBody = Outer;
}

// The worker threads, shared by all calls; one call at a time.
class TPool {
public:
  void Run(TCall& Call, int Team) {
    std::lock_guard<std::mutex> Lock(FRegion);
    Grow(Team - 1);
    FCall = &Call;
    FTeam = Team;
    FSlot.store(1, std::memory_order_relaxed);
    // Counted, never stored: a worker that saw the previous call late may be counting in.
    FActive.fetch_add(1, std::memory_order_seq_cst);
    FOpen.store(true, std::memory_order_seq_cst);
    FGen.fetch_add(1, std::memory_order_seq_cst);
    FGenWait.Wake();

    Call.Enter(0);
    // Nobody enters from here on; wait for those inside.
    FOpen.store(false, std::memory_order_seq_cst);
    Leave();
    FDoneWait.Wait([&] { return FActive.load(std::memory_order_acquire) == 0; });
    FCall = nullptr;
  }

private:
  // A new worker counts from the generation before the call it is made for, so that it
  // joins that call however late it starts.
  void Grow(int Workers) {
    const std::uint32_t Before = FGen.load(std::memory_order_seq_cst);
    while (static_cast<int>(FThreads.size()) < Workers) {
      FThreads.emplace_back([this, Before] { WorkerLoop(Before); });
      FThreads.back().detach();
    }
  }

  void Leave() {
    if (FActive.fetch_sub(1, std::memory_order_seq_cst) == 1) FDoneWait.Wake();
  }

  void WorkerLoop(std::uint32_t Seen) {
    for (;;) {
      FGenWait.Wait([&] { return FGen.load(std::memory_order_seq_cst) != Seen; });
      Seen = FGen.load(std::memory_order_acquire);
      // Enter only while the call is open: its caller waits for everyone counted in.
      FActive.fetch_add(1, std::memory_order_seq_cst);
      if (!FOpen.load(std::memory_order_seq_cst)) {
        Leave();
        continue;
      }
      const int Slot = FSlot.fetch_add(1, std::memory_order_relaxed);
      if (Slot < FTeam) FCall->Enter(Slot);
      Leave();
    }
  }

  std::mutex FRegion;
  std::vector<std::thread> FThreads;
  TCall* FCall = nullptr;
  int FTeam = 1;
  std::atomic<int> FSlot{0};
  std::atomic<bool> FOpen{false};
  std::atomic<std::uint32_t> FGen{0};
  std::atomic<int> FActive{0};
  TWaitWord FGenWait, FDoneWait;
};

namespace {

// Never destroyed: detached workers may still sleep on it while the process ends.
TPool& Pool() {
  static TPool* P = [] {
#if defined(__GLIBC__)
    // One heap for all threads: chunks go to whichever thread comes free, so the rows of
    // a matrix allocated in one call and freed later would otherwise be spread over
    // per-thread heaps that do not give their free memory to one another (the peak
    // memory of a training grew by half).
    mallopt(M_ARENA_MAX, 1);
#endif
    return new TPool;
  }();
  return *P;
}

}  // namespace

bool InBody() { return tInBody; }

void Run(TCall& Call, int Team) {
  Team = std::min(Team, ParallelThreads());
  const int Saved = FPTakeFlags();
  if (Team <= 1 || tInBody) {
    // Same state as a team: the exception after the flags, the flags kept.
    Call.Enter(0);
  } else {
    Pool().Run(Call, Team);
  }
  FPRestoreFlags(Saved | Call.FFlags.load(std::memory_order_relaxed));
  if (Call.FError) std::rethrow_exception(Call.FError);
}

}  // namespace ParallelDetail

int ParallelThreads() {
  const int F = ParallelDetail::gForced.load(std::memory_order_relaxed);
  return F > 0 ? F : ParallelDetail::DefaultThreads();
}

void SetParallelThreads(int Threads) { ParallelDetail::gForced.store(Threads > 0 ? Threads : 0); }

TParallelTuner::TParallelTuner(int Max) {
  for (int T = std::max(Max, 1);; T /= 2) {
    FSizes.push_back(T);
    if (T == 1) break;
  }
  FTime.assign(FSizes.size(), 0.0);
  StartRound(0, static_cast<int>(FSizes.size()) - 1);
}

double TParallelTuner::Clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TParallelTuner::Passed(double Seconds) {
  if (!FProbing) {
    if (++FSince >= FInterval) {
      FInterval = std::min(FInterval * 2, kMaxInterval);
      StartRound(std::max(0, FBest - 1), std::min(static_cast<int>(FSizes.size()) - 1, FBest + 1));
    }
    return;
  }
  double& T = FTime[static_cast<std::size_t>(FCur)];
  T += Seconds;
  ++FCount;
  // A size already slower than the best one so far is left at once.
  const bool Beaten = FHaveBest && T > FBestTime / kProbePasses * FCount * 1.25;
  if (FCount < kProbePasses && !Beaten) return;
  if (Beaten) T = 1e300;
  if (!FHaveBest || T < FBestTime) {
    FBestTime = T;
    FBest = FCur;
    FHaveBest = true;
  }
  FCount = 0;
  if (FCur < FHi) {
    ++FCur;
    return;
  }
  FCur = FBest;
  FProbing = false;
  FSince = 0;
}

void TParallelTuner::StartRound(int Lo, int Hi) {
  FLo = Lo;
  FHi = Hi;
  for (int i = Lo; i <= Hi; ++i) FTime[static_cast<std::size_t>(i)] = 0.0;
  FCur = Lo;
  FCount = 0;
  FProbing = true;
  FHaveBest = false;
}
