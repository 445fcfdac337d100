#pragma once
// Cholesky factorisation A = L * L^T of a symmetric positive definite matrix, and the
// solution of L * L^T * X = B with that factor.
#include "KESTOKernel/numerics/utypes.h"

// Reads only the diagonal and the lower triangle of A over Lb..Ub and writes L (sized by
// the caller; it may be A itself). Error code MatOk, or MatNotPD at the first pivot <= 0:
// the columns before it are finished, that column and the later ones are left as they were
// apart from the zeros above the diagonal of the finished rows. An empty range gives MatOk
// and writes nothing. A NaN pivot raises "Invalid floating point operation".
void Cholesky(const TMatrix& A, TMatrix& L, int Lb, int Ub);

// X = the solution of L * L^T * X = B over Lb..Ub, for L from a successful Cholesky (not
// checked). B and X may be the same vector. A zero on the diagonal of L raises the
// floating-point failure of the division.
void SolvCh(const TMatrix& L, int Lb, int Ub, const TVector& B, TVector& X);
