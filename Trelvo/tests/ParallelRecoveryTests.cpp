// A request whose parallel work fails leaves nothing behind for the next one: after an
// out-of-memory in a large training, a small training runs as in a fresh process.
#include <gtest/gtest.h>

#include <cmath>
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

class ParallelRecoveryTest : public TTempDirTest {
protected:
  ParallelRecoveryTest() : TTempDirTest("kesto_recovery_") {}

  // A classical training of the 60-row fixture (small: its NIPALS runs on one thread),
  // from the generator's first value; the text of its model file.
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
};

TEST_F(ParallelRecoveryTest, SmallTrainingAfterAFailedParallelRequest) {
  const std::string Fresh = SmallTraining("fresh");
  ASSERT_FALSE(Fresh.empty());

  constexpr long kBig = 1L << 30;  // work enough for a full team
  struct TCase {
    const char* Name;
    std::function<void(int)> Body;
  } Cases[] = {
      {"out of memory", [](int i) { if (i == 700) throw std::bad_alloc(); }},
      {"run-time failure", [](int i) { if (i == 10) throw ERunError("ERROR in a body"); }},
      {"floating-point failure", [](int i) {
         volatile double Zero = 0.0;
         volatile double X = i == 999 ? Zero / Zero : 1.0;
         (void)X;
         if (i == 999) FPCheck();
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetParallelThreads(8);
    EXPECT_ANY_THROW(ParallelFor(0, 9999, kBig, C.Body));
    std::string After;
    EXPECT_EQ(ErrorText([&] { After = SmallTraining("after"); }), "<no error>");
    EXPECT_EQ(After, Fresh);
  }
  SetParallelThreads(0);
}

}  // namespace
