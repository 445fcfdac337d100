#include "Trelvo/UGTMMN.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/ulinalg.h"
#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/StdOut.h"
#include "Trelvo/UGTMKernels.h"

// How the loops stay bit-identical to the plain ones of the model:
// - Every output element has one accumulator that starts at +0 and takes its terms in the
//   plain order: a score R[k][i] over the row's cells in list order, a new weight
//   WNew[d][m] over the cells of descriptor d in list order, s over ascending k. Threads
//   and vector lanes hold different output elements only (rows of R, descriptors of
//   WNew, nodes, centres).
// - Terms that cannot change a sum are left out: the M-step skips a node whose
//   responsibility is exactly 0, since (0 * Phi) / WPhi is +-0 when Phi is finite and WPhi
//   is not 0 or NaN, and s (which starts at +0) never becomes -0. exp of an argument
//   below -760 rounds to +0 and is not called.
// - No fused multiply-add (-ffp-contract=off); exp and log are the scalar libm calls.

namespace {

bool IsNaN(double X) { return X != X; }

// exp(X), with arguments far below the smallest subnormal given as the +0 they round to.
inline double ExpOrZero(double X) { return X < -760.0 ? 0.0 : std::exp(X); }

// The cells of Z grouped by row: Cells[Start[i] .. Start[i + 1]) are the positions of row
// i's cells in list order. A cell outside rows 1..N or descriptors 1..D ends the request
// with a text that names it.
struct TRowIndex {
  std::vector<int> Start;
  std::vector<int> Cells;
};

[[noreturn]] void RaiseCell(const char* Op, const TRecMatrix& C, int N, int D) {
  RaiseError(std::string("ERROR TuGTMMN.") + Op + ": data cell (row " + std::to_string(C.IR) + ", descriptor " +
             std::to_string(C.IC) + ") outside rows 1.." + std::to_string(N) + " and descriptors 1.." +
             std::to_string(D) + ".");
}

TRowIndex GroupByRow(const TSMatrix& Z, int N, int D, const char* Op) {
  const std::vector<TRecMatrix>& Cells = Z.Cells();
  TRowIndex X;
  X.Start.assign(static_cast<size_t>(std::max(N, 0)) + 2, 0);
  for (const TRecMatrix& C : Cells) {
    if (C.IR < 1 || C.IR > N || C.IC < 1 || C.IC > D) RaiseCell(Op, C, N, D);
    ++X.Start[static_cast<size_t>(C.IR) + 1];
  }
  for (size_t i = 1; i < X.Start.size(); ++i) X.Start[i] += X.Start[i - 1];
  X.Cells.resize(Cells.size());
  std::vector<int> Pos(X.Start.begin(), X.Start.end() - 1);
  for (size_t p = 0; p < Cells.size(); ++p)
    X.Cells[static_cast<size_t>(Pos[static_cast<size_t>(Cells[p].IR)]++)] = static_cast<int>(p);
  return X;
}

// ---------------------------------------------------------------------------------------
// WPhi[d][k] := sum over m of W[d][m] * Phi[k][m], four descriptors and a chunk of nodes
// at a time. PhiT holds Phi transposed: PhiT[(m - 1) * K + (k - 1)] = Phi[k][m].

constexpr int kWPhiRows = 4;
constexpr int kWPhiNodes = 256;

template <int W>
KESTO_KERNEL_INLINE void WPhiTileBody(const double* PhiT, int KK, int MM, const double* const* Wr, int ND,
                                      double* const* Out) {
  alignas(64) double Acc[kWPhiRows][kWPhiNodes];
  for (int k0 = 0; k0 < KK; k0 += kWPhiNodes) {
    const int NK = std::min(kWPhiNodes, KK - k0);
    for (int j = 0; j < kWPhiRows; ++j)
      for (int c = 0; c < NK; ++c) Acc[j][c] = 0.0;
    for (int m = 1; m <= MM; ++m) {
      const double* P = PhiT + static_cast<size_t>(m - 1) * KK + k0;
      const double W0 = Wr[0][m], W1 = Wr[1][m], W2 = Wr[2][m], W3 = Wr[3][m];
      for (int c = 0; c < NK; ++c) {
        const double Pc = P[c];
        Acc[0][c] = Acc[0][c] + W0 * Pc;
        Acc[1][c] = Acc[1][c] + W1 * Pc;
        Acc[2][c] = Acc[2][c] + W2 * Pc;
        Acc[3][c] = Acc[3][c] + W3 * Pc;
      }
    }
    for (int j = 0; j < ND; ++j)
      for (int c = 0; c < NK; ++c) Out[j][k0 + c] = Acc[j][c];
  }
}
KESTO_VARIANTS(WPhiTile, (const double* PhiT, int KK, int MM, const double* const* Wr, int ND, double* const* Out),
               (PhiT, KK, MM, Wr, ND, Out), (8), (4), (2))
void WPhiTile(const double* PhiT, int KK, int MM, const double* const* Wr, int ND, double* const* Out) {
  KESTO_DISPATCH(Dispatch::ActiveIsa(), WPhiTile, (PhiT, KK, MM, Wr, ND, Out));
}

void NodeDistributions(const TMatrix& W, const TMatrix& Phi, int DD, int KK, int MM, TMatrix& WPhi) {
  if (DD < 1 || KK < 1) return;
  std::vector<double> PhiT(static_cast<size_t>(std::max(MM, 0)) * KK);
  for (int k = 1; k <= KK; ++k) {
    const double* P = Phi[k].data();
    for (int m = 1; m <= MM; ++m) PhiT[static_cast<size_t>(m - 1) * KK + (k - 1)] = P[m];
  }
  const int Tiles = (DD + kWPhiRows - 1) / kWPhiRows;
  ParallelFor(0, Tiles - 1, static_cast<long>(DD) * KK * std::max(MM, 1), [&](int t) {
    const int D0 = 1 + t * kWPhiRows;
    const int ND = std::min(kWPhiRows, DD - D0 + 1);
    const double* Wr[kWPhiRows];
    double* Out[kWPhiRows];
    // A short last tile repeats its last row; the repeats are not stored.
    for (int j = 0; j < kWPhiRows; ++j) {
      Wr[j] = W[D0 + std::min(j, ND - 1)].data();
      Out[j] = WPhi[D0 + std::min(j, ND - 1)].data() + 1;
    }
    WPhiTile(PhiT.data(), KK, MM, Wr, ND, Out);
  });
  FPCheck();
}

// LWPhi := ln WPhi, 0 where WPhi is exactly 0.
void LogTable(const TMatrix& WPhi, int DD, int KK, TMatrix& LWPhi) {
  const bool AnyNaN = ParallelAny(1, DD, static_cast<long>(DD) * KK * 16, [&](int From, int To) {
    bool Bad = false;
    for (int d = From; d <= To; ++d) {
      const double* P = WPhi[d].data();
      double* L = LWPhi[d].data();
      for (int k = 1; k <= KK; ++k) {
        const double X = P[k];
        Bad |= IsNaN(X);
        L[k] = X == 0.0 ? 0.0 : std::log(X);
      }
    }
    return Bad;
  });
  // The comparison with 0 of a NaN entry is an invalid operation.
  if (AnyNaN) FPRaiseInvalid();
  FPCheck();
}

// ---------------------------------------------------------------------------------------
// Scores of one row: Acc[k - 1] := sum over the row's cells (in list order) of
// v * LWPhi[d][k], from +0.

template <int W>
KESTO_KERNEL_INLINE void ScoreRowBody(const TRecMatrix* Cells, const int* Idx, int Cnt, const TMatrix& LWPhi, int KK,
                                      double* Acc) {
  for (int k = 0; k < KK; ++k) Acc[k] = 0.0;
  for (int c = 0; c < Cnt; ++c) {
    const TRecMatrix& Cell = Cells[Idx[c]];
    const double V = Cell.DVal;
    const double* L = LWPhi[Cell.IC].data() + 1;
    for (int k = 0; k < KK; ++k) Acc[k] = Acc[k] + V * L[k];
  }
}
KESTO_VARIANTS(ScoreRow, (const TRecMatrix* Cells, const int* Idx, int Cnt, const TMatrix& LWPhi, int KK, double* Acc),
               (Cells, Idx, Cnt, LWPhi, KK, Acc), (8), (4), (2))
void ScoreRow(const TRecMatrix* Cells, const int* Idx, int Cnt, const TMatrix& LWPhi, int KK, double* Acc) {
  KESTO_DISPATCH(Dispatch::ActiveIsa(), ScoreRow, (Cells, Idx, Cnt, LWPhi, KK, Acc));
}

// The largest score of a row, scanned from the first as the plain loop does; Bad is set
// when a score is NaN.
double RowMax(const double* Acc, int KK, bool& Bad) {
  double RMax = Acc[0];
  bool NaN = IsNaN(RMax);
  for (int k = 1; k < KK; ++k) {
    const double X = Acc[k];
    NaN |= IsNaN(X);
    if (X > RMax) RMax = X;
  }
  Bad |= NaN;
  return RMax;
}

// Shift by the row's largest score, exponentiate, divide by the sum (ascending k), as the
// column normalisation does: a zero sum gives zeros.
void FinishRow(double* Acc, int KK, bool& Bad) {
  const double RMax = RowMax(Acc, KK, Bad);
  for (int k = 0; k < KK; ++k) Acc[k] = ExpOrZero(Acc[k] - RMax);
  double S = 0.0;
  for (int k = 0; k < KK; ++k) S = S + Acc[k];
  if (IsNaN(S)) Bad = true;
  if (S != 0.0) {
    for (int k = 0; k < KK; ++k) Acc[k] = Acc[k] / S;
  } else {
    for (int k = 0; k < KK; ++k) Acc[k] = 0.0;
  }
}

constexpr int kERows = 16;  // rows per group: R is written 16 values (two lines) a node

void Responsibilities(const TSMatrix& Z, const TRowIndex& X, const TMatrix& LWPhi, int NN, int KK, TMatrix& R) {
  if (NN < 1 || KK < 1) return;
  const TRecMatrix* Cells = Z.Cells().data();
  const long Work = (static_cast<long>(Z.Count()) + NN) * KK * 2;
  const bool AnyBad = ParallelAny(1, NN, Work, [&](int From, int To) {
    std::vector<double> Buf(static_cast<size_t>(kERows) * KK);
    bool Bad = false;
    for (int i0 = From; i0 <= To; i0 += kERows) {
      const int Cnt = std::min(kERows, To - i0 + 1);
      for (int j = 0; j < Cnt; ++j) {
        const int i = i0 + j;
        double* Acc = Buf.data() + static_cast<size_t>(j) * KK;
        const int C0 = X.Start[static_cast<size_t>(i)];
        ScoreRow(Cells, X.Cells.data() + C0, X.Start[static_cast<size_t>(i) + 1] - C0, LWPhi, KK, Acc);
        FinishRow(Acc, KK, Bad);
      }
      for (int k = 1; k <= KK; ++k) {
        double* Rk = R[k].data() + i0;
        const double* Src = Buf.data() + (k - 1);
        for (int j = 0; j < Cnt; ++j) Rk[j] = Src[static_cast<size_t>(j) * KK];
      }
    }
    return Bad;
  });
  if (AnyBad) FPRaiseInvalid();
  FPCheck();
}

// ---------------------------------------------------------------------------------------
// The M-step. For a cell (i, d, v): s[m] := sum over the nodes k with WPhi[d][k] != 0 of
// R[k][i] * Phi[k][m] / WPhi[d][k]; WNew[d][m] += v * s[m] * W[d][m]. The responsibilities
// of each row are held compacted (node, value), ascending in k, so that a cell reads its
// row's column of R contiguously and meets only the nodes that can contribute. The
// quotients bound the step: one division per cell, node and centre, none of which may
// be replaced by a multiplication with a reciprocal.

struct TCompactR {
  std::vector<long> Start;  // row i: entries Start[i] .. Start[i + 1]
  std::vector<int> Node;
  std::vector<double> Val;
};

TCompactR CompactR(const TMatrix& R, int NN, int KK, bool SkipZeros) {
  TCompactR C;
  C.Start.assign(static_cast<size_t>(NN) + 2, 0);
  std::vector<int> Cnt(static_cast<size_t>(NN) + 1, 0);
  const long Work = static_cast<long>(NN) * KK;
  if (SkipZeros) {
    ParallelChunks(1, NN, Work, [&](int From, int To) {
      for (int k = 1; k <= KK; ++k) {
        const double* Rk = R[k].data();
        for (int i = From; i <= To; ++i) Cnt[static_cast<size_t>(i)] += Rk[i] != 0.0;
      }
    });
  } else {
    std::fill(Cnt.begin() + 1, Cnt.end(), KK);
  }
  for (size_t i = 1; i <= static_cast<size_t>(NN); ++i) C.Start[i + 1] = C.Start[i] + Cnt[i];
  const size_t Total = static_cast<size_t>(C.Start[static_cast<size_t>(NN) + 1]);
  C.Node.resize(Total);
  C.Val.resize(Total);
  ParallelChunks(1, NN, Work, [&](int From, int To) {
    std::vector<long> Pos(C.Start.begin() + From, C.Start.begin() + To + 1);
    for (int k = 1; k <= KK; ++k) {
      const double* Rk = R[k].data();
      for (int i = From; i <= To; ++i) {
        const double V = Rk[i];
        if (SkipZeros && V == 0.0) continue;
        const size_t P = static_cast<size_t>(Pos[static_cast<size_t>(i - From)]++);
        C.Node[P] = k;
        C.Val[P] = V;
      }
    }
  });
  return C;
}

// s of one cell over its row's responsibilities, a block of centres at a time held in
// registers: NV vectors of W lanes, then single vectors, then single centres.
template <int W>
struct TVecD {
  typedef double V __attribute__((vector_size(W * sizeof(double))));
};

template <int W, int NV>
[[gnu::always_inline]] inline void CellSumsBody(const int* Node, const double* Val, long E0, long E1,
                                                const TMatrix& Phi, const double* Wd, int MM, double* S) {
  using V = typename TVecD<W>::V;
  static_assert(sizeof(V) == W * sizeof(double));
  int m0 = 0;
  for (; m0 + NV * W <= MM; m0 += NV * W) {
    V Acc[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) Acc[v] = V{};
    for (long e = E0; e < E1; ++e) {
      const int k = Node[e];
      const double Wk = Wd[k];
      if (Wk == 0.0) continue;
      const double Rk = Val[e];
      const double* P = Phi[k].data() + 1 + m0;
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) {
        V Pv;
        std::memcpy(&Pv, P + v * W, sizeof(V));
        Acc[v] = Acc[v] + (Rk * Pv) / Wk;
      }
    }
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) std::memcpy(S + m0 + v * W, &Acc[v], sizeof(V));
  }
  for (; m0 + W <= MM; m0 += W) {
    V Acc = V{};
    for (long e = E0; e < E1; ++e) {
      const int k = Node[e];
      const double Wk = Wd[k];
      if (Wk == 0.0) continue;
      V Pv;
      std::memcpy(&Pv, Phi[k].data() + 1 + m0, sizeof(V));
      Acc = Acc + (Val[e] * Pv) / Wk;
    }
    std::memcpy(S + m0, &Acc, sizeof(V));
  }
  for (; m0 < MM; ++m0) {
    double Acc = 0.0;
    for (long e = E0; e < E1; ++e) {
      const int k = Node[e];
      const double Wk = Wd[k];
      if (Wk == 0.0) continue;
      Acc = Acc + (Val[e] * Phi[k][1 + m0]) / Wk;
    }
    S[m0] = Acc;
  }
}

