// One multinomial EM pass and one incremental pass on a sparse count set shaped like
// fingerprint counts of drug-sized molecules, against the plain loops of their algorithms.
//
// (N, D, K, M, counts a row, rows a block) = (10000, 2048, 1600, 256, 60, 1000) by default;
// GTM_SPARSE_BENCH_SIZE="N,D,K,M,PerRow,NBlk" picks another size (for quick runs). Rows
// belong to 40 chemotypes, each with its own pool of favoured descriptors; counts 1 and up,
// geometric. The incremental model trains on the same counts as dense rows.
//
// Benchmarks, in this order:
//   MultinomialPass        Maximization, Expectation, LogLikelyhood of TuGTMMN, all threads
//   MultinomialPassPlain   the same pass with the plain loops (serial). The M-step's cell
//                          loop (K x M terms a cell, quotients that no vector trick may
//                          change) takes hours at this size: it runs over the cells of the
//                          first rows only (GTM_SPARSE_BENCH_PLAIN_ROWS, 1 % by default) and
//                          its time is scaled by the cell count; the rest runs whole.
//   IncrementalPass        every block of TiGTM (Expectation, Maximization, LogLikelyhood
//                          over its range) once, all threads
//   IncrementalPassPlain   the plain loops on the first block, its time times the number of
//                          blocks (every block has the same work)
// The plain benchmarks report the speed-up of the fast pass and whether the results they
// could compare are identical bit for bit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KESTOKernel/numerics/ucholesk.h"
#include "KESTOKernel/numerics/ulinalg.h"
#include "Platform/Parallel.h"
#include "Trelvo/UGTMExp.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UiGTM.h"
#include "Trelvo/tests/PlainMNLoops.h"

