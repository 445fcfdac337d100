/*
 * Tests the singular value decomposition routines SV_Decomp, SV_SetZero and InvSVD, and their
 * scalar helpers, on worked matrices and on seeded random ones. The helpers build matrices indexed
 * from a lower bound Lb and fill every cell below Lb with kSentinel, so a test can see whether a
 * routine wrote outside the range it was given. Decompose copies A into U and calls SV_Decomp;
 * Reconstruct, OrthoError and MaxAbsDiff then check U*diag(S)*V^T against A and check that U and V
 * are orthonormal. PlainSvd is a plain 1-based transcription that the library result must match
 * bit for bit, with one thread and with many. Error checks read the global code with MathErr after
 * SetErrCode, or read the message caught by ErrorText.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "KESTOKernel/numerics/uminmax.h"
#include "KESTOKernel/numerics/usvd.h"
#include "KESTOKernel/numerics/utrigo.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Parallel.h"
#include "Platform/Random.h"

namespace {

// Marks cells outside the range under test. Checks compare against it exactly, so any stray write
// shows up.
constexpr double kSentinel = -9.5;

// A matrix with rows and columns 0..Ub1 x 0..Ub2 holding Fill.
TMatrix Filled(int Ub1, int Ub2, double Fill) { return TMatrix(Ub1 + 1, TVector(Ub2 + 1, Fill)); }

// Rows over Lb.. and columns over Lb.., the rest kSentinel.
TMatrix Place(const std::vector<TVector>& Rows, int Lb) {
  // Rows must be non-empty and rectangular, since the width is taken from Rows[0].
  const int m = static_cast<int>(Rows.size());
  const int n = static_cast<int>(Rows[0].size());
  // For Lb = 1 and 2x2 rows this gives a 3x3 matrix whose row 0 and column 0 hold kSentinel.
  TMatrix A = Filled(Lb + m - 1, Lb + n - 1, kSentinel);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) A[Lb + i][Lb + j] = Rows[i][j];
  return A;
}

TMatrix RandomMatrix(int m, int n, int Lb) {
  std::vector<TVector> Rows(m, TVector(n));
  for (auto& R : Rows)
    for (double& x : R) x = 2.0 * RandomReal() - 1.0;
  return Place(Rows, Lb);
}

// Product of P (rows Lb..Lb+r-1, columns Lb..Lb+q-1) and Q (rows Lb..Lb+q-1, cols ..+c-1).
TMatrix Mul(const TMatrix& P, const TMatrix& Q, int Lb, int r, int q, int c) {
  // R starts at zero so the += sums are correct; cells below Lb stay 0, not kSentinel.
  TMatrix R = Filled(Lb + r - 1, Lb + c - 1, 0.0);
  for (int i = Lb; i < Lb + r; ++i)
    for (int k = Lb; k < Lb + q; ++k)
      for (int j = Lb; j < Lb + c; ++j) R[i][j] += P[i][k] * Q[k][j];
  return R;
}

double MaxAbsDiff(const TMatrix& P, const TMatrix& Q, int Lb, int r, int c) {
  double d = 0.0;
  for (int i = Lb; i < Lb + r; ++i)
    for (int j = Lb; j < Lb + c; ++j) d = std::max(d, std::fabs(P[i][j] - Q[i][j]));
  return d;
}

double MaxAbs(const TMatrix& P, int Lb, int r, int c) {
  double d = 0.0;
  for (int i = Lb; i < Lb + r; ++i)
    for (int j = Lb; j < Lb + c; ++j) d = std::max(d, std::fabs(P[i][j]));
  return d;
}

// Largest deviation of the columns of Q (rows Lb..Lb+r-1, columns Lb..Lb+c-1) from an
// orthonormal set.
double OrthoError(const TMatrix& Q, int Lb, int r, int c) {
  double d = 0.0;
  for (int a = Lb; a < Lb + c; ++a)
    for (int b = Lb; b < Lb + c; ++b) {
      double s = 0.0;
      for (int i = Lb; i < Lb + r; ++i) s += Q[i][a] * Q[i][b];
      // Compares the Gram matrix of the columns with the identity, entry by entry; orthonormal
      // columns give 0.
      d = std::max(d, std::fabs(s - (a == b ? 1.0 : 0.0)));
    }
  return d;
}

// U * diag(S) * V^T.
TMatrix Reconstruct(const TMatrix& U, const TVector& S, const TMatrix& V, int Lb, int m, int n) {
  TMatrix R = Filled(Lb + m - 1, Lb + n - 1, 0.0);
  for (int i = Lb; i < Lb + m; ++i)
    for (int j = Lb; j < Lb + n; ++j) {
      double s = 0.0;
      // Only the first n columns of U take part (an m x n U), one per singular value.
      for (int k = Lb; k < Lb + n; ++k) s += U[i][k] * S[k] * V[j][k];
      R[i][j] = s;
    }
  return R;
}

struct TSvd {
  TMatrix U;
  TVector S;
  TMatrix V;
};

TSvd Decompose(const TMatrix& A, int Lb, int m, int n) {
  // U starts as a copy of A because SV_Decomp overwrites it in place. S and V are sized up to
  // Lb+n-1 and filled with kSentinel, so anything the routine leaves alone keeps that value.
  TSvd R{A, TVector(Lb + n, kSentinel), Filled(Lb + n - 1, Lb + n - 1, kSentinel)};
  // Bounds are inclusive: rows Lb..Lb+m-1, columns Lb..Lb+n-1.
  SV_Decomp(R.U, Lb, Lb + m - 1, Lb + n - 1, R.S, R.V);
  return R;
}

// The decomposition as a literal transcription of the published routine (row-major, 1-based,
// both factors), for bit-for-bit comparison with the optimised one. Returns false on the
// step limit.
bool PlainSvd(TMatrix& u, int m, int n, TVector& w, TMatrix& v) {
  // rv1 holds the superdiagonal of the bidiagonal form; w holds its diagonal.
  TVector rv1(n + 1, 0.0);
  double c, f, g = 0, h, s, x = 0, y, z, scale = 0;
  int l = 0, l1 = 0;
  // Householder reduction to bidiagonal form. For each i, a left reflection clears column i below
  // the diagonal and a right reflection clears row i beyond the superdiagonal.
  for (int i = 1; i <= n; ++i) {
    l = i + 1;
    rv1[i] = scale * g;
    g = s = scale = 0;
    if (i <= m) {
      // scale is the column's absolute sum. When it is zero the column is already zero, the
      // reflection is skipped and g stays 0, which later gives w[i] = 0.
      for (int k = i; k <= m; ++k) scale = scale + std::fabs(u[k][i]);
      if (scale != 0) {
        for (int k = i; k <= m; ++k) {
          u[k][i] = u[k][i] / scale;
          s = s + u[k][i] * u[k][i];
        }
        f = u[i][i];
        // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling.
        g = -DSgn(std::sqrt(s), f);
        h = f * g - s;
        u[i][i] = f - g;
        if (i != n)
          for (int j = l; j <= n; ++j) {
            s = 0;
            for (int k = i; k <= m; ++k) s = s + u[k][i] * u[k][j];
            f = s / h;
            for (int k = i; k <= m; ++k) u[k][j] = u[k][j] + f * u[k][i];
          }
        for (int k = i; k <= m; ++k) u[k][i] = scale * u[k][i];
      }
    }
    w[i] = scale * g;
    g = s = scale = 0;
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale = scale + std::fabs(u[i][k]);
      if (scale != 0) {
        for (int k = l; k <= n; ++k) {
          u[i][k] = u[i][k] / scale;
          s = s + u[i][k] * u[i][k];
        }
        f = u[i][l];
        g = -DSgn(std::sqrt(s), f);
        h = f * g - s;
        u[i][l] = f - g;
        for (int k = l; k <= n; ++k) rv1[k] = u[i][k] / h;
        if (i != m)
          for (int j = l; j <= m; ++j) {
            s = 0;
            for (int k = l; k <= n; ++k) s = s + u[j][k] * u[i][k];
            for (int k = l; k <= n; ++k) u[j][k] = u[j][k] + s * rv1[k];
          }
        for (int k = l; k <= n; ++k) u[i][k] = scale * u[i][k];
      }
    }
    // x ends up as the largest |w[i]| + |rv1[i]|, the yardstick for the negligibility tests below.
    x = FMax(x, std::fabs(w[i]) + std::fabs(rv1[i]));
  }
  for (int i = n; i >= 1; --i) {
    if (i != n) {
      if (g != 0) {
        for (int j = l; j <= n; ++j) v[j][i] = (u[i][j] / u[i][l]) / g;
        for (int j = l; j <= n; ++j) {
          s = 0;
          for (int k = l; k <= n; ++k) s = s + u[i][k] * v[k][j];
          for (int k = l; k <= n; ++k) v[k][j] = v[k][j] + s * v[k][i];
        }
      }
      for (int j = l; j <= n; ++j) v[i][j] = v[j][i] = 0;
    }
    v[i][i] = 1;
    g = rv1[i];
    l = i;
  }
  // Builds the min(m, n) left columns of U in place from the reflections stored in u.
  for (int i = IMin(m, n); i >= 1; --i) {
    l = i + 1;
    g = w[i];
    if (i != n)
      for (int j = l; j <= n; ++j) u[i][j] = 0;
    if (g != 0) {
      if (i != IMin(m, n))
        for (int j = l; j <= n; ++j) {
          s = 0;
          for (int k = l; k <= m; ++k) s = s + u[k][i] * u[k][j];
          f = (s / u[i][i]) / g;
          for (int k = i; k <= m; ++k) u[k][j] = u[k][j] + f * u[k][i];
        }
      for (int j = i; j <= m; ++j) u[j][i] = u[j][i] / g;
    } else {
      for (int j = i; j <= m; ++j) u[j][i] = 0;
    }
    u[i][i] = u[i][i] + 1;
  }
  // A value counts as negligible when adding it to tst1 leaves tst1 unchanged.
  const double tst1 = x;
  for (int k = n; k >= 1; --k) {
    const int k1 = k - 1;
    int its = 0;
  next:
    bool cancel = false;
    // Looks for a split. If rv1[l] is negligible, block l..k stands alone. If w[l-1] is
    // negligible, rv1[l] is cancelled by rotations. rv1[1] is always 0, so the loop stops at l = 1
    // before w[0] is read.
    for (l = k; l >= 1; --l) {
      l1 = l - 1;
      if (tst1 + std::fabs(rv1[l]) == tst1) break;
      if (tst1 + std::fabs(w[l1]) == tst1) {
        cancel = true;
        break;
      }
    }
    if (cancel) {
      // Givens rotations push the coupling rv1[l..k] into w, updating columns l1 and i of U.
      c = 0;
      s = 1;
      for (int i = l; i <= k; ++i) {
        f = s * rv1[i];
        rv1[i] = c * rv1[i];
        if (tst1 + std::fabs(f) == tst1) break;
        g = w[i];
        h = Pythag(f, g);
        w[i] = h;
        c = g / h;
        s = -f / h;
        for (int j = 1; j <= m; ++j) {
          y = u[j][l1];
          z = u[j][i];
          u[j][l1] = y * c + z * s;
          u[j][i] = -y * s + z * c;
        }
      }
    }
    z = w[k];
    // When l == k, w[k] has converged and only its sign remains to fix.
    if (l != k) {
      // Each singular value gets at most 30 QR sweeps; after that the function reports failure.
      if (its == 30) return false;
      ++its;
      x = w[l];
      y = w[k1];
      g = rv1[k1];
      h = rv1[k];
      // The shift comes from the bottom 2x2 block of rows k1..k.
      f = 0.5 * (((g + z) / h) * ((g - z) / y) + y / h - h / y);
      g = Pythag(f, 1.0);
      f = x - (z / x) * z + (h / x) * (y / (f + DSgn(g, f)) - h);
      c = s = 1;
      // One implicit QR sweep chases the bulge down from l to k. The same rotations go into V (by
      // n rows) and U (by m rows).
      for (int i1 = l; i1 <= k1; ++i1) {
        const int i = i1 + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = Pythag(f, h);
        rv1[i1] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = -x * s + g * c;
        h = y * s;
        y = y * c;
        for (int j = 1; j <= n; ++j) {
          x = v[j][i1];
          z = v[j][i];
          v[j][i1] = x * c + z * s;
          v[j][i] = -x * s + z * c;
        }
        z = Pythag(f, h);
        w[i1] = z;
        // If z is zero, the previous c and s are reused.
        if (z != 0) {
          c = f / z;
          s = h / z;
        }
        f = c * g + s * y;
        x = -s * g + c * y;
        for (int j = 1; j <= m; ++j) {
          y = u[j][i1];
          z = u[j][i];
          u[j][i1] = y * c + z * s;
          u[j][i] = -y * s + z * c;
        }
      }
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
      goto next;
    }
    // Flips a negative singular value and its V column, so that every w[k] >= 0.
    if (z < 0) {
      w[k] = -z;
      for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
    }
  }
  return true;
}

TEST(SVDecomp, DiagonalWorkedExample) {
  // Setting a stale error first shows that a successful call resets the code to MatOk.
  SetErrCode(MatNonConv);  // whatever was there before is replaced
  const TMatrix A = Place({{3, 0}, {0, 4}}, 1);
  TSvd D = Decompose(A, 1, 2, 2);
  EXPECT_EQ(MathErr(), MatOk);
  // The values come back as 3 then 4, not sorted descending. U and V are compared by absolute
  // value because the signs of the columns may flip.
  EXPECT_EQ(D.S[1], 3.0);
  EXPECT_EQ(D.S[2], 4.0);
  EXPECT_EQ(D.S[0], kSentinel);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      EXPECT_EQ(std::fabs(D.U[i][j]), i == j ? 1.0 : 0.0) << i << j;
      EXPECT_EQ(std::fabs(D.V[i][j]), i == j ? 1.0 : 0.0) << i << j;
    }
  EXPECT_LT(MaxAbsDiff(Reconstruct(D.U, D.S, D.V, 1, 2, 2), A, 1, 2, 2), 1e-15);
  // Row 0 of U and V lies below Lb and must keep its sentinel.
  EXPECT_EQ(D.U[0][0], kSentinel);
  EXPECT_EQ(D.V[0][1], kSentinel);
}

TEST(SVDecomp, TallMatrix) {
  // A^T A = ((2, 1), (1, 2)): singular values sqrt(3) and 1.
  const TMatrix A = Place({{1, 0}, {0, 1}, {1, 1}}, 1);
  TSvd D = Decompose(A, 1, 3, 2);
  EXPECT_EQ(MathErr(), MatOk);
  std::vector<double> S{D.S[1], D.S[2]};
  // Sorted first because the routine does not order the singular values.
  std::sort(S.begin(), S.end());
  EXPECT_NEAR(S[0], 1.0, 1e-14);
  EXPECT_NEAR(S[1], std::sqrt(3.0), 1e-14);
  EXPECT_LT(OrthoError(D.U, 1, 3, 2), 1e-14);
  EXPECT_LT(OrthoError(D.V, 1, 2, 2), 1e-14);
  EXPECT_LT(MaxAbsDiff(Reconstruct(D.U, D.S, D.V, 1, 3, 2), A, 1, 3, 2), 1e-14);
}

// With n > m the call is refused with MatErrDim, and U, S and V stay exactly as they were.
TEST(SVDecomp, MoreColumnsThanRowsTouchesNothing) {
  const TMatrix A = Place({{1, 2, 3}, {4, 5, 6}}, 1);
  TMatrix U = A;
  TVector S(4, kSentinel);
  TMatrix V = Filled(3, 3, kSentinel);
  SetErrCode(MatOk);
  SV_Decomp(U, 1, 2, 3, S, V);
  EXPECT_EQ(MathErr(), MatErrDim);
  EXPECT_EQ(U, A);
  EXPECT_EQ(S, TVector(4, kSentinel));
  EXPECT_EQ(V, Filled(3, 3, kSentinel));
}

TEST(SVDecomp, ZeroMatrixAndEmptyRange) {
  // A zero matrix gives zero singular values, and V is still orthonormal.
  TSvd D = Decompose(Place({{0, 0}, {0, 0}, {0, 0}}, 1), 1, 3, 2);
  EXPECT_EQ(MathErr(), MatOk);
  EXPECT_EQ(D.S[1], 0.0);
  EXPECT_EQ(D.S[2], 0.0);
  EXPECT_LT(OrthoError(D.V, 1, 2, 2), 1e-15);

  // An upper bound of 0 below Lb = 1 is an empty range: the call succeeds, clears the stale
  // MatNotPD and writes nothing.
  SetErrCode(MatNotPD);
  TMatrix A = Filled(2, 2, kSentinel);
  TVector S(3, kSentinel);
  TMatrix V = Filled(2, 2, kSentinel);
  SV_Decomp(A, 1, 0, 0, S, V);
  EXPECT_EQ(MathErr(), MatOk);
  EXPECT_EQ(A, Filled(2, 2, kSentinel));
  EXPECT_EQ(S, TVector(3, kSentinel));
}

// U * diag(S) * V^T gives back random matrices, U and V orthonormal, S >= 0, and nothing
// outside the range is written; also with a range that does not start at 1.
TEST(SVDecomp, RandomReconstruction) {
  struct Case {
    int m, n, Lb;
  };
  // The cases cover 1x1, a single column, large sizes, and Lb = 3 to test indexing that does not
  // start at 1.
  const Case Cases[] = {{1, 1, 1}, {2, 1, 1}, {5, 3, 1}, {7, 7, 1}, {40, 40, 1},
                        {60, 25, 1}, {9, 4, 3}, {120, 90, 1}, {230, 150, 1}};
  RandomSeed(5);
  for (const Case& C : Cases) {
    const TMatrix A = RandomMatrix(C.m, C.n, C.Lb);
    TSvd D = Decompose(A, C.Lb, C.m, C.n);
    ASSERT_EQ(MathErr(), MatOk) << C.m << 'x' << C.n;
    // Non-negativity comes from the sign flip at the end of each singular value's iterations.
    for (int k = C.Lb; k < C.Lb + C.n; ++k) EXPECT_GE(D.S[k], 0.0);
    const double Scale = MaxAbs(A, C.Lb, C.m, C.n);
    // The tolerance scales with the largest entry of A, so the test is independent of its
    // magnitude.
    EXPECT_LT(MaxAbsDiff(Reconstruct(D.U, D.S, D.V, C.Lb, C.m, C.n), A, C.Lb, C.m, C.n),
              1e-12 * Scale)
        << C.m << 'x' << C.n;
    EXPECT_LT(OrthoError(D.U, C.Lb, C.m, C.n), 1e-12) << C.m << 'x' << C.n;
    EXPECT_LT(OrthoError(D.V, C.Lb, C.n, C.n), 1e-12) << C.m << 'x' << C.n;
    // Checks every row and column below Lb, up to Lb+n-1, in U, V and S.
    for (int i = 0; i < C.Lb; ++i) {
      EXPECT_EQ(D.S[i], kSentinel);
      for (int j = 0; j < C.Lb + C.n; ++j) {
        EXPECT_EQ(D.U[i][j], kSentinel);
        EXPECT_EQ(D.U[j][i], kSentinel);
        EXPECT_EQ(D.V[i][j], kSentinel);
        EXPECT_EQ(D.V[j][i], kSentinel);
      }
    }
  }
}

// The reorganised loops (column-major copies, rows swept together, parallel columns) keep
// every operation of the published routine in its order.
TEST(SVDecomp, SameBitsAsPlainTranscription) {
  RandomSeed(6);
  const int Threads = ParallelThreads();
  for (auto [m, n] : {std::pair{6, 6}, std::pair{9, 4}, std::pair{70, 45}, std::pair{260, 170}}) {
    const TMatrix A = RandomMatrix(m, n, 1);
    // V is zero-filled because PlainSvd writes every cell of its 1..n block but needs the storage
    // to exist.
    TMatrix U = A, V = Filled(n, n, 0.0);
    TVector S(n + 1, 0.0);
    ASSERT_TRUE(PlainSvd(U, m, n, S, V));
    // Runs with one thread and with the default count; both must equal PlainSvd exactly, so the
    // threading must not change the order of any sum.
    for (int T : {1, Threads}) {
      SetParallelThreads(T);
      TSvd D = Decompose(A, 1, m, n);
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) ASSERT_EQ(D.U[i][j], U[i][j]) << m << 'x' << n << ' ' << T;
      for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(D.S[i], S[i]) << m << 'x' << n << ' ' << T;
        for (int j = 1; j <= n; ++j) ASSERT_EQ(D.V[i][j], V[i][j]) << m << 'x' << n << ' ' << T;
      }
    }
    // Restores the thread count so later tests are not affected.
    SetParallelThreads(Threads);
  }
}

TEST(SVDecomp, FloatingPointFailures) {
  const double NaN = std::nan("");
  const double Inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* Name;
    std::vector<TVector> A;
    const char* Error;
  };
  // Both NaN and infinity raise an invalid operation. Two entries of 1e308 overflow the column's
  // absolute sum.
  const Case Cases[] = {
      {"NaN", {{1, 0}, {0, NaN}}, "Invalid floating point operation"},
      {"infinity", {{1, Inf}, {0, 1}}, "Invalid floating point operation"},
      {"column sum overflows", {{1e308}, {1e308}}, "Floating point overflow"},
  };
  for (const Case& C : Cases) {
    const TMatrix A = Place(C.A, 1);
    const int m = static_cast<int>(C.A.size()), n = static_cast<int>(C.A[0].size());
    TMatrix U = A;
    TVector S(n + 1, kSentinel);
    TMatrix V = Filled(n, n, kSentinel);
    EXPECT_EQ(ErrorText([&] { SV_Decomp(U, 1, m, n, S, V); }), C.Error) << C.Name;
  }
  // A NaN fails before anything is written.
  TMatrix U = Place({{1, 0}, {0, NaN}}, 1);
  TVector S(3, kSentinel);
  TMatrix V = Filled(2, 2, kSentinel);
  ErrorText([&] { SV_Decomp(U, 1, 2, 2, S, V); });
  EXPECT_EQ(U[1][1], 1.0);
  EXPECT_EQ(S, TVector(3, kSentinel));
}

TEST(SVSetZero, Cases) {
  struct Case {
    TVector S;  // from index 1
    double Tol;
    TVector Expected;
    int Kept;
  };
  // The cases fit a cut-off of Tol times the largest value. For (0, 0) the cut-off is 0, nothing
  // falls below it and both count as kept. A value equal to the cut-off (0.5 against 1 * 0.5) is
  // kept.
  const Case Cases[] = {
      {{5, 1e-20, 2}, 1e-18, {5, 0, 2}, 2},
      {{0, 0}, 1e-18, {0, 0}, 2},
      {{1e-20, 5, 2}, 1e-18, {0, 5, 2}, 2},  // the largest need not come first
      {{1, 0.5}, 0.5, {1, 0.5}, 2},          // equal to the threshold: kept
      {{1, 0.4999}, 0.5, {1, 0}, 1},
      {{3}, 1e-18, {3}, 1},
  };
  for (const Case& C : Cases) {
    // Index 0 holds kSentinel so that the values start at index 1, and any write to slot 0 is
    // caught.
    TVector S{kSentinel};
    S.insert(S.end(), C.S.begin(), C.S.end());
    const int Ub = static_cast<int>(C.S.size());
    EXPECT_EQ(SV_SetZero(S, 1, Ub, C.Tol), C.Kept) << C.S[0] << ' ' << C.Tol;
    EXPECT_EQ(S[0], kSentinel);
    EXPECT_EQ(TVector(S.begin() + 1, S.end()), C.Expected) << C.S[0] << ' ' << C.Tol;
  }
  TVector S{kSentinel, 1.0};
  // Lb = 2 above Ub = 1 is an empty range, so the call returns 0 kept.
  EXPECT_EQ(SV_SetZero(S, 2, 1, 1e-18), 0);
  S = {0, 1, std::nan(""), 2};
  EXPECT_EQ(ErrorText([&] { SV_SetZero(S, 1, 3, 1e-18); }), "Invalid floating point operation");
}

TEST(InvSVD, SkipsZeroSingularValues) {
  // U = the first two columns of I3, V = I2, S = (2, 4): A1 = ((0.5, 0, 0), (0, 0.25, 0)).
  const TMatrix U = Place({{1, 0}, {0, 1}, {0, 0}}, 1);
  const TMatrix V = Place({{1, 0}, {0, 1}}, 1);
  TMatrix A1 = Filled(2, 3, kSentinel);
  // The result is V * diag(1/S) * U^T, an n x m block written at 1..2 by 1..3. Row 0 and column 0
  // keep their sentinel.
  InvSVD(U, TVector{kSentinel, 2, 4}, V, 1, 3, 2, A1);
  EXPECT_EQ(A1, (TMatrix{{kSentinel, kSentinel, kSentinel, kSentinel},
                         {kSentinel, 0.5, 0, 0},
                         {kSentinel, 0, 0.25, 0}}));
  // A zero singular value is skipped, not inverted, so row 2 becomes all zeros and the earlier
  // 0.25 is overwritten.
  InvSVD(U, TVector{kSentinel, 2, 0}, V, 1, 3, 2, A1);
  EXPECT_EQ(A1[1], (TVector{kSentinel, 0.5, 0, 0}));
  EXPECT_EQ(A1[2], (TVector{kSentinel, 0, 0, 0}));
  EXPECT_EQ(ErrorText([&] { InvSVD(U, TVector{0, std::nan(""), 1}, V, 1, 3, 2, A1); }),
            "Invalid floating point operation");
}

// The pipeline of the dense model: decompose, cut at 1E-18, invert. A * A1 = I.
TEST(InvSVD, InverseOfWellConditionedSquareMatrices) {
  RandomSeed(3);
  for (int n : {1, 2, 10, 50, 200}) {
    TMatrix A = RandomMatrix(n, n, 1);
    // Adding n to the diagonal keeps A well conditioned, so all n singular values survive the
    // 1E-18 cut.
    for (int i = 1; i <= n; ++i) A[i][i] += n;  // diagonally dominant
    TSvd D = Decompose(A, 1, n, n);
    ASSERT_EQ(MathErr(), MatOk);
    EXPECT_EQ(SV_SetZero(D.S, 1, n, 1e-18), n);
    TMatrix A1 = Filled(n, n, kSentinel);
    InvSVD(D.U, D.S, D.V, 1, n, n, A1);
    const TMatrix P = Mul(A, A1, 1, n, n, n);
    double d = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) d = std::max(d, std::fabs(P[i][j] - (i == j ? 1.0 : 0.0)));
    EXPECT_LT(d, 1e-10) << n;
    EXPECT_EQ(A1[0][1], kSentinel);

    // Rows of the inverse are shared out among threads; each keeps its serial sums.
    const int Threads = ParallelThreads();
    SetParallelThreads(1);
    TMatrix Serial = Filled(n, n, kSentinel);
    InvSVD(D.U, D.S, D.V, 1, n, n, Serial);
    SetParallelThreads(Threads);
    EXPECT_EQ(Serial, A1) << n;
  }
}

// A rank-3 matrix of 8 x 6: with the numerically zero singular values cut, InvSVD gives
// the Moore-Penrose inverse.
TEST(InvSVD, PseudoInverseOfRankDeficientMatrix) {
  RandomSeed(4);
  const int m = 8, n = 6, r = 3;
  // B times C has rank at most 3, so cutting at 1e-10 should leave exactly r = 3 values.
  const TMatrix B = RandomMatrix(m, r, 1);
  const TMatrix C = RandomMatrix(r, n, 1);
  const TMatrix A = Mul(B, C, 1, m, r, n);
  TSvd D = Decompose(A, 1, m, n);
  ASSERT_EQ(MathErr(), MatOk);
  EXPECT_EQ(SV_SetZero(D.S, 1, n, 1e-10), r);
  TMatrix A1 = Filled(n, m, 0.0);
  InvSVD(D.U, D.S, D.V, 1, m, n, A1);

  const TMatrix AA1 = Mul(A, A1, 1, m, n, m);  // m x m
  const TMatrix A1A = Mul(A1, A, 1, n, m, n);  // n x n
  const double Scale = MaxAbs(A, 1, m, n), Scale1 = MaxAbs(A1, 1, n, m);
  // Checks the four Moore-Penrose conditions: A A1 A = A, A1 A A1 = A1, and both A A1 and A1 A
  // symmetric.
  EXPECT_LT(MaxAbsDiff(Mul(AA1, A, 1, m, m, n), A, 1, m, n), 1e-12 * Scale);
  EXPECT_LT(MaxAbsDiff(Mul(A1A, A1, 1, n, n, m), A1, 1, n, m), 1e-12 * Scale1);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) EXPECT_NEAR(AA1[i][j], AA1[j][i], 1e-12);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(A1A[i][j], A1A[j][i], 1e-12);
}

TEST(ScalarHelpers, PythagDSgnFMaxIMin) {
  struct P {
    double X, Y, Expected;
  };
  // Pythag must be exact on 3-4-5, must survive 1e300 without overflow, and must leave MathErr at
  // MatOk.
  const P Pythags[] = {{3, 4, 5},  {4, 3, 5},   {0, 0, 0},   {-3, 0, 3},
                       {0, -2, 2}, {1, 1, std::sqrt(2.0)}, {1e300, 1e300, 1e300 * std::sqrt(2.0)},
                       {-4, -3, 5}};
  for (const P& C : Pythags) {
    SetErrCode(MatNotPD);
    EXPECT_EQ(Pythag(C.X, C.Y), C.Expected) << C.X << ' ' << C.Y;
    EXPECT_EQ(MathErr(), MatOk);
  }

  // DSgn gives |X| with the sign of Y. A Y of -0.0 counts as non-negative, so (2, -0.0) gives +2.
  const P DSgns[] = {{2, -0.0, 2}, {2, -1, -2}, {-2, 5, 2}, {-2, 0.0, 2}, {-2, -3, -2}, {0, -1, 0}};
  for (const P& C : DSgns) EXPECT_EQ(DSgn(C.X, C.Y), C.Expected) << C.X << ' ' << C.Y;

  EXPECT_EQ(FMax(1, 2), 2.0);
  EXPECT_EQ(FMax(2, 1), 2.0);
  // When the values are equal, FMax returns X, as the sign bit of the zero shows.
  EXPECT_FALSE(std::signbit(FMax(0.0, -0.0)));  // equal values give X
  EXPECT_TRUE(std::signbit(FMax(-0.0, 0.0)));
  EXPECT_EQ(IMin(3, 5), 3);
  EXPECT_EQ(IMin(5, 3), 3);
  EXPECT_EQ(IMin(-1, -1), -1);
  EXPECT_EQ(ErrorText([] { FMax(std::nan(""), 1); }), "Invalid floating point operation");
}

}  // namespace
