// The EM kernels against the plain loops, bit for bit, at 1 and 8 threads and with every
// vector build the processor can run.
#include "Trelvo/UGTMKernels.h"
#include "Trelvo/UGTMExp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/ulinalg.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/Random.h"
#include "Trelvo/UGTMBase.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UiGTM.h"

namespace {

using namespace GTMKernels;

constexpr double kFloor = -103.2109;

// ---- The plain loops, written as the model's algorithms state them. ----

void PlainUpdateMatY(const TMatrix& W, const TMatrix& Phi, int K, int M, int D, TMatrix& MatY) {
  for (int k = 1; k <= K; ++k)
    for (int d = 1; d <= D; ++d) {
      double s = 0.0;
      for (int m = 1; m <= M; ++m) s = s + W[d][m] * Phi[k][m];
      MatY[k][d] = s;
    }
  FPCheck();
}

void PlainCompDist2(const TMatrix& MatY, const TMatrix& Z, int N, int K, int D, TMatrix& Dist2) {
  for (int i = 1; i <= N; ++i)
    for (int k = 1; k <= K; ++k) {
      double s = 0.0;
      for (int d = 1; d <= D; ++d) s = s + (MatY[k][d] - Z[i][d]) * (MatY[k][d] - Z[i][d]);
      Dist2[i][k] = s;
    }
  FPCheck();
}

void PlainExpectation(const TMatrix& Dist2, double Beta, int N, int K, TMatrix& R) {
  for (int i = 1; i <= N; ++i) {
    double rmin = 1.7e308;
    for (int k = 1; k <= K; ++k) {
      R[k][i] = Beta * Dist2[i][k] * 0.5;
      FPCheckNaN(R[k][i]);
      if (R[k][i] < rmin) rmin = R[k][i];
    }
    for (int k = 1; k <= K; ++k) {
      const double x = rmin - R[k][i];
      FPCheckNaN(x);
      if (x < kFloor)
        R[k][i] = 0.0;
      else
        R[k][i] = GTMExp::Exp(x);
    }
  }
  NormalizeByColumn(R, 1, K, 1, N);
  FPCheck();
}

void PlainNodeTotals(const TMatrix& R, int K, int N, TVector& G) {
  for (int k = 1; k <= K; ++k) {
    double s = 0.0;
    for (int i = 1; i <= N; ++i) s = s + R[k][i];
    G[k] = s;
  }
  FPCheck();
}

void PlainWeightSystem(const TMatrix& Phi, const TVector& G, int K, int M, TMatrix& PGP) {
  for (int m1 = 1; m1 <= M; ++m1)
    for (int m2 = 1; m2 <= M; ++m2) {
      double s = 0.0;
      for (int k = 1; k <= K; ++k) s = s + Phi[k][m1] * Phi[k][m2] * G[k];
      PGP[m1][m2] = s;
    }
  FPCheck();
}

void PlainWeightedSums(const TMatrix& R, const TMatrix& Z, int K, int N, int D, TMatrix& RZ) {
  for (int k = 1; k <= K; ++k)
    for (int d = 1; d <= D; ++d) {
      double s = 0.0;
      for (int i = 1; i <= N; ++i) s = s + R[k][i] * Z[i][d];
      RZ[k][d] = s;
    }
  FPCheck();
}

// One right-hand side per attribute d, as the M-step forms it before each solve.
void PlainRightHandSides(const TMatrix& Phi, const TMatrix& RZ, int K, int M, int D, TMatrix& PrZ) {
  for (int d = 1; d <= D; ++d)
    for (int m = 1; m <= M; ++m) {
      double s = 0.0;
      for (int k = 1; k <= K; ++k) s = s + Phi[k][m] * RZ[k][d];
      PrZ[d][m] = s;
    }
  FPCheck();
}

double PlainErrorSum(const TMatrix& R, const TMatrix& Dist2, int N, int K) {
  double E = 0.0;
  for (int i = 1; i <= N; ++i)
    for (int k = 1; k <= K; ++k) E = E + R[k][i] * Dist2[i][k];
  FPCheckValue(E);
  return E;
}

double PlainLogLikelihood(const TMatrix& Dist2, double Beta, int N, int K, int D, TVector& LLM) {
  for (int i = 1; i <= N; ++i) {
    double dmin = 1.7e308;
    for (int k = 1; k <= K; ++k) {
      FPCheckNaN(Dist2[i][k]);
      if (Dist2[i][k] < dmin) dmin = Dist2[i][k];
    }
    LLM[i] = 0.5 * D * std::log(Beta / 6.28318530718) - std::log(static_cast<double>(K)) - 0.5 * Beta * dmin;
    double s = 0.0;
    for (int k = 1; k <= K; ++k) {
      const double x = -0.5 * Beta * (Dist2[i][k] - dmin);
      FPCheckNaN(x);
      if (x > kFloor) s = s + GTMExp::Exp(x);
    }
    LLM[i] = LLM[i] + std::log(s);
  }
  double Sum = 0.0;
  for (int i = 1; i <= N; ++i) Sum = Sum + LLM[i];
  FPCheckValue(Sum);
  return Sum;
}

// ---- A model shaped like real data: rows scattered around a curved sheet. ----

TMatrix Sized(int Rows, int Cols) {
  TMatrix A;
  DimMatrix(A, Rows, Cols);
  return A;
}

struct TModel {
  int N, D, K, M;
  double Beta;
  TMatrix W, Phi, MatY, Z, Dist2, R, RZ, PGP, PrZ;
  TVector G, LLM;
  TMatrix X;  // the nodes' latent positions
};

// Lattice points spread over [-1, 1]^2 and Gaussian basis functions on them.
TMatrix Lattice(int Count, std::mt19937_64& Gen) {
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  TMatrix P = Sized(Count, 2);
  for (int i = 1; i <= Count; ++i) P[i][1] = U(Gen), P[i][2] = U(Gen);
  return P;
}

TModel MakeModel(int N, int D, int K, int M, unsigned Seed) {
  std::mt19937_64 Gen(Seed);
  std::normal_distribution<double> Nrm(0.0, 1.0);
  TModel Md{N, D, K, M, 0.0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  const TMatrix Nodes = Lattice(K, Gen), Centres = Lattice(M, Gen);
  Md.X = Nodes;
  Md.Phi = Sized(K, M);
  for (int k = 1; k <= K; ++k)
    for (int m = 1; m <= M; ++m) {
      const double dx = Centres[m][1] - Nodes[k][1], dy = Centres[m][2] - Nodes[k][2];
      Md.Phi[k][m] = std::exp(-0.5 * (dx * dx + dy * dy) / 0.09);
    }
  Md.W = Sized(D, M);
  for (int d = 1; d <= D; ++d)
    for (int m = 0; m <= M; ++m) Md.W[d][m] = 0.3 * Nrm(Gen);
  Md.MatY = Sized(K, D);
  PlainUpdateMatY(Md.W, Md.Phi, K, M, D, Md.MatY);
  // Each row: a random node image plus noise, some exact zeros as in count data.
  std::uniform_int_distribution<int> Pick(1, K);
  Md.Z = Sized(N, D);
  for (int i = 1; i <= N; ++i) {
    const int k = Pick(Gen);
    for (int d = 1; d <= D; ++d) Md.Z[i][d] = (d % 7 == 0) ? 0.0 : Md.MatY[k][d] + 0.4 * Nrm(Gen);
  }
  Md.Dist2 = Sized(N, K);
  Md.R = Sized(K, N);
  Md.RZ = Sized(K, D);
  Md.PGP = Sized(M, M);
  Md.PrZ = Sized(D, M);
  DimVector(Md.G, K);
  DimVector(Md.LLM, N);
  return Md;
}

// Beta such that a typical row has a few dozen responsibilities above the floor and the
// rest exactly 0, like a map in training.
double PickBeta(const TMatrix& Dist2, int N, int K) {
  double Spread = 0.0;
  for (int i = 1; i <= N; i += std::max(1, N / 50)) {
    double Lo = 1e308, Hi = 0.0;
    for (int k = 1; k <= K; ++k) Lo = std::min(Lo, Dist2[i][k]), Hi = std::max(Hi, Dist2[i][k]);
    Spread += Hi - Lo;
  }
  if (Spread == 0.0) return 1.0;  // one node: any precision will do
  Spread /= 50.0;
  return 2.0 * 103.2109 / (0.3 * Spread);
}

bool SameBits(const TMatrix& A, const TMatrix& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].size() != B[i].size() || std::memcmp(A[i].data(), B[i].data(), A[i].size() * sizeof(double)) != 0)
      return false;
  return true;
}

