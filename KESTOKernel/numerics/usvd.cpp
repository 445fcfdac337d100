#include "KESTOKernel/numerics/usvd.h"

#include <cmath>
#include <vector>

#include "KESTOKernel/numerics/uminmax.h"
#include "KESTOKernel/numerics/utrigo.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"

namespace {

// Basis matrices of common map sizes (K = 900 to 2500 nodes, M = 225 to 400 centres) are
// numerically rank deficient: the cluster of tiny singular values converges slowly and needs
// up to about 60 QR steps on one value. Inputs that converge within 30 steps give the same
// result whatever this limit is.
constexpr int kMaxQRSteps = 75;

// The decomposition works on column-major copies: column c of U is the contiguous row
// Ut[c], column c of V the row Vt[c], both indexed from 1. The column operations of the
// algorithm then run over contiguous memory; the arithmetic and its order are unchanged.
struct TWork {
  int m = 0;
  int n = 0;
  TMatrix Ut;  // n + 1 rows of m + 1
  TMatrix Vt;  // n + 1 rows of n + 1
  TVector w;   // diagonal, then the singular values
  TVector rv1; // superdiagonal
};

// Plane rotation of two columns: (a, b) := (a c + b s, -a s + b c) over lo..hi.
void Rotate(double* __restrict a, double* __restrict b, int lo, int hi, double c, double s) {
  for (int j = lo; j <= hi; ++j) {
    const double y = a[j];
    const double z = b[j];
    a[j] = y * c + z * s;
    b[j] = -y * s + z * c;
  }
}

// Householder reduction to bidiagonal form; returns tst1, the largest |w[i]| + |rv1[i]|.
double Bidiagonalise(TWork& W, double& g) {
  const int m = W.m;
  const int n = W.n;
  TMatrix& Ut = W.Ut;
  TVector& w = W.w;
  TVector& rv1 = W.rv1;
  double scale = 0.0;
  double x = 0.0;
  g = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int l = i + 1;
    rv1[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i <= m) {
      double* ui = Ut[i].data();
      for (int k = i; k <= m; ++k) scale = scale + std::fabs(ui[k]);
      FPCheckValue(scale);
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          ui[k] = ui[k] / scale;
          s = s + ui[k] * ui[k];
        }
        const double f = ui[i];
        g = -DSgn(std::sqrt(s), f);
        const double h = f * g - s;
        ui[i] = f - g;
        if (i != n) {
          ParallelFor(l, n, 2L * (n - i) * (m - i + 1), [&](int j) {
            double* uj = Ut[j].data();
            double sj = 0.0;
            for (int k = i; k <= m; ++k) sj = sj + ui[k] * uj[k];
            const double fj = sj / h;
            for (int k = i; k <= m; ++k) uj[k] = uj[k] + fj * ui[k];
          });
        }
        for (int k = i; k <= m; ++k) ui[k] = scale * ui[k];
        FPCheck();
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    if (!(i > m || i == n)) {
      for (int k = l; k <= n; ++k) scale = scale + std::fabs(Ut[k][i]);
      FPCheckValue(scale);
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          Ut[k][i] = Ut[k][i] / scale;
          s = s + Ut[k][i] * Ut[k][i];
        }
        const double f = Ut[l][i];
        g = -DSgn(std::sqrt(s), f);
        const double h = f * g - s;
        Ut[l][i] = f - g;
        for (int k = l; k <= n; ++k) rv1[k] = Ut[k][i] / h;
        if (i != m) {
          // Row j of U against row i, for all j = l..m at once: each row keeps its own
          // sum over k ascending, and the rows sweep the contiguous columns together.
          ParallelChunks(l, m, 2L * (m - i) * (n - i), [&](int From, int To) {
            std::vector<double> Acc(static_cast<size_t>(To - From + 1), 0.0);
            for (int k = l; k <= n; ++k) {
              const double uik = Ut[k][i];
              const double* uk = Ut[k].data() + From;
              for (int j = 0; j <= To - From; ++j) Acc[j] = Acc[j] + uk[j] * uik;
            }
            for (int k = l; k <= n; ++k) {
              const double r = rv1[k];
              double* uk = Ut[k].data() + From;
              for (int j = 0; j <= To - From; ++j) uk[j] = uk[j] + Acc[j] * r;
            }
          });
        }
        for (int k = l; k <= n; ++k) Ut[k][i] = scale * Ut[k][i];
        FPCheck();
      }
    }
    x = FMax(x, std::fabs(w[i]) + std::fabs(rv1[i]));
  }
  return x;
}

