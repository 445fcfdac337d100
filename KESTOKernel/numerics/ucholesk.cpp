#include "KESTOKernel/numerics/ucholesk.h"

#include <cmath>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"

namespace {

// L[j][i] for j = From..To: s = A[j][i] - sum over k = Lb..i-1 ascending of L[j][k] * L[i][k],
// divided by L[i][i]. Four rows at a time share the loads of row i and give four
// independent dependency chains; each chain keeps the ascending order.
void FactorRows(const TMatrix& A, TMatrix& L, int Lb, int i, int From, int To) {
  const double* Li = L[i].data();
  const double Lii = Li[i];
  int j = From;
  for (; j + 3 <= To; j += 4) {
    const double* L0 = L[j].data();
    const double* L1 = L[j + 1].data();
    const double* L2 = L[j + 2].data();
    const double* L3 = L[j + 3].data();
    double s0 = A[j][i];
    double s1 = A[j + 1][i];
    double s2 = A[j + 2][i];
    double s3 = A[j + 3][i];
    for (int k = Lb; k < i; ++k) {
      const double t = Li[k];
      s0 = s0 - L0[k] * t;
      s1 = s1 - L1[k] * t;
      s2 = s2 - L2[k] * t;
      s3 = s3 - L3[k] * t;
    }
    L[j][i] = s0 / Lii;
    L[j + 1][i] = s1 / Lii;
    L[j + 2][i] = s2 / Lii;
    L[j + 3][i] = s3 / Lii;
  }
  for (; j <= To; ++j) {
    const double* Lj = L[j].data();
    double s = A[j][i];
    for (int k = Lb; k < i; ++k) s = s - Lj[k] * Li[k];
    L[j][i] = s / Lii;
  }
}

}  // namespace

void Cholesky(const TMatrix& A, TMatrix& L, int Lb, int Ub) {
  for (int i = Lb; i <= Ub; ++i) {
    const double* Li = L[i].data();
    double s = A[i][i];
    for (int k = Lb; k < i; ++k) s = s - Li[k] * Li[k];
    FPCheckNaN(s);
    if (s <= 0.0) {
      SetErrCode(MatNotPD);
      return;
    }
    L[i][i] = std::sqrt(s);
    ParallelChunks(i + 1, Ub, static_cast<long>(Ub - i) * (i - Lb + 1),
                   [&](int From, int To) { FactorRows(A, L, Lb, i, From, To); });
    // Nothing in the column reads row i beyond the diagonal, so the zeros can follow it.
    for (int j = i + 1; j <= Ub; ++j) L[i][j] = 0.0;
    // A failure (overflow, inf/inf) ends the request with this column as the last written.
    FPCheck();
  }
  SetErrCode(MatOk);
}

void SolvCh(const TMatrix& L, int Lb, int Ub, const TVector& B, TVector& X) {
  // Checked after every division so that the first failure is the one reported.
  for (int i = Lb; i <= Ub; ++i) {
    const double* Li = L[i].data();
    double s = B[i];
    for (int k = i - 1; k >= Lb; --k) s = s - Li[k] * X[k];
    X[i] = s / Li[i];
    FPCheckValue(X[i]);
  }
  for (int i = Ub; i >= Lb; --i) {
    double s = X[i];
    for (int k = i + 1; k <= Ub; ++k) s = s - L[k][i] * X[k];
    X[i] = s / L[i][i];
    FPCheckValue(X[i]);
  }
}
