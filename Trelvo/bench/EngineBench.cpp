// The classical EM model at a production size, against the plain loops of its algorithms.
//
// (N, D, K, M) = (20000, 500, 1600, 100) by default; --size=N,D,K,M picks another size
// (for quick runs). Generated data shaped like real descriptors: rows
// scattered in clusters over a curved two-dimensional sheet in D dimensions, with noise,
// standardised like a training read.
//
// Benchmarks, in this order (the plain ones run last, so that the peak memory reported by
// the fast ones is theirs):
//   Init1/T        fresh Init1 with T threads
//   EMPass/T       one pass: Maximization, Expectation, LogLikelyhood, with T threads, the
//                  first one of a training (every responsibility is still above the floor)
//   EMPassLater/T  the same pass five iterations later (most responsibilities are 0)
//   EMPassPlain    the same pass with the plain loops (serial)
//   Init1Plain     the fresh Init1 with the plain loops (serial)
// A summary with the speed-ups follows the benchmark table.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KESTOKernel/numerics/ucholesk.h"
#include "KESTOKernel/numerics/ulinalg.h"
#include "KESTOKernel/numerics/upca.h"
#include "KESTOKernel/numerics/usvd.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/Random.h"
#include "Trelvo/UGTMExp.h"
#include "Trelvo/UGTMKernels.h"
#include "Trelvo/UcGTM.h"

namespace {

// The problem size shared by every model of the run. kSize keeps these defaults unless main
// replaces them from --size before any benchmark starts.
struct TSize {
  int N = 20000, D = 500, K = 1600, M = 100;
};

TSize kSize;

// "N,D,K,M" into kSize; false when the text is not four positive integers.
bool ParseSize(std::string_view Text) {
  int V[4];
  const char* P = Text.data();
  const char* End = P + Text.size();
  // std::from_chars stops at the first character that is not a digit. A field outside the int
  // range sets an error code, and a negative or zero field fails the V < 1 test.
  for (int j = 0; j < 4; ++j) {
    const auto R = std::from_chars(P, End, V[j]);
    if (R.ec != std::errc() || V[j] < 1) return false;
    P = R.ptr;
    // The first three fields must each be followed by a comma and the fourth by the end of the
    // text. "200,50,40" fails at the third field and "1,2,3,4," fails the final check. kSize
    // changes only once all four fields are accepted.
    if (j < 3) {
      if (P == End || *P != ',') return false;
      ++P;
    }
  }
  if (P != End) return false;
  kSize = {V[0], V[1], V[2], V[3]};
  return true;
}

// Fixed notation with Decimals digits after the point, written into a stack buffer. The string
// ends at the pointer that to_chars returns.
std::string Num(double X, int Decimals) {
  char B[64];
  return std::string(B, std::to_chars(B, B + sizeof B, X, std::chars_format::fixed, Decimals).ptr);
}

// Scientific notation with two digits after the point, e.g. 1.23e+09.
std::string Sci(double X) {
  char B[64];
  return std::string(B, std::to_chars(B, B + sizeof B, X, std::chars_format::scientific, 2).ptr);
}

// ---- Data. ----

// Raw rows into X; 12 clusters on the latent square, a smooth curved sheet into D dimensions,
// Gaussian noise, and a tenth of the attributes rarely non-zero like sparse counts.
void MakeRows(int N, int D, unsigned Seed, TMatrix& X) {
  // The fixed Seed gives every fresh model exactly the same rows.
  std::mt19937_64 Gen(Seed);
  std::normal_distribution<double> Nrm(0.0, 1.0);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  const int NC = 12;
  double Cu[NC], Cv[NC];
  for (int c = 0; c < NC; ++c) Cu[c] = U(Gen), Cv[c] = U(Gen);
  // Each attribute d draws its coefficients A, B, C and E once, along with a frequency F in [1, 3]
  // and a phase Ph in [-3, 3]. The vectors have D + 1 entries so that attributes index from 1.
  std::vector<double> A(D + 1), B(D + 1), C(D + 1), F(D + 1), Ph(D + 1), E(D + 1);
  for (int d = 1; d <= D; ++d) {
    A[d] = Nrm(Gen), B[d] = Nrm(Gen), C[d] = Nrm(Gen), E[d] = 0.5 * Nrm(Gen);
    F[d] = 1.0 + 2.0 * std::fabs(U(Gen)), Ph[d] = 3.0 * U(Gen);
  }
  std::uniform_int_distribution<int> Pick(0, NC - 1);
  DimMatrix(X, N, D);
  for (int i = 1; i <= N; ++i) {
    // Each row picks a cluster and jitters its centre by 0.15 standard deviations to get the
    // latent (u, v). It then maps that point through the shared sheet and adds noise of 0.6. Every
    // tenth attribute keeps only the floor of values above 1.5 and is 0 otherwise.
    const int c = Pick(Gen);
    const double u = Cu[c] + 0.15 * Nrm(Gen), v = Cv[c] + 0.15 * Nrm(Gen);
    for (int d = 1; d <= D; ++d) {
      double x = A[d] * u + B[d] * v + C[d] * std::sin(F[d] * u + Ph[d]) + E[d] * u * v + 0.6 * Nrm(Gen);
      if (d % 10 == 0) x = x > 1.5 ? std::floor(x) : 0.0;
      X[i][d] = x;
    }
  }
}

// ---- The model with the plain loops beside the fast ones. ----

class TBenchGTM : public TcGTM {
public:
  // The rows generated into X and scaled into Z, as a training read leaves them.
  void Load(int N, int D) {
    // N and D are set before X is generated. The per-attribute mean and standard deviation over
    // rows 1..N scale X into Z and are stored with the model.
    SetN(N);
    SetD(D);
    MakeRows(N, D, 2024, X());
    TVector Mn, Sd;
    DimVector(Mn, D);
    DimVector(Sd, D);
    VecMean(X(), 1, N, D, Mn);
    VecSD(X(), 1, N, D, Mn, Sd);
    DimMatrix(Z(), N, D);
    ScaleVar(X(), 1, N, D, Mn, Sd, Z(), 1);
    SetMean(Mn);
    SetSD(Sd);
  }

