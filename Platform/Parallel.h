#pragma once
// Parallel loops over independent output elements. Each element is computed by exactly
// one thread with the same arithmetic as the serial loop, so results do not depend on the
// thread count. Floating-point failure flags raised in worker threads are carried back to
// the calling thread, where the usual check points see them.
#include <omp.h>

#include <algorithm>

#include "Platform/FPGuard.h"

// Below this many multiply-adds a loop runs serially: thread start-up would dominate.
constexpr long kParallelMinWork = 1L << 15;
// Each thread of a team gets at least this much work, so that small loops use few threads
// (waking a whole team for a short loop costs more than it saves on a loaded machine).
constexpr long kParallelWorkPerThread = 1L << 16;

inline int ParallelTeamSize(long Work) {
  const long Max = omp_get_max_threads();
  const long ByWork = Work / kParallelWorkPerThread;
  return static_cast<int>(std::max(1L, std::min(Max, ByWork)));
}

// Body(i) for i = Lo..Hi (inclusive). Body must not throw.
template <class F>
void ParallelFor(int Lo, int Hi, long Work, F&& Body) {
  if (Hi < Lo) return;
  const int Team = ParallelTeamSize(Work);
  if (Work < kParallelMinWork || Hi == Lo || Team == 1) {
    for (int i = Lo; i <= Hi; ++i) Body(i);
    return;
  }
  int Saved = FPTakeFlags();
  int Flags = 0;
#pragma omp parallel num_threads(Team) reduction(| : Flags)
  {
    FPClear();
#pragma omp for schedule(static)
    for (int i = Lo; i <= Hi; ++i) Body(i);
    Flags |= FPTakeFlags();
  }
  FPRestoreFlags(Saved | Flags);
}

// Body(From, To) on contiguous sub-ranges that together cover Lo..Hi (inclusive), one per
// thread; for loops that sweep rows and accumulate into a block of columns.
template <class F>
void ParallelChunks(int Lo, int Hi, long Work, F&& Body) {
  if (Hi < Lo) return;
  const int Threads = ParallelTeamSize(Work);
  if (Work < kParallelMinWork || Threads == 1 || Hi - Lo < 16) {
    Body(Lo, Hi);
    return;
  }
  int Saved = FPTakeFlags();
  int Flags = 0;
  const int Count = Hi - Lo + 1;
  // Chunks of whole cache lines (8 doubles) so that threads do not share a line.
  const int Chunks = std::min(Threads, (Count + 7) / 8);
#pragma omp parallel for schedule(static, 1) num_threads(Chunks) reduction(| : Flags)
  for (int c = 0; c < Chunks; ++c) {
    FPClear();
    int Per = ((Count + Chunks - 1) / Chunks + 7) / 8 * 8;
    int From = Lo + c * Per;
    int To = std::min(Hi, From + Per - 1);
    if (From <= To) Body(From, To);
    Flags |= FPTakeFlags();
  }
  FPRestoreFlags(Saved | Flags);
}
