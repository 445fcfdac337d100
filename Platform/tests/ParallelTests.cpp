// The thread pool under the parallel loops: exceptions of a region, flags, nesting, and
// idle workers that sleep.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/ThreadPool.h"

namespace {

class ParallelTest : public ::testing::Test {
protected:
  void SetUp() override { omp_set_num_threads(8); }
  void TearDown() override { omp_set_num_threads(Saved); }
  int Saved = omp_get_max_threads();
};

constexpr long kBig = 1L << 30;  // work enough for a full team

std::string ErrorText(void (*F)()) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

// An exception thrown in a region (out of memory on a large map, a run-time failure)
// reaches the caller after the region instead of ending the program; the first one is
// kept, the chunks after it are not handed out, and the pool works on afterwards.
TEST_F(ParallelTest, FirstExceptionOfARegionIsRethrownAfterIt) {
  std::atomic<int> Ran{0};
  EXPECT_THROW(ParallelFor(0, 9999, kBig,
                           [&](int i) {
                             Ran.fetch_add(1);
                             if (i == 1234) throw std::bad_alloc();
                           }),
               std::bad_alloc);
  EXPECT_LT(Ran.load(), 10000);

  try {
    ParallelChunks(0, 99999, kBig, [&](int From, int) {
      if (From > 0) throw ERunError("ERROR in a chunk");
    });
    FAIL() << "no exception";
  } catch (const ERunError& E) {
    EXPECT_STREQ(E.what(), "ERROR in a chunk");
  }

  std::vector<double> Out(5000, 0.0);
  ParallelFor(0, 4999, kBig, [&](int i) { Out[static_cast<size_t>(i)] = i; });
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(Out[static_cast<size_t>(i)], i);
}

TEST_F(ParallelTest, EveryElementOnceWhateverTheTeam) {
  for (int Threads : {1, 3, 8}) {
    omp_set_num_threads(Threads);
    std::vector<std::atomic<int>> Seen(20011);
    ParallelChunks(0, 20010, kBig, [&](int From, int To) {
      for (int i = From; i <= To; ++i) Seen[static_cast<size_t>(i)].fetch_add(1);
    });
    for (auto& S : Seen) ASSERT_EQ(S.load(), 1) << Threads;
  }
}

// A loop started inside a region runs on the calling thread; flags of every thread arrive.
TEST_F(ParallelTest, NestedLoopsAndFlags) {
  std::atomic<long> Sum{0};
  ParallelFor(0, 63, kBig, [&](int i) {
    ParallelFor(0, 99, kBig, [&](int j) { Sum.fetch_add(i * 100 + j); });
  });
  EXPECT_EQ(Sum.load(), 6400L * 6399 / 2);

  volatile double Zero = 0.0;
  FPClear();
  ParallelFor(0, 999, kBig, [&](int i) {
    if (i == 777) {
      volatile double X = 1.0 / Zero;
      (void)X;
    }
  });
  EXPECT_EQ(ErrorText([] { FPCheck(); }), SZeroDivide);
}

// Idle workers sleep: after a region they use no processor time, whatever OMP_WAIT_POLICY
// says.
TEST_F(ParallelTest, IdleWorkersSleep) {
  std::vector<double> V(1 << 16, 1.0);
  ParallelFor(0, static_cast<int>(V.size()) - 1, kBig, [&](int i) { V[static_cast<size_t>(i)] *= 2.0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(5 + ThreadPool::SpinMicroseconds() / 1000));
  // Spinning workers would burn about a core each in every window; on a loaded machine a
  // worker scheduled late may still spin its short while in the first one.
  double Used = 1.0;
  for (int Window = 0; Window < 5 && Used >= 0.02; ++Window) {
    timespec A{}, B{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &A);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &B);
    Used = (B.tv_sec - A.tv_sec) + (B.tv_nsec - A.tv_nsec) * 1e-9;
  }
  EXPECT_LT(Used, 0.02) << "processor seconds used by idle workers in 0.2 s";
}

}  // namespace
