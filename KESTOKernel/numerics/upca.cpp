#include "KESTOKernel/numerics/upca.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KESTOKernel/numerics/upcacoded.h"
#include "KESTOKernel/numerics/upcavec.h"
#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Platform/Random.h"

// Layout of the hot loops. The matrices hold each row in its own vector, so:
// - column sums sweep the rows in ascending order and add each row into a block of
//   running sums (contiguous, vectorised over the columns); the columns are split
//   between threads, every column's sum is still taken row after row;
// - row products run over the variables in ascending order with one accumulator per
//   row, several rows at a time for instruction-level parallelism, rows split between
//   threads;
// - with one thread, NIPALS takes each pass's scores and the next column sums in one
//   sweep, while a group of rows is in cache;
// - NIPALS of several components works on coded columns when each column has few values
//   (upcacoded.h), on a copy of the rows otherwise.
// Each output element is thus computed with exactly the arithmetic of the plain loop,
// whatever the thread count.

namespace {

constexpr int kColBlock = 1024;  // running sums of one block stay in L1
constexpr double kScanStart = 1.7E308;

long WorkOf(int Rows, int Nvar) {
  return static_cast<long>(std::max(Rows, 0)) * static_cast<long>(std::max(Nvar, 0));
}

int RowCount(int Lb, int Ub) { return Ub >= Lb ? Ub - Lb + 1 : 0; }

// Rows Lb..Ub of A must exist and hold elements up to Nvar.
void CheckRows(const TMatrix& A, int Lb, int Ub, int Nvar) {
  if (Lb > Ub) return;
  if (Lb < 0) RaiseListIndex(Lb);
  if (Nvar < 1) return;
  if (static_cast<std::size_t>(Ub) >= A.size()) RaiseListIndex(Ub);
  for (int i = Lb; i <= Ub; ++i)
    if (A[i].size() <= static_cast<std::size_t>(Nvar)) RaiseListIndex(Nvar);
}

void CheckVector(const TVector& V, int Nvar) {
  if (Nvar >= 1 && V.size() <= static_cast<std::size_t>(Nvar)) RaiseListIndex(Nvar);
}

// Acc[k], k = From..To, takes Term(Row, i, k) of every row i = Lb..Ub in ascending order.
// Four rows are folded per step, added one after the other as in the plain loop.
template <class F>
KESTO_KERNEL_INLINE void SweepColumns(const TMatrix& A, int Lb, int Ub, int From, int To, double* Acc, F Term) {
  for (int B = From; B <= To; B += kColBlock) {
    const int E = std::min(To, B + kColBlock - 1);
    int i = Lb;
    for (; i + 3 <= Ub; i += 4) {
      const double* __restrict A0 = A[i].data();
      const double* __restrict A1 = A[i + 1].data();
      const double* __restrict A2 = A[i + 2].data();
      const double* __restrict A3 = A[i + 3].data();
      double* __restrict S = Acc;
      for (int k = B; k <= E; ++k) {
        double V = S[k];
        V = V + Term(A0, i, k);
        V = V + Term(A1, i + 1, k);
        V = V + Term(A2, i + 2, k);
        V = V + Term(A3, i + 3, k);
        S[k] = V;
      }
    }
    for (; i <= Ub; ++i) {
      const double* __restrict A0 = A[i].data();
      double* __restrict S = Acc;
      for (int k = B; k <= E; ++k) S[k] = S[k] + Term(A0, i, k);
    }
  }
}

// The column sums of the statistics in their vector builds: the plain values, and the
// squared deviations from M.
template <int W>
KESTO_KERNEL_INLINE void SumValuesBody(const TMatrix& A, int Lb, int Ub, int From, int To, double* Acc) {
  SweepColumns(A, Lb, Ub, From, To, Acc, [](const double* Row, int, int k) { return Row[k]; });
}

template <int W>
KESTO_KERNEL_INLINE void SumSquaredDeviationsBody(const TMatrix& A, int Lb, int Ub, int From, int To, const double* M,
                                                  double* Acc) {
  SweepColumns(A, Lb, Ub, From, To, Acc, [M](const double* Row, int, int k) {
    const double d = Row[k] - M[k];
    return d * d;
  });
}

KESTO_VARIANTS(SumValues, (const TMatrix& A, int Lb, int Ub, int From, int To, double* Acc),
               (A, Lb, Ub, From, To, Acc), (8), (4), (2))
KESTO_VARIANTS(SumSquaredDeviations,
               (const TMatrix& A, int Lb, int Ub, int From, int To, const double* M, double* Acc),
               (A, Lb, Ub, From, To, M, Acc), (8), (4), (2))

// Acc[k] = the column sums of A (of its squared deviations from M when M is given),
// k = 1..Nvar, columns split between threads.
void ColumnSums(const TMatrix& A, int Lb, int Ub, int Nvar, double* Acc, const double* M) {
  const Dispatch::EIsa Isa = Dispatch::ActiveIsa();
  ParallelChunks(1, Nvar, WorkOf(RowCount(Lb, Ub), Nvar), [&](int From, int To) {
    std::fill(Acc + From, Acc + To + 1, 0.0);
    if (M == nullptr)
      KESTO_DISPATCH(Isa, SumValues, (A, Lb, Ub, From, To, Acc))
    else
      KESTO_DISPATCH(Isa, SumSquaredDeviations, (A, Lb, Ub, From, To, M, Acc))
  });
}

// ---------------------------------------------------------------------------------------
// NIPALS passes: the scores of a block of rows and, while the block is in cache, its share
// of the next loadings.

using Dispatch::LoadV;
using Dispatch::StoreV;
using Dispatch::TVec;

using UpcaVec::Transpose;

constexpr int kScoreGroup = 8;  // rows scored together: eight streams from memory

// Out[j] = sum over c = 1..Nvar ascending of Rows[j][c] * C[c], j < NR (at most eight rows).
// Vector lanes hold rows, so every lane is one row's sum in the plain order; a W x W tile
// is transposed to give the lanes their column. Missing rows repeat the last one.
// Ahead: the rows scored next (NAhead of them), fetched into the cache meanwhile: rows are
// separate arrays, and the hardware prefetcher stops at every page boundary.
template <int W>
KESTO_KERNEL_INLINE void ScoreRowsBody(const double* const* Rows, int NR, const double* const* Ahead, int NAhead,
                                       const double* C, int Nvar, double* Out) {
  using V = typename TVec<W>::V;
  constexpr int NG = kScoreGroup / W;
  const double* P[kScoreGroup];
  const double* A[kScoreGroup];
  for (int j = 0; j < kScoreGroup; ++j) P[j] = Rows[j < NR ? j : NR - 1];
  for (int j = 0; j < kScoreGroup; ++j) A[j] = NAhead > 0 ? Ahead[j < NAhead ? j : NAhead - 1] : P[j];
  V Acc[NG];
#pragma GCC unroll 8
  for (int g = 0; g < NG; ++g) Acc[g] = V{};
  int c = 1;
  for (; c + W - 1 <= Nvar; c += W) {
    if (((c - 1) & 7) == 0)
#pragma GCC unroll 8
      for (int j = 0; j < kScoreGroup; ++j) __builtin_prefetch(A[j] + c + 8);
#pragma GCC unroll 8
    for (int g = 0; g < NG; ++g) {
      V T[W];
#pragma GCC unroll 8
      for (int i = 0; i < W; ++i) LoadV(T[i], P[g * W + i] + c);
      Transpose<W>(T);
#pragma GCC unroll 8
      for (int i = 0; i < W; ++i) Acc[g] = Acc[g] + T[i] * C[c + i];
    }
  }
  alignas(64) double S[kScoreGroup];
#pragma GCC unroll 8
  for (int g = 0; g < NG; ++g) StoreV(S + g * W, Acc[g]);
  for (; c <= Nvar; ++c)
    for (int j = 0; j < kScoreGroup; ++j) S[j] = S[j] + P[j][c] * C[c];
  for (int j = 0; j < NR; ++j) Out[j] = S[j];
}

// Q[c] = Q[c] + Rows[0][c] * T[0], then + Rows[1][c] * T[1], ... for c = C0..C1: the rows
// of a block added to a slice of the running column sums, in row order.
template <int W>
KESTO_KERNEL_INLINE void AddRowsBody(const double* const* Rows, const double* T, int NR, int C0, int C1, double* Q) {
  using V = typename TVec<W>::V;
  constexpr int NV = 4;
  int c = C0;
  for (; c + NV * W - 1 <= C1; c += NV * W) {
    V Acc[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) LoadV(Acc[v], Q + c + v * W);
    for (int r = 0; r < NR; ++r) {
      const double* Z = Rows[r] + c;
      const double t = T[r];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        V X;
        LoadV(X, Z + v * W);
        Acc[v] = Acc[v] + X * t;
      }
    }
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) StoreV(Q + c + v * W, Acc[v]);
  }
  for (; c + W - 1 <= C1; c += W) {
    V Acc;
    LoadV(Acc, Q + c);
    for (int r = 0; r < NR; ++r) {
      V X;
      LoadV(X, Rows[r] + c);
      Acc = Acc + X * T[r];
    }
    StoreV(Q + c, Acc);
  }
  for (; c <= C1; ++c) {
    double A = Q[c];
    for (int r = 0; r < NR; ++r) A = A + Rows[r][c] * T[r];
    Q[c] = A;
  }
}