bool SameBits(const TVector& A, const TVector& B) {
  return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0;
}

bool SameBits(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }

std::vector<EIsa> IsasToTest() {
  std::vector<EIsa> L{EIsa::Baseline};
  if (BestIsa() >= EIsa::Avx2) L.push_back(EIsa::Avx2);
  if (BestIsa() >= EIsa::Avx512) L.push_back(EIsa::Avx512);
  return L;
}

// Restores the thread count and the vector build after each test.
class KernelsTest : public ::testing::Test {
protected:
  void TearDown() override {
    SetParallelThreads(SavedThreads);
    ForceIsa(BestIsa());
  }
  int SavedThreads = ParallelThreads();
};

struct TShape {
  int N, D, K, M;
};

// The first shape is the size the tests must cover; the others put every loop on its tails
// (counts that are no multiple of any tile or vector width) and on tiny sizes.
const TShape kShapes[] = {{3000, 200, 400, 64}, {203, 37, 29, 7}, {9, 3, 1, 1}, {17, 1, 5, 2}};

TEST_F(KernelsTest, EveryKernelMatchesThePlainLoopsBitForBit) {
  for (const TShape& S : kShapes) {
    TModel Ref = MakeModel(S.N, S.D, S.K, S.M, 11 + S.N);
    PlainCompDist2(Ref.MatY, Ref.Z, S.N, S.K, S.D, Ref.Dist2);
    Ref.Beta = PickBeta(Ref.Dist2, S.N, S.K);
    PlainExpectation(Ref.Dist2, Ref.Beta, S.N, S.K, Ref.R);
    PlainNodeTotals(Ref.R, S.K, S.N, Ref.G);
    PlainWeightSystem(Ref.Phi, Ref.G, S.K, S.M, Ref.PGP);
    PlainWeightedSums(Ref.R, Ref.Z, S.K, S.N, S.D, Ref.RZ);
    PlainRightHandSides(Ref.Phi, Ref.RZ, S.K, S.M, S.D, Ref.PrZ);
    const double RefE = PlainErrorSum(Ref.R, Ref.Dist2, S.N, S.K);
    const double RefLL = PlainLogLikelihood(Ref.Dist2, Ref.Beta, S.N, S.K, S.D, Ref.LLM);

    // The model must exercise both sides of the floor.
    long Zeros = 0;
    for (int k = 1; k <= S.K; ++k)
      for (int i = 1; i <= S.N; ++i) Zeros += Ref.R[k][i] == 0.0;
    if (S.K > 20) {
      EXPECT_GT(Zeros, 0L);
      EXPECT_LT(Zeros, static_cast<long>(S.N) * S.K);
    }

    for (EIsa Isa : IsasToTest()) {
      for (int Threads : {1, 8}) {
        SCOPED_TRACE(std::string("N=") + std::to_string(S.N) + " D=" + std::to_string(S.D) + " K=" +
                     std::to_string(S.K) + " M=" + std::to_string(S.M) + " " + IsaName(Isa) + " threads=" +
                     std::to_string(Threads));
        ForceIsa(Isa);
        SetParallelThreads(Threads);
        TModel Md = MakeModel(S.N, S.D, S.K, S.M, 11 + S.N);
        // Stale values must not leak into any result.
        for (auto* A : {&Md.MatY, &Md.Dist2, &Md.R, &Md.RZ, &Md.PGP, &Md.PrZ})
          for (size_t r = 1; r < A->size(); ++r) std::fill((*A)[r].begin() + 1, (*A)[r].end(), 12345.0);
        UpdateMatY(Md.W, Md.Phi, S.K, S.M, S.D, Md.MatY);
        EXPECT_TRUE(SameBits(Md.MatY, Ref.MatY)) << "UpdateMatY";
        CompDist2(Md.MatY, Md.Z, 1, S.N, S.K, S.D, Md.Dist2);
        EXPECT_TRUE(SameBits(Md.Dist2, Ref.Dist2)) << "CompDist2";
        Expectation(Md.Dist2, Ref.Beta, kFloor, 1, S.N, S.K, Md.R);
        EXPECT_TRUE(SameBits(Md.R, Ref.R)) << "Expectation";
        NodeTotals(Md.R, S.K, S.N, Md.G);
        EXPECT_TRUE(SameBits(Md.G, Ref.G)) << "NodeTotals";
        WeightSystem(Md.Phi, Md.G, S.K, S.M, Md.PGP);
        EXPECT_TRUE(SameBits(Md.PGP, Ref.PGP)) << "WeightSystem";
        WeightedSums(Md.R, Md.Z, S.K, S.N, S.D, Md.RZ);
        EXPECT_TRUE(SameBits(Md.RZ, Ref.RZ)) << "WeightedSums";
        // The nodes taken in map order, whose blocks skip more rows: the same sums.
        const std::vector<int> Order = MapOrder(Md.X, S.K);
        for (size_t r = 1; r < Md.RZ.size(); ++r) std::fill(Md.RZ[r].begin() + 1, Md.RZ[r].end(), 12345.0);
        WeightedSums(Md.R, Md.Z, S.K, S.N, S.D, Md.RZ, &Order);
        EXPECT_TRUE(SameBits(Md.RZ, Ref.RZ)) << "WeightedSums in map order";
        RightHandSides(Md.Phi, Md.RZ, S.K, S.M, S.D, Md.PrZ);
        EXPECT_TRUE(SameBits(Md.PrZ, Ref.PrZ)) << "RightHandSides";
        EXPECT_TRUE(SameBits(ErrorSum(Md.R, Md.Dist2, S.N, S.K), RefE)) << "ErrorSum";
        for (size_t r = 1; r < Md.Dist2.size(); ++r) std::fill(Md.Dist2[r].begin() + 1, Md.Dist2[r].end(), 12345.0);
        EXPECT_TRUE(SameBits(CompDist2ErrorSum(Md.MatY, Md.Z, Md.R, S.N, S.K, S.D, Md.Dist2), RefE))
            << "CompDist2ErrorSum";
        EXPECT_TRUE(SameBits(Md.Dist2, Ref.Dist2)) << "CompDist2ErrorSum distances";
        EXPECT_TRUE(SameBits(LogLikelihood(Md.Dist2, Ref.Beta, kFloor, 1, S.N, S.K, S.D, Md.LLM), RefLL))
            << "LogLikelihood";
        EXPECT_TRUE(SameBits(Md.LLM, Ref.LLM)) << "LLM";
      }
    }
  }
}