// The cells of one part, in list order: s of each cell, then its term of WNew[d].
template <int W, int NV>
[[gnu::always_inline]] inline void UpdateCellsBody(const TRecMatrix* Cells, const int* Idx, int Cnt,
                                                   const TCompactR& CR, const TMatrix& Phi, const TMatrix& WPhi,
                                                   const TMatrix& Wt, int MM, double* S, TMatrix& WNew) {
  for (int c = 0; c < Cnt; ++c) {
    const TRecMatrix& Cell = Cells[Idx[c]];
    const size_t i = static_cast<size_t>(Cell.IR);
    CellSumsBody<W, NV>(CR.Node.data(), CR.Val.data(), CR.Start[i], CR.Start[i + 1], Phi, WPhi[Cell.IC].data(), MM,
                        S);
    const double V = Cell.DVal;
    const double* Wr = Wt[Cell.IC].data() + 1;
    double* Out = WNew[Cell.IC].data() + 1;
    for (int m = 0; m < MM; ++m) Out[m] = Out[m] + (V * S[m]) * Wr[m];
  }
}

#define MN_UPDATE_PARAMS                                                                                       \
  const TRecMatrix *Cells, const int *Idx, int Cnt, const TCompactR &CR, const TMatrix &Phi, const TMatrix &WPhi, \
      const TMatrix &Wt, int MM, double *S, TMatrix &WNew
