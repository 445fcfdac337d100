#include "Trelvo/UGTMKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Trelvo/UGTMExp.h"

// How the loops stay bit-identical to the plain ones:
// - Each output element is one accumulator that starts at +0 and receives its terms in the
//   plain loop's order. Vector lanes and threads hold different output elements; a partial
//   sum stored to memory and loaded again is the same double, so sums may be split into
//   consecutive chunks of the summed index (cache blocking).
// - Padding lanes compute copies of a real element (a duplicated row or node), so they
//   raise no floating-point flag that the real elements would not raise.
// - Skipped terms. A sum s that starts at +0 never becomes -0 (x + y is -0 only when both
//   are -0), and s + (+-0) == s for every s other than -0. So a term that is exactly +-0
//   can be left out. A product r * z with r == 0 is +-0 only when z is finite (0 * inf and
//   0 * NaN are NaN): rows may be skipped on a zero responsibility only when the other
//   factor is known to be finite.
// - No fused multiply-add is formed (-ffp-contract=off), and exp is the project's own
//   (Trelvo/UGTMExp.h), the same bits in the plain loop and in every vector build; an
//   exponent below the floor is never passed to it.
//
// Each kernel exists in three builds (AVX-512, AVX2, baseline SSE2) of one template whose
// vector width is a parameter (Platform/Dispatch.h); the widest one the processor supports
// is used.