KESTO_VARIANTS(ScoreRows,
               (const double* const* Rows, int NR, const double* const* Ahead, int NAhead, const double* C, int Nvar,
                double* Out),
               (Rows, NR, Ahead, NAhead, C, Nvar, Out), (8), (4), (2))
KESTO_VARIANTS(AddRows, (const double* const* Rows, const double* T, int NR, int C0, int C1, double* Q),
               (Rows, T, NR, C0, C1, Q), (8), (4), (2))

// One NIPALS pass over rows Lb..Ub as one ordered sweep over the rows.
//
// The rows are cut into blocks that stay in a core's cache. A block is scored one group of
// rows at a time (each score a sum over the variables in order), then added to every slice
// of the column sums Q and to the chain of the two score sums s and d: the lanes of the
// sweep, each of which takes the blocks in ascending order, so every column sum runs over
// the rows in ascending order with one accumulator, as in the plain loop.
class TPassRunner {
public:
  TPassRunner(std::vector<double*>& Rows, int Nvar) : FRows(Rows), FNvar(Nvar), FCount(static_cast<int>(Rows.size())) {
    // Blocks of about 256 KB, whole groups of score rows.
    FBlock = std::clamp(static_cast<int>(32768 / std::max(Nvar, 1)), kScoreGroup, 1024) / kScoreGroup * kScoreGroup;
    FBlocks = (FCount + FBlock - 1) / FBlock;
  }