  // Bytes of the arrays that the model's definition holds at this size.
  double ArrayBytes() const {
    // Counts the elements of every row of each array, so the total is the data of these arrays
    // without the vectors' bookkeeping. It is the denominator of the peak/arrays counters.
    auto Bytes = [](const TMatrix& A) {
      double S = 0;
      for (const auto& R : A) S += static_cast<double>(R.size()) * sizeof(double);
      return S;
    };
    return Bytes(X()) + Bytes(Z()) + Bytes(R()) + Bytes(FDist2) + Bytes(FMatY) + Bytes(FRZ) + Bytes(Phi()) +
           Bytes(W()) + Bytes(PC123()) + Bytes(FPGP) + Bytes(FPGPL) + Bytes(MatX()) + Bytes(MatM()) +
           static_cast<double>(FLLM.size() + FG.size()) * sizeof(double);
  }

  // Each element is one serial sum over m in ascending order. This is the reference arithmetic
  // that the summary's bit-for-bit comparison checks the fast pass against.
  void PlainUpdateMatY() {
    for (int k = 1; k <= K(); ++k)
      for (int d = 1; d <= D(); ++d) {
        double s = 0.0;
        for (int m = 1; m <= M(); ++m) s = s + W()[d][m] * Phi()[k][m];
        FMatY[k][d] = s;
      }
    FPCheck();
  }

  void PlainCompDist2() {
    const TMatrix& ZZ = Z();
    for (int i = 1; i <= N(); ++i)
      for (int k = 1; k <= K(); ++k) {
        double s = 0.0;
        for (int d = 1; d <= D(); ++d) s = s + (FMatY[k][d] - ZZ[i][d]) * (FMatY[k][d] - ZZ[i][d]);
        FDist2[i][k] = s;
      }
    FPCheck();
  }

  void PlainExpectation() {
    TMatrix& RR = R();
    for (int i = 1; i <= N(); ++i) {
      // For row i, the exponents Beta*dist/2 are shifted by their minimum, so the nearest node
      // gets exp(0) = 1. For example, Beta 2 with distances 1 and 3 gives 1 and 3, shifted to 0
      // and -2, so 1 and exp(-2) before normalising.
      double rmin = 1.7e308;
      for (int k = 1; k <= K(); ++k) {
        RR[k][i] = Beta() * FDist2[i][k] * 0.5;
        FPCheckNaN(RR[k][i]);
        if (RR[k][i] < rmin) rmin = RR[k][i];
      }
      for (int k = 1; k <= K(); ++k) {
        const double x = rmin - RR[k][i];
        FPCheckNaN(x);
        // A shifted exponent below ValMin gives exactly 0, so distant nodes get responsibilities
        // of exactly 0.
        RR[k][i] = x < ValMin ? 0.0 : GTMExp::Exp(x);
      }
    }
    // Only after all K values of a column are in place is each column scaled over k.
    NormalizeByColumn(RR, 1, K(), 1, N());
    FPCheck();
  }