// The map order is a permutation of the nodes in which neighbours on the curve are
// neighbours on the map: blocks of eight consecutive nodes lie far closer together than
// blocks of eight nodes in lattice order.
TEST(MapOrder, PermutationWithNearNeighbours) {
  TMatrix X = CreateMMatrix(1600);
  const std::vector<int> Order = MapOrder(X, 1600);
  ASSERT_EQ(Order.size(), 1600u);
  std::vector<int> Sorted = Order;
  std::sort(Sorted.begin(), Sorted.end());
  for (int k = 0; k < 1600; ++k) ASSERT_EQ(Sorted[static_cast<size_t>(k)], k + 1);
  const auto Spread = [&](const std::vector<int>& O) {
    double Sum = 0.0;
    for (size_t b = 0; b + 8 <= O.size(); b += 8) {
      double Lo[2] = {9, 9}, Hi[2] = {-9, -9};
      for (size_t j = b; j < b + 8; ++j)
        for (int a = 0; a < 2; ++a) {
          Lo[a] = std::min(Lo[a], X[O[j]][a + 1]);
          Hi[a] = std::max(Hi[a], X[O[j]][a + 1]);
        }
      Sum += (Hi[0] - Lo[0]) + (Hi[1] - Lo[1]);
    }
    return Sum / (O.size() / 8);
  };
  std::vector<int> Plain(1600);
  for (int k = 0; k < 1600; ++k) Plain[static_cast<size_t>(k)] = k + 1;
  EXPECT_LT(Spread(Order), 0.35) << Spread(Plain);  // a 40 x 40 lattice has steps of 0.05
  EXPECT_GT(Spread(Plain), 4 * Spread(Order));
  // A lattice that does not cover K nodes gives no order (the plain one is used).
  EXPECT_TRUE(MapOrder(X, 1601).empty());
}