  // Scores Tn (when ScoresGiven is false: Tn := Z C, and the sums s, d of the new and old
  // scores To) and Q := the sums over the rows of Z[r][c] * Tn[r], on a team of Team.
  void Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q, bool ScoresGiven,
           double& S, double& D) {
    const std::vector<std::pair<int, int>>& Slices = SlicesFor(Team);
    const int NS = static_cast<int>(Slices.size());
    std::fill(Q + 1, Q + FNvar + 1, 0.0);
    double Ss = 0.0, Dd = 0.0;
    const auto Score = [&](int b, int Step) {
      if (ScoresGiven) return true;
      const int R0 = b * FBlock;
      const int NR = std::min(FBlock, FCount - R0);
      const int g = Step * kScoreGroup;
      // The next group of this block, or the start of the block this thread takes next.
      const int Next = g + kScoreGroup < NR ? R0 + g + kScoreGroup : R0 + FBlock * Team;
      const int NAhead = std::max(0, std::min(kScoreGroup, FCount - Next));
      KESTO_DISPATCH(Isa, ScoreRows,
                     (FRows.data() + R0 + g, std::min(kScoreGroup, NR - g), FRows.data() + std::min(Next, FCount - 1),
                      NAhead, C, FNvar, Tn + R0 + g));
      return g + kScoreGroup >= NR;
    };
    const auto Add = [&](int b, int Lane) {
      const int R0 = b * FBlock;
      const int NR = std::min(FBlock, FCount - R0);
      const double* T = Tn + R0;
      if (Lane < NS) {
        KESTO_DISPATCH(Isa, AddRows, (FRows.data() + R0, T, NR, Slices[Lane].first, Slices[Lane].second, Q));
        return;
      }
      const double* O = To + R0;
      for (int r = 0; r < NR; ++r) {
        Ss = Ss + T[r] * T[r];
        Dd = Dd + (O[r] - T[r]) * (O[r] - T[r]);
      }
    };
    ParallelSweep(FBlocks, NS + (ScoresGiven ? 0 : 1), Team, Score, Add);
    S = Ss;
    D = Dd;
  }