  void PlainMaximization() {
    const TMatrix& RR = R();
    const TMatrix& P = Phi();
    const TMatrix& ZZ = Z();
    // FG[k] is node k's total responsibility over all N rows.
    for (int k = 1; k <= K(); ++k) {
      double s = 0.0;
      for (int i = 1; i <= N(); ++i) s = s + RR[k][i];
      FG[k] = s;
    }
    // FPGP = Phi^T diag(FG) Phi. Its diagonal then gets Alpha / Beta, and the result is factorised
    // into FPGPL.
    for (int m1 = 1; m1 <= M(); ++m1)
      for (int m2 = 1; m2 <= M(); ++m2) {
        double s = 0.0;
        for (int k = 1; k <= K(); ++k) s = s + P[k][m1] * P[k][m2] * FG[k];
        FPGP[m1][m2] = s;
      }
    for (int m = 1; m <= M(); ++m) FPGP[m][m] = FPGP[m][m] + Alpha() / Beta();
    Cholesky(FPGP, FPGPL, 1, M());
    // FRZ = R Z, one responsibility-weighted sum of the rows per node. For each attribute d, the
    // right-hand side Phi^T FRZ[., d] is solved with the factor, and the solution becomes row d of
    // W.
    for (int k = 1; k <= K(); ++k)
      for (int d = 1; d <= D(); ++d) {
        double s = 0.0;
        for (int i = 1; i <= N(); ++i) s = s + RR[k][i] * ZZ[i][d];
        FRZ[k][d] = s;
      }
    for (int d = 1; d <= D(); ++d) {
      for (int m = 1; m <= M(); ++m) {
        double s = 0.0;
        for (int k = 1; k <= K(); ++k) s = s + P[k][m] * FRZ[k][d];
        FPrZ[m] = s;
      }
      SolvCh(FPGPL, 1, M(), FPrZ, FW_D);
      for (int m = 1; m <= M(); ++m) W()[d][m] = FW_D[m];
    }
    PlainUpdateMatY();
    PlainCompDist2();
    // The node images and distances were just recomputed from the new W, so E weights the new
    // distances by the current R. Beta becomes N*D / E, with N*D formed in 64 bits so that large
    // sizes cannot overflow int.
    double E = 0.0;
    for (int i = 1; i <= N(); ++i)
      for (int k = 1; k <= K(); ++k) E = E + RR[k][i] * FDist2[i][k];
    SetBeta(static_cast<double>(static_cast<std::int64_t>(N()) * D()) / E);
    FPCheck();
    SetNIter(NIter() + 1);
  }

  double PlainLogLikelyhood() {
    for (int i = 1; i <= N(); ++i) {
      // FLLM[i] starts from the Gaussian normalisation of D dimensions, the prior 1/K over nodes
      // and the nearest node's exponent. The sum that follows is taken relative to dmin, so the
      // nearest node adds exp(0) = 1 and s is never below 1.
      double dmin = 1.7e308;
      for (int k = 1; k <= K(); ++k) {
        FPCheckNaN(FDist2[i][k]);
        if (FDist2[i][k] < dmin) dmin = FDist2[i][k];
      }
      FLLM[i] = 0.5 * D() * std::log(Beta() / 6.28318530718) - std::log(static_cast<double>(K())) -
                0.5 * Beta() * dmin;
      double s = 0.0;
      for (int k = 1; k <= K(); ++k) {
        const double x = -0.5 * Beta() * (FDist2[i][k] - dmin);
        FPCheckNaN(x);
        // Terms at or below ValMin are dropped, which with s >= 1 keeps the log finite.
        if (x > ValMin) s = s + GTMExp::Exp(x);
      }
      FLLM[i] = FLLM[i] + std::log(s);
    }
    double Sum = 0.0;
    for (int i = 1; i <= N(); ++i) Sum = Sum + FLLM[i];
    const double Result = Sum / N();
    FPCheckValue(Result);
    return Result;
  }