// Accumulation of the right-hand transformations into V; g is the last g of the reduction.
void AccumulateV(TWork& W, double g) {
  const int n = W.n;
  TMatrix& Ut = W.Ut;
  TMatrix& Vt = W.Vt;
  std::vector<double> r(static_cast<size_t>(n) + 1, 0.0);
  int l = n + 1;
  for (int i = n; i >= 1; --i) {
    if (i != n) {
      if (g != 0.0) {
        const double uil = Ut[l][i];
        // Double division avoids possible underflow.
        for (int j = l; j <= n; ++j) Vt[i][j] = (Ut[j][i] / uil) / g;
        for (int k = l; k <= n; ++k) r[k] = Ut[k][i];
        const double* vi = Vt[i].data();
        ParallelFor(l, n, 2L * (n - i) * (n - i), [&](int j) {
          double* vj = Vt[j].data();
          double s = 0.0;
          for (int k = l; k <= n; ++k) s = s + r[k] * vj[k];
          for (int k = l; k <= n; ++k) vj[k] = vj[k] + s * vi[k];
        });
      }
      for (int j = l; j <= n; ++j) {
        Vt[j][i] = 0.0;
        Vt[i][j] = 0.0;
      }
    }
    Vt[i][i] = 1.0;
    g = W.rv1[i];
    l = i;
  }
  FPCheck();
}

// Accumulation of the left-hand transformations into U.
void AccumulateU(TWork& W) {
  const int m = W.m;
  const int n = W.n;
  TMatrix& Ut = W.Ut;
  const int mn = IMin(m, n);
  for (int i = mn; i >= 1; --i) {
    const int l = i + 1;
    const double g = W.w[i];
    double* ui = Ut[i].data();
    if (i != n) {
      for (int j = l; j <= n; ++j) Ut[j][i] = 0.0;
    }
    if (g != 0.0) {
      if (i != mn) {
        ParallelFor(l, n, 2L * (n - i) * (m - i + 1), [&](int j) {
          double* uj = Ut[j].data();
          double s = 0.0;
          for (int k = l; k <= m; ++k) s = s + ui[k] * uj[k];
          // Double division avoids possible underflow.
          const double f = (s / ui[i]) / g;
          for (int k = i; k <= m; ++k) uj[k] = uj[k] + f * ui[k];
        });
      }
      for (int j = i; j <= m; ++j) ui[j] = ui[j] / g;
    } else {
      for (int j = i; j <= m; ++j) ui[j] = 0.0;
    }
    ui[i] = ui[i] + 1.0;
  }
  FPCheck();
}

// Diagonalisation of the bidiagonal form by implicitly shifted QR steps. Returns false
// when a singular value is not split off within the step limit.
bool Diagonalise(TWork& W, double tst1) {
  const int m = W.m;
  const int n = W.n;
  TMatrix& Ut = W.Ut;
  TMatrix& Vt = W.Vt;
  TVector& w = W.w;
  TVector& rv1 = W.rv1;
  for (int k = n; k >= 1; --k) {
    const int k1 = k - 1;
    int its = 0;
    for (;;) {
      // Test for splitting. rv1[1] is always 0, so the search ends at l = 1 at the latest.
      int l = k;
      int l1 = l - 1;
      bool Cancel = false;
      for (;; --l) {
        l1 = l - 1;
        const double tst2 = tst1 + std::fabs(rv1[l]);
        if (tst2 == tst1 || l == 1) break;
        const double tst3 = tst1 + std::fabs(w[l1]);
        if (tst3 == tst1) {
          Cancel = true;
          break;
        }
      }
      if (Cancel) {
        // Cancellation of rv1[l], l > 1.
        double c = 0.0;
        double s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          const double tst2 = tst1 + std::fabs(f);
          if (tst2 == tst1) break;
          const double g = w[i];
          const double h = Pythag(f, g);
          w[i] = h;
          c = g / h;
          s = -f / h;
          Rotate(Ut[l1].data(), Ut[i].data(), 1, m, c, s);
        }
        FPCheck();
      }
      // Test for convergence.
      double z = w[k];
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          double* vk = Vt[k].data();
          for (int j = 1; j <= n; ++j) vk[j] = -vk[j];
        }
        break;
      }
      if (its == kMaxQRSteps) return false;
      ++its;
      // Shift from the bottom 2 x 2 minor.
      double x = w[l];
      double y = w[k1];
      double g = rv1[k1];
      double h = rv1[k];
      double f = 0.5 * (((g + z) / h) * ((g - z) / y) + y / h - h / y);
      g = Pythag(f, 1.0);
      f = x - (z / x) * z + (h / x) * (y / (f + DSgn(g, f)) - h);
      FPCheckValue(f);
      // Next QR transformation.
      double c = 1.0;
      double s = 1.0;
      for (int i1 = l; i1 <= k1; ++i1) {
        const int i = i1 + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = Pythag(f, h);
        rv1[i1] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = -x * s + g * c;
        h = y * s;
        y = y * c;
        Rotate(Vt[i1].data(), Vt[i].data(), 1, n, c, s);
        z = Pythag(f, h);
        w[i1] = z;
        // The rotation can be arbitrary if z is 0: keep the previous one.
        if (z != 0.0) {
          c = f / z;
          s = h / z;
        }
        f = c * g + s * y;
        x = -s * g + c * y;
        Rotate(Ut[i1].data(), Ut[i].data(), 1, m, c, s);
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
      FPCheck();
    }
  }
  return true;
}

