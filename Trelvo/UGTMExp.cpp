#include "Trelvo/UGTMExp.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace GTMExp {

namespace {

using Dispatch::EIsa;
using Dispatch::TVec;

constexpr double kInvLn2 = 0x1.71547652b82fep+0;  // 1 / ln 2
// ln 2 = kLn2Hi + kLn2Lo; kLn2Hi has 42 significant bits, so k * kLn2Hi is exact for |k| < 2^11.
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kShift = 0x1.8p52;  // x + kShift - kShift rounds x to an integer
// Arguments whose result is a normal double reached by one scaling.
constexpr double kLo = -708.0;
constexpr double kHi = 709.0;

constexpr double InvFactorial(int N) {
  double F = 1.0;
  for (int i = 2; i <= N; ++i) F = F * i;  // exact up to 18!
  return 1.0 / F;
}

template <int W>
struct TUVec {
  typedef std::uint64_t U __attribute__((vector_size(W * sizeof(double))));
};

// exp(x) = M * 2^k: M near 1 and the bits of x / ln 2 + kShift, whose low bits hold k. U
// vectors at a time: their chains of operations are independent, so they overlap.
template <int W, int U>
KESTO_KERNEL_INLINE void ExpCore(const typename TVec<W>::V* X, typename TVec<W>::V* M, typename TUVec<W>::U* Kb) {
  using V = typename TVec<W>::V;
  V Rhi[U], Rlo[U], R[U], Q[U];
#pragma GCC unroll 4
  for (int u = 0; u < U; ++u) {
    const V Kd0 = X[u] * kInvLn2 + kShift;
    std::memcpy(&Kb[u], &Kd0, sizeof Kb[u]);
    const V Kd = Kd0 - kShift;
    Rhi[u] = X[u] - Kd * kLn2Hi;  // exact
    Rlo[u] = Kd * -kLn2Lo;
    R[u] = Rhi[u] + Rlo[u];
    Q[u] = V{} + InvFactorial(14);
  }
#pragma GCC unroll 13
  for (int n = 13; n >= 2; --n)
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) Q[u] = Q[u] * R[u] + InvFactorial(n);
#pragma GCC unroll 4
  for (int u = 0; u < U; ++u) {
    const V P = (R[u] * R[u]) * Q[u];
    const V S = 1.0 + Rhi[u];
    const V T = (1.0 - S) + Rhi[u];  // the rounding error of S, exact since |Rhi| < 1
    M[u] = S + (T + (Rlo[u] + P));
  }
}

// 2^(k + Adjust) for the k in the low bits of Kb.
template <int W>
KESTO_KERNEL_INLINE void Scale(const typename TUVec<W>::U& Kb, int Adjust, typename TVec<W>::V& Out) {
  using U = typename TUVec<W>::U;
  const U Bits = (Kb + static_cast<std::uint64_t>(1023 + Adjust)) << 52;
  std::memcpy(&Out, &Bits, sizeof Out);
}

// Arguments outside [kLo, kHi], and NaN.
double ExpOutside(double X) {
  if (X != X) return X;
  if (X > 0x1.62e42fefa39efp+9) return 0x1p1023 * 2.0;  // overflow
  if (X < -745.2) return 0.0;
  typename TVec<1>::V Xv = {X}, M, S;
  typename TUVec<1>::U Kb;
  ExpCore<1, 1>(&Xv, &M, &Kb);
  if (X > 0.0) {
    Scale<1>(Kb, -1, S);
    return (M[0] * S[0]) * 2.0;
  }
  // A subnormal result: scaled within the normal range first, rounded once at the end.
  Scale<1>(Kb, 64, S);
  return (M[0] * S[0]) * 0x1p-64;
}

// Lane tests are written as selects of values, never as masks kept in variables or
// combined with & and |: GCC 12 turns such masks of 512-bit vectors into one scalar
// comparison per lane.

// Whether any lane of the U vectors is non-zero (as bits): or-ed together, then halves
// folded onto each other.
template <int W, int U>
KESTO_KERNEL_INLINE bool AnyBits(const typename TVec<W>::V* X) {
  using UV = typename TUVec<W>::U;
  UV A, B;
  std::memcpy(&A, &X[0], sizeof A);
#pragma GCC unroll 4
  for (int u = 1; u < U; ++u) {
    std::memcpy(&B, &X[u], sizeof B);
    A |= B;
  }
  std::uint64_t L[W];
  std::memcpy(L, &A, sizeof L);
  std::uint64_t Or = 0;
#pragma GCC unroll 8
  for (int l = 0; l < W; ++l) Or |= L[l];
  return Or != 0;
}

