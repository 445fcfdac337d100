#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KESTOKernel/numerics/ucholesk.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Parallel.h"
#include "Platform/Random.h"

namespace {

constexpr double kSentinel = 7.25;

// An (n + 1) x (n + 1) matrix whose rows and columns 1..n hold Rows; index 0 carries Fill.
TMatrix Make(const std::vector<TVector>& Rows, double Fill = 0.0) {
  const int n = static_cast<int>(Rows.size());
  TMatrix A(n + 1, TVector(n + 1, Fill));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + 1][j + 1] = Rows[i][j];
  return A;
}

TMatrix Filled(int n, double Fill) { return TMatrix(n + 1, TVector(n + 1, Fill)); }

// The factorisation written as plainly as possible, for bit-for-bit comparison.
void PlainCholesky(const TMatrix& A, TMatrix& L, int Lb, int Ub) {
  for (int i = Lb; i <= Ub; ++i) {
    double s = A[i][i];
    for (int k = Lb; k <= i - 1; ++k) s = s - L[i][k] * L[i][k];
    L[i][i] = std::sqrt(s);
    for (int j = i + 1; j <= Ub; ++j) {
      s = A[j][i];
      for (int k = Lb; k <= i - 1; ++k) s = s - L[j][k] * L[i][k];
      L[j][i] = s / L[i][i];
      L[i][j] = 0.0;
    }
  }
}

// A random symmetric positive definite matrix over 1..n: B * B^T + n * I.
TMatrix RandomSPD(int n) {
  TMatrix B = Filled(n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) B[i][j] = RandomReal() - 0.5;
  TMatrix A = Filled(n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += B[i][k] * B[j][k];
      A[i][j] = s + (i == j ? n : 0.0);
    }
  return A;
}

TEST(Cholesky, WorkedExampleAndSolve) {
  SetErrCode(MatNotPD);
  const TMatrix A = Make({{4, 2}, {2, 3}});
  TMatrix L = Filled(2, kSentinel);
  Cholesky(A, L, 1, 2);
  EXPECT_EQ(MathErr(), MatOk);
  EXPECT_EQ(L[1][1], 2.0);
  EXPECT_EQ(L[1][2], 0.0);
  EXPECT_EQ(L[2][1], 1.0);
  EXPECT_EQ(L[2][2], std::sqrt(2.0));
  // Row and column 0 lie outside the range.
  EXPECT_EQ(L[0][0], kSentinel);
  EXPECT_EQ(L[0][1], kSentinel);
  EXPECT_EQ(L[1][0], kSentinel);

  TVector X(3, kSentinel);
  SolvCh(L, 1, 2, TVector{kSentinel, 2, 1}, X);
  EXPECT_EQ(X[1], 0.5);
  EXPECT_EQ(X[2], 0.0);
  EXPECT_EQ(X[0], kSentinel);

  // The right-hand side may be the solution vector itself.
  TVector BX{kSentinel, 2, 1};
  SolvCh(L, 1, 2, BX, BX);
  EXPECT_EQ(BX, (TVector{kSentinel, 0.5, 0.0}));
}

TEST(Cholesky, UpperTriangleIgnored) {
  TMatrix L1 = Filled(2, 0.0), L2 = Filled(2, 0.0);
  Cholesky(Make({{4, 2}, {2, 3}}), L1, 1, 2);
  Cholesky(Make({{4, 99}, {2, 3}}), L2, 1, 2);
  EXPECT_EQ(MathErr(), MatOk);
  EXPECT_EQ(L1, L2);
}

TEST(Cholesky, NotPositiveDefiniteLeavesPartialFactor) {
  struct Case {
    const char* Name;
    std::vector<TVector> A;
    TMatrix Expected;  // over 0..n, kSentinel where the call must not write
  };
  const double S = kSentinel;
  const Case Cases[] = {
      // Stops at the second column.
      {"second column", {{1, 2}, {2, 1}}, {{S, S, S}, {S, 1, 0}, {S, 2, S}}},
      // Stops at the first column: nothing written.
      {"first column", {{0, 0}, {0, 1}}, {{S, S, S}, {S, S, S}, {S, S, S}}},
      // Negative pivot at the third column; zeros above the finished diagonal are there.
      {"third column",
       {{4, 2, 2}, {2, 2, 1}, {2, 1, 0}},
       {{S, S, S, S}, {S, 2, 0, 0}, {S, 1, 1, 0}, {S, 1, 0, S}}},
  };
  for (const Case& C : Cases) {
    SetErrCode(MatOk);
    TMatrix L = Filled(static_cast<int>(C.A.size()), kSentinel);
    Cholesky(Make(C.A), L, 1, static_cast<int>(C.A.size()));
    EXPECT_EQ(MathErr(), MatNotPD) << C.Name;
    EXPECT_EQ(L, C.Expected) << C.Name;
  }
}