private:
  // Slices of whole cache lines, a few per thread so that the blocks rarely queue.
  const std::vector<std::pair<int, int>>& SlicesFor(int Team) {
    if (FSlices.size() <= static_cast<std::size_t>(Team)) FSlices.resize(static_cast<std::size_t>(Team) + 1);
    auto& Sl = FSlices[static_cast<std::size_t>(Team)];
    if (Sl.empty()) {
      const int Lines = (FNvar + 7) / 8;
      const int Want = Team <= 1 ? 1 : std::min(Lines, 2 * Team);
      const int PerSlice = (Lines + Want - 1) / Want * 8;
      for (int c0 = 1; c0 <= FNvar; c0 += PerSlice) Sl.push_back({c0, std::min(FNvar, c0 + PerSlice - 1)});
    }
    return Sl;
  }

  std::vector<double*>& FRows;
  int FNvar, FCount;
  int FBlock = 8, FBlocks = 0;
  std::vector<std::vector<std::pair<int, int>>> FSlices;
};

// Z[i][k] = (X[i][k] - Mc[k]) / Sc[k], 0 where Sc[k] = 0; with Acc, also the column sums
// of the new Z (rows ascending).
void FillScaled(const TMatrix& X, int Lb, int Ub, int Nvar, const TVector& Mc, const TVector& Sc,
                TMatrix& Z, double* Acc) {
  // Columns with a zero scale are computed as (0 - 0) / 1, which gives their 0 without a
  // division that would raise a spurious fault.
  TVector Keep(Nvar + 1, 0.0), Md(Nvar + 1, 0.0), Sd(Nvar + 1, 1.0);
  for (int k = 1; k <= Nvar; ++k)
    if (Sc[k] != 0.0) {
      Keep[k] = 1.0;
      Md[k] = Mc[k];
      Sd[k] = Sc[k];
    }
  const double* Kp = Keep.data();
  const double* Mp = Md.data();
  const double* Sp = Sd.data();
  if (Acc == nullptr) {
    ParallelFor(Lb, Ub, WorkOf(RowCount(Lb, Ub), Nvar), [&](int i) {
      const double* x = X[i].data();
      double* z = Z[i].data();  // may be x: the call can scale in place
      for (int k = 1; k <= Nvar; ++k) {
        const double v = x[k];
        z[k] = ((Kp[k] != 0.0 ? v : 0.0) - Mp[k]) / Sp[k];
      }
    });
    return;
  }
  ParallelChunks(1, Nvar, WorkOf(RowCount(Lb, Ub), Nvar), [&](int From, int To) {
    double* __restrict S = Acc;
    std::fill(S + From, S + To + 1, 0.0);
    for (int i = Lb; i <= Ub; ++i) {
      const double* x = X[i].data();
      double* z = Z[i].data();
      for (int k = From; k <= To; ++k) {
        const double v = x[k];
        const double w = ((Kp[k] != 0.0 ? v : 0.0) - Mp[k]) / Sp[k];
        z[k] = w;
        S[k] = S[k] + w;
      }
    }
  });
}