// Row ranges: only the rows asked for change.
TEST_F(KernelsTest, RowRangesLeaveOtherRowsAlone) {
  TModel Ref = MakeModel(40, 9, 13, 4, 5);
  PlainCompDist2(Ref.MatY, Ref.Z, 40, 13, 9, Ref.Dist2);
  TModel Md = MakeModel(40, 9, 13, 4, 5);
  for (auto& Row : Md.Dist2) std::fill(Row.begin(), Row.end(), -1.0);
  CompDist2(Md.MatY, Md.Z, 11, 29, 13, 9, Md.Dist2);
  for (int i = 1; i <= 40; ++i)
    for (int k = 1; k <= 13; ++k) {
      const double Want = (i >= 11 && i <= 29) ? Ref.Dist2[i][k] : -1.0;
      ASSERT_TRUE(SameBits(Md.Dist2[i][k], Want)) << i << " " << k;
    }
}

// Zero responsibilities may be skipped only next to finite factors: 0 * inf and 0 * NaN
// are NaN in the plain loops, and the kernels must give the same values and failures.
TEST_F(KernelsTest, NonFiniteFactorsNextToZeroResponsibilities) {
  const double Inf = std::numeric_limits<double>::infinity();
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* Name;
    double Bad;
  } Cases[] = {{"inf", Inf}, {"-inf", -Inf}, {"nan", NaN}, {"huge", 1e308}};
  for (const TCase& C : Cases) {
    for (int Threads : {1, 8}) {
      SCOPED_TRACE(std::string(C.Name) + " threads=" + std::to_string(Threads));
      SetParallelThreads(Threads);
      TModel Md = MakeModel(300, 40, 50, 6, 3);
      PlainCompDist2(Md.MatY, Md.Z, 300, 50, 40, Md.Dist2);
      PlainExpectation(Md.Dist2, PickBeta(Md.Dist2, 300, 50), 300, 50, Md.R);
      // A row whose responsibilities are all 0 for nodes 1..4 holds the bad value.
      for (int k = 1; k <= 4; ++k) Md.R[k][77] = 0.0;
      Md.Z[77][5] = C.Bad;
      TMatrix Want = Md.RZ, Got = Md.RZ;
      const std::string WantErr = ErrorText([&] { PlainWeightedSums(Md.R, Md.Z, 50, 300, 40, Want); });
      const std::string GotErr = ErrorText([&] { WeightedSums(Md.R, Md.Z, 50, 300, 40, Got); });
      EXPECT_EQ(GotErr, WantErr);
      EXPECT_TRUE(SameBits(Got, Want));

      // The same for the error sum: an infinite distance next to a zero responsibility.
      Md.Dist2[77][2] = C.Bad;
      double WantE = 0.0, GotE = 0.0;
      const std::string WantEErr = ErrorText([&] { WantE = PlainErrorSum(Md.R, Md.Dist2, 300, 50); });
      const std::string GotEErr = ErrorText([&] { GotE = ErrorSum(Md.R, Md.Dist2, 300, 50); });
      EXPECT_EQ(GotEErr, WantEErr);
      if (WantEErr == "<no error>") {
        EXPECT_TRUE(SameBits(GotE, WantE));
      }
    }
  }
}