  // One component by the plain NIPALS loops, deflating Zw.
  static void PlainNIPALS1(TMatrix& Zw, TVector& C, double& L, int N, int Nv) {
    // The scores t start from random values, and s holds t·t for the first loading step.
    TVector t(static_cast<size_t>(N) + 1, 0.0), q(static_cast<size_t>(Nv) + 1, 0.0);
    C.assign(static_cast<size_t>(Nv) + 1, 0.0);
    for (int r = 1; r <= N; ++r) t[r] = 1.0 - RandomReal();
    double s = 0.0;
    for (int r = 1; r <= N; ++r) s = s + t[r] * t[r];
    int p = 0;
    for (;;) {
      // Each round computes the loadings C = Zw^T t / (t·t), scales them to unit length, and then
      // computes new scores t = Zw C. The variable d is the squared change of the scores, and s is
      // recomputed for the next round.
      for (int c = 1; c <= Nv; ++c) {
        double a = 0.0;
        for (int r = 1; r <= N; ++r) a = a + Zw[r][c] * t[r];
        C[c] = a / s;
      }
      double k2 = 0.0;
      for (int c = 1; c <= Nv; ++c) k2 = k2 + C[c] * C[c];
      const double k = std::sqrt(k2);
      for (int c = 1; c <= Nv; ++c) C[c] = C[c] / k;
      double d = 0.0;
      s = 0.0;
      for (int r = 1; r <= N; ++r) {
        const double o = t[r];
        double a = 0.0;
        for (int c = 1; c <= Nv; ++c) a = a + Zw[r][c] * C[c];
        t[r] = a;
        s = s + t[r] * t[r];
        d = d + (o - t[r]) * (o - t[r]);
      }
      ++p;
      // p counts rounds and is tested after the increment, so the loop ends on convergence or
      // after 1001 rounds.
      if (std::sqrt(d) < 1E-16 || p > 1000) break;
    }
    // q = Zw^T t. The component's variance L is the mean of q[c] / C[c] over attributes with a
    // non-zero loading, divided by N - 1, and is 0 when every loading is 0.
    for (int c = 1; c <= Nv; ++c) {
      double a = 0.0;
      for (int r = 1; r <= N; ++r) a = a + Zw[r][c] * t[r];
      q[c] = a;
    }
    double Sum = 0.0;
    int Cnt = 0;
    for (int c = 1; c <= Nv; ++c)
      if (C[c] != 0.0) Sum = Sum + q[c] / C[c], ++Cnt;
    L = Cnt > 0 ? Sum / Cnt : 0.0;
    if (N > 1) L = L / (N - 1);
    // Deflation removes each row's projection rho on the unit loading C, so the next call finds
    // the next component.
    for (int r = 1; r <= N; ++r) {
      double rho = 0.0;
      for (int c = 1; c <= Nv; ++c) rho = rho + Zw[r][c] * C[c];
      for (int c = 1; c <= Nv; ++c) Zw[r][c] = Zw[r][c] - rho * C[c];
    }
    FPCheck();
  }

  // The fresh Init1 with the plain loops.
  void PlainInit1(int KS, int MT, double ASigma, double AAlpha) {
    TGTMBase::Init(KS, MT, ASigma);  // lattices, Phi and (through Init()) the EM arrays
    DimMatrix(R(), K(), N());
    const int NN = N(), DD = D(), KK = K(), MM = M();
    // Zw is a working copy of Z that the three calls deflate in turn. It is released with swap
    // once the axes are in T.
    TMatrix Zw = Z();
    TMatrix T;
    DimMatrix(T, DD, 3);
    double VL[4] = {0, 0, 0, 0};
    for (int c = 1; c <= 3; ++c) {
      TVector C;
      PlainNIPALS1(Zw, C, VL[c], NN, DD);
      for (int d = 1; d <= DD; ++d) T[d][c] = C[d];
    }
    TMatrix().swap(Zw);
    // Each axis is scaled by the square root of its variance.
    for (int d = 1; d <= DD; ++d)
      for (int c = 1; c <= 3; ++c) T[d][c] = std::sqrt(VL[c]) * T[d][c];
    SetPC123(T);
    TMatrix CX;
    DimMatrix(CX, DD, KK);
    // CX[d][k] places lattice point k on the first two scaled axes, pairing MatX column 1 with
    // axis 1 and column 2 with axis 2. CX is the target that the node images are fitted to.
    for (int d = 1; d <= DD; ++d)
      for (int k = 1; k <= KK; ++k) CX[d][k] = MatX()[k][2] * T[d][2] + MatX()[k][1] * T[d][1];
    // Phi's pseudo-inverse comes from its singular value decomposition: PHI1 = V S^+ U^T, an M x K
    // matrix. Entries of S left at 0 by SV_SetZero are skipped, and the value SV_SetZero returns
    // is stored as DEff.
    TMatrix U = Phi(), V, PHI1;
    TVector S;
    DimVector(S, MM);
    DimMatrix(V, MM, MM);
    SV_Decomp(U, 1, KK, MM, S, V);
    SetDEff(SV_SetZero(S, 1, MM, 1E-18));
    DimMatrix(PHI1, MM, KK);
    for (int i = 1; i <= MM; ++i)
      for (int j = 1; j <= KK; ++j) {
        double a = 0.0;
        for (int k = 1; k <= MM; ++k)
          if (S[k] != 0.0) a = a + (V[i][k] * U[j][k]) / S[k];
        PHI1[i][j] = a;
      }
    // W = PHI1 CX^T, so row d holds the least-squares weights whose node images fit CX[d].
    for (int d = 1; d <= DD; ++d)
      for (int m = 1; m <= MM; ++m) {
        double a = 0.0;
        for (int k = 1; k <= KK; ++k) a = a + PHI1[m][k] * CX[d][k];
        W()[d][m] = a;
      }
    // The starting noise variance is a quarter of the squared distance between the images of the
    // first two lattice points, raised to the third axis variance when that is larger. Beta is its
    // inverse.
    double s = 0.0;
    for (int d = 1; d <= DD; ++d) s = s + (CX[d][1] - CX[d][2]) * (CX[d][1] - CX[d][2]);
    s = s * 0.25;
    if (s < VL[3]) s = VL[3];
    SetBeta(1.0 / s);
    PlainUpdateMatY();
    PlainCompDist2();
    // AAlpha -1 selects the default 1.0.
    SetAlpha(AAlpha == -1.0 ? 1.0 : AAlpha);
    FPCheck();
  }
};

// ---- One model at a time, so that the peak memory is that of one run. ----

std::unique_ptr<TBenchGTM> gModel;
std::map<std::string, double> gSeconds;
double gArrayBytes = 0, gPeakFast = 0;
double gFastLL = 0, gFastBeta = 0, gPlainLL = 0, gPlainBeta = 0;
TMatrix gFastInitW;
TMatrix gPlainInitW;

// The previous model is destroyed before the next is built, so two models never coexist and the
// peak resident size stays that of one.
std::unique_ptr<TBenchGTM> FreshModel() {
  gModel.reset();
  auto Md = std::make_unique<TBenchGTM>();
  Md->Load(kSize.N, kSize.D);
  return Md;
}

// ru_maxrss is reported in kilobytes on Linux, hence the factor 1024. It is the peak of the whole
// process so far, so a later reading is never lower.
double PeakRssBytes() {
  rusage U;
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_maxrss) * 1024.0;
}