// Running minimum and maximum of every column over the rows in ascending order, starting
// at +-1.7E308. Returns true when a NaN took part in a comparison.
bool ScanColumns(const TMatrix& X, int Lb, int Ub, int Nvar, TVector& Mn, TVector& Mx) {
  TVector Seen(Nvar + 1, 0.0);  // keeps a NaN of its column; a select, so the loop vectorises
  ParallelChunks(1, Nvar, WorkOf(RowCount(Lb, Ub), Nvar), [&](int From, int To) {
    double* __restrict Lo = Mn.data();
    double* __restrict Hi = Mx.data();
    double* __restrict Nan = Seen.data();
    std::fill(Lo + From, Lo + To + 1, kScanStart);
    std::fill(Hi + From, Hi + To + 1, -kScanStart);
    for (int i = Lb; i <= Ub; ++i) {
      const double* x = X[i].data();
      for (int k = From; k <= To; ++k) {
        const double v = x[k];
        Lo[k] = v < Lo[k] ? v : Lo[k];
        Hi[k] = v > Hi[k] ? v : Hi[k];
        Nan[k] = v != v ? v : Nan[k];
      }
    }
  });
  for (int k = 1; k <= Nvar; ++k)
    if (std::isnan(Seen[k])) return true;
  return false;
}

// Lets a window process its events between the passes of a long run: after a pass, once
// kLiveInterval has gone by since the start or the last time. A quick run processes none.
class TLiveWindow {
public:
  void Pass() {
    const auto Now = std::chrono::steady_clock::now();
    if (Now - FLast < kLiveInterval) return;
    FLast = Now;
    ProcessMessages();
  }

private:
  static constexpr std::chrono::milliseconds kLiveInterval{100};
  std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

// Rows Lb..Ub of Z that NIPALS touches; its own vectors are sized through DimVector.
void CheckNipals(const TMatrix& Z, int Lb, int Ub, int Nvar) {
  if (Nvar > MaxSize) RaiseListIndex(Nvar);
  CheckRows(Z, Lb, Ub, Nvar);
}

// The loadings from the column sums Q of the scores and their sum of squares s, scaled to
// unit length.
void NextLoadings(const double* Q, double s, int Nvar, double* C) {
  for (int c = 1; c <= Nvar; ++c) C[c] = Q[c] / s;
  double k = 0.0;
  for (int c = 1; c <= Nvar; ++c) k = k + C[c] * C[c];
  k = std::sqrt(k);
  for (int c = 1; c <= Nvar; ++c) C[c] = C[c] / k;
}

}  // namespace

void VecMean(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, TVector& M) {
  CheckRows(X, Lb, Ub, Nvar);
  CheckVector(M, Nvar);
  const int n = RowCount(Lb, Ub);
  if (Nvar < 1) return;
  if (n == 0) FPRaiseInvalid();  // the mean of no rows is 0 / 0
  TVector Acc(Nvar + 1, 0.0);  // M is written only when the means are sound
  ColumnSums(X, Lb, Ub, Nvar, Acc.data(), nullptr);
  for (int k = 1; k <= Nvar; ++k) Acc[k] = Acc[k] / n;
  FPCheck();
  std::copy(Acc.begin() + 1, Acc.end(), M.begin() + 1);
}

void VecSD(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, const TVector& M,
           TVector& S) {
  CheckRows(X, Lb, Ub, Nvar);
  CheckVector(M, Nvar);
  CheckVector(S, Nvar);
  const int n = RowCount(Lb, Ub);
  if (Nvar < 1) return;
  if (n == 0) FPRaiseInvalid();  // no deviation without rows
  TVector Acc(Nvar + 1, 0.0);  // S is written only when the deviations are sound
  const double* Mp = M.data();
  ColumnSums(X, Lb, Ub, Nvar, Acc.data(), Mp);
  for (int k = 1; k <= Nvar; ++k) Acc[k] = std::sqrt(Acc[k] / (n - 1));
  FPCheck();
  std::copy(Acc.begin() + 1, Acc.end(), S.begin() + 1);
}

