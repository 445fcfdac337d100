#pragma once
// The exponential of the E-step and the log-likelihood: the project's own routine, so that
// every build on every processor and C library gives the same bits.
//
// exp(x) = 2^k * exp(r) with k = round(x / ln 2) and r = x - k ln 2 (|r| <= ln 2 / 2, ln 2 in
// two parts so that the first product is exact); exp(r) = 1 + r + r^2 q(r), q the Taylor
// polynomial of degree 12 (coefficients 1/n!, n = 2..14), the sum with 1 taken with its
// rounding error so that one rounding is left. Only +, - and * on doubles in a fixed order,
// no fused operations, round to nearest: the scalar routine and every vector build do the
// same operations, so they agree bit for bit; within 1 ulp of exp for x in [-745, 709.78]
// (0 below, +inf with the overflow flag above, a NaN stays a NaN).
#include "Platform/Dispatch.h"

namespace GTMExp {

double Exp(double X);

// X[k] := Exp(X[k]) where X[k] >= Floor (with Strict: X[k] > Floor), else 0, for
// k = 0..N-1; a NaN gives 0 (its comparison raises the invalid flag). Vector lanes of the
// build of Isa.
void ExpAboveFloor(Dispatch::EIsa Isa, double* X, int N, double Floor, bool Strict);

}  // namespace GTMExp
