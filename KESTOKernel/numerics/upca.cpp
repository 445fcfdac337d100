#include "KESTOKernel/numerics/upca.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Random.h"

// Layout of the hot loops. The matrices hold each row in its own vector, so:
// - column sums sweep the rows in ascending order and add each row into a block of
//   running sums (contiguous, vectorised over the columns); the columns are split
//   between threads, every column's sum is still taken row after row;
// - row products run over the variables in ascending order with one accumulator per
//   row, several rows at a time for instruction-level parallelism, rows split between
//   threads;
// - with one thread, NIPALS takes each pass's scores and the next column sums in one
//   sweep, while a group of rows is in cache.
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
void SweepColumns(const TMatrix& A, int Lb, int Ub, int From, int To, double* Acc, F Term) {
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

// Acc[k] = sum over rows of Term, k = 1..Nvar, columns split between threads.
template <class F>
void ColumnSums(const TMatrix& A, int Lb, int Ub, int Nvar, double* Acc, F Term) {
  ParallelChunks(1, Nvar, WorkOf(RowCount(Lb, Ub), Nvar), [&](int From, int To) {
    std::fill(Acc + From, Acc + To + 1, 0.0);
    SweepColumns(A, Lb, Ub, From, To, Acc, Term);
  });
}

// Row products over c = 1..Nvar ascending, eight rows with independent accumulators.
void Dot8(const double* A0, const double* A1, const double* A2, const double* A3, const double* A4,
          const double* A5, const double* A6, const double* A7, const double* W, int Nvar, double* Out) {
  double S0 = 0.0, S1 = 0.0, S2 = 0.0, S3 = 0.0, S4 = 0.0, S5 = 0.0, S6 = 0.0, S7 = 0.0;
  for (int c = 1; c <= Nvar; ++c) {
    const double w = W[c];
    S0 = S0 + A0[c] * w;
    S1 = S1 + A1[c] * w;
    S2 = S2 + A2[c] * w;
    S3 = S3 + A3[c] * w;
    S4 = S4 + A4[c] * w;
    S5 = S5 + A5[c] * w;
    S6 = S6 + A6[c] * w;
    S7 = S7 + A7[c] * w;
  }
  Out[0] = S0;
  Out[1] = S1;
  Out[2] = S2;
  Out[3] = S3;
  Out[4] = S4;
  Out[5] = S5;
  Out[6] = S6;
  Out[7] = S7;
}

double Dot1(const double* A0, const double* W, int Nvar) {
  double S0 = 0.0;
  for (int c = 1; c <= Nvar; ++c) S0 = S0 + A0[c] * W[c];
  return S0;
}

// S[k] += A0[k] * t0, then A1[k] * t1, ... for k = 1..Nvar.
void Fold4(double* __restrict S, const double* __restrict A0, const double* __restrict A1,
           const double* __restrict A2, const double* __restrict A3, const double* t, int Nvar) {
  const double t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
  for (int k = 1; k <= Nvar; ++k) {
    double V = S[k];
    V = V + A0[k] * t0;
    V = V + A1[k] * t1;
    V = V + A2[k] * t2;
    V = V + A3[k] * t3;
    S[k] = V;
  }
}

// Out[r] = sum over c = 1..Nvar ascending of A[r][c] * W[c], for r = Lb..Ub.
void RowProducts(const TMatrix& A, int Lb, int Ub, int Nvar, const double* W, double* Out) {
  constexpr int G = 8;
  const int Rows = RowCount(Lb, Ub);
  if (Rows == 0) return;
  if (Nvar < 1) {
    std::fill(Out + Lb, Out + Ub + 1, 0.0);
    return;
  }
  const int Groups = (Rows + G - 1) / G;
  ParallelFor(0, Groups - 1, WorkOf(Rows, Nvar), [&](int g) {
    const int R0 = Lb + g * G;
    const int R1 = std::min(Ub, R0 + G - 1);
    if (R1 - R0 + 1 == G) {
      Dot8(A[R0].data(), A[R0 + 1].data(), A[R0 + 2].data(), A[R0 + 3].data(), A[R0 + 4].data(),
           A[R0 + 5].data(), A[R0 + 6].data(), A[R0 + 7].data(), W, Nvar, Out + R0);
    } else {
      for (int r = R0; r <= R1; ++r) Out[r] = Dot1(A[r].data(), W, Nvar);
    }
  });
}

// One thread: the row products Out[r] as above and, while each group of rows is still in
// cache, the column sums Acc[c] = sum over rows ascending of A[r][c] * Out[r]. One sweep
// over A instead of two.
void RowProductsAndSums(const TMatrix& A, int Lb, int Ub, int Nvar, const double* W, double* Out,
                        double* Acc) {
  if (Nvar < 1) {
    if (Ub >= Lb) std::fill(Out + Lb, Out + Ub + 1, 0.0);
    return;
  }
  std::fill(Acc + 1, Acc + Nvar + 1, 0.0);
  int r = Lb;
  for (; r + 7 <= Ub; r += 8) {
    const double* P[8];
    for (int g = 0; g < 8; ++g) P[g] = A[r + g].data();
    Dot8(P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7], W, Nvar, Out + r);
    Fold4(Acc, P[0], P[1], P[2], P[3], Out + r, Nvar);
    Fold4(Acc, P[4], P[5], P[6], P[7], Out + r + 4, Nvar);
  }
  for (; r <= Ub; ++r) {
    const double* Ar = A[r].data();
    const double t = Dot1(Ar, W, Nvar);
    Out[r] = t;
    for (int k = 1; k <= Nvar; ++k) Acc[k] = Acc[k] + Ar[k] * t;
  }
}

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

