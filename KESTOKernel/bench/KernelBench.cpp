#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/upca.h"
#include "Platform/Parallel.h"
#include "Platform/Random.h"

// Column statistics, scaling and NIPALS on 4282 x 2048 blocks: a synthetic one filled like
// fingerprint counts and, when the shared test material is there, the real descriptors.
// The argument of every benchmark is the thread count.

namespace {

constexpr int kRows = 4282;
constexpr int kCols = 2048;

const TMatrix& Fingerprints() {
  static const TMatrix X = [] {
    std::mt19937_64 G(7);
    std::uniform_int_distribution<int> Cell(0, 99);
    TMatrix A;
    DimMatrix(A, kRows, kCols);
    for (int i = 1; i <= kRows; ++i)
      for (int k = 1; k <= kCols; ++k) {
        const int c = Cell(G);  // about 2 % non-zero, counts 1..4
        A[i][k] = c < 98 ? 0.0 : 1.0 + (c + k) % 4;
      }
    return A;
  }();
  return X;
}

// The shared test material lies next to the repository: <repo>/../shared/data, unless
// KESTO_SHARED_DATA names the folder (a checkout elsewhere), as for the engine's benchmarks.
std::string DataDir() {
  if (const char* Env = std::getenv("KESTO_SHARED_DATA")) return Env;
#ifdef KESTO_DATA_DIR
  return KESTO_DATA_DIR;
#else
  std::string Here = __FILE__;  // <repo>/KESTOKernel/bench/KernelBench.cpp
  for (int Up = 0; Up < 3; ++Up) Here = Here.substr(0, Here.find_last_of('/'));
  return Here + "/../shared/data";
#endif
}

// One SVM line's "index:value" pairs into a dense row; indices past Cols are dropped. A quick
// reader for the benchmarks' data, not the program's checked one.
template <class TRow>
void FillSVMRow(const std::string& Line, int Cols, TRow& Row) {
  const char* P = Line.data();
  const char* End = P + Line.size();
  while (P < End && *P != ' ') ++P;  // the label
  while (P < End) {
    while (P < End && *P == ' ') ++P;
    int Idx = 0;
    double Val = 0;
    auto R = std::from_chars(P, End, Idx);
    if (R.ec != std::errc() || R.ptr >= End || *R.ptr != ':') break;
    auto V = std::from_chars(R.ptr + 1, End, Val);
    if (V.ec != std::errc()) break;
    if (Idx >= 1 && Idx <= Cols) Row[Idx] = Val;
    P = V.ptr;
  }
}

// The SVM rows as a dense block; empty when the file is missing.
const TMatrix& RealDescriptors() {
  static const TMatrix X = [] {
    TMatrix A;
    std::ifstream In(DataDir() + "/svm/combined_4282.morgan2c_2048.svm");
    if (!In) return A;
    DimMatrix(A, kRows, kCols);
    std::string Line;
    for (int i = 1; i <= kRows && std::getline(In, Line); ++i) FillSVMRow(Line, kCols, A[i]);
    return A;
  }();
  return X;
}

const TMatrix& Data(bool Real) { return Real ? RealDescriptors() : Fingerprints(); }

bool Setup(benchmark::State& State, bool Real) {
  SetParallelThreads(static_cast<int>(State.range(0)));
  if (Data(Real).empty()) {
    State.SkipWithError("data file missing");
    return false;
  }
  return true;
}

void BM_VecMean(benchmark::State& State, bool Real) {
  if (!Setup(State, Real)) return;
  const TMatrix& X = Data(Real);
  TVector M(kCols + 1);
  for (auto _ : State) {
    VecMean(X, 1, kRows, kCols, M);
    benchmark::DoNotOptimize(M.data());
  }
}

void BM_VecSD(benchmark::State& State, bool Real) {
  if (!Setup(State, Real)) return;
  const TMatrix& X = Data(Real);
  TVector M(kCols + 1), S(kCols + 1);
  VecMean(X, 1, kRows, kCols, M);
  for (auto _ : State) {
    VecSD(X, 1, kRows, kCols, M, S);
    benchmark::DoNotOptimize(S.data());
  }
}

void BM_ScaleVar(benchmark::State& State, bool Real, int IStd) {
  if (!Setup(State, Real)) return;
  const TMatrix& X = Data(Real);
  TVector Mean(kCols + 1), SD(kCols + 1);
  VecMean(X, 1, kRows, kCols, Mean);
  VecSD(X, 1, kRows, kCols, Mean, SD);
  TMatrix Z;
  DimMatrix(Z, kRows, kCols);
  for (auto _ : State) {
    TVector M = Mean, S = SD;
    if (IStd < 0)
      ScaleVar(X, 1, kRows, kCols, M, S, Z);
    else
      ScaleVar(X, 1, kRows, kCols, M, S, Z, IStd);
    benchmark::DoNotOptimize(Z.data());
  }
}

// One component with IterMax 9: ten passes plus the eigenvalue and the deflation.
void BM_NIPALS10Passes(benchmark::State& State, bool Real) {
  if (!Setup(State, Real)) return;
  const TMatrix& X = Data(Real);
  TVector M(kCols + 1), S(kCols + 1);
  VecMean(X, 1, kRows, kCols, M);
  VecSD(X, 1, kRows, kCols, M, S);
  TMatrix Z0;
  DimMatrix(Z0, kRows, kCols);
  ScaleVar(X, 1, kRows, kCols, M, S, Z0, 1);
  TMatrix Z = Z0;
  for (auto _ : State) {
    State.PauseTiming();
    Z = Z0;
    RandomSeed(0);
    State.ResumeTiming();
    TVector C;
    double L = 0;
    NIPALS(Z, C, L, 1, kRows, kCols, 1e-16, 9);
    benchmark::DoNotOptimize(C.data());
  }
}

// The system's call: three components, threshold 1E-16, pass limit 1000.
void BM_NIPALSDriver(benchmark::State& State, bool Real) {
  if (!Setup(State, Real)) return;
  const TMatrix& X = Data(Real);
  TVector M(kCols + 1), S(kCols + 1);
  VecMean(X, 1, kRows, kCols, M);
  VecSD(X, 1, kRows, kCols, M, S);
  TMatrix Z;
  DimMatrix(Z, kRows, kCols);
  ScaleVar(X, 1, kRows, kCols, M, S, Z, 1);
  for (auto _ : State) {
    RandomSeed(0);
    TMatrix T;
    TVector L;
    NIPALS(Z, T, L, 3, 1, kRows, kCols, 1e-16, 1000);
    benchmark::DoNotOptimize(L.data());
  }
}

// NIPALS at the size of the engine's benchmark (20000 rows, 500 variables of generated
// data): one component with IterMax 99, a hundred passes; the counter is the time of one
// pass, whose floor is one sweep over the 80 MB block.
void BM_NIPALSPassAtMapSize(benchmark::State& State) {
  SetParallelThreads(static_cast<int>(State.range(0)));
  constexpr int N = 20000, D = 500, Passes = 100;
  static const TMatrix Z0 = [] {
    std::mt19937_64 G(11);
    std::normal_distribution<double> Nrm(0.0, 1.0);
    TMatrix A;
    DimMatrix(A, N, D);
    for (int i = 1; i <= N; ++i) {
      const double U = Nrm(G), V = Nrm(G);
      for (int d = 1; d <= D; ++d) A[i][d] = U * std::sin(0.01 * d) + V * d / D + 0.5 * Nrm(G);
    }
    return A;
  }();
  TMatrix Z = Z0;
  for (auto _ : State) {
    State.PauseTiming();
    Z = Z0;
    RandomSeed(0);
    State.ResumeTiming();
    TVector C;
    double L = 0;
    NIPALS(Z, C, L, 1, N, D, 1e-16, Passes - 1);
    benchmark::DoNotOptimize(C.data());
  }
  State.counters["s/pass"] = benchmark::Counter(static_cast<double>(State.iterations()) * Passes,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The real molecules of a whole training: 19 932 rows of circular-fragment counts folded to
// 512 columns, standardised ("Standardize"); empty when the file is missing. Every column
// has at most 38 values, so NIPALS codes them.
constexpr int kRealCols = 512;

const TMatrix& RealTrainingRows() {
  static const TMatrix Z = [] {
    TMatrix X, S;
    std::ifstream In(DataDir() + "/svm/real_19932.morgan2c_512.svm");
    if (!In) return S;
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(In, Line);)
      if (!Line.empty()) Lines.push_back(Line);
    const int N = static_cast<int>(Lines.size());
    DimMatrix(X, N, kRealCols);
    for (int i = 1; i <= N; ++i) FillSVMRow(Lines[static_cast<size_t>(i - 1)], kRealCols, X[i]);
    TVector M(kRealCols + 1), Sd(kRealCols + 1);
    VecMean(X, 1, N, kRealCols, M);
    VecSD(X, 1, N, kRealCols, M, Sd);
    DimMatrix(S, N, kRealCols);
    ScaleVar(X, 1, N, kRealCols, M, Sd, S, 1);
    return S;
  }();
  return Z;
}

double LoadAverage() {
  std::ifstream In("/proc/loadavg");
  double L = -1;
  In >> L;
  return L;
}

// The fresh initialisation's NIPALS on the real rows (three components, 1E-16, 1000 passes
// at most) in both ways in turn: on a copy of the rows ("dense_s") and on the coded columns
// ("coded_s"); one pair per iteration, so that repetitions interleave them. "load" is the
// one-minute load at the start of the pair.
void BM_NIPALSRealTraining(benchmark::State& State) {
  SetParallelThreads(static_cast<int>(State.range(0)));
  const TMatrix& Z = RealTrainingRows();
  if (Z.empty()) {
    State.SkipWithError("data file ../shared/data/svm/real_19932.morgan2c_512.svm missing");
    return;
  }
  const int N = static_cast<int>(Z.size()) - 1;
  double Dense = 0, Coded = 0, Load = 0;
  TVector LD, LC;
  for (auto _ : State) {
    Load += LoadAverage();
    for (bool UseDense : {true, false}) {
      SetNipalsDense(UseDense);
      RandomSeed(0);
      TMatrix T;
      TVector L;
      const auto T0 = std::chrono::steady_clock::now();
      NIPALS(Z, T, L, 3, 1, N, kRealCols, 1E-16, 1000);
      const double Sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
      (UseDense ? Dense : Coded) += Sec;
      (UseDense ? LD : LC) = L;
      benchmark::DoNotOptimize(L.data());
    }
    SetNipalsDense(false);
  }
  if (LD != LC) State.SkipWithError("the two ways gave different eigenvalues");
  const double It = static_cast<double>(State.iterations());
  State.counters["dense_s"] = Dense / It;
  State.counters["coded_s"] = Coded / It;
  State.counters["coded/dense"] = Coded / Dense;
  State.counters["load"] = Load / It;
}

#define KESTO_THREADS ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK_CAPTURE(BM_VecMean, fingerprints, false) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_VecSD, fingerprints, false) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_ScaleVar, stored, false, -1) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_ScaleVar, standardize, false, 1) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_ScaleVar, center, false, 2) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_ScaleVar, range, false, 3) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_ScaleVar, range_center, false, 4) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_NIPALS10Passes, fingerprints, false) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_VecMean, real, true) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_VecSD, real, true) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_ScaleVar, real_standardize, true, 1) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_NIPALS10Passes, real, true) KESTO_THREADS;
BENCHMARK_CAPTURE(BM_NIPALSDriver, real, true) KESTO_THREADS->Iterations(1);
BENCHMARK(BM_NIPALSPassAtMapSize) KESTO_THREADS->Iterations(5);
BENCHMARK(BM_NIPALSRealTraining)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