void WriteBack(const TWork& W, int Lb, TMatrix& A, TVector& S, TMatrix& V) {
  const int o = Lb - 1;
  for (int r = 1; r <= W.m; ++r) {
    double* Ar = A[o + r].data() + o;
    for (int c = 1; c <= W.n; ++c) Ar[c] = W.Ut[c][r];
  }
  for (int r = 1; r <= W.n; ++r) {
    double* Vr = V[o + r].data() + o;
    for (int c = 1; c <= W.n; ++c) Vr[c] = W.Vt[c][r];
    S[o + r] = W.w[r];
  }
}

}  // namespace

void SV_Decomp(TMatrix& A, int Lb, int Ub1, int Ub2, TVector& S, TMatrix& V) {
  if (Ub2 > Ub1) {
    SetErrCode(MatErrDim);
    return;
  }
  TWork W;
  W.m = Ub1 - Lb + 1;
  W.n = Ub2 - Lb + 1;
  if (W.n <= 0) {
    SetErrCode(MatOk);
    return;
  }
  // A NaN would meet its first comparison inside the reduction; fail before any write.
  for (int r = Lb; r <= Ub1; ++r)
    for (int c = Lb; c <= Ub2; ++c) FPCheckNaN(A[r][c]);

  const int o = Lb - 1;
  W.Ut.assign(static_cast<size_t>(W.n) + 1, TVector(static_cast<size_t>(W.m) + 1, 0.0));
  W.Vt.assign(static_cast<size_t>(W.n) + 1, TVector(static_cast<size_t>(W.n) + 1, 0.0));
  W.w.assign(static_cast<size_t>(W.n) + 1, 0.0);
  W.rv1.assign(static_cast<size_t>(W.n) + 1, 0.0);
  for (int r = 1; r <= W.m; ++r) {
    const double* Ar = A[o + r].data() + o;
    for (int c = 1; c <= W.n; ++c) W.Ut[c][r] = Ar[c];
  }

  double g = 0.0;
  const double tst1 = Bidiagonalise(W, g);
  AccumulateV(W, g);
  AccumulateU(W);
  const bool Converged = Diagonalise(W, tst1);
  WriteBack(W, Lb, A, S, V);
  SetErrCode(Converged ? MatOk : MatNonConv);
}

std::int32_t SV_SetZero(TVector& S, int Lb, int Ub, double Tol) {
  if (Ub < Lb) return 0;
  double Largest = S[Lb];
  FPCheckNaN(Largest);
  for (int i = Lb + 1; i <= Ub; ++i) {
    FPCheckNaN(S[i]);
    if (S[i] > Largest) Largest = S[i];
  }
  const double Threshold = Tol * Largest;
  FPCheckValue(Threshold);
  FPCheckNaN(Threshold);
  std::int32_t Kept = 0;
  for (int i = Lb; i <= Ub; ++i) {
    if (S[i] < Threshold)
      S[i] = 0.0;
    else
      ++Kept;
  }
  return Kept;
}

void InvSVD(const TMatrix& U, const TVector& S, const TMatrix& V, int Lb, int Ub1, int Ub2,
            TMatrix& A1) {
  std::vector<int> Kept;
  for (int k = Lb; k <= Ub2; ++k) {
    FPCheckNaN(S[k]);
    if (S[k] != 0.0) Kept.push_back(k);
  }
  const int m = Ub1 - Lb + 1;
  if (Ub2 < Lb || m <= 0) return;
  // The kept columns of U as contiguous rows, so that one row of A1 is swept per term and
  // every element still sums its terms over k ascending, starting from 0.
  const int q = static_cast<int>(Kept.size());
  TMatrix Ut(static_cast<size_t>(q), TVector(static_cast<size_t>(m)));
  for (int j = 0; j < m; ++j) {
    const TVector& Uj = U[Lb + j];
    for (int p = 0; p < q; ++p) Ut[p][j] = Uj[Kept[p]];
  }
  ParallelFor(Lb, Ub2, static_cast<long>(Ub2 - Lb + 1) * m * q, [&](int i) {
    double* Row = A1[i].data() + Lb;
    for (int j = 0; j < m; ++j) Row[j] = 0.0;
    for (int p = 0; p < q; ++p) {
      const double v = V[i][Kept[p]];
      const double s = S[Kept[p]];
      const double* u = Ut[p].data();
      for (int j = 0; j < m; ++j) Row[j] = Row[j] + (v * u[j]) / s;
    }
  });
  FPCheck();
}