// Rows Lb..Ub of Z that NIPALS touches; its own vectors are sized through DimVector.
void CheckNipals(const TMatrix& Z, int Lb, int Ub, int Nvar) {
  if (Nvar > MaxSize) RaiseListIndex(Nvar);
  CheckRows(Z, Lb, Ub, Nvar);
}

}  // namespace

void VecMean(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, TVector& M) {
  CheckRows(X, Lb, Ub, Nvar);
  CheckVector(M, Nvar);
  const int n = RowCount(Lb, Ub);
  if (Nvar < 1) return;
  if (n == 0) FPRaiseInvalid();  // the mean of no rows is 0 / 0
  TVector Acc(Nvar + 1, 0.0);  // M is written only when the means are sound
  ColumnSums(X, Lb, Ub, Nvar, Acc.data(), [](const double* Row, int, int k) { return Row[k]; });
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
  ColumnSums(X, Lb, Ub, Nvar, Acc.data(), [Mp](const double* Row, int, int k) {
    const double d = Row[k] - Mp[k];
    return d * d;
  });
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

void NIPALS(TMatrix& Z, TVector& C, double& L, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar,
            double CEps, std::int32_t IterMax) {
  CheckNipals(Z, Lb, Ub, Nvar);
  const int Rows = RowCount(Lb, Ub);
  const long Work = WorkOf(Rows, Nvar);
  // With one thread the scores and the next column sums share one sweep over Z.
  const bool OneSweep = omp_get_max_threads() == 1 || Work < kParallelMinWork;

  // Everything a pass needs is sized here; the passes allocate nothing.
  TVector Cn;
  DimVector(Cn, Nvar);
  TVector Q(Cn.size(), 0.0);  // sums over rows of Z[r][c] * t[r] for the current scores
  TVector T(static_cast<std::size_t>(std::max(Ub, -1) + 1), 0.0);
  TVector Tn(T.size(), 0.0);
  double* Cp = Cn.data();
  double* Qp = Q.data();
  double* Tp = T.data();
  double* Tnp = Tn.data();

  for (int r = Lb; r <= Ub; ++r) Tp[r] = 1.0 - RandomReal();
  double s = 0.0;
  for (int r = Lb; r <= Ub; ++r) s = s + Tp[r] * Tp[r];

  const auto Weighted = [Tp](const double* Row, int i, int c) { return Row[c] * Tp[i]; };
  ColumnSums(Z, Lb, Ub, Nvar, Qp, Weighted);
  int p = 0;
  for (;;) {
    // Loadings from the sums of the current scores, normalised.
    for (int c = 1; c <= Nvar; ++c) Cp[c] = Qp[c] / s;
    double k = 0.0;
    for (int c = 1; c <= Nvar; ++c) k = k + Cp[c] * Cp[c];
    k = std::sqrt(k);
    for (int c = 1; c <= Nvar; ++c) Cp[c] = Cp[c] / k;

    // New scores, then their sums over the rows in ascending order.
    if (OneSweep)
      RowProductsAndSums(Z, Lb, Ub, Nvar, Cp, Tnp, Qp);
    else
      RowProducts(Z, Lb, Ub, Nvar, Cp, Tnp);
    double d = 0.0;
    s = 0.0;
    for (int r = Lb; r <= Ub; ++r) {
      const double o = Tp[r];
      Tp[r] = Tnp[r];
      s = s + Tp[r] * Tp[r];
      d = d + (o - Tp[r]) * (o - Tp[r]);
    }
    // The sums of the new scores: the next loadings, or the eigenvalue's q after the last pass.
    if (!OneSweep) ColumnSums(Z, Lb, Ub, Nvar, Qp, Weighted);
    ++p;
    FPCheckValue(d);  // an all-zero block normalised 0 by 0
    const double Change = std::sqrt(d);
    FPCheckNaN(Change);
    FPCheckNaN(CEps);
    if (Change < CEps) break;
    if (p > IterMax) break;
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

  // The product of a row with the final loading is the row's final score, computed in
  // the same order on the same values, so the scores serve as the deflation factors.
  if (Nvar >= 1) ParallelFor(Lb, Ub, Work, [&](int r) {
    double* __restrict z = Z[r].data();
    const double rho = Tp[r];
    for (int c = 1; c <= Nvar; ++c) z[c] = z[c] - rho * Cp[c];
  });
  FPCheck();

  C.swap(Cn);
  L = Lv;
}

void NIPALS(const TMatrix& Z, TMatrix& T, TVector& L, std::int32_t NPC, std::int32_t Lb, std::int32_t Ub,
            std::int32_t Nvar, double CEps, std::int32_t IterMax) {
  CheckNipals(Z, Lb, Ub, Nvar);
  if (NPC > MaxSize) RaiseListIndex(NPC);
  TMatrix W = Z;
  TMatrix Tn;
  DimMatrix(Tn, Nvar, NPC);
  TVector Ln;
  DimVector(Ln, NPC);
  for (int p = 1; p <= NPC; ++p) {
    TVector C;
    double Lp = 0.0;
    NIPALS(W, C, Lp, Lb, Ub, Nvar, CEps, IterMax);
    for (int k = 0; k <= Nvar; ++k) Tn[k][p] = C[k];
    Ln[p] = Lp;
  }
  T.swap(Tn);
  L.swap(Ln);
}