#define MN_UPDATE_ARGS Cells, Idx, Cnt, CR, Phi, WPhi, Wt, MM, S, WNew

KESTO_VARIANTS(UpdateCells, (MN_UPDATE_PARAMS), (MN_UPDATE_ARGS), (8, 16), (4, 8), (2, 8))

// The build of the engine's kernels in use (tests may force a narrower one).
void UpdateCells(MN_UPDATE_PARAMS) { KESTO_DISPATCH(Dispatch::ActiveIsa(), UpdateCells, (MN_UPDATE_ARGS)); }

#undef MN_UPDATE_PARAMS
#undef MN_UPDATE_ARGS

}  // namespace

TuGTMMN::TuGTMMN() = default;

TuGTMMN::~TuGTMMN() = default;

std::unique_ptr<TGTMBase> TuGTMMN::CreateNew() const { return std::make_unique<TuGTMMN>(); }

void TuGTMMN::Init(int KSamples, int MTraits, double ASigma) {
  double Width = ASigma;
  // A NaN is not replaced: the base initialisation refuses it.
  if (ASigma <= 0.0) {
    const double Q = 4.0 / static_cast<double>(MTraits - 1);
    const double S = 2.0 / (std::sqrt(Q) * 2.0);
    // M = 1 divides by zero, M < 1 takes the root of a negative number: no line then.
    FPCheckValue(S);
    Width = S;
    WriteLnStdOut("Default RBF width value: " + GeneralNumText(Width, 15));
  }
  TGTMSparse::Init(KSamples, MTraits, Width);
}

