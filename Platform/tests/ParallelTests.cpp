// The parallel layer: failures of a call (exceptions, floating-point flags) stay with that
// call, sweeps and pipelines keep the serial order, nesting, concurrent callers, large teams, and idle
// threads that sleep.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"

namespace {

constexpr long kBig = 1L << 30;  // work enough for a full team
constexpr int kBlocks = 4000, kPerBlock = 16;

class ParallelTest : public ::testing::Test {
protected:
  void SetUp() override { SetParallelThreads(8); }
  void TearDown() override { SetParallelThreads(0); }
};

std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

double Term(int i) { return 1.0 / (1.0 + i) + std::sqrt(static_cast<double>(i)) * 1e-3; }

// Two ordered sums over kBlocks blocks: lane 0 adds the terms, lane 1 their squares; the
// blocks' terms are made by the preparation in two steps. Results are order-sensitive.
struct TSums {
  double A = 0.0, B = 0.0;
  bool operator==(const TSums& O) const {
    return std::memcmp(&A, &O.A, sizeof A) == 0 && std::memcmp(&B, &O.B, sizeof B) == 0;
  }
};

TSums SweepSums(int Team, const std::function<void(int Block)>& Probe = nullptr) {
  std::vector<double> T(static_cast<size_t>(kBlocks) * kPerBlock);
  TSums S;
  ParallelSweep(
      kBlocks, 2, Team,
      [&](int b, int Step) {
        if (Probe) Probe(b);
        for (int j = Step * kPerBlock / 2; j < (Step + 1) * kPerBlock / 2; ++j)
          T[static_cast<size_t>(b) * kPerBlock + j] = Term(b * kPerBlock + j);
        return Step == 1;
      },
      [&](int b, int Lane) {
        const double* P = T.data() + static_cast<size_t>(b) * kPerBlock;
        for (int j = 0; j < kPerBlock; ++j) {
          if (Lane == 0)
            S.A = S.A + P[j];
          else
            S.B = S.B + P[j] * P[j];
        }
      });
  return S;
}

// The first of those sums as a pipeline: the terms of a block wait in slot Block % Window,
// so a block prepared before its slot was folded would change the result.
double PipelineSum(int Team, int Window, const std::function<void(int Block)>& Probe = nullptr) {
  std::vector<double> T(static_cast<size_t>(Window) * kPerBlock);
  double A = 0.0;
  ParallelPipeline(
      kBlocks, Team, Window,
      [&](int b) {
        if (Probe) Probe(b);
        double* P = T.data() + static_cast<size_t>(b % Window) * kPerBlock;
        for (int j = 0; j < kPerBlock; ++j) P[j] = Term(b * kPerBlock + j);
      },
      [&](int b) {
        const double* P = T.data() + static_cast<size_t>(b % Window) * kPerBlock;
        for (int j = 0; j < kPerBlock; ++j) A = A + P[j];
      });
  return A;
}

bool SameBits(double X, double Y) { return std::memcmp(&X, &Y, sizeof X) == 0; }

// The serial loops, as a fresh process computes them at any thread count.
TSums PlainSums() {
  TSums S;
  for (int i = 0; i < kBlocks * kPerBlock; ++i) S.A = S.A + Term(i);
  for (int i = 0; i < kBlocks * kPerBlock; ++i) S.B = S.B + Term(i) * Term(i);
  return S;
}

std::vector<double> ForValues() {
  std::vector<double> V(20011);
  ParallelFor(0, static_cast<int>(V.size()) - 1, kBig, [&](int i) { V[static_cast<size_t>(i)] = Term(i) * 3.0; });
  return V;
}

bool ForValuesRight(const std::vector<double>& V) {
  for (size_t i = 0; i < V.size(); ++i)
    if (V[i] != Term(static_cast<int>(i)) * 3.0) return false;
  return true;
}

// An exception in chunk or block k of n, at 1, 2 and 8 threads, reaches the caller and
// leaves nothing behind: the next calls give the bits of a fresh process, and a later
// failure-free sweep on one thread (the path that once kept a stale cancel flag) too.
TEST_F(ParallelTest, ExceptionInAChunkThenNormalCalls) {
  const TSums Want = PlainSums();
  struct TCase {
    const char* Name;
    std::function<void()> Fail;
    bool OutOfMemory;
  } Cases[] = {
      {"for, element 1234 of 20000", [] { ParallelFor(0, 19999, kBig, [](int i) { if (i == 1234) throw std::bad_alloc(); }); }, true},
      {"chunks, the last chunk", [] { ParallelChunks(0, 99999, kBig, [](int, int To) { if (To == 99999) throw ERunError("ERROR in a chunk"); }); }, false},
      {"sweep, preparation of block 7", [] { SweepSums(8, [](int b) { if (b == 7) throw std::bad_alloc(); }); }, true},
      {"sweep, the last block", [] { SweepSums(8, [](int b) { if (b == kBlocks - 1) throw ERunError("ERROR in a block"); }); }, false},
      {"pipeline, preparation of block 7", [] { PipelineSum(8, 16, [](int b) { if (b == 7) throw std::bad_alloc(); }); }, true},
      {"pipeline, the last block", [] { PipelineSum(8, 3, [](int b) { if (b == kBlocks - 1) throw ERunError("ERROR in a block"); }); }, false},
      {"any, first chunk", [] { ParallelAny(0, 99999, kBig, [](int From, int) -> bool { if (From == 0) throw std::bad_alloc(); return false; }); }, true},
  };
  for (int Threads : {1, 2, 8})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + ", threads " + std::to_string(Threads));
      SetParallelThreads(Threads);
      if (C.OutOfMemory)
        EXPECT_THROW(C.Fail(), std::bad_alloc);
      else
        EXPECT_EQ(ErrorText(C.Fail), std::string(C.Name).find("last block") != std::string::npos ? "ERROR in a block"
                                                                                                : "ERROR in a chunk");
      EXPECT_TRUE(SweepSums(Threads) == Want);
      EXPECT_TRUE(SameBits(PipelineSum(Threads, 5), Want.A));
      EXPECT_TRUE(SweepSums(1) == Want);
      EXPECT_TRUE(ForValuesRight(ForValues()));
      EXPECT_EQ(ErrorText([] { FPCheck(); }), "<no error>");
    }
}

