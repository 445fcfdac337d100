#pragma once
// The hot loops of the classical EM model, as free functions on the model's arrays.
//
// Every output element is computed with exactly the arithmetic of the plain loop: the same
// operands, the same order of summation (ascending over the summed index, from +0), no
// fused multiply-add. Only independent output elements are spread over vector lanes and
// threads, so results are bit-identical to the plain loops at any thread count and on any
// processor. Index ranges follow the kernel convention: rows, nodes, centres and
// attributes start at 1, element 0 carries nothing.
//
// Floating-point failures are raised at the end of each routine (FPCheck), a NaN met by a
// comparison as "Invalid floating point operation". The callers size the arrays.
#include <vector>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/Dispatch.h"

namespace GTMKernels {

// The vector code in use, shared with the kernel library (Platform/Dispatch.h). The widest
// one the processor has is chosen at start; tests may force a narrower one (a wider one
// than the processor has is never used).
using Dispatch::ActiveIsa;
using Dispatch::BestIsa;
using Dispatch::EIsa;
using Dispatch::ForceIsa;

// MatY[k][d] := sum over m = 1..M of W[d][m] * Phi[k][m], for k = 1..K, d = 1..D.
void UpdateMatY(const TMatrix& W, const TMatrix& Phi, int K, int M, int D, TMatrix& MatY);

// Dist2[i][k] := sum over d = 1..D of (MatY[k][d] - Z[i][d])^2, for i = ILo..IHi, k = 1..K.
void CompDist2(const TMatrix& MatY, const TMatrix& Z, int ILo, int IHi, int K, int D, TMatrix& Dist2);

// E-step of columns ILo..IHi of R: R[k][i] := Beta * Dist2[i][k] * 0.5; with rmin the
// smallest of them (search from 1.7e308), R[k][i] := exp(rmin - R[k][i]) when that
// exponent is not below Floor, else 0; then each column divided by its sum over k = 1..K
// exactly as NormalizeByColumn does it.
void Expectation(const TMatrix& Dist2, double Beta, double Floor, int ILo, int IHi, int K, TMatrix& R);

// G[k] := sum over i = 1..N of R[k][i], for k = 1..K.
void NodeTotals(const TMatrix& R, int K, int N, TVector& G);

// PGP[m1][m2] := sum over k = 1..K of Phi[k][m1] * Phi[k][m2] * G[k], for m1, m2 = 1..M
// (the regularisation term is the caller's).
void WeightSystem(const TMatrix& Phi, const TVector& G, int K, int M, TMatrix& PGP);

// RZ[k][d] := sum over i = 1..N of R[k][i] * Z[i][d], for k = 1..K, d = 1..D.
// Order (optional): the nodes 1..K in the order in which they are taken in blocks. Every
// node's sums are the same in any order; a row whose responsibilities are all 0 for a
// block is skipped, so an order that puts nodes near each other on the map into one block
// skips more.
void WeightedSums(const TMatrix& R, const TMatrix& Z, int K, int N, int D, TMatrix& RZ,
                  const std::vector<int>* Order = nullptr);

// Nodes 1..K ordered along a Hilbert curve over their latent positions X[k][1..2] (in
// [-1, 1]), so that consecutive nodes lie near each other on the map.
std::vector<int> MapOrder(const TMatrix& X, int K);

// The right-hand sides of all D weight systems: PrZ[d][m] := sum over k = 1..K of
// Phi[k][m] * RZ[k][d], for d = 1..D, m = 1..M (PrZ sized D x M by the caller).
void RightHandSides(const TMatrix& Phi, const TMatrix& RZ, int K, int M, int D, TMatrix& PrZ);

// E := sum over i = 1..N, and within a row over k = 1..K, of R[k][i] * Dist2[i][k], one
// running sum from +0 in that order.
double ErrorSum(const TMatrix& R, const TMatrix& Dist2, int N, int K);

// CompDist2 over rows 1..N followed by ErrorSum of R with the new distances, in one sweep:
// the terms of each row are added, in order, as soon as its distances exist.
double CompDist2ErrorSum(const TMatrix& MatY, const TMatrix& Z, const TMatrix& R, int N, int K, int D,
                         TMatrix& Dist2);

// Log-likelihood of rows ILo..IHi: with dmin the smallest Dist2[i][k] (search from
// 1.7e308), LLM[i] := 0.5 * D * ln(Beta / 6.28318530718) - ln K - 0.5 * Beta * dmin, plus
// ln of the sum over k of exp(-0.5 * Beta * (Dist2[i][k] - dmin)) taken only where that
// exponent is above Floor. Returns the sum of LLM[ILo..IHi] in ascending order.
double LogLikelihood(const TMatrix& Dist2, double Beta, double Floor, int ILo, int IHi, int K, int D,
                     TVector& LLM);

}  // namespace GTMKernels