TEST(Cholesky, EmptyRange) {
  SetErrCode(MatNotPD);
  TMatrix L = Filled(2, kSentinel);
  Cholesky(Make({{4, 2}, {2, 3}}), L, 2, 1);
  EXPECT_EQ(MathErr(), MatOk);
  EXPECT_EQ(L, Filled(2, kSentinel));
  TVector X(3, kSentinel);
  SolvCh(L, 2, 1, TVector(3, 1.0), X);
  EXPECT_EQ(X, TVector(3, kSentinel));
}

TEST(Cholesky, FloatingPointFailures) {
  const double NaN = std::nan("");
  TMatrix L = Filled(2, 0.0);
  // A NaN pivot, directly or reached through the lower triangle.
  EXPECT_EQ(ErrorText([&] { Cholesky(Make({{NaN, 0}, {0, 1}}), L, 1, 2); }),
            "Invalid floating point operation");
  EXPECT_EQ(ErrorText([&] { Cholesky(Make({{1, 0}, {NaN, 1}}), L, 1, 2); }),
            "Invalid floating point operation");

  // SolvCh trusts its factor: a zero diagonal divides by zero.
  const TMatrix Z = Make({{0, 0}, {1, 1}});
  TVector X(3, 0.0);
  EXPECT_EQ(ErrorText([&] { SolvCh(Z, 1, 2, TVector{0, 1, 1}, X); }),
            "Floating point division by zero");
  EXPECT_EQ(ErrorText([&] { SolvCh(Z, 1, 2, TVector{0, 0, 1}, X); }),
            "Invalid floating point operation");
  // The flags do not linger into the next request.
  EXPECT_EQ(ErrorText([&] { SolvCh(Make({{2, 0}, {1, 1}}), 1, 2, TVector{0, 2, 1}, X); }),
            "<no error>");
}

// Large enough for the parallel column loop; the result must equal the plain loops exactly
// at any thread count, reconstruct A and solve A x = b.
TEST(Cholesky, LargeMatchesPlainLoopsAndSolves) {
  RandomSeed(11);
  const int n = 420;
  const TMatrix A = RandomSPD(n);
  TMatrix Plain = Filled(n, 0.0);
  PlainCholesky(A, Plain, 1, n);

  const int Threads = ParallelThreads();
  for (int T : {1, Threads}) {
    SetParallelThreads(T);
    TMatrix L = Filled(n, kSentinel);
    Cholesky(A, L, 1, n);
    EXPECT_EQ(MathErr(), MatOk);
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(L[i][0], kSentinel);
      for (int j = 1; j <= n; ++j) ASSERT_EQ(L[i][j], Plain[i][j]) << T << ' ' << i << ' ' << j;
    }
  }
  SetParallelThreads(Threads);

  double MaxErr = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= j; ++k) s += Plain[i][k] * Plain[j][k];
      MaxErr = std::fmax(MaxErr, std::fabs(s - A[i][j]) / n);
    }
  EXPECT_LT(MaxErr, 1e-12);

  TVector B(n + 1, 0.0), X(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) B[i] = RandomReal() - 0.5;
  SolvCh(Plain, 1, n, B, X);
  double MaxRes = 0.0;
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = 1; j <= n; ++j) s += A[i][j] * X[j];
    MaxRes = std::fmax(MaxRes, std::fabs(s - B[i]));
  }
  EXPECT_LT(MaxRes, 1e-10);
}

// A range that does not start at 1, factored in place.
TEST(Cholesky, ShiftedRangeInPlace) {
  TMatrix A(4, TVector(4, kSentinel));
  A[2][2] = 4;
  A[3][2] = 2;
  A[2][3] = 2;
  A[3][3] = 3;
  Cholesky(A, A, 2, 3);
  EXPECT_EQ(MathErr(), MatOk);
  EXPECT_EQ(A[2][2], 2.0);
  EXPECT_EQ(A[2][3], 0.0);
  EXPECT_EQ(A[3][2], 1.0);
  EXPECT_EQ(A[3][3], std::sqrt(2.0));
  EXPECT_EQ(A[1][1], kSentinel);
  EXPECT_EQ(A[2][1], kSentinel);
  TVector X(4, kSentinel);
  SolvCh(A, 2, 3, TVector{kSentinel, kSentinel, 2, 1}, X);
  EXPECT_EQ(X, (TVector{kSentinel, kSentinel, 0.5, 0.0}));
}

}  // namespace