// Floating-point failures of a body: ParallelFor leaves them in the caller's thread, for its
// check point; a sweep raises them at its end, those of the preparation first.
TEST_F(ParallelTest, FloatingPointFailureInsideABody) {
  volatile double Zero = 0.0;
  for (int Threads : {1, 8}) {
    SCOPED_TRACE(Threads);
    SetParallelThreads(Threads);
    FPClear();
    ParallelFor(0, 9999, kBig, [&](int i) {
      volatile double X = i == 7777 ? 1.0 / Zero : 1.0;
      (void)X;
    });
    EXPECT_EQ(ErrorText([] { FPCheck(); }), SZeroDivide);
    const auto Sweep = [&](int PrepBlock, int FoldBlock) {
      ParallelSweep(
          1000, 1, 8,
          [&](int b, int) {
            volatile double X = b == PrepBlock ? 1e308 * 10.0 : 1.0;
            (void)X;
            return true;
          },
          [&](int b, int) {
            volatile double X = b == FoldBlock ? Zero / Zero : 1.0;
            (void)X;
          });
    };
    const auto Pipeline = [&](int PrepBlock, int FoldBlock) {
      ParallelPipeline(
          1000, 8, 4,
          [&](int b) {
            volatile double X = b == PrepBlock ? 1e308 * 10.0 : 1.0;
            (void)X;
          },
          [&](int b) {
            volatile double X = b == FoldBlock ? Zero / Zero : 1.0;
            (void)X;
          });
    };
    EXPECT_EQ(ErrorText([&] { Sweep(999, 3); }), SOverflow) << "the preparation's failure first";
    EXPECT_EQ(ErrorText([&] { Sweep(-1, 500); }), SInvalidOp);
    EXPECT_EQ(ErrorText([&] { Sweep(-1, -1); }), "<no error>");
    EXPECT_EQ(ErrorText([&] { Pipeline(999, 3); }), SOverflow) << "the preparation's failure first";
    EXPECT_EQ(ErrorText([&] { Pipeline(-1, 500); }), SInvalidOp);
    EXPECT_EQ(ErrorText([&] { Pipeline(-1, -1); }), "<no error>");
    // A failure pending before a sweep that a body's exception ends stays pending.
    FPClear();
    FPRestoreFlags(fpfOverflow);
    EXPECT_THROW(ParallelSweep(
                     100, 1, 8, [](int b, int) { return b == 50 ? throw std::bad_alloc() : true; },
                     [](int, int) {}),
                 std::bad_alloc);
    EXPECT_EQ(FPTakeFlags(), fpfOverflow);
  }
}

// A failing block ends a long sweep early: the threads that wait for the failed block's
// lane leave instead of waiting for ever, and the blocks after it are not handed out.
TEST_F(ParallelTest, CancellationOfALongSweep) {
  constexpr int kLong = 1000000;
  std::atomic<int> Prepared{0};
  EXPECT_THROW(ParallelSweep(
                   kLong, 3, 8,
                   [&](int b, int) {
                     Prepared.fetch_add(1);
                     if (b == 300) throw std::bad_alloc();
                     return true;
                   },
                   [](int, int) {}),
               std::bad_alloc);
  EXPECT_LT(Prepared.load(), kLong / 10);
  Prepared = 0;
  EXPECT_THROW(ParallelPipeline(
                   kLong, 8, 64,
                   [&](int b) {
                     Prepared.fetch_add(1);
                     if (b == 300) throw std::bad_alloc();
                   },
                   [](int) {}),
               std::bad_alloc);
  EXPECT_LT(Prepared.load(), kLong / 10);
}