void ScaleVar(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, const TVector& M,
              const TVector& S, TMatrix& Z) {
  CheckRows(X, Lb, Ub, Nvar);
  CheckRows(Z, Lb, Ub, Nvar);
  CheckVector(M, Nvar);
  CheckVector(S, Nvar);
  if (Nvar < 1 || Lb > Ub) return;
  for (int k = 1; k <= Nvar; ++k) FPCheckNaN(S[k]);  // every row compares S with 0
  FillScaled(X, Lb, Ub, Nvar, M, S, Z, nullptr);
  FPCheck();
}

void ScaleVar(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, TVector& M,
              TVector& S, TMatrix& Z, std::int32_t IStd) {
  CheckRows(X, Lb, Ub, Nvar);
  CheckRows(Z, Lb, Ub, Nvar);
  CheckVector(M, Nvar);
  CheckVector(S, Nvar);
  if (Nvar < 1) return;
  const int n = RowCount(Lb, Ub);
  const long Work = WorkOf(n, Nvar);

  switch (IStd) {
    case 1:
      ScaleVar(X, Lb, Ub, Nvar, M, S, Z);
      return;

    case 2: {
      const double* Mp = M.data();
      ParallelFor(Lb, Ub, Work, [&](int i) {
        const double* x = X[i].data();
        double* z = Z[i].data();
        for (int k = 1; k <= Nvar; ++k) z[k] = x[k] - Mp[k];
      });
      FPCheck();
      for (int k = 1; k <= Nvar; ++k) S[k] = 1.0;
      return;
    }

    case 3:
    case 4: {
      // The range of a column needs at least one value.
      if (n == 0) FPRaiseInvalid();
      // Centre and scale are built aside and handed over only when the call succeeds.
      TVector Mc(Nvar + 1, 0.0), Sc(Nvar + 1, 0.0);
      {
        TVector Lo(Nvar + 1), Hi(Nvar + 1);
        if (ScanColumns(X, Lb, Ub, Nvar, Lo, Hi)) FPRaiseInvalid();
        for (int k = 1; k <= Nvar; ++k) {
          Mc[k] = (Hi[k] + Lo[k]) * 0.5;
          Sc[k] = (Hi[k] - Lo[k]) * 0.5;
        }
      }
      if (IStd == 3) {
        FillScaled(X, Lb, Ub, Nvar, Mc, Sc, Z, nullptr);
      } else {
        TVector m(Nvar + 1, 0.0);
        FillScaled(X, Lb, Ub, Nvar, Mc, Sc, Z, m.data());
        for (int k = 1; k <= Nvar; ++k) {
          m[k] = m[k] / n;
          Mc[k] = m[k] * Sc[k] + Mc[k];
        }
        const double* mp = m.data();
        ParallelFor(Lb, Ub, Work, [&](int i) {
          double* __restrict z = Z[i].data();
          for (int k = 1; k <= Nvar; ++k) z[k] = z[k] - mp[k];
        });
      }
      FPCheck();
      for (int k = 1; k <= Nvar; ++k) {
        M[k] = Mc[k];
        S[k] = Sc[k];
      }
      return;
    }

    default:
      ParallelFor(Lb, Ub, Work, [&](int i) {
        const double* x = X[i].data();
        double* z = Z[i].data();
        if (x != z) std::copy(x + 1, x + Nvar + 1, z + 1);
      });
      for (int k = 1; k <= Nvar; ++k) {
        S[k] = 1.0;
        M[k] = 0.0;
      }
      return;
  }
}

namespace {

// Where the passes of a component find the block: the rows themselves, or their coded
// columns with the components found so far removed on the fly.
class TNipalsStore {
public:
  virtual ~TNipalsStore() = default;
  // One pass, as TPassRunner::Run.
  virtual void Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q,
                   bool ScoresGiven, double& S, double& D) = 0;
  // Removes the component with final scores T and loading C; its flags stay pending.
  virtual void Deflate(const double* T, const double* C) = 0;
};