// X[u] := exp(X[u]), U vectors.
template <int W, int U>
KESTO_KERNEL_INLINE void ExpLanes(typename TVec<W>::V* X) {
  using V = typename TVec<W>::V;
  const V Zero = V{};
  const V One = Zero + 1.0;
  V Arg[U], Out[U];
#pragma GCC unroll 4
  for (int u = 0; u < U; ++u) {
    // Lanes outside [kLo, kHi] (and NaN) take 0 through the main steps (their own scale
    // could raise a flag).
    const V A = X[u] >= kLo ? X[u] : Zero;
    Arg[u] = A <= kHi ? A : Zero;
    Out[u] = Arg[u] != X[u] ? One : Zero;
  }
  V M[U];
  typename TUVec<W>::U Kb[U];
  ExpCore<W, U>(Arg, M, Kb);
  const bool AnyOut = AnyBits<W, U>(Out);
#pragma GCC unroll 4
  for (int u = 0; u < U; ++u) {
    V S;
    Scale<W>(Kb[u], 0, S);
    V Y = M[u] * S;
    if (AnyOut)
      for (int l = 0; l < W; ++l)
        if (!(X[u][l] >= kLo && X[u][l] <= kHi)) Y[l] = ExpOutside(X[u][l]);
    X[u] = Y;
  }
}

constexpr int kExpVectors = 4;  // vectors whose exponentials are taken together

template <int W, bool Strict>
KESTO_KERNEL_INLINE void ExpFloorLoop(double* X, int N, double Floor) {
  using V = typename TVec<W>::V;
  constexpr int U = kExpVectors;
  const V Zero = V{};
  const V One = Zero + 1.0;
  const auto Kept = [Floor](double V) { return Strict ? V > Floor : V >= Floor; };
  int k = 0;
  for (; k + U * W <= N; k += U * W) {
    V Xv[U], Keep[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
      Dispatch::LoadV(Xv[u], X + k + u * W);
      if constexpr (Strict)
        Keep[u] = Xv[u] > Floor ? One : Zero;
      else
        Keep[u] = Xv[u] >= Floor ? One : Zero;
    }
    if (!AnyBits<W, U>(Keep)) {
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) Dispatch::StoreV(X + k + u * W, Zero);
      continue;
    }
    V E[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) E[u] = Keep[u] != Zero ? Xv[u] : Zero;
    ExpLanes<W, U>(E);
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) Dispatch::StoreV(X + k + u * W, Keep[u] != Zero ? E[u] : Zero);
  }
  for (; k + W <= N; k += W) {
    V Xv;
    Dispatch::LoadV(Xv, X + k);
    V Keep;
    if constexpr (Strict)
      Keep = Xv > Floor ? One : Zero;
    else
      Keep = Xv >= Floor ? One : Zero;
    if (!AnyBits<W, 1>(&Keep)) {
      Dispatch::StoreV(X + k, Zero);
      continue;
    }
    V E = Keep != Zero ? Xv : Zero;
    ExpLanes<W, 1>(&E);
    Dispatch::StoreV(X + k, Keep != Zero ? E : Zero);
  }
  for (; k < N; ++k) X[k] = Kept(X[k]) ? Exp(X[k]) : 0.0;
}

template <int W>
KESTO_KERNEL_INLINE void ExpFloorBody(double* X, int N, double Floor, bool Strict) {
  if (Strict)
    ExpFloorLoop<W, true>(X, N, Floor);
  else
    ExpFloorLoop<W, false>(X, N, Floor);
}

KESTO_VARIANTS(ExpFloor, (double* X, int N, double Floor, bool Strict), (X, N, Floor, Strict), (8), (4), (2))

}  // namespace

double Exp(double X) {
  typename TVec<1>::V V = {X};
  ExpLanes<1, 1>(&V);
  return V[0];
}

void ExpAboveFloor(EIsa Isa, double* X, int N, double Floor, bool Strict) {
  KESTO_DISPATCH(Isa, ExpFloor, (X, N, Floor, Strict));
}

}  // namespace GTMExp