// The failures of the steps with comparisons and of the arithmetic, as the plain loops
// raise them.
TEST_F(KernelsTest, FailuresAreThoseOfThePlainLoops) {
  const double Inf = std::numeric_limits<double>::infinity();
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* Name;
    double Beta;
    double Dist;  // put into Dist2[3][2]; negative: untouched
    const char* Want;
  } Cases[] = {
      {"NaN beta", NaN, -1, "Invalid floating point operation"},
      {"NaN distance", 1.0, NaN, "Invalid floating point operation"},
      {"infinite beta times a zero distance", Inf, 0.0, "Invalid floating point operation"},
      {"overflowing exponent", 1e300, 1e300, "Floating point overflow"},
      {"infinite distance", 1.0, Inf, "<no error>"},
  };
  for (const TCase& C : Cases) {
    for (int Threads : {1, 8}) {
      SCOPED_TRACE(std::string(C.Name) + " threads=" + std::to_string(Threads));
      SetParallelThreads(Threads);
      TModel Md = MakeModel(200, 10, 30, 5, 9);
      PlainCompDist2(Md.MatY, Md.Z, 200, 30, 10, Md.Dist2);
      if (std::isnan(C.Dist) || C.Dist >= 0) Md.Dist2[3][2] = C.Dist;
      TMatrix WantR = Md.R, GotR = Md.R;
      EXPECT_EQ(ErrorText([&] { PlainExpectation(Md.Dist2, C.Beta, 200, 30, WantR); }), C.Want);
      EXPECT_EQ(ErrorText([&] { Expectation(Md.Dist2, C.Beta, kFloor, 1, 200, 30, GotR); }), C.Want);
      if (std::string(C.Want) == "<no error>") {
        EXPECT_TRUE(SameBits(GotR, WantR));
      }
      TVector WantL = Md.LLM, GotL = Md.LLM;
      const std::string WantLL = ErrorText([&] { PlainLogLikelihood(Md.Dist2, C.Beta, 200, 30, 10, WantL); });
      EXPECT_EQ(ErrorText([&] { LogLikelihood(Md.Dist2, C.Beta, kFloor, 1, 200, 30, 10, GotL); }), WantLL);
    }
  }
}