// A pipeline's thread that stalls in a preparation holds up only the fold: the others
// prepare the blocks of the window meanwhile, and never one whose slot is still in use.
TEST_F(ParallelTest, PipelineGoesOnPastAStalledBlock) {
  constexpr int kWindow = 64;
  std::atomic<int> Folded{0}, Prepared{0}, Overrun{0};
  int PreparedDuringStall = -1;
  ParallelPipeline(
      kBlocks, 8, kWindow,
      [&](int b) {
        if (b - Folded.load() >= kWindow) Overrun.fetch_add(1);
        if (b == 10) {
          const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (Prepared.load() < kWindow - 1 && std::chrono::steady_clock::now() < End)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          PreparedDuringStall = Prepared.load();
        }
        Prepared.fetch_add(1);
      },
      [&](int) { Folded.fetch_add(1); });
  EXPECT_GE(PreparedDuringStall, kWindow - 1) << "blocks prepared while block 10 stalled";
  EXPECT_EQ(Overrun.load(), 0);
  EXPECT_EQ(Folded.load(), kBlocks);
}

// A call inside a body runs on that thread alone, with the same results.
TEST_F(ParallelTest, Nesting) {
  std::atomic<long> Sum{0};
  ParallelFor(0, 63, kBig, [&](int i) { ParallelFor(0, 99, kBig, [&](int j) { Sum.fetch_add(i * 100 + j); }); });
  EXPECT_EQ(Sum.load(), 6400L * 6399 / 2);
  const TSums Want = PlainSums();
  std::vector<char> Ok(16, 0);
  ParallelChunkRange(0, 15, 8, 16, 1, [&](int From, int To) {
    for (int c = From; c <= To; ++c)
      Ok[static_cast<size_t>(c)] = SweepSums(8) == Want && SameBits(PipelineSum(8, 2), Want.A);
  });
  for (char C : Ok) EXPECT_TRUE(C);
}

// Two threads calling at once are served one after the other, each with its own results
// and failures; and a team larger than the processors works like any other.
TEST_F(ParallelTest, TwoCallersAndLargeTeams) {
  const TSums Want = PlainSums();
  std::atomic<int> Wrong{0}, Thrown{0};
  const auto Caller = [&](bool Failing) {
    for (int r = 0; r < 40; ++r) {
      if (!(SweepSums(8) == Want)) Wrong.fetch_add(1);
      if (!SameBits(PipelineSum(8, 4), Want.A)) Wrong.fetch_add(1);
      if (!ForValuesRight(ForValues())) Wrong.fetch_add(1);
      if (Failing) {
        try {
          ParallelFor(0, 9999, kBig, [](int i) { if (i == 5000) throw std::bad_alloc(); });
        } catch (const std::bad_alloc&) {
          Thrown.fetch_add(1);
        }
      }
    }
  };
  std::thread A(Caller, true), B(Caller, false);
  A.join();
  B.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(Thrown.load(), 40);

  const int Procs = ParallelThreads();
  SetParallelThreads(3 * Procs + 1);
  EXPECT_TRUE(SweepSums(3 * Procs + 1) == Want);
  EXPECT_TRUE(SameBits(PipelineSum(3 * Procs + 1, 7), Want.A));
  EXPECT_TRUE(ForValuesRight(ForValues()));
  EXPECT_THROW(SweepSums(3 * Procs + 1, [](int b) { if (b == 2) throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_TRUE(SweepSums(3 * Procs + 1) == Want);
}

// The team size comes from OMP_NUM_THREADS when it is set, else from the processors this
// process may run on (CTest runs this once with the variable and once under taskset).
TEST(ParallelThreadCount, FromTheEnvironmentOrTheProcessors) {
  const char* Env = std::getenv("OMP_NUM_THREADS");
  int Want = Env != nullptr ? std::atoi(Env) : 0;
  if (Want == 0) {
#if defined(__linux__)
    cpu_set_t Set;
    CPU_ZERO(&Set);
    ASSERT_EQ(sched_getaffinity(0, sizeof Set, &Set), 0);
    Want = CPU_COUNT(&Set);
#else
    Want = static_cast<int>(std::thread::hardware_concurrency());
#endif
  }
  EXPECT_EQ(ParallelThreads(), Want);
  SetParallelThreads(5);
  EXPECT_EQ(ParallelThreads(), 5);
  SetParallelThreads(0);
  EXPECT_EQ(ParallelThreads(), Want);
}

// Idle threads sleep: after a call they use no processor time.
TEST_F(ParallelTest, IdleThreadsSleep) {
  std::vector<double> V(1 << 16, 1.0);
  ParallelFor(0, static_cast<int>(V.size()) - 1, kBig, [&](int i) { V[static_cast<size_t>(i)] *= 2.0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Spinning threads would burn about a core each in every window; on a loaded machine a
  // thread scheduled late may still spin its short while in the first one.
  double Used = 1.0;
  for (int Window = 0; Window < 5 && Used >= 0.02; ++Window) {
    timespec A{}, B{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &A);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &B);
    Used = (B.tv_sec - A.tv_sec) + (B.tv_nsec - A.tv_nsec) * 1e-9;
  }
  EXPECT_LT(Used, 0.02) << "processor seconds used by idle threads in 0.2 s";
}

}  // namespace
