#pragma once
// exp in vector lanes for the E-step and the log-likelihood.
//
// The C library's exp (glibc 2.28 and later) computes exp(x) = 2^(k/128) * exp(r) from a
// table of 128 entries and a polynomial of degree 5; on a processor with FMA the library
// uses a build that fuses some of its operations. The lanes repeat exactly those operations
// on the same constants, so each lane gives the bits of a call. Whether they do is checked
// once for each vector build against the library's own exp; a build that does not agree
// (another C library, say) keeps the call. Results never depend on which path ran.
#include "Platform/Dispatch.h"

namespace GTMExp {

// X[k] := exp(X[k]) where X[k] >= Floor (with Strict: X[k] > Floor), else 0, for
// k = 0..N-1; a NaN gives 0. The build of Isa is used when it agrees with the library.
void ExpAboveFloor(Dispatch::EIsa Isa, double* X, int N, double Floor, bool Strict);

// True when the lanes of the build of Isa give the library's exp (checked once, on a set of
// arguments that meets every table entry). Always false for the baseline build, which has
// no fused operations and calls the library.
bool VectorExpAgrees(Dispatch::EIsa Isa);

}  // namespace GTMExp
