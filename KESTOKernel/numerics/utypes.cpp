#include "KESTOKernel/numerics/utypes.h"

#include <algorithm>

std::int32_t gErrCode = MatOk;
bool gAutoInit = false;

void SetErrCode(std::int32_t ErrCode) { gErrCode = ErrCode; }

std::int32_t MathErr() { return gErrCode; }

void DimVector(TVector& V, std::int32_t Ub) {
  if (Ub < 0 || Ub > MaxSize) {
    TVector().swap(V);
    return;
  }
  V.resize(static_cast<size_t>(Ub) + 1, 0.0);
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
