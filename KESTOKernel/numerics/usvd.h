#pragma once
// Singular value decomposition A = U * diag(S) * V^T (Golub-Reinsch), the cut of negligible
// singular values and the pseudo-inverse formed from the decomposition.
#include <cstdint>

#include "KESTOKernel/numerics/utypes.h"

// A: rows Lb..Ub1, columns Lb..Ub2 (at least as many rows as columns); on return it holds
// U. S over Lb..Ub2 gets the singular values (>= 0, unsorted), V over Lb..Ub2 x Lb..Ub2 the
// orthogonal right factor. Error code: MatOk; MatErrDim when Ub2 > Ub1 (nothing touched);
// MatNonConv after 75 QR steps on one singular value (A, S, V left in their intermediate
// state). A NaN in A raises "Invalid floating point operation" before anything is written.
void SV_Decomp(TMatrix& A, int Lb, int Ub1, int Ub2, TVector& S, TMatrix& V);

// Sets to 0 every S[i] (Lb..Ub) below Tol times the largest one; returns how many are kept.
std::int32_t SV_SetZero(TVector& S, int Lb, int Ub, double Tol);

// A1 (rows Lb..Ub2, columns Lb..Ub1) = V * diag(1/S) * U^T, skipping S[k] == 0.
void InvSVD(const TMatrix& U, const TVector& S, const TMatrix& V, int Lb, int Ub1, int Ub2,
            TMatrix& A1);