namespace GTMKernels {

namespace {

using Dispatch::LoadV;
using Dispatch::StoreV;
using Dispatch::TVec;

#define KERNEL_INLINE KESTO_KERNEL_INLINE

// A finite double: exponent bits not all set. Integer test, so no flag is raised.
KERNEL_INLINE bool IsFinite(double X) {
  std::uint64_t B;
  std::memcpy(&B, &X, sizeof B);
  return (B & 0x7ff0000000000000ULL) != 0x7ff0000000000000ULL;
}

// 64-byte aligned scratch array of doubles, not initialised.
class TScratch {
public:
  explicit TScratch(size_t Count)
      : FP(static_cast<double*>(::operator new[](std::max<size_t>(Count, 1) * sizeof(double), std::align_val_t(64)))) {}
  ~TScratch() { ::operator delete[](FP, std::align_val_t(64)); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  double* Data() const { return FP; }

private:
  double* FP;
};

long Work3(long A, long B, long C) { return A * B * C; }

// The build whose bodies have vector width W.
template <int W>
constexpr EIsa IsaOf() {
  return W == 8 ? EIsa::Avx512 : W == 4 ? EIsa::Avx2 : EIsa::Baseline;
}

// ---------------------------------------------------------------------------------------
// Node images: MatY[k][d] = sum over m of W[d][m] * Phi[k][m].

// WT holds W transposed: WT[(m - 1) * D + (d - 1)] = W[d][m].
template <int W>
KERNEL_INLINE void MatYRowsBody(const double* WT, const TMatrix& Phi, int From, int To, int M, int D, TMatrix& MatY) {
  for (int k = From; k <= To; ++k) {
    double* Out = MatY[k].data() + 1;
    const double* Ph = Phi[k].data();
    for (int d = 0; d < D; ++d) Out[d] = 0.0;
    for (int m = 1; m <= M; ++m) {
      const double P = Ph[m];
      const double* Wm = WT + static_cast<size_t>(m - 1) * D;
      for (int d = 0; d < D; ++d) Out[d] = Out[d] + Wm[d] * P;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Squared distances. YT holds MatY transposed, node-contiguous: YT[(d - 1) * Kp + (k - 1)],
// with the padding columns k > K copies of node K.

constexpr int kDistRows = 32;    // rows of Z per block: their distance rows stay in L2
constexpr int kDistDepth = 128;  // attributes per chunk: a node tile of YT stays in L1
// Room for the error-sum terms of the blocks in flight: enough blocks that the others go on
// while one thread is descheduled.
constexpr long kDistSlotBytes = 32L << 20;

template <int W, int RI, int NV>
KERNEL_INLINE void Dist2Micro(const double* const* Zr, const double* YT, long Kp, int D0, int D1, bool First,
                              double* Tile) {
  using V = typename TVec<W>::V;
  constexpr int KT = NV * W;
  V Acc[RI][NV];
#pragma GCC unroll 8
  for (int r = 0; r < RI; ++r)
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
      Acc[r][v] = V{};
      if (!First) LoadV(Acc[r][v], Tile + r * KT + v * W);
    }
  const double* Y = YT;
  for (int d = D0; d <= D1; ++d, Y += Kp) {
    V Yv[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) LoadV(Yv[v], Y + v * W);
#pragma GCC unroll 8
    for (int r = 0; r < RI; ++r) {
      const double Zd = Zr[r][d];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        const V T = Yv[v] - Zd;
        Acc[r][v] = Acc[r][v] + T * T;
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < RI; ++r)
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) StoreV(Tile + r * KT + v * W, Acc[r][v]);
}

// The attributes DFrom..DTo of the sums (DFrom 1 starts them; a later range adds to the
// partial sums stored in Dist2).
template <int W, int RI, int NV>
KERNEL_INLINE void Dist2RowsBody(const double* YT, long Kp, const TMatrix& Z, int From, int To, int K, int DFrom,
                                 int DTo, TMatrix& Dist2) {
  constexpr int KT = NV * W;
  alignas(64) double Tile[RI * KT];
  const double* Zr[RI];
  for (int ib = From; ib <= To; ib += kDistRows) {
    const int ie = std::min(To, ib + kDistRows - 1);
    for (int d0 = DFrom; d0 <= DTo; d0 += kDistDepth) {
      const int d1 = std::min(DTo, d0 + kDistDepth - 1);
      const bool First = d0 == 1;
      const double* YChunk = YT + static_cast<size_t>(d0 - 1) * Kp;
      for (int k0 = 0; k0 < K; k0 += KT) {
        const int nk = std::min(KT, K - k0);
        for (int r0 = ib; r0 <= ie; r0 += RI) {
          const int nr = std::min(RI, ie - r0 + 1);
          // Missing rows repeat the last real one; their results are not stored.
          for (int r = 0; r < RI; ++r) Zr[r] = Z[r0 + std::min(r, nr - 1)].data();
          if (!First) {
            for (int r = 0; r < RI; ++r) {
              const double* Src = Dist2[r0 + std::min(r, nr - 1)].data() + 1 + k0;
              double* T = Tile + r * KT;
              for (int c = 0; c < KT; ++c) T[c] = Src[std::min(c, nk - 1)];
            }
          }
          Dist2Micro<W, RI, NV>(Zr, YChunk + k0, Kp, d0, d1, First, Tile);
          for (int r = 0; r < nr; ++r) std::memcpy(Dist2[r0 + r].data() + 1 + k0, Tile + r * KT, sizeof(double) * nk);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// E-step of a group of columns. Buf holds Cnt columns of Kp values; Bad is set when an
// exponent is NaN (its comparison with the floor is an invalid operation).

constexpr int kEColumns = 16;  // columns per group: R is written 16 values (two lines) a row

template <int W>
KERNEL_INLINE void EColumnsBody(const TMatrix& Dist2, double Beta, double Floor, int I0, int Cnt, int K, double* Buf,
                                long Kp, TMatrix& R, bool& Bad) {
  using V = typename TVec<W>::V;
  using Mask = typename TVec<W>::Mask;
  Mask NanAcc = {};
  for (int j = 0; j < Cnt; ++j) {
    const double* F = Dist2[I0 + j].data() + 1;
    double* T = Buf + j * Kp;
    // The products and their smallest value.
    V Minv = V{} + 1.7e308;
    int k = 0;
    for (; k + W <= K; k += W) {
      V Fv;
      LoadV(Fv, F + k);
      const V Tv = (Beta * Fv) * 0.5;
      StoreV(T + k, Tv);
      Minv = Tv < Minv ? Tv : Minv;
    }
    double RMin = 1.7e308;
    for (int l = 0; l < W; ++l)
      if (Minv[l] < RMin) RMin = Minv[l];
    for (; k < K; ++k) {
      const double Tk = (Beta * F[k]) * 0.5;
      T[k] = Tk;
      if (Tk < RMin) RMin = Tk;
    }
    // Exponents, the exponentials above the floor (0 below it), and their sum in ascending
    // order: a 0 leaves the sum as it is.
    k = 0;
    for (; k + W <= K; k += W) {
      V Tv;
      LoadV(Tv, T + k);
      const V X = RMin - Tv;
      NanAcc |= X != X;
      StoreV(T + k, X);
    }
    for (; k < K; ++k) {
      const double X = RMin - T[k];
      if (X != X) Bad = true;
      T[k] = X;
    }
    GTMExp::ExpAboveFloor(IsaOf<W>(), T, K, Floor, false);
  }
  for (int l = 0; l < W; ++l)
    if (NanAcc[l] != 0) Bad = true;
  // Transposed write: each row of R receives Cnt consecutive values; the column sums run
  // down the rows of R, the columns side by side in vector lanes, each in ascending k.
  alignas(64) double S[kEColumns] = {};
  for (int k = 1; k <= K; ++k) {
    double* Rk = R[k].data() + I0;
    const double* Src = Buf + (k - 1);
    for (int j = 0; j < Cnt; ++j) {
      const double X = Src[j * Kp];
      Rk[j] = X;
      S[j] = S[j] + X;
    }
  }
  // Column normalisation: every value lies in [0, 1] and the nearest node gives 1, so
  // S >= 1 and no division can fail; a zero sum leaves the zeros in place (divided by 1).
  for (int j = 0; j < Cnt; ++j) S[j] = S[j] != 0.0 ? S[j] : 1.0;
  for (int k = 1; k <= K; ++k) {
    double* Rk = R[k].data() + I0;
    for (int j = 0; j < Cnt; ++j) Rk[j] = Rk[j] / S[j];
  }
}

// ---------------------------------------------------------------------------------------
// Log-likelihood of rows From..To.

constexpr int kLLRows = 8;  // rows whose sums over the nodes run side by side

template <int W>
KERNEL_INLINE void LLRowsBody(const TMatrix& Dist2, double Beta, double Floor, double Base, int From, int To, int K,
                              double* Buf, TVector& LLM, bool& Bad) {
  using V = typename TVec<W>::V;
  using Mask = typename TVec<W>::Mask;
  const double C = -0.5 * Beta;
  const double HalfBeta = 0.5 * Beta;
  Mask NanAcc = {};
  for (int i0 = From; i0 <= To; i0 += kLLRows) {
    const int Cnt = std::min(kLLRows, To - i0 + 1);
    double DMins[kLLRows];
    for (int j = 0; j < Cnt; ++j) {
      const double* F = Dist2[i0 + j].data() + 1;
      double* T = Buf + static_cast<size_t>(j) * K;
      V Minv = V{} + 1.7e308;
      int k = 0;
      for (; k + W <= K; k += W) {
        V Fv;
        LoadV(Fv, F + k);
        Minv = Fv < Minv ? Fv : Minv;
      }
      double DMin = 1.7e308;
      for (int l = 0; l < W; ++l)
        if (Minv[l] < DMin) DMin = Minv[l];
      for (; k < K; ++k)
        if (F[k] < DMin) DMin = F[k];
      k = 0;
      for (; k + W <= K; k += W) {
        V Fv;
        LoadV(Fv, F + k);
        const V X = C * (Fv - DMin);
        NanAcc |= X != X;
        StoreV(T + k, X);
      }
      for (; k < K; ++k) {
        const double X = C * (F[k] - DMin);
        if (X != X) Bad = true;
        T[k] = X;
      }
      GTMExp::ExpAboveFloor(IsaOf<W>(), T, K, Floor, true);
      DMins[j] = DMin;
    }
    // Each row's sum over the nodes in ascending order; the rows' chains side by side.
    double S[kLLRows] = {};
    for (int k = 0; k < K; ++k)
      for (int j = 0; j < Cnt; ++j) S[j] = S[j] + Buf[static_cast<size_t>(j) * K + k];
    for (int j = 0; j < Cnt; ++j) {
      double L = Base - HalfBeta * DMins[j];
      L = L + std::log(S[j]);
      LLM[i0 + j] = L;
    }
  }
  for (int l = 0; l < W; ++l)
    if (NanAcc[l] != 0) Bad = true;
}

// ---------------------------------------------------------------------------------------
// Weighted sums RZ[k][d] of nodes From..To, blocked over rows of Z (kept in L2) and over
// KB nodes at a time (each row of Z loaded once for all of them). The responsibilities of a
// node block's active rows are packed row by row (Pk[a * KB + b]) with the rows' addresses
// beside them, so that the inner loop walks two arrays.

template <int W, int KB, int NV>
KERNEL_INLINE void RZChunk(const double* const* ZP, const double* Pk, int NAct, int D0, double* const* Out) {
  using V = typename TVec<W>::V;
  V Acc[KB][NV];
#pragma GCC unroll 8
  for (int b = 0; b < KB; ++b)
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) LoadV(Acc[b][v], Out[b] + D0 + v * W);
  for (int a = 0; a < NAct; ++a) {
    const double* Zi = ZP[a] + D0;
    const double* Ra = Pk + a * KB;
    V Zv[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) LoadV(Zv[v], Zi + v * W);
#pragma GCC unroll 8
    for (int b = 0; b < KB; ++b) {
      const double Rb = Ra[b];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) Acc[b][v] = Acc[b][v] + Rb * Zv[v];
    }
  }
#pragma GCC unroll 8
  for (int b = 0; b < KB; ++b)
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) StoreV(Out[b] + D0 + v * W, Acc[b][v]);
}

// Nodes Order[From..To] (positions in the order).
template <int W, int KB, int NV>
KERNEL_INLINE void RZNodesBody(const TMatrix& R, const TMatrix& Z, bool ZFinite, const int* Order, int From, int To,
                               int N, int D, int RowBlock, const double** ZP, double* Pk, double* Spare, TMatrix& RZ) {
  constexpr int DC = NV * W;
  for (int k = From; k <= To; ++k) std::memset(RZ[Order[k]].data() + 1, 0, sizeof(double) * D);
  const double* Rr[KB];
  double* Out[KB];
  const int LinesPerRow = static_cast<int>((static_cast<long>(D) * 8 + 63) / 64);
  for (int ib = 1; ib <= N; ib += RowBlock) {
    const int ie = std::min(N, ib + RowBlock - 1);
    // The next block of rows is fetched into L2 while this one is worked on: its rows lie
    // in separate pages, which the hardware prefetcher does not follow.
    for (int i = ie + 1; i <= std::min(N, ie + RowBlock); ++i) {
      const char* P = reinterpret_cast<const char*>(Z[i].data() + 1);
      for (int l = 0; l < LinesPerRow; ++l) __builtin_prefetch(P + 64 * l, 0, 2);
    }
    for (int k0 = From; k0 <= To; k0 += KB) {
      const int nb = std::min(KB, To - k0 + 1);
      // Missing nodes repeat the last real one and write to a spare row.
      for (int b = 0; b < KB; ++b) {
        Rr[b] = R[Order[k0 + std::min(b, nb - 1)]].data();
        Out[b] = b < nb ? RZ[Order[k0 + b]].data() : Spare;
      }
      if (nb < KB) std::memcpy(Spare + 1, RZ[Order[k0 + nb - 1]].data() + 1, sizeof(double) * D);
      int NAct = 0;
      for (int i = ib; i <= ie; ++i) {
        bool Any = !ZFinite;
        for (int b = 0; b < KB; ++b) Any |= Rr[b][i] != 0.0;
        if (!Any) continue;
        ZP[NAct] = Z[i].data();
        for (int b = 0; b < KB; ++b) Pk[NAct * KB + b] = Rr[b][i];
        ++NAct;
      }
      if (NAct == 0) continue;
      int d0 = 1;
      for (; d0 + DC - 1 <= D; d0 += DC) RZChunk<W, KB, NV>(ZP, Pk, NAct, d0, Out);
      for (; d0 + W - 1 <= D; d0 += W) RZChunk<W, KB, 1>(ZP, Pk, NAct, d0, Out);
      for (; d0 <= D; ++d0) {
        double Acc[KB];
        for (int b = 0; b < KB; ++b) Acc[b] = Out[b][d0];
        for (int a = 0; a < NAct; ++a) {
          const double Zd = ZP[a][d0];
          for (int b = 0; b < KB; ++b) Acc[b] = Acc[b] + Pk[a * KB + b] * Zd;
        }
        for (int b = 0; b < KB; ++b) Out[b][d0] = Acc[b];
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// The system matrix rows From..To, and the right-hand sides of attributes From..To.

template <int W>
KERNEL_INLINE void PGPRowsBody(const TMatrix& Phi, const TVector& G, int From, int To, int K, int M, TMatrix& PGP) {
  for (int m1 = From; m1 <= To; ++m1) {
    double* Out = PGP[m1].data() + 1;
    for (int m2 = 0; m2 < M; ++m2) Out[m2] = 0.0;
    for (int k = 1; k <= K; ++k) {
      const double* P = Phi[k].data();
      const double A = P[m1];
      const double Gk = G[k];
      ++P;
      for (int m2 = 0; m2 < M; ++m2) Out[m2] = Out[m2] + (A * P[m2]) * Gk;
    }
  }
}

constexpr int kRhsBlock = 8;

template <int W>
KERNEL_INLINE void RhsBody(const TMatrix& Phi, const TMatrix& RZ, int From, int To, int K, int M, double* Acc,
                           TMatrix& PrZ) {
  for (int d0 = From; d0 <= To; d0 += kRhsBlock) {
    const int nb = std::min(kRhsBlock, To - d0 + 1);
    for (int j = 0; j < nb * M; ++j) Acc[j] = 0.0;
    for (int k = 1; k <= K; ++k) {
      const double* P = Phi[k].data() + 1;
      const double* Rz = RZ[k].data() + d0;
      for (int b = 0; b < nb; ++b) {
        const double F = Rz[b];
        double* A = Acc + b * M;
        for (int m = 0; m < M; ++m) A[m] = A[m] + P[m] * F;
      }
    }
    for (int b = 0; b < nb; ++b) std::memcpy(PrZ[d0 + b].data() + 1, Acc + b * M, sizeof(double) * M);
  }
}

// ---------------------------------------------------------------------------------------
// The three builds of each body.

#define GTM_VERSIONS KESTO_VARIANTS
#define GTM_DISPATCH KESTO_DISPATCH

GTM_VERSIONS(MatYRows, (const double* WT, const TMatrix& Phi, int From, int To, int M, int D, TMatrix& MatY),
             (WT, Phi, From, To, M, D, MatY), (8), (4), (2))

GTM_VERSIONS(Dist2Rows,
             (const double* YT, long Kp, const TMatrix& Z, int From, int To, int K, int DFrom, int DTo,
              TMatrix& Dist2),
             (YT, Kp, Z, From, To, K, DFrom, DTo, Dist2), (8, 8, 3), (4, 4, 2), (2, 4, 2))

GTM_VERSIONS(EColumns,
             (const TMatrix& Dist2, double Beta, double Floor, int I0, int Cnt, int K, double* Buf, long Kp,
              TMatrix& R, bool& Bad),
             (Dist2, Beta, Floor, I0, Cnt, K, Buf, Kp, R, Bad), (8), (4), (2))

GTM_VERSIONS(LLRows,
             (const TMatrix& Dist2, double Beta, double Floor, double Base, int From, int To, int K, double* Buf,
              TVector& LLM, bool& Bad),
             (Dist2, Beta, Floor, Base, From, To, K, Buf, LLM, Bad), (8), (4), (2))

GTM_VERSIONS(RZNodes,
             (const TMatrix& R, const TMatrix& Z, bool ZFinite, const int* Order, int From, int To, int N, int D,
              int RowBlock, const double** ZP, double* Pk, double* Spare, TMatrix& RZ),
             (R, Z, ZFinite, Order, From, To, N, D, RowBlock, ZP, Pk, Spare, RZ), (8, 8, 3), (4, 4, 2), (2, 4, 2))

GTM_VERSIONS(PGPRows, (const TMatrix& Phi, const TVector& G, int From, int To, int K, int M, TMatrix& PGP),
             (Phi, G, From, To, K, M, PGP), (8), (4), (2))

GTM_VERSIONS(Rhs,
             (const TMatrix& Phi, const TMatrix& RZ, int From, int To, int K, int M, double* Acc, TMatrix& PrZ),
             (Phi, RZ, From, To, K, M, Acc, PrZ), (8), (4), (2))

// Node tile width (vector width times vectors) of the Dist2Rows build of Isa.
int DistTile(EIsa Isa) {
  switch (Isa) {
    case EIsa::Avx512: return 24;
    case EIsa::Avx2: return 8;
    default: return 4;
  }
}

bool AllFinite(const TMatrix& A, int Lo, int Hi, int Cols) {
  return !ParallelAny(Lo, Hi, static_cast<long>(Hi - Lo + 1) * Cols, [&](int From, int To) {
    bool Ok = true;
    for (int i = From; i <= To && Ok; ++i) {
      const double* P = A[i].data();
      for (int d = 1; d <= Cols; ++d) Ok &= IsFinite(P[d]);
    }
    return !Ok;
  });
}

}  // namespace

void UpdateMatY(const TMatrix& W, const TMatrix& Phi, int K, int M, int D, TMatrix& MatY) {
  const EIsa Isa = Dispatch::ActiveIsa();
  if (K < 1 || D < 1) return;
  TScratch WT(static_cast<size_t>(std::max(M, 0)) * D);
  double* P = WT.Data();
  ParallelFor(1, D, Work3(D, M, 1) * 8, [&](int d) {
    const double* Wd = W[d].data();
    for (int m = 1; m <= M; ++m) P[static_cast<size_t>(m - 1) * D + (d - 1)] = Wd[m];
  });
  ParallelChunks(1, K, Work3(K, M, D),
                 [&](int From, int To) { GTM_DISPATCH(Isa, MatYRows, (P, Phi, From, To, M, D, MatY)); });
  FPCheck();
}

namespace {

long NodeColumns(EIsa Isa, int K) {
  const int KT = DistTile(Isa);
  return (K + KT - 1) / KT * KT;
}

// YT[(d - 1) * Kp + (k - 1)] = MatY[k][d]; the padding columns repeat node K.
void TransposeImages(const TMatrix& MatY, int K, int D, long Kp, double* YT) {
  ParallelFor(1, D, Work3(Kp, 8, 1), [&](int d) {
    double* Row = YT + static_cast<size_t>(d - 1) * Kp;
    for (int k = 1; k <= K; ++k) Row[k - 1] = MatY[k][d];
    for (long k = K; k < Kp; ++k) Row[k] = MatY[K][d];
  });
}

// Buf[j * K + (k - 1)] := R[k][I0 + j] for j < Rows: a block of columns of R made
// row-contiguous. Each row of R gives only Rows values, so the rows ahead are prefetched:
// the strided walk would otherwise wait on memory at every row.
void TransposeColumns(const TMatrix& R, int I0, int Rows, int K, double* Buf) {
  constexpr int Ahead = 16;
  const int Lines = (Rows * static_cast<int>(sizeof(double)) + 63) / 64 + 1;
  for (int k = 1; k <= K; ++k) {
    if (k + Ahead <= K) {
      const char* Next = reinterpret_cast<const char*>(R[k + Ahead].data() + I0);
      for (int l = 0; l < Lines; ++l) __builtin_prefetch(Next + 64 * l);
    }
    const double* Rk = R[k].data() + I0;
    for (int j = 0; j < Rows; ++j) Buf[static_cast<size_t>(j) * K + (k - 1)] = Rk[j];
  }
}

// The error-sum terms of rows I0..I0+Rows-1: each row's non-zero products, in order, at
// the start of its segment of Buf (K values a row); their counts in Cnt.
void RowTerms(const TMatrix& R, const TMatrix& Dist2, int I0, int Rows, int K, double* Buf, int* Cnt) {
  TransposeColumns(R, I0, Rows, K, Buf);
  for (int j = 0; j < Rows; ++j) {
    double* T = Buf + static_cast<size_t>(j) * K;
    const double* F = Dist2[I0 + j].data() + 1;
    int C = 0;
    for (int k = 0; k < K; ++k) {
      const double P = T[k] * F[k];
      T[C] = P;
      C += P != 0.0;
    }
    Cnt[j] = C;
  }
}

// E plus the terms formed by RowTerms, in the plain order; a zero term cannot change the sum.
double AddTerms(const double* Buf, const int* Cnt, int Rows, int K, double E) {
  for (int j = 0; j < Rows; ++j) {
    const double* T = Buf + static_cast<size_t>(j) * K;
    for (int t = 0; t < Cnt[j]; ++t) E = E + T[t];
  }
  return E;
}

}  // namespace

void CompDist2(const TMatrix& MatY, const TMatrix& Z, int ILo, int IHi, int K, int D, TMatrix& Dist2) {
  const EIsa Isa = Dispatch::ActiveIsa();
  if (IHi < ILo || K < 1) return;
  if (D < 1) {
    for (int i = ILo; i <= IHi; ++i) std::fill(Dist2[i].begin() + 1, Dist2[i].begin() + 1 + K, 0.0);
    return;
  }
  const long Kp = NodeColumns(Isa, K);
  TScratch YT(static_cast<size_t>(Kp) * D);
  double* P = YT.Data();
  TransposeImages(MatY, K, D, Kp, P);
  ParallelChunks(ILo, IHi, Work3(IHi - ILo + 1, K, D),
                 [&](int From, int To) { GTM_DISPATCH(Isa, Dist2Rows, (P, Kp, Z, From, To, K, 1, D, Dist2)); });
  FPCheck();
}

double CompDist2ErrorSum(const TMatrix& MatY, const TMatrix& Z, const TMatrix& R, int N, int K, int D,
                         TMatrix& Dist2) {
  const EIsa Isa = Dispatch::ActiveIsa();
  const long Work = Work3(N, K, std::max(D, 1));
  if (N < 1 || K < 1 || D < 1 || Work < kParallelMinWork || ParallelThreads() == 1) {
    CompDist2(MatY, Z, 1, N, K, D, Dist2);
    return ErrorSum(R, Dist2, N, K);
  }
  const long Kp = NodeColumns(Isa, K);
  TScratch YT(static_cast<size_t>(Kp) * D);
  double* P = YT.Data();
  TransposeImages(MatY, K, D, Kp, P);
  // Blocks of rows: the distances of a block a chunk of attributes at a time, then its
  // non-zero terms, all in parallel; only the running sum over the terms, in block order,
  // is serial, on whichever thread finds the next block ready, so that a thread that is
  // descheduled on a busy machine holds up only the sum. A block's terms wait in its slot
  // until the sum takes them. The flags of the terms go with the sum, so that a failure of
  // the distances comes first, as in the two separate steps.
  const int NB = (N + kDistRows - 1) / kDistRows;
  const int Steps = (D + kDistDepth - 1) / kDistDepth;
  const int Team = ParallelThreads();
  const long SlotBytes = static_cast<long>(kDistRows) * K * static_cast<long>(sizeof(double));
  const int Slots = static_cast<int>(
      std::min<long>(NB, std::max<long>(2L * Team, std::min<long>(8L * Team, kDistSlotBytes / SlotBytes))));
  TScratch Buf(static_cast<size_t>(Slots) * kDistRows * K);
  std::vector<int> Cnt(static_cast<size_t>(Slots) * kDistRows);
  std::vector<int> TermFlags(static_cast<size_t>(Slots));
  const auto SlotOf = [&](int b) { return static_cast<size_t>(b % Slots); };
  double E = 0.0;
  ParallelPipeline(
      NB, Team, Slots,
      [&](int b) {
        const int i0 = 1 + b * kDistRows, i1 = std::min(N, i0 + kDistRows - 1);
        for (int Step = 0; Step < Steps; ++Step) {
          const int d0 = 1 + Step * kDistDepth;
          GTM_DISPATCH(Isa, Dist2Rows, (P, Kp, Z, i0, i1, K, d0, std::min(D, d0 + kDistDepth - 1), Dist2));
        }
        const size_t S = SlotOf(b);
        const int Pending = FPTakeFlags();
        RowTerms(R, Dist2, i0, i1 - i0 + 1, K, Buf.Data() + S * kDistRows * K, Cnt.data() + S * kDistRows);
        TermFlags[S] = FPTakeFlags();
        FPRestoreFlags(Pending);
      },
      [&](int b) {
        const int i0 = 1 + b * kDistRows, i1 = std::min(N, i0 + kDistRows - 1);
        const size_t S = SlotOf(b);
        FPRestoreFlags(TermFlags[S]);
        E = AddTerms(Buf.Data() + S * kDistRows * K, Cnt.data() + S * kDistRows, i1 - i0 + 1, K, E);
      });
  FPCheckValue(E);
  return E;
}

void Expectation(const TMatrix& Dist2, double Beta, double Floor, int ILo, int IHi, int K, TMatrix& R) {
  const EIsa Isa = Dispatch::ActiveIsa();
  if (IHi < ILo || K < 1) return;
  const long Kp = (K + 7) / 8 * 8;
  const bool AnyBad = ParallelAny(ILo, IHi, Work3(IHi - ILo + 1, K, 4), [&](int From, int To) {
    TScratch Buf(static_cast<size_t>(Kp) * kEColumns);
    bool Bad = false;
    for (int i0 = From; i0 <= To; i0 += kEColumns) {
      const int Cnt = std::min(kEColumns, To - i0 + 1);
      GTM_DISPATCH(Isa, EColumns, (Dist2, Beta, Floor, i0, Cnt, K, Buf.Data(), Kp, R, Bad));
    }
    return Bad;
  });
  if (AnyBad) FPRaiseInvalid();
  FPCheck();
}

void NodeTotals(const TMatrix& R, int K, int N, TVector& G) {
  if (K < 1) return;
  // Eight independent sums at a time, each in ascending i.
  ParallelChunks(1, K, Work3(K, N, 1), [&](int From, int To) {
    int k = From;
    for (; k + 7 <= To; k += 8) {
      const double* P[8];
      double S[8];
      for (int b = 0; b < 8; ++b) {
        P[b] = R[k + b].data();
        S[b] = 0.0;
      }
      for (int i = 1; i <= N; ++i)
        for (int b = 0; b < 8; ++b) S[b] = S[b] + P[b][i];
      for (int b = 0; b < 8; ++b) G[k + b] = S[b];
    }
    for (; k <= To; ++k) {
      const double* P = R[k].data();
      double S = 0.0;
      for (int i = 1; i <= N; ++i) S = S + P[i];
      G[k] = S;
    }
  });
  FPCheck();
}

void WeightSystem(const TMatrix& Phi, const TVector& G, int K, int M, TMatrix& PGP) {
  const EIsa Isa = Dispatch::ActiveIsa();
  if (M < 1) return;
  ParallelChunks(1, M, Work3(K, M, M),
                 [&](int From, int To) { GTM_DISPATCH(Isa, PGPRows, (Phi, G, From, To, K, M, PGP)); });
  FPCheck();
}

void WeightedSums(const TMatrix& R, const TMatrix& Z, int K, int N, int D, TMatrix& RZ, const std::vector<int>* Order) {
  const EIsa Isa = Dispatch::ActiveIsa();
  if (K < 1 || D < 1) return;
  std::vector<int> Plain;
  if (Order == nullptr || static_cast<int>(Order->size()) != K) {
    Plain.resize(static_cast<size_t>(K));
    for (int k = 0; k < K; ++k) Plain[static_cast<size_t>(k)] = k + 1;
    Order = &Plain;
  }
  const bool ZFinite = AllFinite(Z, 1, N, D);
  // Rows of Z per block: about 512 KB of them, so that they stay in L2 while every node
  // block of the thread passes over them.
  const int RowBlock = std::clamp(static_cast<int>((512 * 1024) / (static_cast<long>(D) * 8)), 16, 1024);
  // Every chunk of nodes sweeps all of Z, so the nodes are cut into only two chunks a
  // thread: still enough that a descheduled thread holds up little.
  const int Team = ParallelTeamSize(Work3(K, N, D));
  const int Chunks = Team * 2;
  // The blocks of eight are dealt out to the chunks in turn, so that each chunk takes
  // blocks from all over the order: in map order, a stretch of it may lie where few
  // molecules are (and skip most rows) or where many are.
  std::vector<int> Dealt;
  Dealt.reserve(static_cast<size_t>(K));
  const int Blocks = K / 8;  // whole ones; the rest stays at the end
  for (int c = 0; c < Chunks; ++c)
    for (int b = c; b < Blocks; b += Chunks)
      for (int k = b * 8; k < b * 8 + 8; ++k) Dealt.push_back((*Order)[static_cast<size_t>(k)]);
  for (int k = Blocks * 8; k < K; ++k) Dealt.push_back((*Order)[static_cast<size_t>(k)]);
  const int* Ord = Dealt.data() - 1;  // positions 1..K
  ParallelChunkRange(1, K, Team, Chunks, 8, [&](int From, int To) {
    std::vector<const double*> ZP(static_cast<size_t>(RowBlock));
    TScratch Pk(static_cast<size_t>(RowBlock) * 8);
    TVector Spare(static_cast<size_t>(D) + 1);
    GTM_DISPATCH(Isa, RZNodes,
                 (R, Z, ZFinite, Ord, From, To, N, D, RowBlock, ZP.data(), Pk.Data(), Spare.data(), RZ));
  });
  FPCheck();
}

namespace {

// Position of (X, Y) on the Hilbert curve through a 2^Bits x 2^Bits grid.
std::uint64_t HilbertIndex(std::uint32_t X, std::uint32_t Y, int Bits) {
  std::uint64_t D = 0;
  for (std::uint32_t S = 1u << (Bits - 1); S > 0; S >>= 1) {
    const std::uint32_t Rx = (X & S) ? 1 : 0, Ry = (Y & S) ? 1 : 0;
    D += static_cast<std::uint64_t>(S) * S * ((3 * Rx) ^ Ry);
    if (Ry == 0) {
      if (Rx == 1) {
        const std::uint32_t Last = (1u << Bits) - 1;
        X = Last - X;
        Y = Last - Y;
      }
      std::swap(X, Y);
    }
  }
  return D;
}

}  // namespace

std::vector<int> MapOrder(const TMatrix& X, int K) {
  constexpr int Bits = 16;
  const auto Cell = [](double V) {
    const double C = std::clamp((V + 1.0) * 0.5, 0.0, 1.0) * ((1 << Bits) - 1);
    return static_cast<std::uint32_t>(C == C ? C : 0.0);
  };
  std::vector<std::pair<std::uint64_t, int>> Keys;
  for (int k = 1; k <= K && static_cast<size_t>(k) < X.size() && X[k].size() > 2; ++k)
    Keys.push_back({HilbertIndex(Cell(X[k][1]), Cell(X[k][2]), Bits), k});
  std::vector<int> Order;
  if (static_cast<int>(Keys.size()) != K) return Order;
  std::stable_sort(Keys.begin(), Keys.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  for (const auto& Kv : Keys) Order.push_back(Kv.second);
  return Order;
}

void RightHandSides(const TMatrix& Phi, const TMatrix& RZ, int K, int M, int D, TMatrix& PrZ) {
  const EIsa Isa = Dispatch::ActiveIsa();
  if (D < 1 || M < 1) return;
  ParallelChunks(1, D, Work3(K, M, D), [&](int From, int To) {
    TScratch Acc(static_cast<size_t>(kRhsBlock) * M);
    GTM_DISPATCH(Isa, Rhs, (Phi, RZ, From, To, K, M, Acc.Data(), PrZ));
  });
  FPCheck();
}

double ErrorSum(const TMatrix& R, const TMatrix& Dist2, int N, int K) {
  double E = 0.0;
  if (N < 1 || K < 1) return E;
  // The terms are formed in parallel a chunk of rows at a time; the running sum then takes
  // the non-zero ones in the plain order.
  constexpr int G = 32;
  const int Block = std::min((N + G - 1) / G * G, std::max(G, (1 << 20) / K / G * G));
  TScratch Buf(static_cast<size_t>(Block) * K);
  std::vector<int> Cnt(static_cast<size_t>(Block));
  for (int c0 = 1; c0 <= N; c0 += Block) {
    const int c1 = std::min(N, c0 + Block - 1);
    const int Groups = (c1 - c0) / G + 1;
    ParallelFor(0, Groups - 1, Work3(c1 - c0 + 1, K, 1), [&](int g) {
      const int i0 = c0 + g * G;
      RowTerms(R, Dist2, i0, std::min(G, c1 - i0 + 1), K, Buf.Data() + static_cast<size_t>(g) * G * K,
               Cnt.data() + static_cast<size_t>(g) * G);
    });
    for (int c = 0; c <= c1 - c0; ++c) {
      const double* P = Buf.Data() + static_cast<size_t>(c) * K;
      for (int t = 0, n = Cnt[static_cast<size_t>(c)]; t < n; ++t) E = E + P[t];
    }
  }
  FPCheckValue(E);
  return E;
}

double LogLikelihood(const TMatrix& Dist2, double Beta, double Floor, int ILo, int IHi, int K, int D,
                     TVector& LLM) {
  const EIsa Isa = Dispatch::ActiveIsa();
  double Sum = 0.0;
  if (IHi < ILo) return Sum;
  const double Base = 0.5 * static_cast<double>(D) * std::log(Beta / 6.28318530718) - std::log(static_cast<double>(K));
  const bool AnyBad = ParallelAny(ILo, IHi, Work3(IHi - ILo + 1, K, 4), [&](int From, int To) {
    bool Bad = false;
    TScratch Buf(static_cast<size_t>(K) * kLLRows);
    GTM_DISPATCH(Isa, LLRows, (Dist2, Beta, Floor, Base, From, To, K, Buf.Data(), LLM, Bad));
    return Bad;
  });
  if (AnyBad) FPRaiseInvalid();
  for (int i = ILo; i <= IHi; ++i) Sum = Sum + LLM[i];
  FPCheckValue(Sum);
  return Sum;
}

}  // namespace GTMKernels