double Seconds(std::chrono::steady_clock::time_point T0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

// N*K*D is the distance-sized work of one pass, used to turn seconds into the elem/s rate.
double ElementsPerPass() { return static_cast<double>(kSize.N) * kSize.K * kSize.D; }

void Record(benchmark::State& St, const std::string& Name, double Sec) {
  gSeconds[Name] = Sec;
  St.counters["elem/s"] = ElementsPerPass() / Sec;
}

// Takes V by value, so sorting leaves the caller's times alone. An even count averages the two
// middle values, e.g. 1, 2, 4, 9 gives 3, and no times gives 0.
double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V.size() % 2 ? V[V.size() / 2] : 0.5 * (V[V.size() / 2 - 1] + V[V.size() / 2]);
}

// Reads the first three fields of /proc/loadavg, kept as text.
std::string LoadAverage() {
  std::ifstream In("/proc/loadavg");
  std::string A, B, C;
  In >> A >> B >> C;
  return A + " " + B + " " + C;
}

// The one-minute load average when a benchmark starts, for the summary.
std::map<std::string, std::string> gLoad;

// The model after Init1, one E-step and the log-likelihood, as a training starts.
struct TState {
  TMatrix W;
  double Beta = 0;
  int NIter = 0;
};
TState gStart, gLater;

// The start state is built once and reused while a model exists and gStart holds a Beta. BM_Init1
// and BM_Init1Plain clear gStart to force a rebuild, because they leave a model without the
// E-step. gLater is cleared because it derives from the start state.
void EnsureTrained() {
  if (gModel && gStart.Beta != 0) return;
  gModel = FreshModel();
  gLater = {};
  RandomSeed(0);
  gModel->Init1(kSize.K, kSize.M, -1, -1);
  gModel->Expectation();
  gModel->LogLikelyhood();
  gStart = {gModel->W(), gModel->Beta(), gModel->NIter()};
}

// R, the distances and the node images follow from W and Beta.
void Restore(const TState& S) {
  // W and Beta determine the rest. The node images come first, then the distances from them, then
  // R from the distances, so every timed pass starts from the same arrays.
  gModel->SetW(S.W);
  gModel->SetBeta(S.Beta);
  gModel->SetNIter(S.NIter);
  gModel->UpdateMatY();
  gModel->CompDist2();
  gModel->Expectation();
}

void RestoreStart() { Restore(gStart); }

// The later state is computed once, from five full passes after the start state, so the pass timed
// after it is the sixth.
void RestoreLater() {
  EnsureTrained();
  if (gLater.Beta == 0) {
    RestoreStart();
    for (int p = 0; p < 5; ++p) {
      gModel->Maximization();
      gModel->Expectation();
      gModel->LogLikelyhood();
    }
    gLater = {gModel->W(), gModel->Beta(), gModel->NIter()};
  }
  Restore(gLater);
}

// The share of R's entries that are not exactly 0, over the K x N entries of kSize.
double NonZeroShare(const TMatrix& R) {
  long Nz = 0;
  for (int k = 1; k <= kSize.K; ++k)
    for (int i = 1; i <= kSize.N; ++i) Nz += R[k][i] != 0.0;
  return static_cast<double>(Nz) / (static_cast<double>(kSize.N) * kSize.K);
}