// Rows Lb..Ub of Z, deflated in place.
class TDenseStore final : public TNipalsStore {
public:
  TDenseStore(TMatrix& Z, int Lb, int Ub, int Nvar) : FNvar(Nvar) {
    FRows.reserve(static_cast<std::size_t>(RowCount(Lb, Ub)));
    for (int r = Lb; r <= Ub; ++r) FRows.push_back(Z[r].data());
    FRunner = std::make_unique<TPassRunner>(FRows, Nvar);
  }
  void Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q, bool ScoresGiven,
           double& S, double& D) override {
    FRunner->Run(Team, Isa, C, To, Tn, Q, ScoresGiven, S, D);
  }
  void Deflate(const double* T, const double* C) override {
    // The product of a row with the final loading is the row's final score, computed in
    // the same order on the same values, so the scores serve as the deflation factors.
    const int Rows = static_cast<int>(FRows.size());
    const int Nvar = FNvar;
    ParallelFor(0, Rows - 1, WorkOf(Rows, Nvar), [&](int i) {
      double* __restrict z = FRows[static_cast<std::size_t>(i)];
      const double rho = T[i];
      for (int c = 1; c <= Nvar; ++c) z[c] = z[c] - rho * C[c];
    });
  }

private:
  std::vector<double*> FRows;
  int FNvar;
  std::unique_ptr<TPassRunner> FRunner;
};

class TCodedStore final : public TNipalsStore {
public:
  explicit TCodedStore(TCodedColumns& Codes) : FCodes(Codes) {}
  void Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q, bool ScoresGiven,
           double& S, double& D) override {
    FCodes.Run(Team, Isa, C, To, Tn, Q, ScoresGiven, S, D);
  }
  void Deflate(const double* T, const double* C) override { FCodes.Deflate(T, C); }

private:
  TCodedColumns& FCodes;
};

std::atomic<bool> gNipalsDense{false};
std::atomic<bool> gNipalsLastCoded{false};

// One component; Comp of Comps for the progress texts. Store holds rows Lb..Ub (Rows > 0)
// when Nvar >= 1.
void NipalsComponent(TNipalsStore& Store, TVector& C, double& L, std::int32_t Lb, std::int32_t Ub,
                     std::int32_t Nvar, double CEps, std::int32_t IterMax, int Comp, int Comps) {
  const int Rows = RowCount(Lb, Ub);
  const long Work = WorkOf(Rows, Nvar);
  const int Team = Work < kParallelMinWork ? 1 : ParallelTeamSize(Work);
  const Dispatch::EIsa Isa = Dispatch::ActiveIsa();

  // Everything a pass needs is sized here; the passes allocate nothing.
  TVector Cn;
  DimVector(Cn, Nvar);
  TVector Q(Cn.size(), 0.0);  // sums over rows of Z[r][c] * t[r] for the current scores
  TVector T(static_cast<std::size_t>(std::max(Ub, -1) + 1), 0.0);
  TVector Tn(T.size(), 0.0);
  double* Cp = Cn.data();
  double* Qp = Q.data();
  // The runner works on rows counted from 0: scores at T + Lb.
  double* Tp = T.data() + std::max(Lb, 0);
  double* Tnp = Tn.data() + std::max(Lb, 0);

  for (int i = 0; i < Rows; ++i) Tp[i] = 1.0 - RandomReal();
  double s = 0.0;
  for (int i = 0; i < Rows; ++i) s = s + Tp[i] * Tp[i];

  double d = 0.0;
  int p = 0;
  TLiveWindow Live;
  // After each pass: its count, the change of the scores (d of an all-zero block is 0 by 0,
  // a failure), the window's turn, and whether the passes are done.
  const auto PassDone = [&] {
    ++p;
    FPCheckValue(d);
    const double Change = std::sqrt(d);
    FPCheckNaN(Change);
    FPCheckNaN(CEps);
    Live.Pass();
    if (ProgressWanted())
      ReportProgress("principal components " + std::to_string(Comp) + "/" + std::to_string(Comps) + ", pass " +
                     std::to_string(p) + "/" + std::to_string(static_cast<long long>(IterMax) + 1));
    return Change < CEps || p > IterMax;
  };
  if (Nvar >= 1 && Rows > 0) {
    TParallelTuner Tuner(Team);
    double Unused = 0.0;
    Store.Run(Team, Isa, Cp, Tp, Tp, Qp, true, Unused, Unused);
    for (;;) {
      // Loadings from the sums of the current scores, normalised.
      NextLoadings(Qp, s, Nvar, Cp);

      // New scores with their sums s and d, and the sums of the new scores over the rows:
      // the next loadings, or the eigenvalue's q after the last pass.
      Tuner.Run([&](int T) { Store.Run(T, Isa, Cp, Tp, Tnp, Qp, false, s, d); });
      std::swap(Tp, Tnp);
      if (PassDone()) break;
    }
  } else {
    // No variables or no rows: the plain loops, where every sum over them is 0.
    for (;;) {
      NextLoadings(Qp, s, Nvar, Cp);
      d = 0.0;
      s = 0.0;
      for (int i = 0; i < Rows; ++i) {
        const double o = Tp[i];
        Tp[i] = 0.0;
        s = s + Tp[i] * Tp[i];
        d = d + (o - Tp[i]) * (o - Tp[i]);
      }
      if (PassDone()) break;
    }
  }

  double Sum = 0.0;
  int Used = 0;
  for (int c = 1; c <= Nvar; ++c) {
    FPCheckNaN(Cp[c]);
    if (Cp[c] != 0.0) {
      Sum = Sum + Qp[c] / Cp[c];
      ++Used;
    }
  }
  double Lv = Used > 0 ? Sum / Used : 0.0;
  if (Ub > Lb) Lv = Lv / (Ub - Lb);
  FPCheckValue(Lv);

  if (p > IterMax) SetErrCode(MatNonConv);

  if (Nvar >= 1 && Rows > 0) Store.Deflate(Tp, Cp);
  FPCheck();

  C.swap(Cn);
  L = Lv;
}

}  // namespace