namespace {

struct TSparseSize {
  int N = 10000, D = 2048, K = 1600, M = 256, PerRow = 60, NBlk = 1000;
};

TSparseSize SparseSize() {
  TSparseSize S;
  if (const char* E = std::getenv("GTM_SPARSE_BENCH_SIZE"))
    std::sscanf(E, "%d,%d,%d,%d,%d,%d", &S.N, &S.D, &S.K, &S.M, &S.PerRow, &S.NBlk);
  return S;
}

const TSparseSize kS = SparseSize();

int PlainRows() {
  int Rows = std::max(1, kS.N / 100);
  if (const char* E = std::getenv("GTM_SPARSE_BENCH_PLAIN_ROWS")) Rows = std::max(1, std::atoi(E));
  return std::min(Rows, kS.N);
}

double Seconds(std::chrono::steady_clock::time_point T0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

bool SameBits(const TMatrix& A, const TMatrix& B, int Rows, int Cols) {
  for (int r = 1; r <= Rows; ++r)
    if (std::memcmp(A[r].data() + 1, B[r].data() + 1, sizeof(double) * Cols) != 0) return false;
  return true;
}

bool SameBits(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// ---- Data. ----

// Rows in order, indices ascending within a row, as a training read leaves them.
void MakeCounts(TSMatrix& Z) {
  std::mt19937_64 Gen(2048);
  const int Types = 40, Pool = 200;
  std::vector<std::vector<int>> Pools(Types);
  std::uniform_int_distribution<int> AnyD(1, kS.D);
  for (auto& P : Pools)
    for (int j = 0; j < Pool; ++j) P.push_back(AnyD(Gen));
  std::uniform_int_distribution<int> Type(0, Types - 1), InPool(0, Pool - 1),
      Len(kS.PerRow / 2, kS.PerRow + kS.PerRow / 2);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  std::geometric_distribution<int> Extra(0.45);
  std::vector<char> Used(static_cast<size_t>(kS.D) + 1, 0);
  std::vector<int> Idx;
  for (int i = 1; i <= kS.N; ++i) {
    const auto& P = Pools[static_cast<size_t>(Type(Gen))];
    const int L = std::min(Len(Gen), kS.D);
    Idx.clear();
    while (static_cast<int>(Idx.size()) < L) {
      const int d = U(Gen) < 0.75 ? P[static_cast<size_t>(InPool(Gen))] : AnyD(Gen);
      if (Used[static_cast<size_t>(d)]) continue;
      Used[static_cast<size_t>(d)] = 1;
      Idx.push_back(d);
    }
    std::sort(Idx.begin(), Idx.end());
    for (int d : Idx) {
      Used[static_cast<size_t>(d)] = 0;
      Z.AddElement(i, d, 1.0 + std::min(Extra(Gen), 29));
    }
  }
}

// ---- The multinomial model, and its loops as written. ----

class TMNBench : public TuGTMMN {
public:
  using TuGTMMN::FLWPhi;
};

double PlainMNFit(const TSMatrix& Z, const TMatrix& LWPhi, int N, int K) {
  return PlainMNShiftedFit(PlainMNScores(Z, LWPhi, N, K), N, K);
}

struct TMNStart {
  std::unique_ptr<TMNBench> G;
  TMatrix W, R, WPhi;
  double Fit = 0.0;
  double FastSeconds = 0.0;
};
TMNStart gMN;

// The model after Init and the first E-step, as a training starts.
void EnsureMN() {
  if (gMN.G) return;
  gMN.G = std::make_unique<TMNBench>();
  TMNBench& G = *gMN.G;
  MakeCounts(G.Z());
  G.SetN(kS.N);
  G.SetD(G.Z().ICMax());
  // The model's default width, without its line on standard output.
  G.Init(kS.K, kS.M, std::sqrt(static_cast<double>(kS.M - 1)) / 2.0);
  G.Expectation();
  gMN.Fit = G.LogLikelyhood();
  gMN.W = G.W();
  gMN.R = G.R();
  gMN.WPhi = G.WPhi();
}

void BM_MultinomialPass(benchmark::State& St) {
  SetParallelThreads(0);
  EnsureMN();
  TMNBench& G = *gMN.G;
  double Best = 1e300;
  for (auto _ : St) {
    G.SetW(gMN.W);
    G.SetR(gMN.R);
    G.SetWPhi(gMN.WPhi);
    const auto T0 = std::chrono::steady_clock::now();
    G.Maximization();
    G.Expectation();
    benchmark::DoNotOptimize(G.LogLikelyhood());
    const double Sec = Seconds(T0);
    St.SetIterationTime(Sec);
    Best = std::min(Best, Sec);
  }
  gMN.FastSeconds = Best;
  long Nz = 0;
  for (int k = 1; k <= kS.K; ++k)
    for (int i = 1; i <= kS.N; ++i) Nz += gMN.R[k][i] != 0.0;
  St.counters["cells"] = G.Z().Count();
  St.counters["R nonzero"] = static_cast<double>(Nz) / (static_cast<double>(kS.N) * kS.K);
  St.counters["threads"] = ParallelThreads();
}

void BM_MultinomialPassPlain(benchmark::State& St) {
  SetParallelThreads(1);
  EnsureMN();
  TMNBench& G = *gMN.G;
  const TSMatrix& Z = G.Z();
  const int N = kS.N, D = G.D(), K = kS.K, M = kS.M;
  int Cells = 0;
  while (Cells < Z.Count() && Z.Items(Cells)->IR <= PlainRows()) ++Cells;
  for (auto _ : St) {
    TMatrix W = gMN.W, R = gMN.R, WPhi = gMN.WPhi, LWPhi = G.FLWPhi, WNew;
    DimMatrix(WNew, D, M);
    auto T0 = std::chrono::steady_clock::now();
    PlainMNCellLoop(Z, Cells, R, WPhi, G.Phi(), K, M, W, WNew);
    const double Loop = Seconds(T0) * (static_cast<double>(Z.Count()) / std::max(Cells, 1));
    T0 = std::chrono::steady_clock::now();
    PlainMNRest(D, M, WNew, W);
    // The E-step and the fit from the starting weights, to compare with the fast ones.
    W = gMN.W;
    PlainMNExpectation(Z, W, G.Phi(), N, D, K, M, WPhi, LWPhi, R);
    const double Fit = PlainMNFit(Z, LWPhi, N, K);
    const double Total = Loop + Seconds(T0);
    St.SetIterationTime(Total);
    St.counters["M-step rows run"] = PlainRows();
    St.counters["identical"] = SameBits(R, gMN.R, K, N) && SameBits(WPhi, gMN.WPhi, D, K) && SameBits(Fit, gMN.Fit);
    if (gMN.FastSeconds > 0) St.counters["speed-up"] = Total / gMN.FastSeconds;
  }
  gMN.G.reset();
  gMN.R.clear();
}

// ---- The incremental model, and its block loops as written. ----

class TIBench : public TiGTM {
public:
  struct TSnapshot {
    TMatrix W, MatY, RZ, Dist2, R, RO, Dist2O;
    TVector G, LLM;
    double Beta = 0.0;
    int NIter = 0;
  };

  TSnapshot Save() const { return {W(), FMatY, FRZ, FDist2, R(), FRO, FDist2O, FG, FLLM, Beta(), NIter()}; }
  void Restore(const TSnapshot& S) {
    SetW(S.W);
    FMatY = S.MatY;
    FRZ = S.RZ;
    FDist2 = S.Dist2;
    SetR(S.R);
    FRO = S.RO;
    FDist2O = S.Dist2O;
    FG = S.G;
    FLLM = S.LLM;
    SetBeta(S.Beta);
    SetNIter(S.NIter);
  }

  void PlainExpectation(int Lo, int Hi) {
    TMatrix& RR = R();
    for (int i = Lo; i <= Hi; ++i)
      for (int k = 1; k <= K(); ++k) FRO[k][i - Lo + 1] = RR[k][i];
    for (int i = Lo; i <= Hi; ++i) {
      double RMin = 1.7e308;
      for (int k = 1; k <= K(); ++k) {
        RR[k][i] = Beta() * FDist2[i][k] * 0.5;
        if (RR[k][i] < RMin) RMin = RR[k][i];
      }
      for (int k = 1; k <= K(); ++k) {
        const double X = RMin - RR[k][i];
        RR[k][i] = X < ValMin ? 0.0 : GTMExp::Exp(X);
      }
      NormalizeByColumn1(RR, 1, K(), i);
    }
  }

  void PlainMaximization(int Lo, int Hi) {
    const int N_ = N(), D_ = D(), K_ = K(), M_ = M();
    const TMatrix& RR = R();
    const TMatrix& ZZ = Z();
    const TMatrix& P = Phi();
    for (int k = 1; k <= K_; ++k)
      for (int i = Lo; i <= Hi; ++i) FG[k] = FG[k] + RR[k][i] - FRO[k][i - Lo + 1];
    for (int m1 = 1; m1 <= M_; ++m1)
      for (int m2 = 1; m2 <= M_; ++m2) {
        double S = 0.0;
        for (int k = 1; k <= K_; ++k) S = S + P[k][m1] * P[k][m2] * FG[k];
        FPGP[m1][m2] = S;
      }
    for (int m = 1; m <= M_; ++m) FPGP[m][m] = FPGP[m][m] + Alpha() / Beta();
    Cholesky(FPGP, FPGPL, 1, M_);
    for (int k = 1; k <= K_; ++k)
      for (int d = 1; d <= D_; ++d)
        for (int i = Lo; i <= Hi; ++i) FRZ[k][d] = FRZ[k][d] + (RR[k][i] - FRO[k][i - Lo + 1]) * ZZ[i][d];
    for (int d = 1; d <= D_; ++d) {
      for (int m = 1; m <= M_; ++m) {
        double S = 0.0;
        for (int k = 1; k <= K_; ++k) S = S + P[k][m] * FRZ[k][d];
        FPrZ[m] = S;
      }
      SolvCh(FPGPL, 1, M_, FPrZ, FW_D);
      for (int m = 1; m <= M_; ++m) W()[d][m] = FW_D[m];
    }
    for (int k = 1; k <= K_; ++k)
      for (int d = 1; d <= D_; ++d) {
        double S = 0.0;
        for (int m = 1; m <= M_; ++m) S = S + W()[d][m] * P[k][m];
        FMatY[k][d] = S;
      }
    for (int i = Lo; i <= Hi; ++i)
      for (int k = 1; k <= K_; ++k) {
        FDist2O[i - Lo + 1][k] = FDist2[i][k];
        double S = 0.0;
        for (int d = 1; d <= D_; ++d) S = S + (FMatY[k][d] - ZZ[i][d]) * (FMatY[k][d] - ZZ[i][d]);
        FDist2[i][k] = S;
      }
    const double ND = static_cast<double>(static_cast<std::int64_t>(N_) * D_);
    double E = Beta() / ND;
    E = 1.0 / E;
    for (int i = Lo; i <= Hi; ++i)
      for (int k = 1; k <= K_; ++k) E = E + RR[k][i] * FDist2[i][k] - FRO[k][i - Lo + 1] * FDist2O[i - Lo + 1][k];
    SetBeta(ND / E);
    SetNIter(NIter() + 1);
  }

  double PlainLogLikelyhood(int Lo, int Hi) {
    double Sum = 0.0;
    for (int i = Lo; i <= Hi; ++i) {
      double DMin = 1.7e308;
      for (int k = 1; k <= K(); ++k)
        if (FDist2[i][k] < DMin) DMin = FDist2[i][k];
      FLLM[i] = 0.5 * D() * std::log(Beta() / 6.28318530718) - std::log(static_cast<double>(K())) - 0.5 * Beta() * DMin;
      double S = 0.0;
      for (int k = 1; k <= K(); ++k) {
        const double X = -0.5 * Beta() * (FDist2[i][k] - DMin);
        if (X > TcGTM::ValMin) S = S + GTMExp::Exp(X);
      }
      FLLM[i] = FLLM[i] + std::log(S);
    }
    for (int i = Lo; i <= Hi; ++i) Sum = Sum + FLLM[i];
    return Sum / (Hi - Lo + 1);
  }
};

struct TIncStart {
  std::unique_ptr<TIBench> G;
  TIBench::TSnapshot S;
  TMatrix WAfterFirstBlock;
  double FirstBlockBeta = 0.0;
  double FastSeconds = 0.0;
};
TIncStart gInc;

// The model after Init1 and the first whole-data step, as the incremental driver leaves
// it before its first pass. The weights start from a rough guess (the mean counts spread
// over the centres) instead of the principal axes, which only the initialisation needs.
void EnsureInc() {
  if (gInc.G) return;
  SetParallelThreads(0);
  gInc.G = std::make_unique<TIBench>();
  TIBench& G = *gInc.G;
  TSMatrix Counts;
  MakeCounts(Counts);
  const int N = kS.N, D = Counts.ICMax(), M = kS.M;
  G.SetN(N);
  G.SetD(D);
  DimMatrix(G.Z(), N, D);
  for (const TRecMatrix& C : Counts.Cells()) G.Z()[C.IR][C.IC] = C.DVal;
  std::vector<double> Mean(static_cast<size_t>(D) + 1, 0.0);
  for (const TRecMatrix& C : Counts.Cells()) Mean[static_cast<size_t>(C.IC)] += C.DVal / N;
  G.SetM(M);
  G.DimW(D, M);
  std::mt19937_64 Gen(5);
  std::uniform_real_distribution<double> U(0.5, 1.5);
  for (int d = 1; d <= D; ++d)
    for (int m = 1; m <= M; ++m) G.W()[d][m] = Mean[static_cast<size_t>(d)] / 25.0 * U(Gen);
  G.SetBeta(1.0);
  G.SetRestart(true);
  G.Init1(kS.K, M, kS.NBlk, -1.0, -1.0);
  G.Expectation();
  G.SetLL(N * G.LogLikelyhood());
  G.Maximization();
  gInc.S = G.Save();
}

void BM_IncrementalPass(benchmark::State& St) {
  EnsureInc();
  SetParallelThreads(0);
  TIBench& G = *gInc.G;
  double Best = 1e300;
  for (auto _ : St) {
    G.Restore(gInc.S);
    const auto T0 = std::chrono::steady_clock::now();
    double Paused = 0.0;
    for (int Lo = 1; Lo <= kS.N; Lo += kS.NBlk) {
      const int Hi = std::min(kS.N, Lo + kS.NBlk - 1);
      G.Expectation(Lo, Hi);
      G.Maximization(Lo, Hi);
      benchmark::DoNotOptimize(G.LogLikelyhood(Lo, Hi));
      if (Lo == 1) {
        const auto P0 = std::chrono::steady_clock::now();
        gInc.WAfterFirstBlock = G.W();
        gInc.FirstBlockBeta = G.Beta();
        Paused = Seconds(P0);
      }
    }
    const double Sec = Seconds(T0) - Paused;
    St.SetIterationTime(Sec);
    Best = std::min(Best, Sec);
  }
  gInc.FastSeconds = Best;
  St.counters["blocks"] = (kS.N + kS.NBlk - 1) / kS.NBlk;
  St.counters["threads"] = ParallelThreads();
}

void BM_IncrementalPassPlain(benchmark::State& St) {
  EnsureInc();
  SetParallelThreads(1);
  TIBench& G = *gInc.G;
  const int Blocks = (kS.N + kS.NBlk - 1) / kS.NBlk;
  const int Hi = std::min(kS.N, kS.NBlk);
  for (auto _ : St) {
    G.Restore(gInc.S);
    const auto T0 = std::chrono::steady_clock::now();
    G.PlainExpectation(1, Hi);
    G.PlainMaximization(1, Hi);
    benchmark::DoNotOptimize(G.PlainLogLikelyhood(1, Hi));
    const double Total = Seconds(T0) * Blocks;
    St.SetIterationTime(Total);
    St.counters["blocks run"] = 1;
    St.counters["identical"] = !gInc.WAfterFirstBlock.empty() &&
                               SameBits(G.W(), gInc.WAfterFirstBlock, G.D(), G.M()) &&
                               SameBits(G.Beta(), gInc.FirstBlockBeta);
    if (gInc.FastSeconds > 0) St.counters["speed-up"] = Total / gInc.FastSeconds;
  }
  gInc.G.reset();
}

BENCHMARK(BM_MultinomialPass)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MultinomialPassPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IncrementalPass)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IncrementalPassPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
