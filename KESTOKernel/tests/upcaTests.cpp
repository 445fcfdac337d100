/*
 * Tests column statistics, the scaling modes of ScaleVar, and NIPALS principal components. NIPALS
 * has a single-component form that deflates Z in place and a driver that returns loadings T and
 * values L for several components. The failure tests pin the exact error texts and check that
 * outputs keep their old contents when a call fails. Plain-loop references repeat the kernel's
 * arithmetic order, so the kernel must match them bit for bit at 1 and 8 threads under each
 * instruction set the machine supports. NIPALS draws its starting scores from the shared
 * generator, so each comparison reseeds with RandomSeed before running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KESTOKernel/numerics/upca.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/Progress.h"
#include "Platform/Random.h"

namespace {

// The failure text that most of the floating-point cases below expect.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kInvalid = "Invalid floating point operation";

// Rows 1..n and columns 1..width from the given values; row 0 and column 0 are 0.
TMatrix Rows1(const std::vector<std::vector<double>>& Rows) {
  TMatrix A;
  // An empty list of rows gives zero columns.
  DimMatrix(A, static_cast<int>(Rows.size()), static_cast<int>(Rows.empty() ? 0 : Rows[0].size()));
  for (size_t i = 0; i < Rows.size(); ++i)
    for (size_t k = 0; k < Rows[i].size(); ++k) A[i + 1][k + 1] = Rows[i][k];
  return A;
}

// Vector 0..n with the given values at 1..n.
TVector Vec1(const std::vector<double>& V) {
  TVector R(V.size() + 1, 0.0);
  for (size_t k = 0; k < V.size(); ++k) R[k + 1] = V[k];
  return R;
}

// Compares representations with memcmp, so -0 differs from 0 and NaNs with equal bits match,
// unlike EXPECT_EQ.
bool SameBits(const TVector& A, const TVector& B) {
  return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0;
}

bool SameBits(const TMatrix& A, const TMatrix& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (!SameBits(A[i], B[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Column statistics

TEST(VecMeanVecSD, WorkedExampleAndRowSubrange) {
  // Column 1 holds 1, 3, 5: mean 3, with squared deviations 4 + 0 + 4 = 8 over n - 1 = 2 giving SD
  // 2. Column 2 holds 10, 10, 40: mean 20, with 100 + 100 + 400 = 600 over 2 giving sqrt(300).
  // Rows 2..3 alone give means 4 and 25 and sums 2 and 450 over 1.
  const TMatrix X = Rows1({{1, 10}, {3, 10}, {5, 40}});
  struct Case {
    int Lb, Ub;
    std::vector<double> Mean, SD;
  };
  const Case Cases[] = {
      {1, 3, {3, 20}, {2, std::sqrt(300.0)}},
      {2, 3, {4, 25}, {std::sqrt(2.0), std::sqrt(450.0)}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Lb);
    // -7 reveals any write to element 0.
    TVector M(3, -7.0), S(3, -7.0);
    VecMean(X, C.Lb, C.Ub, 2, M);
    VecSD(X, C.Lb, C.Ub, 2, M, S);
    EXPECT_EQ(M[0], -7.0);  // element 0 carries nothing and stays as it was
    EXPECT_EQ(S[0], -7.0);
    for (int k = 1; k <= 2; ++k) {
      EXPECT_DOUBLE_EQ(M[k], C.Mean[k - 1]) << k;
      EXPECT_DOUBLE_EQ(S[k], C.SD[k - 1]) << k;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Scaling

TEST(ScaleVar, ModesOnSingleColumns) {
  struct Case {
    const char* Name;
    int IStd;
    std::vector<double> X;
    double MIn, SIn;
    double MOut, SOut;
    std::vector<double> Z;
  };
  // Mode 1 standardises with the given M and S, and a zero S gives 0. Mode 2 subtracts M and sets
  // S to 1. Mode 3 sets M to the midpoint and S to the half range, then standardises. Mode 4 then
  // recentres: for 1, 2, 5, z = -1, -0.5, 1 with mean -1/6, so M becomes 3 - 2/6 and Z becomes
  // -5/6, -1/3, 7/6. Any other mode copies X with M = 0 and S = 1.
  const Case Cases[] = {
      {"standardize", 1, {1, 3, 5}, 3, 2, 3, 2, {-1, 0, 1}},
      {"standardize zero scale", 1, {10, 10, 40}, 20, 0, 20, 0, {0, 0, 0}},
      {"center", 2, {1, 3, 5}, 3, 2, 3, 1, {-2, 0, 2}},
      {"range", 3, {1, 3, 5}, 9, 9, 3, 2, {-1, 0, 1}},
      {"range negative", 3, {-5, -3, -1}, 9, 9, -3, 2, {-1, 0, 1}},
      {"range constant", 3, {0, 0, 0}, 9, 9, 0, 0, {0, 0, 0}},
      {"range constant nonzero", 3, {4, 4, 4}, 9, 9, 4, 0, {0, 0, 0}},
      {"range then center", 4, {1, 2, 5}, 9, 9, 3.0 - 1.0 / 3.0, 2, {-5.0 / 6.0, -1.0 / 3.0, 7.0 / 6.0}},
      {"range then center constant", 4, {4, 4, 4}, 9, 9, 4, 0, {0, 0, 0}},
      {"none", 0, {1, 2, 5}, 9, 9, 0, 1, {1, 2, 5}},
      {"none 7", 7, {1, 2, 5}, 9, 9, 0, 1, {1, 2, 5}},
      {"none -1", -1, {1, 2, 5}, 9, 9, 0, 1, {1, 2, 5}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TMatrix X = Rows1({{C.X[0]}, {C.X[1]}, {C.X[2]}});
    TVector M = Vec1({C.MIn}), S = Vec1({C.SIn});
    TMatrix Z;
    DimMatrix(Z, 3, 1);
    ScaleVar(X, 1, 3, 1, M, S, Z, C.IStd);
    EXPECT_DOUBLE_EQ(M[1], C.MOut);
    EXPECT_DOUBLE_EQ(S[1], C.SOut);
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(Z[i][1], C.Z[i - 1]) << i;
    // DimMatrix left row 0 and column 0 at 0, and ScaleVar must not write them.
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(Z[i][0], 0.0);  // outside the range: untouched
    EXPECT_EQ(Z[0][1], 0.0);
  }
}

// In mode 1 the zero SD of column 2 zeroes that column, and M and S stay as given. In mode 2, S
// becomes all ones and column 2 is X - 20.
TEST(ScaleVar, TwoVariablesWithWorkedStatistics) {
  // Mode 1 and 2 with the means and deviations of the statistics example.
  const TMatrix X = Rows1({{1, 10}, {3, 10}, {5, 40}});
  TVector M = Vec1({3, 20}), S = Vec1({2, 0});
  TMatrix Z;
  DimMatrix(Z, 3, 2);
  ScaleVar(X, 1, 3, 2, M, S, Z, 1);
  EXPECT_EQ(M, Vec1({3, 20}));
  EXPECT_EQ(S, Vec1({2, 0}));
  EXPECT_EQ(Z, Rows1({{-1, 0}, {0, 0}, {1, 0}}));

  S = Vec1({2, std::sqrt(300.0)});
  ScaleVar(X, 1, 3, 2, M, S, Z, 2);
  EXPECT_EQ(M, Vec1({3, 20}));
  EXPECT_EQ(S, Vec1({1, 1}));
  EXPECT_EQ(Z, Rows1({{-2, -10}, {0, -10}, {2, 20}}));
}

// The form without a mode standardises: (7 - 3) / 2 = 2, and the zero scale gives 0.
TEST(ScaleVar, SevenArgumentForm) {
  const TMatrix X = Rows1({{7, 99}});
  TMatrix Z;
  DimMatrix(Z, 1, 2);
  ScaleVar(X, 1, 1, 2, Vec1({3, 20}), Vec1({2, 0}), Z);
  EXPECT_EQ(Z[1], Vec1({2, 0}));
}

// Whatever M and S each mode leaves, standardising X with them through the form without a mode
// gives back that mode's Z. The tolerance allows for the different arithmetic, such as mode 4
// folding the mean of Z into M.
TEST(ScaleVar, LeftCentreAndScaleReproduceZ) {
  const TMatrix X = Rows1({{1, 4, -2.5}, {3, 4, 0.25}, {5, 4, 8}, {2, 4, 1}, {-6, 4, 3.5}});
  TVector Mean(4), SD(4);
  VecMean(X, 1, 5, 3, Mean);
  VecSD(X, 1, 5, 3, Mean, SD);
  for (int IStd : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(IStd);
    TVector M = Mean, S = SD;
    TMatrix Z, Z2;
    DimMatrix(Z, 5, 3);
    DimMatrix(Z2, 5, 3);
    ScaleVar(X, 1, 5, 3, M, S, Z, IStd);
    ScaleVar(X, 1, 5, 3, M, S, Z2);
    for (int i = 1; i <= 5; ++i)
      for (int k = 1; k <= 3; ++k) EXPECT_NEAR(Z2[i][k], Z[i][k], 1e-12) << i << "," << k;
  }
}

// ---------------------------------------------------------------------------------------
// Failures

TEST(UpcaFailures, TextsOfTheRequest) {
  const TMatrix X = Rows1({{1, 10}, {3, 10}, {5, 40}});
  const TMatrix XNaN = Rows1({{1, 10}, {kNaN, 10}, {5, 40}});
  TMatrix Zero;
  DimMatrix(Zero, 3, 2);
  struct Case {
    const char* Name;
    std::function<void()> Run;
    std::string Text;
  };
  // A mean over no rows is 0 / 0. An SD of one row divides by n - 1 = 0: about its own mean that
  // is 0 / 0, but with M left at 0 it is 9 / 0. A zero-row range or zero variables computes
  // nothing. Index errors report the first out-of-range index.
  const Case Cases[] = {
      {"mean of no rows", [&] { TVector M(3); VecMean(X, 1, 0, 2, M); }, kInvalid},
      {"mean of no rows, no variables", [&] { TVector M; VecMean(X, 1, 0, 0, M); }, "<no error>"},
      {"deviation of one row", [&] {
         TVector M(3), S(3);
         VecMean(X, 2, 2, 2, M);
         VecSD(X, 2, 2, 2, M, S);
       }, kInvalid},
      {"deviation of one row off its mean", [&] {
         TVector M(3), S(3);
         VecSD(X, 2, 2, 2, M, S);
       }, "Floating point division by zero"},
      {"deviation of no rows", [&] { TVector M(3), S(3); VecSD(X, 1, 0, 2, M, S); }, kInvalid},
      {"standardize with NaN scale", [&] {
         TVector M = Vec1({3, 20}), S = Vec1({2, kNaN});
         TMatrix Z = Zero;
         ScaleVar(X, 1, 3, 2, M, S, Z, 1);
       }, kInvalid},
      {"stored NaN scale", [&] {
         TMatrix Z = Zero;
         ScaleVar(X, 1, 3, 2, Vec1({3, 20}), Vec1({kNaN, 1}), Z);
       }, kInvalid},
      {"NaN scale without rows", [&] {
         TMatrix Z = Zero;
         ScaleVar(X, 1, 0, 2, Vec1({3, 20}), Vec1({kNaN, 1}), Z);
       }, "<no error>"},
      {"range with NaN", [&] {
         TVector M(3), S(3);
         TMatrix Z = Zero;
         ScaleVar(XNaN, 1, 3, 2, M, S, Z, 3);
       }, kInvalid},
      {"range then center with NaN", [&] {
         TVector M(3), S(3);
         TMatrix Z = Zero;
         ScaleVar(XNaN, 1, 3, 2, M, S, Z, 4);
       }, kInvalid},
      {"range of no rows", [&] {
         TVector M(3), S(3);
         TMatrix Z = Zero;
         ScaleVar(X, 1, 0, 2, M, S, Z, 3);
       }, kInvalid},
      {"standardize overflow", [&] {
         const TMatrix Big = Rows1({{1e308}});
         TMatrix Z;
         DimMatrix(Z, 1, 1);
         ScaleVar(Big, 1, 1, 1, Vec1({-1e308}), Vec1({1}), Z);
       }, "Floating point overflow"},
      {"NIPALS on zeros", [&] {
         TMatrix Z = Zero;
         TVector C;
         double L = 0;
         NIPALS(Z, C, L, 1, 3, 2, 1e-16, 1000);
       }, kInvalid},
      {"NIPALS without rows", [&] {
         TMatrix Z = X;
         TVector C;
         double L = 0;
         NIPALS(Z, C, L, 1, 0, 2, 1e-16, 1000);
       }, kInvalid},
      {"NIPALS with NaN", [&] {
         TMatrix Z = XNaN;
         TVector C;
         double L = 0;
         NIPALS(Z, C, L, 1, 3, 2, 1e-16, 1000);
       }, kInvalid},
      {"NIPALS second component of one variable", [&] {
         TMatrix T;
         TVector L;
         NIPALS(Rows1({{1}, {2}, {4}}), T, L, 2, 1, 3, 1, 1e-16, 1000);
       }, kInvalid},
      {"rows beyond the matrix", [&] { TVector M(3); VecMean(X, 1, 4, 2, M); }, "List index (4) out of bounds"},
      {"variables beyond the rows", [&] {
         TVector M(4);
         VecMean(X, 1, 3, 3, M);
       }, "List index (3) out of bounds"},
      {"short centre vector", [&] {
         TVector M(2), S(3);
         VecSD(X, 1, 3, 2, M, S);
       }, "List index (2) out of bounds"},
      {"short output matrix", [&] {
         TVector M(3), S(3);
         TMatrix Z;
         DimMatrix(Z, 2, 2);
         ScaleVar(X, 1, 3, 2, M, S, Z, 0);
       }, "List index (3) out of bounds"},
      {"negative first row", [&] {
         TMatrix T;
         TVector L;
         NIPALS(X, T, L, 1, -1, 3, 2, 1e-16, 10);
       }, "List index (-1) out of bounds"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ErrorText(C.Run), C.Text) << C.Name;
}

// A failed call commits nothing. M and S, and also the driver's T and L, keep their old contents
// and sizes, even where a successful call would have resized them.
TEST(UpcaFailures, OutputsKeptOnFailure) {
  const TMatrix XNaN = Rows1({{1, 10}, {kNaN, 10}, {5, 40}});
  for (int IStd : {3, 4}) {
    TVector M = Vec1({3, 20}), S = Vec1({2, 7});
    TMatrix Z;
    DimMatrix(Z, 3, 2);
    EXPECT_EQ(ErrorText([&] { ScaleVar(XNaN, 1, 3, 2, M, S, Z, IStd); }), kInvalid);
    EXPECT_EQ(M, Vec1({3, 20})) << IStd;
    EXPECT_EQ(S, Vec1({2, 7})) << IStd;
  }

  {
    const TMatrix X = Rows1({{1, 10}, {3, 10}});
    TVector M = Vec1({7, 7}), S = Vec1({7, 7});
    EXPECT_EQ(ErrorText([&] { VecMean(X, 1, 0, 2, M); }), kInvalid);
    EXPECT_EQ(ErrorText([&] { VecSD(X, 2, 2, 2, Vec1({3, 10}), S); }), kInvalid);
    EXPECT_EQ(M, Vec1({7, 7}));
    EXPECT_EQ(S, Vec1({7, 7}));
  }

  // The second component of a single variable fails; the first run's results stay.
  const TMatrix One = Rows1({{1}, {2}, {4}});
  TMatrix T = {{5, 6}};
  TVector L = {8};
  EXPECT_EQ(ErrorText([&] { NIPALS(One, T, L, 2, 1, 3, 1, 1e-16, 1000); }), kInvalid);
  EXPECT_EQ(T, (TMatrix{{5, 6}}));
  EXPECT_EQ(L, (TVector{8}));

  TMatrix Z;
  DimMatrix(Z, 3, 2);
  TVector C = {1, 2};
  double LOne = 9;
  EXPECT_EQ(ErrorText([&] { NIPALS(Z, C, LOne, 1, 3, 2, 1e-16, 1000); }), kInvalid);
  EXPECT_EQ(C, (TVector{1, 2}));
  EXPECT_EQ(LOne, 9);
}

// ---------------------------------------------------------------------------------------
// NIPALS

const double kInvSqrt2 = 1.0 / std::sqrt(2.0);

// For any positive start t, the loading is ±(1, 1)/sqrt(2) after one pass, with the sign of t1 -
// t2, and a second pass leaves the scores unchanged. The scores (√2, -√2, 0) give q = 2√2 per
// column and q / C = 4, which divided by Ub - Lb = 2 gives L = 2. Deflation then zeroes Z.
TEST(NIPALS, ThreeByTwoExample) {
  // Rows (1, 1), (-1, -1), (0, 0): the loading is reached in the first pass, the second
  // pass confirms it, whatever the start.
  struct Case {
    int IterMax;
    bool NonConv;
  };
  const Case Cases[] = {{0, true}, {1, true}, {2, false}, {1000, false}};
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.IterMax);
    TMatrix Z = Rows1({{1, 1}, {-1, -1}, {0, 0}});
    TVector C = {4, 4, 4, 4, 4, 4};
    double L = -1;
    // Presetting MatErrDim shows that a converged run leaves the error code as it found it, while
    // running out of passes sets MatNonConv.
    SetErrCode(MatErrDim);
    NIPALS(Z, C, L, 1, 3, 2, 1e-10, K.IterMax);
    EXPECT_EQ(MathErr(), K.NonConv ? MatNonConv : MatErrDim);
    ASSERT_EQ(C.size(), 3u);
    EXPECT_EQ(C[0], 0.0);
    EXPECT_NEAR(std::fabs(C[1]), kInvSqrt2, 1e-15);
    EXPECT_EQ(C[1], C[2]);
    EXPECT_NEAR(L, 2.0, 1e-14);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 2; ++c) EXPECT_NEAR(Z[r][c], 0.0, 1e-15) << r << "," << c;
  }
}

// The driver works on a copy of Z. T is sized (Nvar + 1) x (NPC + 1) and L is sized NPC + 1, with
// index 0 zero in both.
TEST(NIPALS, DriverOnThreeByTwoExample) {
  const TMatrix Z = Rows1({{1, 1}, {-1, -1}, {0, 0}});
  const TMatrix Before = Z;
  TMatrix T = {{9}, {9}};
  TVector L = {9, 9, 9, 9};
  NIPALS(Z, T, L, 1, 1, 3, 2, 1e-10, 1000);
  EXPECT_EQ(Z, Before);
  ASSERT_EQ(T.size(), 3u);
  for (const TVector& Row : T) ASSERT_EQ(Row.size(), 2u);
  ASSERT_EQ(L.size(), 2u);
  EXPECT_EQ(T[0][0], 0.0);
  EXPECT_EQ(T[0][1], 0.0);
  EXPECT_EQ(T[1][0], 0.0);
  EXPECT_EQ(T[2][0], 0.0);
  EXPECT_NEAR(std::fabs(T[1][1]), kInvSqrt2, 1e-15);
  EXPECT_EQ(T[1][1], T[2][1]);
  EXPECT_EQ(L[0], 0.0);
  EXPECT_NEAR(L[1], 2.0, 1e-14);
}

// One pass of the iteration by hand, from the next starts of the generator.
struct OnePass {
  TVector C;
  double L;
};

// Repeats one pass in the kernel's order. The scores start at 1 - RandomReal, the loadings are Z^T
// t / (t·t) normalised, and the scores are recomputed. L averages q_c / C_c over the nonzero
// loadings and divides by Ub - Lb when there is more than one row. It does not deflate Z.
OnePass HandPass(const TMatrix& Z, int Lb, int Ub, int Nvar) {
  TVector t(Ub + 1, 0.0);
  for (int r = Lb; r <= Ub; ++r) t[r] = 1.0 - RandomReal();
  double s = 0.0;
  for (int r = Lb; r <= Ub; ++r) s = s + t[r] * t[r];
  OnePass P{TVector(Nvar + 1, 0.0), 0.0};
  for (int c = 1; c <= Nvar; ++c) {
    double a = 0.0;
    for (int r = Lb; r <= Ub; ++r) a = a + Z[r][c] * t[r];
    P.C[c] = a / s;
  }
  double k = 0.0;
  for (int c = 1; c <= Nvar; ++c) k = k + P.C[c] * P.C[c];
  k = std::sqrt(k);
  for (int c = 1; c <= Nvar; ++c) P.C[c] = P.C[c] / k;
  for (int r = Lb; r <= Ub; ++r) {
    double a = 0.0;
    for (int c = 1; c <= Nvar; ++c) a = a + Z[r][c] * P.C[c];
    t[r] = a;
  }
  double Sum = 0.0;
  int Used = 0;
  for (int c = 1; c <= Nvar; ++c) {
    double q = 0.0;
    for (int r = Lb; r <= Ub; ++r) q = q + Z[r][c] * t[r];
    if (P.C[c] != 0.0) {
      Sum = Sum + q / P.C[c];
      ++Used;
    }
  }
  P.L = Used > 0 ? Sum / Used : 0.0;
  if (Ub > Lb) P.L = P.L / (Ub - Lb);
  return P;
}

// Reseeding with the same value makes the kernel draw the same starts as HandPass. With IterMax 0
// exactly one pass runs, and the run is flagged as not converged.
TEST(NIPALS, IterMaxZeroMakesExactlyOnePass) {
  const TMatrix Z0 = Rows1({{2, 0, 1}, {1, 3, 0}, {0, 1, 4}, {5, 2, 2}});
  RandomSeed(77);
  const OnePass Want = HandPass(Z0, 1, 4, 3);
  RandomSeed(77);
  TMatrix Z = Z0;
  TVector C;
  double L = 0;
  SetErrCode(MatOk);
  NIPALS(Z, C, L, 1, 4, 3, 1e-16, 0);
  EXPECT_EQ(MathErr(), MatNonConv);
  EXPECT_TRUE(SameBits(C, Want.C));
  EXPECT_EQ(L, Want.L);
}

// The generator is not reseeded inside NIPALS, so a second call continues the sequence. Reseeding
// reproduces both runs in order.
TEST(NIPALS, ConsecutiveCallsDrawDifferentStarts) {
  const TMatrix Z0 = Rows1({{2, 0, 1}, {1, 3, 0}, {0, 1, 4}, {5, 2, 2}});
  auto Run = [&] {
    TMatrix Z = Z0;
    TVector C;
    double L = 0;
    NIPALS(Z, C, L, 1, 4, 3, 1e-16, 0);
    return C;
  };
  RandomSeed(5);
  const TVector First = Run();
  const TVector Second = Run();
  EXPECT_NE(First, Second);
  RandomSeed(5);
  EXPECT_TRUE(SameBits(Run(), First));
  EXPECT_TRUE(SameBits(Run(), Second));
}

// A window's progress hook hears every pass: the component of how many, the pass of the
// limit (IterMax + 1).
TEST(NIPALS, ReportsComponentAndPass) {
  const TMatrix Z0 = Rows1({{2, 0, 1}, {1, 3, 0}, {0, 1, 4}, {5, 2, 2}});
  std::vector<std::string> Seen;
  SetProgressHook([&](const std::string& Phase) { Seen.push_back(Phase); });
  TMatrix T;
  TVector L;
  // A distance is never below 0, so every component runs to the limit of IterMax + 1 = 3 passes.
  NIPALS(Z0, T, L, 2, 1, 4, 3, 0.0, 2);  // threshold 0: every component takes 3 passes
  TMatrix Z = Z0;
  TVector C;
  double L1 = 0;
  NIPALS(Z, C, L1, 1, 4, 3, 0.0, 0);
  // Removing the hook keeps later tests from writing into the destroyed vector.
  SetProgressHook(nullptr);
  const std::vector<std::string> Want{
      "principal components 1/2, pass 1/3", "principal components 1/2, pass 2/3", "principal components 1/2, pass 3/3",
      "principal components 2/2, pass 1/3", "principal components 2/2, pass 2/3", "principal components 2/2, pass 3/3",
      "principal components 1/1, pass 1/1"};
  EXPECT_EQ(Seen, Want);
}

// ---------------------------------------------------------------------------------------
// Reproducibility: plain loops as references, thread counts 1 and 8.

void RefVecMean(const TMatrix& X, int Lb, int Ub, int Nvar, TVector& M) {
  const int n = Ub - Lb + 1;
  for (int k = 1; k <= Nvar; ++k) {
    double Sum = 0.0;
    for (int i = Lb; i <= Ub; ++i) Sum = Sum + X[i][k];
    M[k] = Sum / n;
  }
}

void RefVecSD(const TMatrix& X, int Lb, int Ub, int Nvar, const TVector& M, TVector& S) {
  const int n = Ub - Lb + 1;
  for (int k = 1; k <= Nvar; ++k) {
    double Sum = 0.0;
    for (int i = Lb; i <= Ub; ++i) Sum = Sum + (X[i][k] - M[k]) * (X[i][k] - M[k]);
    S[k] = std::sqrt(Sum / (n - 1));
  }
}

// Mirrors the modes of ScaleVar. Range starts its minimum and maximum at ±1.7E308, and mode 4
// folds the mean of the range-scaled Z back into M as m * S + M.
void RefScaleVar(const TMatrix& X, int Lb, int Ub, int Nvar, TVector& M, TVector& S, TMatrix& Z,
                 int IStd) {
  auto Standardize = [&] {
    for (int i = Lb; i <= Ub; ++i)
      for (int k = 1; k <= Nvar; ++k) Z[i][k] = S[k] != 0 ? (X[i][k] - M[k]) / S[k] : 0.0;
  };
  auto Range = [&] {
    for (int k = 1; k <= Nvar; ++k) {
      double Min = 1.7E308, Max = -1.7E308;
      for (int i = Lb; i <= Ub; ++i) {
        if (X[i][k] < Min) Min = X[i][k];
        if (X[i][k] > Max) Max = X[i][k];
      }
      M[k] = (Max + Min) * 0.5;
      S[k] = (Max - Min) * 0.5;
    }
    Standardize();
  };
  switch (IStd) {
    case 1:
      Standardize();
      break;
    case 2:
      for (int k = 1; k <= Nvar; ++k) {
        S[k] = 1;
        for (int i = Lb; i <= Ub; ++i) Z[i][k] = X[i][k] - M[k];
      }
      break;
    case 3:
      Range();
      break;
    case 4: {
      Range();
      TVector m(Nvar + 1, 0.0);
      for (int k = 1; k <= Nvar; ++k) {
        double Sum = 0.0;
        for (int i = Lb; i <= Ub; ++i) Sum = Sum + Z[i][k];
        m[k] = Sum / (Ub - Lb + 1);
      }
      for (int k = 1; k <= Nvar; ++k) {
        M[k] = m[k] * S[k] + M[k];
        for (int i = Lb; i <= Ub; ++i) Z[i][k] = Z[i][k] - m[k];
      }
      break;
    }
    default:
      for (int k = 1; k <= Nvar; ++k) {
        S[k] = 1;
        M[k] = 0;
        for (int i = Lb; i <= Ub; ++i) Z[i][k] = X[i][k];
      }
  }
}

// Convergence is the Euclidean distance between successive score vectors. The loop stops when that
// distance falls below CEps or once p exceeds IterMax, so it runs at most IterMax + 1 passes. The
// rank-one deflation at the end subtracts each row's projection onto C.
void RefNIPALS(TMatrix& Z, TVector& C, double& L, int Lb, int Ub, int Nvar, double CEps, int IterMax) {
  C.assign(Nvar + 1, 0.0);
  TVector q(Nvar + 1, 0.0), t(Ub + 1, 0.0);
  for (int r = Lb; r <= Ub; ++r) t[r] = 1 - RandomReal();
  double s = 0.0;
  for (int r = Lb; r <= Ub; ++r) s = s + t[r] * t[r];
  int p = 0;
  for (;;) {
    for (int c = 1; c <= Nvar; ++c) {
      double a = 0.0;
      for (int r = Lb; r <= Ub; ++r) a = a + Z[r][c] * t[r];
      C[c] = a / s;
    }
    double k = 0.0;
    for (int c = 1; c <= Nvar; ++c) k = k + C[c] * C[c];
    k = std::sqrt(k);
    for (int c = 1; c <= Nvar; ++c) C[c] = C[c] / k;
    double d = 0.0;
    s = 0.0;
    for (int r = Lb; r <= Ub; ++r) {
      const double o = t[r];
      double a = 0.0;
      for (int c = 1; c <= Nvar; ++c) a = a + Z[r][c] * C[c];
      t[r] = a;
      s = s + t[r] * t[r];
      d = d + (o - t[r]) * (o - t[r]);
    }
    ++p;
    if (std::sqrt(d) < CEps) break;
    if (p > IterMax) break;
  }
  double Sum = 0.0;
  int Used = 0;
  for (int c = 1; c <= Nvar; ++c) {
    for (int r = Lb; r <= Ub; ++r) q[c] = q[c] + Z[r][c] * t[r];
    if (C[c] != 0) {
      Sum = Sum + q[c] / C[c];
      ++Used;
    }
  }
  L = Used > 0 ? Sum / Used : 0.0;
  if (Ub > Lb) L = L / (Ub - Lb);
  for (int r = Lb; r <= Ub; ++r) {
    double rho = 0.0;
    for (int c = 1; c <= Nvar; ++c) rho = rho + Z[r][c] * C[c];
    for (int c = 1; c <= Nvar; ++c) Z[r][c] = Z[r][c] - rho * C[c];
  }
}

// Each component comes from W after the previous components have been deflated out of it, and
// column p of T receives that component's loading.
void RefDriver(const TMatrix& Z, TMatrix& T, TVector& L, int NPC, int Lb, int Ub, int Nvar, double CEps,
               int IterMax) {
  TMatrix W = Z;
  T.assign(Nvar + 1, TVector(NPC + 1, 0.0));
  L.assign(NPC + 1, 0.0);
  for (int p = 1; p <= NPC; ++p) {
    TVector C;
    double Lp = 0.0;
    RefNIPALS(W, C, Lp, Lb, Ub, Nvar, CEps, IterMax);
    for (int k = 0; k <= Nvar; ++k) T[k][p] = C[k];
    L[p] = Lp;
  }
}

// The outputs of one complete run: the statistics, M, S and Z for modes 0..4, Z7 from the form
// without a mode, and the driver's T and L.
struct Results {
  TVector Mean, SD;
  TVector M[5], S[5];
  TMatrix Z[5], Z7;
  TMatrix T;
  TVector L;
};

constexpr int kN = 2003, kD = 301;  // not multiples of the row groups and column blocks
#if defined(KESTO_ASAN)
constexpr int kReproIterMax = 60;  // the sanitizers make every pass many times slower
#else
constexpr int kReproIterMax = 1000;
#endif

// A fixed seed gives the same data on every run. Each seventh column is uniform over -3..3. The
// others are 0 for six of ten draws and otherwise 1..4. Columns 5 and 11 are never among the
// seventh columns.
TMatrix RandomData() {
  // Mostly zeros and small counts like fingerprint data, some real values, a constant
  // column and a column of zeros.
  std::mt19937_64 G(2024);
  std::uniform_int_distribution<int> Count(0, 9);
  std::uniform_real_distribution<double> Real(-3.0, 3.0);
  TMatrix X;
  DimMatrix(X, kN, kD);
  for (int i = 1; i <= kN; ++i)
    for (int k = 1; k <= kD; ++k) {
      const int c = Count(G);
      X[i][k] = k % 7 == 0 ? Real(G) : (c < 6 ? 0.0 : c - 5);
    }
  for (int i = 1; i <= kN; ++i) {
    X[i][5] = 2.5;
    X[i][11] = 0.0;
  }
  return X;
}

// The same sequence of calls is run through either the kernel or the plain references. Every mode
// starts from the same Mean and SD.
template <class Stats, class Scale, class Scale7, class Pca>
Results RunAll(Stats&& St, Scale&& Sc, Scale7&& Sc7, Pca&& Pc) {
  Results R;
  R.Mean.assign(kD + 1, 0.0);
  R.SD.assign(kD + 1, 0.0);
  St(R.Mean, R.SD);
  for (int IStd = 0; IStd <= 4; ++IStd) {
    R.M[IStd] = R.Mean;
    R.S[IStd] = R.SD;
    DimMatrix(R.Z[IStd], kN, kD);
    Sc(R.M[IStd], R.S[IStd], R.Z[IStd], IStd);
  }
  DimMatrix(R.Z7, kN, kD);
  // The form without a mode is given what mode 4 left.
  Sc7(R.M[4], R.S[4], R.Z7);
  // Both the kernel run and the reference run draw the same NIPALS starts.
  RandomSeed(31);
  Pc(R.Z[1], R.T, R.L);
  return R;
}

void ExpectSame(const Results& A, const Results& B, const char* What) {
  SCOPED_TRACE(What);
  EXPECT_TRUE(SameBits(A.Mean, B.Mean));
  EXPECT_TRUE(SameBits(A.SD, B.SD));
  for (int IStd = 0; IStd <= 4; ++IStd) {
    EXPECT_TRUE(SameBits(A.M[IStd], B.M[IStd])) << IStd;
    EXPECT_TRUE(SameBits(A.S[IStd], B.S[IStd])) << IStd;
    EXPECT_TRUE(SameBits(A.Z[IStd], B.Z[IStd])) << IStd;
  }
  EXPECT_TRUE(SameBits(A.Z7, B.Z7));
  EXPECT_TRUE(SameBits(A.T, B.T));
  EXPECT_TRUE(SameBits(A.L, B.L));
}

// Clears the error code so that each run starts from the same state.
Results RunKernel(const TMatrix& X, int Threads) {
  SetParallelThreads(Threads);
  SetErrCode(MatOk);
  return RunAll(
      [&](TVector& M, TVector& S) {
        VecMean(X, 1, kN, kD, M);
        VecSD(X, 1, kN, kD, M, S);
      },
      [&](TVector& M, TVector& S, TMatrix& Z, int IStd) { ScaleVar(X, 1, kN, kD, M, S, Z, IStd); },
      [&](const TVector& M, const TVector& S, TMatrix& Z) { ScaleVar(X, 1, kN, kD, M, S, Z); },
      [&](const TMatrix& Z, TMatrix& T, TVector& L) { NIPALS(Z, T, L, 3, 1, kN, kD, 1e-16, kReproIterMax); });
}

// Every vector build at 1 and 8 threads, with a window that processes its messages during
// the long NIPALS runs: the same bits as the plain loops.
TEST(Reproducibility, BitIdenticalAcrossThreadCountsAndToPlainLoops) {
  const TMatrix X = RandomData();
  const int Saved = ParallelThreads();
  int Messages = 0;
  // Each call stands in for a repaint lasting a millisecond.
  SetProcessMessagesHook([&] {
    ++Messages;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a repaint
  });
  std::vector<Dispatch::EIsa> Isas{Dispatch::EIsa::Baseline};
  if (Dispatch::BestIsa() >= Dispatch::EIsa::Avx2) Isas.push_back(Dispatch::EIsa::Avx2);
  if (Dispatch::BestIsa() >= Dispatch::EIsa::Avx512) Isas.push_back(Dispatch::EIsa::Avx512);
  std::vector<Results> Runs;
  for (Dispatch::EIsa Isa : Isas) {
    Dispatch::ForceIsa(Isa);
    Runs.push_back(RunKernel(X, 1));
    Runs.push_back(RunKernel(X, 8));
  }
  // Puts the instruction set, hook and thread count back before the comparisons.
  Dispatch::ForceIsa(Dispatch::BestIsa());
  SetProcessMessagesHook(nullptr);
  SetParallelThreads(Saved);
  const Results& One = Runs[0];
  for (size_t r = 1; r < Runs.size(); ++r) {
    // The runs alternate 1 and 8 threads per instruction set, so r / 2 picks the set and odd r
    // marks 8 threads.
    const std::string What = std::string(Dispatch::IsaName(Isas[r / 2])) + (r % 2 ? " 8 threads" : " 1 thread");
    ExpectSame(One, Runs[r], What.c_str());
  }
#if !defined(KESTO_ASAN)
  EXPECT_GT(Messages, 0);  // the runs are long enough for the window to get its turn
#endif

  const Results Ref = RunAll(
      [&](TVector& M, TVector& S) {
        RefVecMean(X, 1, kN, kD, M);
        RefVecSD(X, 1, kN, kD, M, S);
      },
      [&](TVector& M, TVector& S, TMatrix& Z, int IStd) { RefScaleVar(X, 1, kN, kD, M, S, Z, IStd); },
      [&](const TVector& M, const TVector& S, TMatrix& Z) {
        TVector Mc = M, Sc = S;
        RefScaleVar(X, 1, kN, kD, Mc, Sc, Z, 1);
      },
      [&](const TMatrix& Z, TMatrix& T, TVector& L) { RefDriver(Z, T, L, 3, 1, kN, kD, 1e-16, kReproIterMax); });

  ExpectSame(One, Ref, "kernel vs plain loops");
  // Sanity of the data: the scalings did real work.
  EXPECT_EQ(One.S[3][5], 0.0);
  EXPECT_EQ(One.M[3][5], 2.5);
  EXPECT_GT(One.L[3], 0.0);
#if !defined(KESTO_ASAN)
  EXPECT_GT(One.L[1], One.L[3]);  // with all the passes the components come in order
#endif
}


// Blocks whose columns take few values, as fingerprint counts do: NIPALS codes them when
// every column of the rows it uses has at most 256 values (one with 257 keeps the rows).
// Columns 1..8: a constant, zeros, +0 and -0 with two more values, and 2, 16, 17, 33 and
// 256 values; the others 1 to 12 values. Every value first occurs in rows 11 onwards.
TMatrix FewValues(int N, int D, int Col257) {
  std::mt19937_64 G(99);
  std::uniform_real_distribution<double> Real(-3.0, 3.0);
  const int Special[] = {1, 1, 4, 2, 16, 17, 33, 256};
  TMatrix X;
  DimMatrix(X, N, D);
  for (int k = 1; k <= D; ++k) {
    const int Count = k == Col257 ? 257 : k <= 8 ? Special[k - 1] : 1 + static_cast<int>(G() % 12);
    std::vector<double> Vals(static_cast<size_t>(Count));
    for (double& V : Vals) V = Real(G);
    if (k == 1) Vals[0] = 0.75;
    if (k == 2) Vals[0] = 0.0;
    if (k == 3) Vals = {0.0, -0.0, 1.25, -2.5};
    for (int i = 1; i <= N; ++i) {
      // This needs N >= 10 + Count for every value to occur; the 2003-row cases meet that for 257
      // values.
      const int v = i > 10 && i <= 10 + Count ? i - 11 : static_cast<int>(G() % static_cast<unsigned>(Count));
      X[i][k] = Vals[static_cast<size_t>(v)];
    }
  }
  return X;
}

// The coded columns against the plain loops (which work on the rows), in every build at 1
// and 8 threads: row ranges that end inside a group of eight, column counts that are not
// whole tiles, one to four components.
TEST(Reproducibility, CodedColumnsBitIdenticalToPlainLoops) {
  struct Case {
    const char* Name;
    int Rows, Cols, Lb, Ub, NPC, Col257;
    bool Coded;
  };
  const Case Cases[] = {
      {"coded, three components", 2003, 301, 1, 2003, 3, 0, true},
      {"coded, rows 4..1998, four components", 2003, 301, 4, 1998, 4, 0, true},
      {"coded, two columns", 300, 2, 1, 300, 1, 0, true},
      {"257 values in one column", 2003, 301, 1, 2003, 3, 150, false},
  };
#if defined(KESTO_ASAN)
  constexpr int IterMax = 20;
#else
  constexpr int IterMax = 200;
#endif
  std::vector<Dispatch::EIsa> Isas{Dispatch::EIsa::Baseline};
  if (Dispatch::BestIsa() >= Dispatch::EIsa::Avx2) Isas.push_back(Dispatch::EIsa::Avx2);
  if (Dispatch::BestIsa() >= Dispatch::EIsa::Avx512) Isas.push_back(Dispatch::EIsa::Avx512);
  const int Saved = ParallelThreads();
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    const TMatrix Z = FewValues(K.Rows, K.Cols, K.Col257);
    TMatrix RefT;
    TVector RefL;
    RandomSeed(7);
    RefDriver(Z, RefT, RefL, K.NPC, K.Lb, K.Ub, K.Cols, 1e-16, IterMax);
    for (Dispatch::EIsa Isa : Isas)
      for (int Threads : {1, 8}) {
        SCOPED_TRACE(std::string(Dispatch::IsaName(Isa)) + " " + std::to_string(Threads) + " threads");
        Dispatch::ForceIsa(Isa);
        SetParallelThreads(Threads);
        TMatrix T;
        TVector L;
        RandomSeed(7);
        NIPALS(Z, T, L, K.NPC, K.Lb, K.Ub, K.Cols, 1e-16, IterMax);
        // Shows whether the last call took the coded path; the 257-value column must make it keep
        // the rows.
        EXPECT_EQ(NipalsLastCoded(), K.Coded);
        EXPECT_TRUE(SameBits(T, RefT));
        EXPECT_TRUE(SameBits(L, RefL));
      }
    // A positive last value shows that the components compared are not degenerate zeros.
    EXPECT_GT(RefL[K.NPC], 0.0);
  }
  Dispatch::ForceIsa(Dispatch::BestIsa());
  SetParallelThreads(Saved);
}

}  // namespace