void TuGTMMN::Init() {
  TGTMSparse::Init();
  NormalizeByLine(Phi(), 1, K(), 1, M());
  DimMatrix(FWPhi, D(), K());
  DimMatrix(FLWPhi, D(), K());
  DimVector(FPrior, K());
}

void TuGTMMN::Init(int NMax) {
  SetN(NMax);
  Init();
}

void TuGTMMN::Init(int KSamples, int MTraits, double ASigma, int NB) {
  FNBlk = NB;
  Init(KSamples, MTraits, ASigma);
}

void TuGTMMN::Project() { TGTMSparse::Project(); }

void TuGTMMN::ResetZ() { Z().Clear(); }

void TuGTMMN::ReDimR(int NewN, int NewK) { DimMatrix(R(), NewK, NewN); }

void TuGTMMN::Expectation() {
  const int NN = N(), DD = D(), KK = K(), MM = M();
  RequireRows(W(), DD, MM);
  RequireRows(Phi(), KK, MM);
  RequireRows(FWPhi, DD, KK);
  RequireRows(FLWPhi, DD, KK);
  RequireRows(R(), KK, NN);
  const TRowIndex X = GroupByRow(Z(), NN, DD, "Expectation");
  FPCheck();

  NodeDistributions(W(), Phi(), DD, KK, MM, FWPhi);
  NormalizeByColumn(FWPhi, 1, DD, 1, KK);
  LogTable(FWPhi, DD, KK, FLWPhi);
  Responsibilities(Z(), X, FLWPhi, NN, KK, R());
}