void SetNipalsDense(bool Dense) { gNipalsDense.store(Dense); }

bool NipalsLastCoded() { return gNipalsLastCoded.load(); }

void NIPALS(TMatrix& Z, TVector& C, double& L, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar,
            double CEps, std::int32_t IterMax) {
  CheckNipals(Z, Lb, Ub, Nvar);
  TDenseStore Store(Z, Lb, Ub, Nvar);
  NipalsComponent(Store, C, L, Lb, Ub, Nvar, CEps, IterMax, 1, 1);
}

void NIPALS(const TMatrix& Z, TMatrix& T, TVector& L, std::int32_t NPC, std::int32_t Lb, std::int32_t Ub,
            std::int32_t Nvar, double CEps, std::int32_t IterMax) {
  CheckNipals(Z, Lb, Ub, Nvar);
  if (NPC > MaxSize) RaiseListIndex(NPC);
  // Columns of few values are coded (no copy of the block); other blocks are copied and
  // deflated in place.
  TCodedColumns Codes;
  const bool Coded = !gNipalsDense.load() && Nvar >= 1 && Lb <= Ub && NPC >= 1 && Codes.Build(Z, Lb, Ub, Nvar);
  gNipalsLastCoded.store(Coded);
  TMatrix W;
  std::unique_ptr<TNipalsStore> Store;
  if (Coded) {
    Store = std::make_unique<TCodedStore>(Codes);
  } else {
    W = Z;
    Store = std::make_unique<TDenseStore>(W, Lb, Ub, Nvar);
  }
  TMatrix Tn;
  DimMatrix(Tn, Nvar, NPC);
  TVector Ln;
  DimVector(Ln, NPC);
  for (int p = 1; p <= NPC; ++p) {
    TVector C;
    double Lp = 0.0;
    NipalsComponent(*Store, C, Lp, Lb, Ub, Nvar, CEps, IterMax, p, NPC);
    for (int k = 0; k <= Nvar; ++k) Tn[k][p] = C[k];
    Ln[p] = Lp;
  }
  T.swap(Tn);
  L.swap(Ln);
}