// The vector kernels inside the incremental and the multinomial steps: every build the
// processor can run gives the same bits, at 1 and 8 threads.
TEST_F(KernelsTest, IncrementalAndMultinomialStepsAreTheSameInEveryBuild) {
  const int N = 230, D = 37, K = 49, M = 9, NB = 60;
  std::mt19937_64 Gen(77);
  std::normal_distribution<double> Nrm(0.0, 1.0);
  std::uniform_int_distribution<int> Count(0, 6);
  TMatrix Rows = Sized(N, D);
  for (int i = 1; i <= N; ++i) {
    const double U = Nrm(Gen), V = Nrm(Gen);
    for (int d = 1; d <= D; ++d) Rows[i][d] = std::sin(d * U) + 0.3 * d * V / D + 0.2 * Nrm(Gen);
  }
  struct TOut {
    TMatrix W, R;
    double Beta = 0, LL = 0;
  };
  const auto Incremental = [&] {
    TiGTM G;
    G.SetN(N);
    G.SetD(D);
    G.Z() = Rows;
    RandomSeed(3);
    G.Init1(K, M, NB, -1, -1);
    G.Expectation();
    G.LogLikelyhood();
    G.Maximization();
    double LL = 0;
    for (int i0 = 1; i0 <= N; i0 += NB) {
      const int i1 = std::min(N, i0 + NB - 1);
      G.Expectation(i0, i1);
      G.Maximization(i0, i1);
      LL = G.LogLikelyhood(i0, i1);
    }
    return TOut{G.W(), G.R(), G.Beta(), LL};
  };
  const auto Multinomial = [&] {
    TuGTMMN G;
    std::mt19937_64 C(5);
    for (int i = 1; i <= N; ++i)
      for (int d = 1; d <= D; ++d)
        if (const int c = Count(C); c > 3) G.Z().AddElement(i, d, c - 3);
    G.SetN(N);
    G.SetD(D);
    G.Init(K, M, 0.5);
    G.Expectation();
    G.Maximization();
    G.Expectation();
    return TOut{G.W(), G.R(), 0.0, G.LogLikelyhood()};
  };
  std::vector<TOut> Inc, Mn;
  std::vector<std::string> Names;
  for (EIsa Isa : IsasToTest())
    for (int Threads : {1, 8}) {
      ForceIsa(Isa);
      SetParallelThreads(Threads);
      Inc.push_back(Incremental());
      Mn.push_back(Multinomial());
      Names.push_back(std::string(Dispatch::IsaName(Isa)) + " threads=" + std::to_string(Threads));
    }
  for (size_t r = 1; r < Inc.size(); ++r) {
    SCOPED_TRACE(Names[r]);
    EXPECT_TRUE(SameBits(Inc[r].W, Inc[0].W)) << "incremental W";
    EXPECT_TRUE(SameBits(Inc[r].R, Inc[0].R)) << "incremental R";
    EXPECT_TRUE(SameBits(Inc[r].Beta, Inc[0].Beta)) << "incremental Beta";
    EXPECT_TRUE(SameBits(Inc[r].LL, Inc[0].LL)) << "incremental log-likelihood";
    EXPECT_TRUE(SameBits(Mn[r].W, Mn[0].W)) << "multinomial W";
    EXPECT_TRUE(SameBits(Mn[r].R, Mn[0].R)) << "multinomial R";
    EXPECT_TRUE(SameBits(Mn[r].LL, Mn[0].LL)) << "multinomial log-likelihood";
  }
}

}  // namespace

