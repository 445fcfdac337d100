// A request whose parallel work fails leaves nothing behind for the next one: after an
// out-of-memory in a large training, a small training runs as in a fresh process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Random.h"
#include "Platform/StringList.h"
#include "Trelvo/UGTMDrivers.h"

namespace {

// While set, every aligned array allocation made inside a parallel body fails, as a large
// training's scratch buffers do when memory runs out. Such buffers are the engine's work
// arrays (the E-step, the weighted sums); an allocation on the request's own thread outside
// a region is left alone.
std::atomic<bool> gFailInBodies{false};
std::atomic<int> gFailed{0};

}  // namespace

void* operator new[](std::size_t Size, std::align_val_t Align) {
  if (gFailInBodies.load(std::memory_order_relaxed) && ParallelDetail::InBody()) {
    gFailed.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  const std::size_t A = static_cast<std::size_t>(Align);
  // aligned_alloc takes whole multiples of the alignment.
  if (void* P = std::aligned_alloc(A, (std::max<std::size_t>(Size, 1) + A - 1) / A * A)) return P;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept {
  try {
    return ::operator new[](Size, Align);
  } catch (...) {
    return nullptr;
  }
}
void operator delete[](void* P, std::align_val_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t, std::align_val_t) noexcept { std::free(P); }
void operator delete[](void* P, std::align_val_t, const std::nothrow_t&) noexcept { std::free(P); }

namespace {

class ParallelRecoveryTest : public TTempDirTest {
protected:
  ParallelRecoveryTest() : TTempDirTest("kesto_recovery_") {}

  // A classical training of the 60-row fixture (small: its NIPALS runs on one thread, and
  // so does every other loop), from the generator's first value; the text of its model file.
  std::string SmallTraining(const std::string& Name) {
    TRGtmOptions O;
    O.SetInputFile(EngineData("runs/dense60.svm"));
    O.SetOutputFile(P(Name));
    O.SetNSamples(16);
    O.SetNCenters(4);
    O.SetNIter(20);
    O.SetPreprocess(1);
    TStringList Log;
    RandomSeed(0);
    DoClassicGTM(O, Log);
    std::ifstream F(P(Name + ".xml"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
  }

  // A training large enough that its E-step runs on a full team: 3 000 rows, 100 nodes.
  void LargeTraining() {
    std::string Text;
    for (int i = 1; i <= 3000; ++i)
      Text += std::to_string(i) + " 1:" + std::to_string(i % 97) + " 2:" + std::to_string((i * 7) % 89) +
              " 3:" + std::to_string((i * 13) % 83) + " 4:" + std::to_string((i * 5) % 71) + "\n";
    TRGtmOptions O;
    O.SetInputFile(Copy("large.svm", Text));
    O.SetOutputFile(P("large"));
    O.SetNSamples(100);
    O.SetNCenters(9);
    O.SetNIter(3);
    O.SetPreprocess(1);
    TStringList Log;
    DoClassicGTM(O, Log);
  }
};

TEST_F(ParallelRecoveryTest, SmallTrainingAfterAFailedParallelRequest) {
  const std::string Fresh = SmallTraining("fresh");
  ASSERT_FALSE(Fresh.empty());

  constexpr long kBig = 1L << 30;  // work enough for a full team
  struct TCase {
    const char* Name;
    std::function<void()> Request;
  } Cases[] = {
      {"large training out of memory in a parallel region",
       [this] {
         gFailed = 0;
         gFailInBodies = true;
         std::string Why = "no failure";
         try {
           LargeTraining();
         } catch (const std::bad_alloc&) {
           Why.clear();
         } catch (const std::exception& E) {
           Why = E.what();
         }
         gFailInBodies = false;
         // Out of memory inside a region, not before one.
         EXPECT_EQ(Why, "");
         EXPECT_GT(gFailed.load(), 0);
         throw std::bad_alloc();
       }},
      {"out of memory", [] { ParallelFor(0, 9999, kBig, [](int i) { if (i == 700) throw std::bad_alloc(); }); }},
      {"run-time failure",
       [] { ParallelFor(0, 9999, kBig, [](int i) { if (i == 10) throw ERunError("ERROR in a body"); }); }},
      {"floating-point failure", [] {
         ParallelFor(0, 9999, kBig, [](int i) {
           volatile double Zero = 0.0;
           volatile double X = i == 999 ? Zero / Zero : 1.0;
           (void)X;
           if (i == 999) FPCheck();
         });
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A full team whatever the machine, so that the failure is inside a region.
    SetParallelThreads(8);
    EXPECT_ANY_THROW(C.Request());
    std::string After;
    EXPECT_EQ(ErrorText([&] { After = SmallTraining("after"); }), "<no error>");
    EXPECT_EQ(After, Fresh);
  }
  SetParallelThreads(0);
}

}  // namespace
