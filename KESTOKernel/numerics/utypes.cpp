/*
 * Holds the process-wide numeric error code and sizes and checks the 1-based vectors and matrices
 * of the numeric routines. DimVector and DimMatrix resize in place and empty the array when a
 * bound is outside 0..MaxSize. The Covers functions only answer, the Require functions raise a
 * list-index failure, and RowsFinite scans for infinities and NaN.
 */
#include "KESTOKernel/numerics/utypes.h"

#include <algorithm>
#include <cmath>

#include "Platform/PlatformErrors.h"

std::int32_t gErrCode = MatOk;
bool gAutoInit = false;

void SetErrCode(std::int32_t ErrCode) { gErrCode = ErrCode; }

std::int32_t MathErr() { return gErrCode; }

void DimVector(TVector& V, std::int32_t Ub) {
  if (Ub < 0 || Ub > MaxSize) {
    // Swapping with a temporary releases the storage as well as the elements.
    TVector().swap(V);
    return;
  }
  V.resize(static_cast<size_t>(Ub) + 1, 0.0);
  // With gAutoInit set, every element is reset to 0, the kept ones included.
  if (gAutoInit) std::fill(V.begin(), V.end(), 0.0);
}

void DimMatrix(TMatrix& A, std::int32_t Ub1, std::int32_t Ub2) {
  if (Ub1 < 0 || Ub1 > MaxSize || Ub2 < 0 || Ub2 > MaxSize) {
    TMatrix().swap(A);
    return;
  }
  A.resize(static_cast<size_t>(Ub1) + 1);
  for (auto& Row : A) DimVector(Row, Ub2);
}

bool CoversRows(const TMatrix& A, std::int32_t Rows, std::int32_t Cols) {
  if (Rows < 1) return true;
  // Rows are checked before any of them is indexed; Cols is the highest element index that must
  // exist.
  if (Ub1(A) < Rows) return false;
  for (std::int32_t r = 1; r <= Rows; ++r)
    if (Ub(A[static_cast<size_t>(r)]) < Cols) return false;
  return true;
}

bool CoversLength(const TVector& V, std::int32_t Count) { return Count < 1 || Ub(V) >= Count; }

void RequireRows(const TMatrix& A, std::int32_t Rows, std::int32_t Cols) {
  if (Rows < 1) return;
  if (Ub1(A) < Rows) RaiseListIndex(static_cast<long long>(A.size()));
  if (Cols < 0) return;
  for (std::int32_t i = 1; i <= Rows; ++i)
    if (Ub(A[static_cast<size_t>(i)]) < Cols) RaiseListIndex(static_cast<long long>(A[static_cast<size_t>(i)].size()));
}

void RequireLength(const TVector& V, std::int32_t Count) {
  if (Count >= 1 && Ub(V) < Count) RaiseListIndex(static_cast<long long>(V.size()));
}

bool RowsFinite(const TMatrix& A, std::int32_t Lo, std::int32_t Hi, std::int32_t Cols) {
  for (std::int32_t i = Lo; i <= Hi; ++i) {
    // Elements are read without bounds checks, so each of rows Lo..Hi must hold at least Cols + 1
    // elements.
    const double* P = A[static_cast<size_t>(i)].data();
    for (std::int32_t c = 1; c <= Cols; ++c)
      if (!std::isfinite(P[c])) return false;
  }
  return true;
}