// ---- The exponential. ----

namespace {

// Distance in units in the last place of two positive doubles.
long long UlpsApart(double A, double B) {
  std::int64_t X, Y;
  std::memcpy(&X, &A, sizeof X);
  std::memcpy(&Y, &B, sizeof Y);
  return X > Y ? X - Y : Y - X;
}

// 10^8 arguments over the exponents of the E-step and the log-likelihood (the floor to 0,
// a tenth of them tiny): the scalar routine and every vector build give the same bits, at
// most 1 ulp from the C library's exp; in this range no failure flag is raised.
TEST(OwnExp, AgreesWithItselfAndWithinOneUlpOfTheLibrary) {
  constexpr long kArgs = 100000000;
  constexpr int kBatch = 1 << 16;
  std::vector<double> Args(kBatch), Mine(kBatch), Lanes(kBatch);
  std::uint64_t State = 0x9E3779B97F4A7C15ULL;
  long Differ = 0, Far = 0, Mismatch = 0;
  FPClear();
  for (long Done = 0; Done < kArgs; Done += kBatch) {
    for (int j = 0; j < kBatch; ++j) {
      State ^= State << 13;
      State ^= State >> 7;
      State ^= State << 17;
      const double U = static_cast<double>(State >> 11) * 0x1p-53;
      Args[j] = (State & 15) == 0 ? -std::ldexp(1.0 + U, -static_cast<int>(State >> 58)) : kFloor * U;
    }
    for (int j = 0; j < kBatch; ++j) Mine[j] = GTMExp::Exp(Args[j]);
    for (EIsa Isa : IsasToTest()) {
      Lanes = Args;
      GTMExp::ExpAboveFloor(Isa, Lanes.data(), kBatch, kFloor, false);
      Mismatch += std::memcmp(Lanes.data(), Mine.data(), sizeof(double) * kBatch) != 0;
    }
    for (int j = 0; j < kBatch; ++j) {
      const long long D = UlpsApart(Mine[j], std::exp(Args[j]));
      Differ += D != 0;
      Far += D > 1;
    }
  }
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID), 0);
  EXPECT_EQ(Mismatch, 0) << "batches where a vector build differs from the scalar routine";
  EXPECT_EQ(Far, 0) << "arguments more than 1 ulp from the C library";
  std::printf("own exp: %ld of %ld arguments differ from the C library in the last bit (%.4f %%)\n", Differ, kArgs,
              100.0 * static_cast<double>(Differ) / static_cast<double>(kArgs));
}