double TuGTMMN::Maximization() {
  const int NN = N(), DD = D(), KK = K(), MM = M();
  RequireRows(R(), KK, NN);
  RequireRows(Phi(), KK, MM);
  RequireRows(W(), DD, MM);
  RequireRows(FWPhi, DD, KK);
  const std::vector<TRecMatrix>& Cells = Z().Cells();
  for (const TRecMatrix& C : Cells)
    if (C.IR < 1 || C.IR > NN || C.IC < 1 || C.IC > DD) RaiseCell("Maximization", C, NN, DD);
  FPCheck();

  TMatrix WNew;
  DimMatrix(WNew, DD, MM);
  if (!Cells.empty() && MM >= 1) {
    const TCompactR CR = CompactR(R(), NN, KK, RowsFinite(Phi(), 1, KK, MM));

    // Descriptors split into parts of about equal work; each part is one thread's, and
    // walks its cells in list order.
    std::vector<double> DWork(static_cast<size_t>(DD) + 1, 0.0);
    double Total = 0.0;
    for (const TRecMatrix& C : Cells) {
      const size_t i = static_cast<size_t>(C.IR);
      const double Wk = 1.0 + static_cast<double>(CR.Start[i + 1] - CR.Start[i]);
      DWork[static_cast<size_t>(C.IC)] += Wk;
      Total += Wk;
    }
    const int Parts = std::max(1, std::min(DD, 32 * ParallelThreads()));
    // Each part is a run of descriptors, from PartFirstD on.
    std::vector<int> PartOf(static_cast<size_t>(DD) + 1, 0);
    std::vector<int> PartFirstD(static_cast<size_t>(Parts), DD + 1);
    {
      double Acc = 0.0;
      int P = 0;
      for (int d = 1; d <= DD; ++d) {
        PartOf[static_cast<size_t>(d)] = P;
        if (PartFirstD[static_cast<size_t>(P)] > DD) PartFirstD[static_cast<size_t>(P)] = d;
        Acc += DWork[static_cast<size_t>(d)];
        if (P < Parts - 1 && Acc >= Total * (P + 1) / Parts) ++P;
      }
    }
    std::vector<int> PartStart(static_cast<size_t>(Parts) + 1, 0);
    for (const TRecMatrix& C : Cells) ++PartStart[static_cast<size_t>(PartOf[static_cast<size_t>(C.IC)]) + 1];
    for (int p = 1; p <= Parts; ++p) PartStart[static_cast<size_t>(p)] += PartStart[static_cast<size_t>(p) - 1];
    std::vector<int> PartCells(Cells.size());
    {
      std::vector<int> Pos(PartStart.begin(), PartStart.end() - 1);
      for (size_t c = 0; c < Cells.size(); ++c) {
        int& At = Pos[static_cast<size_t>(PartOf[static_cast<size_t>(Cells[c].IC)])];
        PartCells[static_cast<size_t>(At++)] = static_cast<int>(c);
      }
    }

    const TMatrix& WP = FWPhi;
    const TMatrix& PhiM = Phi();
    const TMatrix& WW = W();
    const long Work = static_cast<long>(std::min(Total * MM, 1e15));
    // Parts are handed out one at a time, so that a slow core (or a part heavier than its
    // estimate) does not hold the others up; a part's result does not depend on its thread.
    std::vector<char> BadPart(static_cast<size_t>(Parts), 0);
    ParallelChunkRange(0, Parts - 1, ParallelTeamSize(Work), Parts, 1, [&](int P0, int P1) {
      std::vector<double> S(static_cast<size_t>(MM));
      for (int p = P0; p <= P1; ++p) {
        const int C0 = PartStart[static_cast<size_t>(p)], C1 = PartStart[static_cast<size_t>(p) + 1];
        if (C0 == C1) continue;
        // The test WPhi[d][k] != 0 of a NaN entry is an invalid operation: the part's
        // descriptors that have cells.
        bool Bad = false;
        for (int d = PartFirstD[static_cast<size_t>(p)]; d <= DD && PartOf[static_cast<size_t>(d)] == p; ++d) {
          if (DWork[static_cast<size_t>(d)] == 0.0) continue;
          const double* Row = WP[d].data();
          for (int k = 1; k <= KK; ++k) Bad |= IsNaN(Row[k]);
        }
        if (Bad) {
          BadPart[static_cast<size_t>(p)] = 1;
          continue;
        }
        UpdateCells(Cells.data(), PartCells.data() + C0, C1 - C0, CR, PhiM, WP, WW, MM, S.data(), WNew);
      }
    });
    if (std::find(BadPart.begin(), BadPart.end(), 1) != BadPart.end()) FPRaiseInvalid();
    FPCheck();
  }

  NormalizeByColumn(WNew, 1, DD, 1, MM);
  double Change = 0.0;
  const TMatrix& WW = W();
  for (int d = 1; d <= DD; ++d) {
    const double* Old = WW[d].data();
    const double* New = WNew[d].data();
    for (int m = 1; m <= MM; ++m) Change = Change + std::fabs(Old[m] - New[m]);
  }
  Change = Change / static_cast<double>(static_cast<std::int64_t>(DD) * static_cast<std::int64_t>(MM));
  FPCheckValue(Change);
  TMatrix& WOut = W();
  for (int d = 1; d <= DD; ++d) std::copy(WNew[d].begin() + 1, WNew[d].end(), WOut[d].begin() + 1);
  return Change;
}