void BM_Init1(benchmark::State& St) {
  SetParallelThreads(static_cast<int>(St.range(0)));
  gLoad["Init1/" + std::to_string(St.range(0))] = LoadAverage();
  std::vector<double> Times;
  for (auto _ : St) {
    gStart = {};
    // Each iteration builds a fresh model untimed and resets the random seed, so every timed Init1
    // starts from identical data and draws.
    gModel = FreshModel();
    RandomSeed(0);
    const auto T0 = std::chrono::steady_clock::now();
    gModel->Init1(kSize.K, kSize.M, -1, -1);
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Times.push_back(Sec);
  }
  Record(St, "Init1/" + std::to_string(St.range(0)), Median(Times));
  // The last model's weights and array bytes feed the summary's comparison and memory lines.
  gFastInitW = gModel->W();
  gArrayBytes = gModel->ArrayBytes();
  gPeakFast = PeakRssBytes();
  St.counters["peak/arrays"] = gPeakFast / gArrayBytes;
}

void BM_EMPass(benchmark::State& St) {
  SetParallelThreads(static_cast<int>(St.range(0)));
  EnsureTrained();
  gLoad["EMPass/" + std::to_string(St.range(0))] = LoadAverage();
  std::vector<double> Times;
  for (auto _ : St) {
    RestoreStart();
    // Both the restore and this count happen before the clock starts.
    St.counters["R nonzero"] = NonZeroShare(gModel->R());
    const auto T0 = std::chrono::steady_clock::now();
    gModel->Maximization();
    gModel->Expectation();
    const double LL = gModel->LogLikelyhood();
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Times.push_back(Sec);
    // Kept from the last iteration. Each iteration starts from the same state.
    gFastLL = LL;
    gFastBeta = gModel->Beta();
  }
  Record(St, "EMPass/" + std::to_string(St.range(0)), Median(Times));
  gPeakFast = std::max(gPeakFast, PeakRssBytes());
  St.counters["peak/arrays"] = PeakRssBytes() / gModel->ArrayBytes();
}

void BM_EMPassLater(benchmark::State& St) {
  SetParallelThreads(static_cast<int>(St.range(0)));
  // The fastest iteration is recorded here, not the median.
  double Best = 1e300;
  for (auto _ : St) {
    RestoreLater();
    St.counters["R nonzero"] = NonZeroShare(gModel->R());
    const auto T0 = std::chrono::steady_clock::now();
    gModel->Maximization();
    gModel->Expectation();
    gModel->LogLikelyhood();
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Best = std::min(Best, Sec);
  }
  Record(St, "EMPassLater/" + std::to_string(St.range(0)), Best);
  gPeakFast = std::max(gPeakFast, PeakRssBytes());
}

void BM_EMPassPlain(benchmark::State& St) {
  // A single serial iteration. Its LL and Beta are compared bit for bit with the last fast pass,
  // which ran earlier because registration order sets the running order.
  SetParallelThreads(1);
  EnsureTrained();
  for (auto _ : St) {
    RestoreStart();
    const auto T0 = std::chrono::steady_clock::now();
    gModel->PlainMaximization();
    gModel->PlainExpectation();
    const double LL = gModel->PlainLogLikelyhood();
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Record(St, "EMPassPlain", Sec);
    gPlainLL = LL;
    gPlainBeta = gModel->Beta();
  }
}

void BM_Init1Plain(benchmark::State& St) {
  SetParallelThreads(1);
  for (auto _ : St) {
    gStart = {};
    gModel = FreshModel();
    RandomSeed(0);
    const auto T0 = std::chrono::steady_clock::now();
    gModel->PlainInit1(kSize.K, kSize.M, -1, -1);
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Record(St, "Init1Plain", Sec);
  }
  gPlainInitW = gModel->W();
}

// ---- A busy machine: processes of our own that keep every core busy. ----

// Starts Count processes that compute without end; the destructor ends them.
class TBusyMachine {
public:
  // Each child spins on a volatile multiply, which keeps the loop from being optimised away and
  // never returns. A failed fork adds no child. The parent waits 0.2 s before the caller starts
  // timing.
  explicit TBusyMachine(int Count) {
    for (int c = 0; c < Count; ++c) {
      const pid_t P = fork();
      if (P == 0) {
        volatile double X = 1.0;
        for (;;) X = X * 1.0000001 + 1e-9;
      }
      if (P > 0) FChildren.push_back(P);
    }
    usleep(200000);  // let the scheduler spread them
  }
  // SIGKILL followed by waitpid, so no child outlives the object or stays unreaped.
  ~TBusyMachine() {
    for (pid_t P : FChildren) kill(P, SIGKILL);
    for (pid_t P : FChildren) waitpid(P, nullptr, 0);
  }
  TBusyMachine(const TBusyMachine&) = delete;
  TBusyMachine& operator=(const TBusyMachine&) = delete;

private:
  std::vector<pid_t> FChildren;
};

constexpr int kBusyProcesses = 8;

