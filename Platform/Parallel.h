#pragma once
// The one parallel layer: every loop that runs on several threads goes through it.
//
// Three kinds of call:
// - ParallelFor / ParallelChunks / ParallelChunkRange: independent output elements, the
//   range cut into chunks that the threads take as they come free.
// - ParallelSweep: blocks handed out as threads come free, each prepared by the thread
//   that took it and then folded into one or more lanes; every lane takes the blocks one at
//   a time in ascending order, so a sum folded block by block keeps the serial order.
// - ParallelPipeline: blocks prepared by any thread in any order and folded in ascending
//   order by whichever thread finds the next one ready (one lane, a cheap fold).
// - ParallelAny: an "or" over chunks, whose result does not depend on their order.
// Each element is computed with the same arithmetic as the serial loop, so results do not
// depend on the thread count or on which thread took which chunk.
//
// Each call owns its state: its cancel flag, its first exception and its floating-point
// flags, on every path, a team of one thread included; nothing of a call outlives it.
// - An exception thrown by a body stops the handing out of work; the other threads leave
//   at their next chunk or block, and the first exception is rethrown on the caller's
//   thread once they all have.
// - ParallelFor, ParallelChunks and ParallelAny leave the flags raised in any thread in
//   the caller's thread, as the serial loop would: the caller's check point raises them
//   (some callers clear the flags of a probe on purpose). ParallelSweep raises them as the
//   run-time failure at its end: the flags of the preparation (with any pending before the
//   call) before those of the folds.
// - A call from inside a body runs on the calling thread alone.
// - Calls from two threads at once are served one after the other: the team is shared,
//   and a call waits for the one in progress to end (each region is one short loop).
//
// The team: at most ParallelThreads() threads, the caller being one of them. Idle threads
// spin a few microseconds and then sleep; the one wait of the layer is TWaitWord.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <vector>

#include "Platform/FPGuard.h"

// The largest team: SetParallelThreads' value, else OMP_NUM_THREADS (its first entry, a
// positive integer), else the number of processors the process may run on.
int ParallelThreads();
// Fixes the largest team (tests, benchmarks); 0 or less goes back to the default.
void SetParallelThreads(int Threads);

// Below this many multiply-adds a loop runs serially: thread start-up would dominate.
constexpr long kParallelMinWork = 1L << 15;
// Each thread of a team gets at least this much work, so that small loops use few threads
// (waking a whole team for a short loop costs more than it saves on a loaded machine).
constexpr long kParallelWorkPerThread = 1L << 16;
// Chunks per thread of a team: enough that a late or descheduled thread costs little.
constexpr int kChunksPerThread = 8;

inline int ParallelTeamSize(long Work) {
  const long Max = ParallelThreads();
  const long ByWork = Work / kParallelWorkPerThread;
  return static_cast<int>(std::max(1L, std::min(Max, ByWork)));
}