// The ends of the range and the floor as the kernels apply it, in the scalar routine, in
// every vector build and in a vector's tail alike.
TEST(OwnExp, EdgesAndFloor) {
  const double Nan = std::numeric_limits<double>::quiet_NaN();
  const double Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double X, Want;
  } Cases[] = {
      {0.0, 1.0}, {-0.0, 1.0}, {-0x1p-60, std::exp(-0x1p-60)}, {-0x1p-54, std::exp(-0x1p-54)},
      {kFloor, std::exp(kFloor)}, {-36.84136, std::exp(-36.84136)}, {-708.0, std::exp(-708.0)},
      {-708.5, std::exp(-708.5)}, {-740.0, std::exp(-740.0)}, {-745.2, std::exp(-745.2)}, {-800.0, 0.0},
      {1.0, std::exp(1.0)}, {709.0, std::exp(709.0)}, {709.7, std::exp(709.7)},
  };
  for (const TCase& C : Cases) {
    const double Got = GTMExp::Exp(C.X);
    EXPECT_LE(UlpsApart(Got, C.Want), 1) << C.X << ": " << Got << " against " << C.Want;
    for (EIsa Isa : IsasToTest()) {
      std::vector<double> V(9, C.X);  // a vector and a tail
      GTMExp::ExpAboveFloor(Isa, V.data(), 9, -Inf, false);
      for (double Y : V) EXPECT_TRUE(SameBits(Y, Got)) << IsaName(Isa) << " " << C.X;
    }
  }
  FPClear();
  EXPECT_EQ(GTMExp::Exp(710.0), Inf);
  EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0);
  EXPECT_TRUE(std::isnan(GTMExp::Exp(Nan)));
  FPClear();

  // Below the floor gives 0, at the floor kept unless strict, a NaN gives 0. Eleven values,
  // so that a vector and a tail both see each case.
  const std::vector<double> In{-1.0, kFloor, -200.0, std::nextafter(kFloor, 0.0), Nan, -0.0,
                               -1.0, kFloor, -200.0, Nan, -5.0};
  for (EIsa Isa : IsasToTest())
    for (bool Strict : {false, true}) {
      std::vector<double> Out = In;
      GTMExp::ExpAboveFloor(Isa, Out.data(), static_cast<int>(Out.size()), kFloor, Strict);
      for (size_t i = 0; i < In.size(); ++i) {
        const bool Keep = Strict ? In[i] > kFloor : In[i] >= kFloor;
        EXPECT_TRUE(SameBits(Out[i], Keep ? GTMExp::Exp(In[i]) : 0.0))
            << IsaName(Isa) << " element " << i << " strict " << Strict;
      }
    }
  FPClear();  // the NaN comparisons raised the invalid flag
}

}  // namespace