// EM pass at the benchmark size, with the machine busy.
void BM_EMPassBusy(benchmark::State& St) {
  SetParallelThreads(static_cast<int>(St.range(0)));
  EnsureTrained();
  gLoad["EMPassBusy"] = LoadAverage();
  // The busy processes run through every iteration and end when Busy leaves scope.
  TBusyMachine Busy(kBusyProcesses);
  std::vector<double> Times;
  for (auto _ : St) {
    RestoreStart();
    const auto T0 = std::chrono::steady_clock::now();
    gModel->Maximization();
    gModel->Expectation();
    gModel->LogLikelyhood();
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Times.push_back(Sec);
  }
  Record(St, "EMPassBusy/" + std::to_string(St.range(0)), Median(Times));
}

// The solubility training of the shared data: 1 282 rows, D 2048, K 400, M 16, standardised,
// the first E-step and log-likelihood and then 30 EM iterations, as the classical driver runs.
std::string SolubilityFile() {
#ifdef KESTO_SHARED_DATA_DIR
  return std::string(KESTO_SHARED_DATA_DIR) + "/svm/solubility_all.1282.morgan2c_2048.svm";
#else
  return "../shared/data/svm/solubility_all.1282.morgan2c_2048.svm";
#endif
}

double gSolubilityLL = 0;

// Each call uses a fresh TcGTM. The file read is untimed, while Init1 through the 30 iterations is
// timed. The last log-likelihood is kept.
double TrainSolubility() {
  TcGTM Md;
  Md.ReadMols(SolubilityFile(), 0, 0);
  RandomSeed(0);
  const auto T0 = std::chrono::steady_clock::now();
  Md.Init1(400, 16, -1, -1);
  Md.Expectation();
  double LL = Md.LogLikelyhood();
  for (int It = 0; It < 30; ++It) {
    Md.Maximization();
    Md.Expectation();
    LL = Md.LogLikelyhood();
  }
  const double Sec = Seconds(T0);
  gSolubilityLL = LL;
  return Sec;
}

void Solubility(benchmark::State& St, bool Busy) {
  SetParallelThreads(static_cast<int>(St.range(0)));
  // The benchmark is skipped with an error when the file cannot be opened.
  if (!std::ifstream(SolubilityFile())) {
    St.SkipWithError("shared data missing: ../shared/data/svm/solubility_all.1282.morgan2c_2048.svm");
    return;
  }
  const std::string Name = std::string(Busy ? "SolubilityBusy/" : "Solubility/") + std::to_string(St.range(0));
  gLoad[Name] = LoadAverage();
  std::unique_ptr<TBusyMachine> Machine;
  // Only the busy variant creates the processes, and they last until the function returns.
  if (Busy) Machine = std::make_unique<TBusyMachine>(kBusyProcesses);
  std::vector<double> Times;
  for (auto _ : St) {
    const double Sec = TrainSolubility();
    St.SetIterationTime(Sec);
    Times.push_back(Sec);
  }
  gSeconds[Name] = Median(Times);
}

// The exponentials of one E-step column (K = 1600 exponents from the floor -103.2109 to 0,
// a quarter of them below the floor as on a map in training), one thread, the active build.
void BM_ExpColumn(benchmark::State& St) {
  constexpr int K = 1600;
  std::mt19937_64 G(7);
  std::uniform_real_distribution<double> U(-140.0, 0.0);
  std::vector<double> Src(K), X(K);
  for (double& V : Src) V = U(G);
  for (auto _ : St) {
    // Src is copied back each iteration so that every iteration exponentiates the same inputs.
    std::copy(Src.begin(), Src.end(), X.begin());
    GTMExp::ExpAboveFloor(GTMKernels::ActiveIsa(), X.data(), K, -103.2109, false);
    benchmark::DoNotOptimize(X.data());
  }
  // kIsRate together with kInvert turns iterations times K into seconds per exponential.
  St.counters["s/exp"] = benchmark::Counter(static_cast<double>(St.iterations()) * K,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Solubility(benchmark::State& St) { Solubility(St, false); }
void BM_SolubilityBusy(benchmark::State& St) { Solubility(St, true); }

// UseManualTime makes only the SetIterationTime values count, which leaves the restores and model
// builds out of the times.
BENCHMARK(BM_Init1)->Arg(1)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EMPass)->Arg(1)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EMPassLater)->Arg(1)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EMPassBusy)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Solubility)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SolubilityBusy)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ExpColumn);
BENCHMARK(BM_EMPassPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Init1Plain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Equal only when every row has the same length and the same bytes, so +0 and -0 differ while NaNs
// with the same bits are equal.
bool SameBits(const TMatrix& A, const TMatrix& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].size() != B[i].size() || std::memcmp(A[i].data(), B[i].data(), A[i].size() * sizeof(double)) != 0)
      return false;
  return true;
}