namespace ParallelDetail {

// Waiting for a condition that another thread makes true: a short spin, then sleeps.
// Blocking (between calls): a sleep until the other side calls Wake, which costs one load
// when nobody sleeps. Polled (inside a call, where every block that passes a lane may end
// a wait): short sleeps, each followed by a new look, so that the threads that work never
// make a system call to wake the waiting ones.
class TWaitWord {
public:
  template <class F>
  void Wait(F Done, bool Polled = false);
  void Wake() {
    if (FSleepers.load(std::memory_order_seq_cst) == 0) return;
    FWord.fetch_add(1, std::memory_order_seq_cst);
    FWord.notify_all();
  }

private:
  static bool SpinFor(bool (*Test)(const void*), const void* Arg);
  static void ShortSleep();
  std::atomic<std::uint32_t> FWord{0};
  std::atomic<int> FSleepers{0};
};

template <class F>
void TWaitWord::Wait(F Done, bool Polled) {
  if (SpinFor([](const void* P) { return (*static_cast<const F*>(P))(); }, &Done)) return;
  if (Polled) {
    while (!Done()) ShortSleep();
    return;
  }
  for (;;) {
    FSleepers.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t Seen = FWord.load(std::memory_order_seq_cst);
    if (Done()) break;
    FWord.wait(Seen, std::memory_order_seq_cst);
    FSleepers.fetch_sub(1, std::memory_order_seq_cst);
  }
  FSleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// The state of one call. Body(Thread) runs on each thread of the team (Thread 0 is the
// caller).
class TCall {
public:
  virtual void Body(int Thread) = 0;
  bool Cancelled() const { return FCancel.load(std::memory_order_relaxed); }
  // Waits (polled) until Done() or the call is cancelled; false when cancelled.
  template <class F>
  bool WaitFor(F Done) {
    FWait.Wait([&] { return Cancelled() || Done(); }, true);
    return !Cancelled();
  }

protected:
  ~TCall() = default;

private:
  friend class TPool;
  friend void Run(TCall&, int);
  void Enter(int Thread);
  std::atomic<bool> FCancel{false};
  std::atomic<int> FFlags{0};
  std::exception_ptr FError;
  TWaitWord FWait;
};

// Runs Call on min(Team, ParallelThreads()) threads, on the calling thread alone from
// inside a body. Leaves the flags of every thread in the caller's and rethrows the first
// exception.
void Run(TCall& Call, int Team);

// True on a thread that runs a body.
bool InBody();

template <class F>
class TCallOf final : public TCall {
public:
  explicit TCallOf(F& Fn) : FFn(Fn) {}
  void Body(int Thread) override { FFn(*this, Thread); }

private:
  F& FFn;
};

template <class F>
void RunTeam(int Team, F&& Fn) {
  TCallOf<std::remove_reference_t<F>> Call(Fn);
  Run(Call, Team);
}

struct alignas(64) TCounter {
  std::atomic<int> V{0};
};

// Puts flags taken at the start of a call back when a body's exception leaves the call, as
// the serial loop would have left them pending.
struct TPendingFlags {
  int Flags;
  bool Armed = true;
  ~TPendingFlags() {
    if (Armed) FPRestoreFlags(Flags);
  }
};

}  // namespace ParallelDetail

// Body(From, To) on contiguous sub-ranges that together cover Lo..Hi (inclusive), taken by
// the threads of a team as they come free. Step: sub-ranges start at Lo plus a multiple
// of Step (8 doubles make a cache line, so that threads do not write the same line).
template <class F>
void ParallelChunkRange(int Lo, int Hi, int Team, int Chunks, int Step, F&& Body) {
  if (Hi < Lo) return;
  const long Count = static_cast<long>(Hi) - Lo + 1;
  long Per = (Count + Chunks - 1) / std::max(Chunks, 1);
  Per = (Per + Step - 1) / Step * Step;
  const int N = static_cast<int>((Count + Per - 1) / Per);
  if (N <= 1 || Team <= 1 || ParallelDetail::InBody()) {
    Body(Lo, Hi);
    return;
  }
  ParallelDetail::TCounter Next;
  ParallelDetail::RunTeam(std::min(Team, N), [&](ParallelDetail::TCall& Call, int) {
    for (int c = Next.V.fetch_add(1, std::memory_order_relaxed); c < N && !Call.Cancelled();
         c = Next.V.fetch_add(1, std::memory_order_relaxed)) {
      const long From = Lo + c * Per;
      const long To = std::min<long>(Hi, From + Per - 1);
      Body(static_cast<int>(From), static_cast<int>(To));
    }
  });
}

// Body(i) for i = Lo..Hi (inclusive).
template <class F>
void ParallelFor(int Lo, int Hi, long Work, F&& Body) {
  if (Hi < Lo) return;
  const int Team = ParallelTeamSize(Work);
  if (Work < kParallelMinWork || Hi == Lo || Team == 1) {
    for (int i = Lo; i <= Hi; ++i) Body(i);
    return;
  }
  ParallelChunkRange(Lo, Hi, Team, Team * kChunksPerThread, 1, [&](int From, int To) {
    for (int i = From; i <= To; ++i) Body(i);
  });
}

// Body(From, To) on contiguous sub-ranges that together cover Lo..Hi (inclusive); for loops
// that sweep rows and accumulate into a block of columns.
template <class F>
void ParallelChunks(int Lo, int Hi, long Work, F&& Body) {
  if (Hi < Lo) return;
  const int Team = ParallelTeamSize(Work);
  if (Work < kParallelMinWork || Team == 1 || Hi - Lo < 16) {
    Body(Lo, Hi);
    return;
  }
  ParallelChunkRange(Lo, Hi, Team, Team * kChunksPerThread, 8, Body);
}

// True when Body(From, To) is true for one of the sub-ranges (as ParallelChunks cuts them)
// that cover Lo..Hi. Every sub-range runs, so the result does not depend on which one is
// seen first; the flags are left as ParallelChunks leaves them.
template <class F>
bool ParallelAny(int Lo, int Hi, long Work, F&& Body) {
  if (Hi < Lo) return false;
  const int Team = ParallelTeamSize(Work);
  if (Work < kParallelMinWork || Team == 1 || Hi - Lo < 16) return Body(Lo, Hi);
  std::atomic<bool> Any{false};
  ParallelChunkRange(Lo, Hi, Team, Team * kChunksPerThread, 8, [&](int From, int To) {
    if (Body(From, To)) Any.store(true, std::memory_order_relaxed);
  });
  return Any.load();
}

// Blocks a thread of a sweep holds at most besides the one it prepares.
constexpr int kSweepHeld = 3;

// Every block of a sweep on at most Team threads that is prepared but has not passed all
// its lanes lies within SweepWindow(Team) consecutive blocks (a lane takes the blocks in
// order, and each thread holds at most kSweepHeld + 1 of them), so storage indexed by
// Block % SweepWindow(Team) is never shared by two blocks in flight.
inline int SweepWindow(int Team) { return (kSweepHeld + 1) * std::max(Team, 1); }

// An ordered sweep over blocks 0..Blocks-1 on up to Team threads.
//
// A thread takes the next block and prepares it in steps, Prep(Block, Step) for Step = 0,
// 1, ... until it returns true; then the block is folded into each lane, Fold(Block, Lane)
// for Lane = 0..Lanes-1. Each lane takes the blocks strictly in ascending order, one at a
// time; different lanes are independent, and a block passes them in whatever order they
// come free. While the blocks it holds wait for their lanes, a thread prepares the next
// block (a few blocks at most), and between the steps of a preparation it lets the blocks
// it holds pass; only when all of them wait and it may take no more does it wait.
// Failures: Prep's flags are raised before Fold's; an exception cancels the sweep.
template <class P, class F>
void ParallelSweep(int Blocks, int Lanes, int Team, P&& Prep, F&& Fold) {
  using namespace ParallelDetail;
  if (Blocks <= 0) return;
  TPendingFlags Pending{FPTakeFlags()};
  const int Saved = Pending.Flags;
  Team = std::min({Team, Blocks, ParallelThreads()});
  if (Team <= 1 || InBody()) {
    int PrepFlags = 0, FoldFlags = 0;
    for (int b = 0; b < Blocks; ++b) {
      for (int s = 0; !Prep(b, s); ++s) {
      }
      PrepFlags |= FPTakeFlags();
      for (int l = 0; l < Lanes; ++l) Fold(b, l);
      FoldFlags |= FPTakeFlags();
    }
    Pending.Armed = false;
    FPRaiseFlags(Saved | PrepFlags);
    FPRaiseFlags(FoldFlags);
    return;
  }
  std::vector<TCounter> LaneNext(static_cast<std::size_t>(Lanes));
  TCounter NextBlock;
  std::atomic<int> PrepFlags{0}, FoldFlags{0};
  RunTeam(Team, [&](TCall& Call, int) {
    constexpr int kHeld = kSweepHeld;
    // Held blocks: the lanes each still has to pass.
    std::vector<char> Left[kHeld];
    int Blk[kHeld], Cnt[kHeld];
    for (auto& L : Left) L.assign(static_cast<std::size_t>(Lanes), 0);
    int NH = 0, Cur = -1, Step = 0, MyPrep = 0, MyFold = 0;
    bool NoMore = false;
    // True when a held block can pass one of its lanes now.
    const auto Ready = [&] {
      for (int h = 0; h < NH; ++h)
        for (int l = 0; l < Lanes; ++l)
          if (Left[h][static_cast<std::size_t>(l)] &&
              LaneNext[static_cast<std::size_t>(l)].V.load(std::memory_order_acquire) == Blk[h])
            return true;
      return false;
    };
    while (!Call.Cancelled()) {
      bool Progress = false;
      for (int h = 0; h < NH; ++h)
        for (int l = 0; l < Lanes; ++l) {
          auto& Next = LaneNext[static_cast<std::size_t>(l)].V;
          if (!Left[h][static_cast<std::size_t>(l)] || Next.load(std::memory_order_acquire) != Blk[h]) continue;
          Fold(Blk[h], l);
          Next.store(Blk[h] + 1, std::memory_order_release);
          Left[h][static_cast<std::size_t>(l)] = 0;
          --Cnt[h];
          Progress = true;
        }
      if (Progress) MyFold |= FPTakeFlags();
      // Blocks that passed every lane leave the list, in order.
      int Kept = 0;
      for (int h = 0; h < NH; ++h)
        if (Cnt[h] > 0) {
          if (Kept != h) {
            std::swap(Left[Kept], Left[h]);
            Blk[Kept] = Blk[h];
            Cnt[Kept] = Cnt[h];
          }
          ++Kept;
        }
      NH = Kept;
      if (Cur >= 0) {
        // One step of the block in hand; the held blocks get their turn between steps.
        if (Prep(Cur, Step++)) {
          std::fill(Left[NH].begin(), Left[NH].end(), 1);
          Blk[NH] = Cur;
          Cnt[NH] = Lanes;
          ++NH;
          Cur = -1;
        }
        MyPrep |= FPTakeFlags();
        Progress = true;
      } else if (!Progress && !NoMore && NH < kHeld) {
        const int b = NextBlock.V.fetch_add(1, std::memory_order_relaxed);
        if (b >= Blocks) {
          NoMore = true;
        } else {
          Cur = b;
          Step = 0;
        }
        Progress = true;
      }
      if (NoMore && NH == 0 && Cur < 0) break;
      if (!Progress && !Call.WaitFor(Ready)) break;
    }
    PrepFlags.fetch_or(MyPrep | FPTakeFlags(), std::memory_order_relaxed);
    FoldFlags.fetch_or(MyFold, std::memory_order_relaxed);
  });
  Pending.Armed = false;
  FPRaiseFlags(Saved | PrepFlags.load());
  FPRaiseFlags(FoldFlags.load());
}

// An ordered fold over blocks 0..Blocks-1 on up to Team threads, for a fold that is cheap
// beside the preparation and needs no cache of the thread that prepared the block.
//
// Prep(Block) prepares a block on whichever thread takes it; Fold(Block) takes the
// prepared blocks strictly in ascending order, one at a time, on whichever thread finds
// the next one ready. Unlike ParallelSweep, no thread waits for the blocks it prepared to
// be folded: a descheduled thread holds up only the fold, while the others go on preparing
// up to Window blocks past the next one to fold, so storage indexed by Block % Window is
// never shared by two blocks in flight. Failures: Prep's flags are raised before Fold's; an
// exception cancels the fold.
template <class P, class F>
void ParallelPipeline(int Blocks, int Team, int Window, P&& Prep, F&& Fold) {
  using namespace ParallelDetail;
  if (Blocks <= 0) return;
  Team = std::min({Team, Blocks, ParallelThreads()});
  if (Team <= 1 || InBody()) {
    // One thread: the sweep's serial loop, with the same order and flags.
    ParallelSweep(
        Blocks, 1, 1,
        [&](int b, int) {
          Prep(b);
          return true;
        },
        [&](int b, int) { Fold(b); });
    return;
  }
  TPendingFlags Pending{FPTakeFlags()};
  const int Saved = Pending.Flags;
  Window = std::max(Window, 1);
  std::vector<std::atomic<bool>> Ready(static_cast<std::size_t>(Blocks));
  for (auto& R : Ready) R.store(false, std::memory_order_relaxed);
  TCounter NextBlock, NextFold;
  alignas(64) std::atomic<bool> Folding{false};
  std::atomic<int> PrepFlags{0}, FoldFlags{0};
  const auto FoldReady = [&](int f) {
    return f < Blocks && Ready[static_cast<std::size_t>(f)].load(std::memory_order_seq_cst);
  };
  RunTeam(Team, [&](TCall& Call, int) {
    int MyPrep = 0, MyFold = 0;
    // Folds what is ready. The one who folds looks again after letting go: a block made
    // ready meanwhile was seen either by it or by the thread that readied it.
    const auto TryFold = [&] {
      while (!Call.Cancelled() && FoldReady(NextFold.V.load(std::memory_order_seq_cst)) &&
             !Folding.exchange(true, std::memory_order_seq_cst)) {
        for (int f = NextFold.V.load(std::memory_order_relaxed); FoldReady(f) && !Call.Cancelled(); ++f) {
          Fold(f);
          NextFold.V.store(f + 1, std::memory_order_seq_cst);
        }
        MyFold |= FPTakeFlags();
        Folding.store(false, std::memory_order_seq_cst);
      }
    };
    const auto MayTake = [&] {
      const int b = NextBlock.V.load(std::memory_order_seq_cst);
      return b < Blocks && b < NextFold.V.load(std::memory_order_seq_cst) + Window;
    };
    while (!Call.Cancelled()) {
      TryFold();
      if (NextFold.V.load(std::memory_order_seq_cst) >= Blocks) break;
      int b = NextBlock.V.load(std::memory_order_seq_cst);
      if (b < Blocks && b < NextFold.V.load(std::memory_order_seq_cst) + Window) {
        if (!NextBlock.V.compare_exchange_weak(b, b + 1, std::memory_order_seq_cst)) continue;
        Prep(b);
        MyPrep |= FPTakeFlags();
        Ready[static_cast<std::size_t>(b)].store(true, std::memory_order_seq_cst);
        continue;
      }
      if (!Call.WaitFor([&] {
            const int f = NextFold.V.load(std::memory_order_seq_cst);
            return f >= Blocks || MayTake() || (FoldReady(f) && !Folding.load(std::memory_order_seq_cst));
          }))
        break;
    }
    PrepFlags.fetch_or(MyPrep | FPTakeFlags(), std::memory_order_relaxed);
    FoldFlags.fetch_or(MyFold, std::memory_order_relaxed);
  });
  Pending.Armed = false;
  FPRaiseFlags(Saved | PrepFlags.load());
  FPRaiseFlags(FoldFlags.load());
}

// The team of a call that is repeated many times on the same work (the passes of an
// iteration). On a busy machine a pass may be faster with fewer threads (a descheduled
// thread holds up the blocks behind it), on an idle one with all, so the sizes Max,
// Max/2, ..., 1 are timed for a few passes each at the start, and the best one and its
// neighbours again now and then. Results never depend on the team.
class TParallelTuner {
public:
  explicit TParallelTuner(int Max);
  // Pass(Team) with the team to use now, timed.
  template <class F>
  void Run(F&& Pass) {
    const double T0 = Clock();
    Pass(Team());
    Passed(Clock() - T0);
  }
  int Team() const { return FSizes[static_cast<std::size_t>(FCur)]; }

private:
  static constexpr int kProbePasses = 4;
  static constexpr int kMaxInterval = 800;
  static double Clock();
  void Passed(double Seconds);
  void StartRound(int Lo, int Hi);

  std::vector<int> FSizes;
  std::vector<double> FTime;
  double FBestTime = 0.0;
  bool FHaveBest = false, FProbing = false;
  int FCur = 0, FBest = 0, FLo = 0, FHi = 0, FCount = 0, FSince = 0, FInterval = 100;
};