double TuGTMMN::LogLikelyhood() {
  const int NN = N(), DD = D(), KK = K();
  RequireRows(FLWPhi, DD, KK);
  const TRowIndex X = GroupByRow(Z(), std::max(NN, 0), DD, "LogLikelyhood");
  // No term: the logarithm of an empty sum.
  if (NN < 1 || KK < 1) FPRaiseZeroDivide();
  FPCheck();
  const TRecMatrix* Cells = Z().Cells().data();
  const long Work = (static_cast<long>(Z().Count()) + NN) * KK * 2;

  // The largest score over all rows and nodes.
  std::vector<double> Max(static_cast<size_t>(NN) + 1, 0.0);
  const bool AnyBad = ParallelAny(1, NN, Work, [&](int From, int To) {
    std::vector<double> Acc(static_cast<size_t>(KK));
    bool Bad = false;
    for (int i = From; i <= To; ++i) {
      const int C0 = X.Start[static_cast<size_t>(i)];
      ScoreRow(Cells, X.Cells.data() + C0, X.Start[static_cast<size_t>(i) + 1] - C0, FLWPhi, KK, Acc.data());
      Max[static_cast<size_t>(i)] = RowMax(Acc.data(), KK, Bad);
    }
    return Bad;
  });
  if (AnyBad) FPRaiseInvalid();
  double MaxAll = Max[1];
  for (int i = 2; i <= NN; ++i)
    if (Max[static_cast<size_t>(i)] > MaxAll) MaxAll = Max[static_cast<size_t>(i)];

  // S = sum over rows, and within a row over nodes, of exp(PNK - max): the terms are made
  // in parallel a block of rows at a time and summed in that order.
  const int Block = std::min(NN, std::max(16, (1 << 20) / KK));
  std::vector<double> Terms(static_cast<size_t>(Block) * KK);
  double S = 0.0;
  for (int b0 = 1; b0 <= NN; b0 += Block) {
    const int b1 = std::min(NN, b0 + Block - 1);
    ParallelChunks(b0, b1, Work / NN * (b1 - b0 + 1), [&](int From, int To) {
      for (int i = From; i <= To; ++i) {
        double* T = Terms.data() + static_cast<size_t>(i - b0) * KK;
        const int C0 = X.Start[static_cast<size_t>(i)];
        ScoreRow(Cells, X.Cells.data() + C0, X.Start[static_cast<size_t>(i) + 1] - C0, FLWPhi, KK, T);
        for (int k = 0; k < KK; ++k) T[k] = ExpOrZero(T[k] - MaxAll);
      }
    });
    const double* T = Terms.data();
    const size_t Count = static_cast<size_t>(b1 - b0 + 1) * KK;
    for (size_t t = 0; t < Count; ++t) S = S + T[t];
  }
  const double Result =
      (MaxAll + std::log(S)) / static_cast<double>(static_cast<std::int64_t>(NN) * static_cast<std::int64_t>(KK));
  FPCheckValue(Result);
  return Result;
}

void TuGTMMN::Project(const TSMatrix& ZT) {
  const int DD = D(), KK = K(), MM = M();
  // Refused before anything changes: a cell the arrays have no place for, or arrays the
  // E-step cannot run on.
  for (const TRecMatrix& C : ZT.Cells())
    if (C.IR < 1 || C.IR > MaxSize || C.IC < 1 || C.IC > DD) RaiseCell("Project", C, MaxSize, DD);
  RequireRows(W(), DD, MM);
  RequireRows(Phi(), KK, MM);
  RequireRows(FWPhi, DD, KK);
  RequireRows(FLWPhi, DD, KK);

  TSMatrix& ZZ = Z();
  if (&ZT == &ZZ) {
    const TSMatrix Copy = ZT;
    ZZ.Clear();
    for (const TRecMatrix& C : Copy.Cells()) ZZ.AddElement(C.IR, C.IC, C.DVal);
  } else {
    ZZ.Clear();
    for (const TRecMatrix& C : ZT.Cells()) ZZ.AddElement(C.IR, C.IC, C.DVal);
  }
  SetN(ZZ.IRMax());
  DimMatrix(R(), KK, N());
  Expectation();
  Project();
}