void PrintSummary() {
  // Get gives 0 for a benchmark that did not run, and each line below is printed only when its
  // times are positive.
  auto Get = [](const std::string& Name) {
    auto It = gSeconds.find(Name);
    return It == gSeconds.end() ? 0.0 : It->second;
  };
  const char* Isa = GTMKernels::ActiveIsa() == GTMKernels::EIsa::Avx512 ? "AVX-512"
                    : GTMKernels::ActiveIsa() == GTMKernels::EIsa::Avx2 ? "AVX2"
                                                                         : "baseline";
  std::string Out = "\nSize N=" + std::to_string(kSize.N) + " D=" + std::to_string(kSize.D) +
                    " K=" + std::to_string(kSize.K) + " M=" + std::to_string(kSize.M) + ", vector build " + Isa +
                    "\n";
  const double PP = Get("EMPassPlain"), IP = Get("Init1Plain");
  auto Versus = [](double Plain, double Fast) {
    // The speed-up is plain time over fast time, e.g. 60 s against 2 s prints 30.0x.
    return Plain > 0 ? ", " + Num(Plain / Fast, 1) + "x the plain loops (" + Num(Plain, 2) + " s)" : std::string();
  };
  for (const std::string T : {"1", "8"}) {
    if (const double P = Get("EMPass/" + T); P > 0)
      Out += "EM pass,   " + T + " thread(s): " + Num(P, 3) + " s, " + Sci(ElementsPerPass() / P) + " elements/s" +
             Versus(PP, P) + "\n";
    if (const double L = Get("EMPassLater/" + T); L > 0)
      Out += "EM pass 6, " + T + " thread(s): " + Num(L, 3) + " s, " + Sci(ElementsPerPass() / L) +
             " elements/s\n";
    if (const double I = Get("Init1/" + T); I > 0)
      Out += "Init1,     " + T + " thread(s): " + Num(I, 3) + " s" + Versus(IP, I) + "\n";
  }
  const auto Load = [](const std::string& Name) {
    auto It = gLoad.find(Name);
    return It == gLoad.end() ? std::string() : " (load " + It->second + ")";
  };
  for (const char* Name : {"Init1/1", "Init1/8", "EMPass/1", "EMPass/8"})
    if (!Load(Name).empty()) Out += std::string(Name) + " started at" + Load(Name) + "\n";
  if (const double Q = Get("EMPass/8"), B = Get("EMPassBusy/8"); B > 0)
    Out += "EM pass, 8 threads, " + std::to_string(kBusyProcesses) + " busy processes: " + Num(B, 3) + " s" +
           Load("EMPassBusy") + (Q > 0 ? ", " + Num(B / Q, 2) + "x the quiet pass" : std::string()) + "\n";
  if (const double Q = Get("Solubility/8"); Q > 0)
    Out += "Solubility training, 8 threads: " + Num(Q, 3) + " s" + Load("Solubility/8") + "\n";
  if (const double Q = Get("Solubility/8"), B = Get("SolubilityBusy/8"); B > 0)
    Out += "Solubility training, 8 threads, " + std::to_string(kBusyProcesses) + " busy processes: " + Num(B, 3) +
           " s" + Load("SolubilityBusy/8") + (Q > 0 ? ", " + Num(B / Q, 2) + "x the quiet training" : std::string()) +
           "\n";
  if (gArrayBytes > 0)
    Out += "Peak memory of the fast runs: " + Num(gPeakFast / 1e6, 0) + " MB, " + Num(gPeakFast / gArrayBytes, 3) +
           " x the model's arrays (" + Num(gArrayBytes / 1e6, 0) + " MB)\n";
  // The doubles are compared with memcmp, so "yes" means the same bits, not merely close values.
  if (PP > 0)
    Out += std::string("Pass results identical to the plain loops: ") +
           (std::memcmp(&gFastLL, &gPlainLL, sizeof(double)) == 0 &&
                    std::memcmp(&gFastBeta, &gPlainBeta, sizeof(double)) == 0
                ? "yes"
                : "NO") +
           "\n";
  if (IP > 0 && !gFastInitW.empty())
    Out += std::string("Init1 weights identical to the plain loops: ") +
           (SameBits(gFastInitW, gPlainInitW) ? "yes" : "NO") + "\n";
  std::fputs(Out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own option first; the rest belongs to the benchmark library.
  std::vector<char*> Args;
  // --size= options are consumed here before the benchmark library sees the arguments, and argv[0]
  // passes through. Args lives to the end of main because argv now points into it.
  for (int a = 0; a < argc; ++a) {
    const std::string_view A(argv[a]);
    if (A.substr(0, 7) == "--size=") {
      if (!ParseSize(A.substr(7))) {
        std::fputs("--size wants four positive integers N,D,K,M\n", stderr);
        return 1;
      }
    } else {
      Args.push_back(argv[a]);
    }
  }
  argc = static_cast<int>(Args.size());
  argv = Args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary is printed after all benchmarks, from the globals they filled.
  PrintSummary();
  return 0;
}
