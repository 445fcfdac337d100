#pragma once
// Parallel loops over independent output elements. Each element is computed by exactly
// one thread with the same arithmetic as the serial loop, so results do not depend on the
// thread count or on which thread took which chunk. The loops run on the process's own
// thread pool (Platform/ThreadPool.h): idle threads sleep, and the chunks are handed out as
// threads come free, so a thread that the system has descheduled holds up one chunk at most.
//
// Floating-point failure flags raised in worker threads are carried back to the calling
// thread, where the usual check points see them. An exception thrown by a Body stops the
// handing out of chunks and is rethrown in the caller after the loop.
#include <omp.h>

#include <algorithm>
#include <atomic>

#include "Platform/FPGuard.h"
#include "Platform/ThreadPool.h"

// Below this many multiply-adds a loop runs serially: thread start-up would dominate.
constexpr long kParallelMinWork = 1L << 15;
// Each thread of a team gets at least this much work, so that small loops use few threads
// (waking a whole team for a short loop costs more than it saves on a loaded machine).
constexpr long kParallelWorkPerThread = 1L << 16;
// Chunks per thread of a team: enough that a late or descheduled thread costs little.
constexpr int kChunksPerThread = 8;

inline int ParallelTeamSize(long Work) {
  const long Max = ThreadPool::MaxThreads();
  const long ByWork = Work / kParallelWorkPerThread;
  return static_cast<int>(std::max(1L, std::min(Max, ByWork)));
}

// Body(From, To) on contiguous sub-ranges that together cover Lo..Hi (inclusive), taken by
// the threads of a team as they come free. Step: sub-ranges start at Lo plus a multiple
// of Step (8 doubles make a cache line, so that threads do not write the same line).
template <class F>
void ParallelChunkRange(int Lo, int Hi, int Team, int Chunks, int Step, F&& Body) {
  const long Count = static_cast<long>(Hi) - Lo + 1;
  long Per = (Count + Chunks - 1) / Chunks;
  Per = (Per + Step - 1) / Step * Step;
  const int N = static_cast<int>((Count + Per - 1) / Per);
  if (N <= 1 || Team <= 1) {
    Body(Lo, Hi);
    return;
  }
  std::atomic<int> Next{0};
  ThreadPool::Run(std::min(Team, N), [&](int) {
    for (int c = Next.fetch_add(1, std::memory_order_relaxed); c < N && !ThreadPool::Cancelled();
         c = Next.fetch_add(1, std::memory_order_relaxed)) {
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
