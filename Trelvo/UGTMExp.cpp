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

// exp(x) = M * 2^k: M near 1 and the bits of x / ln 2 + kShift, whose low bits hold k.
template <int W>
KESTO_KERNEL_INLINE void ExpCore(const typename TVec<W>::V& X, typename TVec<W>::V& M, typename TUVec<W>::U& Kb) {
  using V = typename TVec<W>::V;
  const V Kd0 = X * kInvLn2 + kShift;
  std::memcpy(&Kb, &Kd0, sizeof Kb);
  const V Kd = Kd0 - kShift;
  const V Rhi = X - Kd * kLn2Hi;  // exact
  const V Rlo = Kd * -kLn2Lo;
  const V R = Rhi + Rlo;
  V Q = V{} + InvFactorial(14);
  Q = Q * R + InvFactorial(13);
  Q = Q * R + InvFactorial(12);
  Q = Q * R + InvFactorial(11);
  Q = Q * R + InvFactorial(10);
  Q = Q * R + InvFactorial(9);
  Q = Q * R + InvFactorial(8);
  Q = Q * R + InvFactorial(7);
  Q = Q * R + InvFactorial(6);
  Q = Q * R + InvFactorial(5);
  Q = Q * R + InvFactorial(4);
  Q = Q * R + InvFactorial(3);
  Q = Q * R + InvFactorial(2);
  const V P = (R * R) * Q;
  const V S = 1.0 + Rhi;
  const V T = (1.0 - S) + Rhi;  // the rounding error of S, exact since |Rhi| < 1
  M = S + (T + (Rlo + P));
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
  ExpCore<1>(Xv, M, Kb);
  if (X > 0.0) {
    Scale<1>(Kb, -1, S);
    return (M[0] * S[0]) * 2.0;
  }
  // A subnormal result: scaled within the normal range first, rounded once at the end.
  Scale<1>(Kb, 64, S);
  return (M[0] * S[0]) * 0x1p-64;
}

template <int W>
KESTO_KERNEL_INLINE void ExpLanes(typename TVec<W>::V& X) {
  using V = typename TVec<W>::V;
  using Mask = typename TVec<W>::Mask;
  const Mask In = (X >= kLo) & (X <= kHi);
  bool All = true;
  for (int l = 0; l < W; ++l) All &= In[l] != 0;
  // Lanes outside take 0 through the main steps (their own scale could raise a flag).
  const V Arg = In ? X : V{};
  V M, S;
  typename TUVec<W>::U Kb;
  ExpCore<W>(Arg, M, Kb);
  Scale<W>(Kb, 0, S);
  V Y = M * S;
  if (!All)
    for (int l = 0; l < W; ++l)
      if (!In[l]) Y[l] = ExpOutside(X[l]);
  X = Y;
}

template <int W>
KESTO_KERNEL_INLINE void ExpFloorBody(double* X, int N, double Floor, bool Strict) {
  using V = typename TVec<W>::V;
  using Mask = typename TVec<W>::Mask;
  int k = 0;
  for (; k + W <= N; k += W) {
    V Xv;
    Dispatch::LoadV(Xv, X + k);
    const Mask Keep = Strict ? Xv > Floor : Xv >= Floor;
    bool Any = false;
    for (int l = 0; l < W; ++l) Any |= Keep[l] != 0;
    if (!Any) {
      Dispatch::StoreV(X + k, V{});
      continue;
    }
    V E = Keep ? Xv : V{};
    ExpLanes<W>(E);
    Dispatch::StoreV(X + k, Keep ? E : V{});
  }
  for (; k < N; ++k) {
    const bool Keep = Strict ? X[k] > Floor : X[k] >= Floor;
    X[k] = Keep ? Exp(X[k]) : 0.0;
  }
}

KESTO_VARIANTS(ExpFloor, (double* X, int N, double Floor, bool Strict), (X, N, Floor, Strict), (8), (4), (2))

}  // namespace

double Exp(double X) {
  typename TVec<1>::V V = {X};
  ExpLanes<1>(V);
  return V[0];
}

void ExpAboveFloor(EIsa Isa, double* X, int N, double Floor, bool Strict) {
  KESTO_DISPATCH(Isa, ExpFloor, (X, N, Floor, Strict));
}

}  // namespace GTMExp
