#include "Trelvo/UGTMMN.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KESTOKernel/numerics/ulinalg.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Parallel.h"
#include "Trelvo/UGTMKernels.h"
#include "Trelvo/tests/PlainMNLoops.h"

namespace {

// Reaches the model's work arrays.
class TMNProbe : public TuGTMMN {
public:
  using TuGTMMN::FLWPhi;
  using TuGTMMN::FPrior;
};

void ExpectSameMatrix(const TMatrix& A, const TMatrix& B, int Rows, int Cols, const char* What) {
  int Bad = 0;
  for (int r = 1; r <= Rows; ++r)
    for (int c = 1; c <= Cols; ++c)
      if (!SameBits(A[r][c], B[r][c]) && Bad++ < 5)
        ADD_FAILURE() << What << "[" << r << "][" << c << "]: " << A[r][c] << " != " << B[r][c];
  EXPECT_EQ(Bad, 0) << What;
}

// A model of D descriptors, K nodes and M centres on the given cells, initialised with
// width 0.5 (no default-width line).
void MakeModel(TuGTMMN& G, int NRows, int D, int K, int M, const std::vector<TRecMatrix>& Cells) {
  for (const TRecMatrix& C : Cells) G.Z().AddElement(C.IR, C.IC, C.DVal);
  G.SetN(NRows);
  G.SetD(D);
  G.Init(K, M, 0.5);
}

// Phi := the K x K identity and W := the given columns (node distributions), so that WPhi
// is W itself.
void SetIdentityMap(TuGTMMN& G, const std::vector<std::vector<double>>& Columns) {
  const int K = G.K();
  for (int k = 1; k <= K; ++k)
    for (int m = 1; m <= K; ++m) G.Phi()[k][m] = k == m ? 1.0 : 0.0;
  for (int m = 1; m <= K; ++m)
    for (int d = 1; d <= G.D(); ++d) G.W()[d][m] = Columns[static_cast<size_t>(m - 1)][static_cast<size_t>(d - 1)];
}

// ---------------------------------------------------------------------------------------
// The model's M-step exactly as written, over every cell.
double PlainMaximization(const TSMatrix& Z, const TMatrix& R, const TMatrix& WPhi, const TMatrix& Phi, int D, int K,
                         int M, TMatrix& W) {
  TMatrix WNew;
  DimMatrix(WNew, D, M);
  PlainMNCellLoop(Z, Z.Count(), R, WPhi, Phi, K, M, W, WNew);
  return PlainMNRest(D, M, WNew, W);
}

// The fit measure as first written, without the shift: ln(sum exp(PNK)) / (N K).
double UnshiftedSum(const TMatrix& PNK, int N, int K) {
  double S = 0.0;
  for (int i = 1; i <= N; ++i)
    for (int k = 1; k <= K; ++k) S = S + std::exp(PNK[i][k]);
  return S;
}

// ---------------------------------------------------------------------------------------

TEST(GTMMNInit, DefaultWidthAndItsLine) {
  struct {
    int M;
    double ASigma;
    double Sigma;
    const char* Out;
  } Cases[] = {
      {5, -1.0, 1.0, "Default RBF width value: 1\n"},
      {2, 0.0, 0.5, "Default RBF width value: 0.5\n"},
      {4, -3.0, std::sqrt(3.0) / 2.0, "Default RBF width value: 0.866025403784439\n"},
      {5, 0.3, 0.3, ""},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.M);
    TuGTMMN G;
    G.SetD(6);
    ::testing::internal::CaptureStdout();
    G.Init(9, C.M, C.ASigma);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), C.Out);
    EXPECT_NEAR(G.Sigma(), C.Sigma, 1e-15);
  }
  // One centre divides 4 by 0; a NaN goes on and the base refuses it. No line in either.
  struct {
    int M;
    double ASigma;
    const char* Error;
  } Failures[] = {
      {1, -1.0, "Floating point division by zero"},
      {3, std::numeric_limits<double>::quiet_NaN(), "Invalid floating point operation"},
  };
  for (auto& C : Failures) {
    TuGTMMN G;
    G.SetD(6);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ErrorText([&] { G.Init(9, C.M, C.ASigma); }), C.Error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST(GTMMNInit, ArraysAndNormalisedBasis) {
  TMNProbe G;
  G.SetD(7);
  G.SetN(3);
  G.Init(16, 4, 0.4, 25);
  EXPECT_EQ(G.NBlk(), 25);
  EXPECT_EQ(G.Epsilon(), 1e-16);
  EXPECT_EQ(Ub1(G.WPhi()), 7);
  EXPECT_EQ(Ub2(G.WPhi()), 16);
  EXPECT_EQ(Ub1(G.FLWPhi), 7);
  EXPECT_EQ(Ub(G.FPrior), 16);
  EXPECT_EQ(Ub1(G.R()), 16);
  EXPECT_EQ(Ub2(G.R()), 3);
  for (int k = 1; k <= 16; ++k) {
    double S = 0.0;
    for (int m = 1; m <= 4; ++m) S += G.Phi()[k][m];
    EXPECT_NEAR(S, 1.0, 1e-15);
  }
  for (int m = 1; m <= 4; ++m) {
    double S = 0.0;
    for (int d = 1; d <= 7; ++d) S += G.W()[d][m];
    EXPECT_NEAR(S, 1.0, 1e-15);
  }

  // A loaded model made ready for rows to project keeps its weights exactly.
  TuGTMMN L;
  L.SetD(2);
  L.SetM(2);
  L.SetK(4);
  L.SetSigma(0.7);
  L.DimW(2, 2);
  L.W()[1] = {0.5, 0.1, 0.3};
  L.W()[2] = {0.25, 0.9, 0.7};
  L.SetRestart(true);
  const TMatrix Loaded = L.W();
  L.Init(5);
  EXPECT_EQ(L.N(), 5);
  EXPECT_EQ(L.W(), Loaded);
  EXPECT_EQ(Ub2(L.R()), 5);
  EXPECT_EQ(Ub2(L.WPhi()), 4);
}

TEST(GTMMNSteps, SmallMapByHand) {
  // Node 1 gives descriptors 1 and 2 the probabilities 1/4 and 3/4, node 2 gives 1/2 each.
  // Row 1 counts 2 of descriptor 1 and 1 of descriptor 2; row 2 has no cell.
  TuGTMMN G;
  MakeModel(G, 2, 2, 2, 2, {{1, 1, 2.0}, {1, 2, 1.0}});
  SetIdentityMap(G, {{0.25, 0.75}, {0.5, 0.5}});

  G.Expectation();
  EXPECT_NEAR(G.WPhi()[1][1], 0.25, 1e-16);
  EXPECT_NEAR(G.WPhi()[2][2], 0.5, 1e-16);
  // The multinomial probabilities 3/64 and 8/64, normalised.
  EXPECT_NEAR(G.R()[1][1], 3.0 / 11.0, 1e-15);
  EXPECT_NEAR(G.R()[2][1], 8.0 / 11.0, 1e-15);
  EXPECT_EQ(G.R()[1][2], 0.5);
  EXPECT_EQ(G.R()[2][2], 0.5);

  // ln(3/64 + 8/64 + 1 + 1) / (N K).
  EXPECT_NEAR(G.LogLikelyhood(), std::log(139.0 / 64.0) / 4.0, 1e-15);
  TGTMBase& Base = G;
  EXPECT_EQ(Base.LogLikelyhood(), G.LogLikelyhood());

  // New columns proportional to the counts weighted by R: (6/11, 3/11) and (16/11, 8/11),
  // i.e. (2/3, 1/3) both; the change is the mean over the four weights.
  const int Iter = G.NIter();
  const double Change = G.Maximization();
  EXPECT_NEAR(Change, 7.0 / 24.0, 1e-15);
  EXPECT_NEAR(G.W()[1][1], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(G.W()[2][1], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(G.W()[1][2], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(G.W()[2][2], 1.0 / 3.0, 1e-15);
  EXPECT_EQ(G.NIter(), Iter);
}

TEST(GTMMNSteps, ZeroProbabilityEntries) {
  // Node 1 never emits descriptor 2: its zero entry has log 0, so a count there does not
  // lower node 1's score, and it is left out of the M-step's sum.
  TMNProbe G;
  MakeModel(G, 1, 2, 2, 2, {{1, 2, 1.0}});
  SetIdentityMap(G, {{1.0, 0.0}, {0.5, 0.5}});
  G.Expectation();
  EXPECT_EQ(G.WPhi()[2][1], 0.0);
  EXPECT_EQ(G.FLWPhi[2][1], 0.0);
  EXPECT_NEAR(G.R()[1][1], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(G.R()[2][1], 1.0 / 3.0, 1e-15);
  G.Maximization();
  // Centre 1 only reaches the row through node 1's zero entry: its column becomes 0.
  EXPECT_EQ(G.W()[1][1], 0.0);
  EXPECT_EQ(G.W()[2][1], 0.0);
  EXPECT_EQ(G.W()[1][2], 0.0);
  EXPECT_NEAR(G.W()[2][2], 1.0, 1e-15);
}

TEST(GTMMNSteps, FailuresLeaveTheWeights) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* Name;
    double Count;
    bool PoisonWPhi;  // a NaN entry in WPhi before the M-step
    const char* EError;
    const char* MError;
  } Cases[] = {
      {"NaN count", NaN, false, "Invalid floating point operation", nullptr},
      {"NaN entry of WPhi", 1.0, true, "<no error>", "Invalid floating point operation"},
      {"overflowing count", 1e308, false, "<no error>", "Floating point overflow"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TuGTMMN G;
    MakeModel(G, 1, 2, 2, 2, {{1, 1, C.Count}});
    SetIdentityMap(G, {{0.25, 0.75}, {0.5, 0.5}});
    const TMatrix W = G.W();
    EXPECT_EQ(ErrorText([&] { G.Expectation(); }), C.EError);
    if (C.MError == nullptr) continue;
    if (C.PoisonWPhi) G.WPhi()[1][2] = NaN;
    EXPECT_EQ(ErrorText([&] { G.Maximization(); }), C.MError);
    EXPECT_EQ(G.W(), W);
  }
}

TEST(GTMMNSteps, OneRowOneNodeAndAFixedPoint) {
  // With one node the fit measure is the row's log-score: the banded column for D = 3 is
  // (1, 0.5, 0) / 1.5.
  TuGTMMN G;
  MakeModel(G, 1, 3, 1, 1, {{1, 1, 2.0}, {1, 2, 3.0}});
  G.Expectation();
  EXPECT_EQ(G.R()[1][1], 1.0);
  EXPECT_NEAR(G.LogLikelyhood(), 2.0 * std::log(2.0 / 3.0) + 3.0 * std::log(1.0 / 3.0), 1e-14);

  // Weights equal to the count proportions (exact in binary) do not move: change 0.
  TuGTMMN F;
  MakeModel(F, 1, 3, 1, 1, {{1, 1, 2.0}, {1, 2, 1.0}, {1, 3, 1.0}});
  F.W()[1][1] = 0.5;
  F.W()[2][1] = 0.25;
  F.W()[3][1] = 0.25;
  F.Expectation();
  EXPECT_EQ(F.Maximization(), 0.0);
  EXPECT_EQ(F.W()[1][1], 0.5);
  EXPECT_EQ(F.W()[2][1], 0.25);
}

TEST(GTMMNFit, LargeCountsStayFinite) {
  // The sum of exp(PNK) underflows to 0 once every score is below about -745; the measure
  // is taken relative to the largest score, ln S = m + ln(sum exp(PNK - m)).
  struct {
    double Count;
    double Expected;  // ln(0.25^c + 0.5^c) / 2 with node 1 at 1/4 and node 2 at 1/2
  } Cases[] = {
      {20.0, std::log(std::pow(0.25, 20) + std::pow(0.5, 20)) / 2.0},
      {2000.0, 1000.0 * std::log(0.5)},  // + ln(1 + 2^-2000) / 2, which is 0 in doubles
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Count);
    TMNProbe G;
    MakeModel(G, 1, 2, 2, 2, {{1, 1, C.Count}});
    SetIdentityMap(G, {{0.25, 0.75}, {0.5, 0.5}});
    G.Expectation();
    const double Fit = G.LogLikelyhood();
    EXPECT_NEAR(Fit, C.Expected, std::fabs(C.Expected) * 1e-14);
    const TMatrix PNK = PlainMNScores(G.Z(), G.FLWPhi, 1, 2);
    const double S = UnshiftedSum(PNK, 1, 2);
    if (S > 0.0)
      EXPECT_NEAR(Fit, std::log(S) / 2.0, std::fabs(Fit) * 1e-14);
    else
      EXPECT_EQ(C.Count, 2000.0) << "only the large count underflows";
    // The responsibilities of a large count are 0 for every node but the best.
    if (C.Count == 2000.0) {
      EXPECT_EQ(G.R()[1][1], 0.0);
      EXPECT_EQ(G.R()[2][1], 1.0);
    }
  }
}

TEST(GTMMNFit, NoRowsOrNoNodes) {
  TuGTMMN G;
  G.SetD(2);
  G.Init(4, 2, 0.5);
  EXPECT_EQ(G.N(), 0);
  EXPECT_EQ(ErrorText([&] { G.LogLikelyhood(); }), "Floating point division by zero");
}

// ---------------------------------------------------------------------------------------
// A random map against the plain loops, bit for bit, serial and on four threads. The
// cells are not in row order, some rows repeat a descriptor, some carry counts large
// enough to zero most responsibilities, and two descriptors have zero probability under
// every node.

struct TProblem {
  int N = 300, D = 120, K = 49, M = 137;  // M: full register blocks, single vectors and single centres
  std::vector<TRecMatrix> Cells;
};

TProblem RandomProblem(bool Shuffled) {
  TProblem P;
  std::mt19937 G(12345);
  std::uniform_int_distribution<int> Desc(1, P.D), Count(1, 5), Len(0, 14);
  for (int i = 1; i <= P.N; ++i) {
    const int L = i % 37 == 0 ? 0 : Len(G);
    for (int c = 0; c < L; ++c) P.Cells.push_back({i, Desc(G), double(Count(G))});
    if (i % 50 == 7) P.Cells.push_back({i, 3, 5000.0});
    if (i % 23 == 1 && L > 0) P.Cells.push_back(P.Cells.back());
  }
  if (Shuffled) std::shuffle(P.Cells.begin(), P.Cells.end(), G);
  return P;
}

void PrepareWeights(TuGTMMN& G, const TProblem& P) {
  std::mt19937 Gen(99);
  std::uniform_real_distribution<double> U(0.05, 1.0);
  for (int d = 1; d <= P.D; ++d)
    for (int m = 1; m <= P.M; ++m) G.W()[d][m] = (d == 5 || d == 77) ? 0.0 : G.W()[d][m] * U(Gen);
}

TEST(GTMMNSteps, BitIdenticalToThePlainLoops) {
  const int Saved = ParallelThreads();
  for (bool Shuffled : {false, true}) {
    const TProblem P = RandomProblem(Shuffled);
    // The plain reference, on the same starting point.
    TMNProbe Ref;
    MakeModel(Ref, P.N, P.D, P.K, P.M, P.Cells);
    PrepareWeights(Ref, P);
    TMatrix W = Ref.W(), WPhi = Ref.WPhi(), LWPhi = Ref.FLWPhi, R = Ref.R();
    PlainMNExpectation(Ref.Z(), W, Ref.Phi(), P.N, P.D, P.K, P.M, WPhi, LWPhi, R);
    int Zeros = 0;
    for (int k = 1; k <= P.K; ++k)
      for (int i = 1; i <= P.N; ++i) Zeros += R[k][i] == 0.0;
    EXPECT_GT(Zeros, 0) << "some responsibilities underflow";
    const double Fit0 = PlainMNShiftedFit(PlainMNScores(Ref.Z(), LWPhi, P.N, P.K), P.N, P.K);
    TMatrix R0 = R, WPhi0 = WPhi;
    const double Change = PlainMaximization(Ref.Z(), R, WPhi, Ref.Phi(), P.D, P.K, P.M, W);
    PlainMNExpectation(Ref.Z(), W, Ref.Phi(), P.N, P.D, P.K, P.M, WPhi, LWPhi, R);
    const double Fit1 = PlainMNShiftedFit(PlainMNScores(Ref.Z(), LWPhi, P.N, P.K), P.N, P.K);

    // Serial and on four threads, with each vector build of the M-step's kernel.
    const std::pair<int, GTMKernels::EIsa> Runs[] = {{1, GTMKernels::BestIsa()},
                                                     {4, GTMKernels::BestIsa()},
                                                     {4, GTMKernels::EIsa::Avx2},
                                                     {4, GTMKernels::EIsa::Baseline}};
    for (auto [Threads, Isa] : Runs) {
      SCOPED_TRACE(std::string(Shuffled ? "shuffled, " : "row order, ") + std::to_string(Threads) +
                   " threads, build " + std::to_string(static_cast<int>(Isa)));
      SetParallelThreads(Threads);
      GTMKernels::ForceIsa(Isa);
      TMNProbe G;
      MakeModel(G, P.N, P.D, P.K, P.M, P.Cells);
      PrepareWeights(G, P);
      G.Expectation();
      ExpectSameMatrix(G.WPhi(), WPhi0, P.D, P.K, "WPhi");
      ExpectSameMatrix(G.R(), R0, P.K, P.N, "R");
      EXPECT_TRUE(SameBits(G.LogLikelyhood(), Fit0));
      EXPECT_TRUE(SameBits(G.Maximization(), Change));
      ExpectSameMatrix(G.W(), W, P.D, P.M, "W");
      G.Expectation();
      ExpectSameMatrix(G.R(), R, P.K, P.N, "R after the M-step");
      EXPECT_TRUE(SameBits(G.LogLikelyhood(), Fit1));
    }
  }
  GTMKernels::ForceIsa(GTMKernels::BestIsa());
  SetParallelThreads(Saved);
}

// ---------------------------------------------------------------------------------------

TEST(GTMMNProject, RowsOfAGivenMatrix) {
  TuGTMMN G;
  MakeModel(G, 2, 4, 9, 4, {{1, 1, 1.0}, {2, 4, 2.0}});
  G.Expectation();
  TSMatrix ZT;
  ZT.AddElement(7, 2, 3.0);
  ZT.AddElement(7, 4, 1.0);
  G.Project(ZT);
  EXPECT_EQ(ZT.Count(), 2);
  EXPECT_EQ(G.N(), 7);
  EXPECT_EQ(G.Z().Count(), 2);
  EXPECT_EQ(G.Z().IRMax(), 7);
  ASSERT_EQ(Ub1(G.MatPrj()), 7);
  double MeanX = 0.0, MeanY = 0.0;
  for (int k = 1; k <= 9; ++k) {
    MeanX += G.MatX()[k][1] / 9.0;
    MeanY += G.MatX()[k][2] / 9.0;
  }
  // Rows without cells: 1/K from every node, the mean of the latent samples.
  for (int i = 1; i <= 6; ++i) {
    for (int k = 1; k <= 9; ++k) EXPECT_NEAR(G.R()[k][i], 1.0 / 9.0, 1e-16);
    EXPECT_NEAR(G.MatPrj()[i][1], MeanX, 1e-15);
    EXPECT_NEAR(G.MatPrj()[i][2], MeanY, 1e-15);
  }
  double S = 0.0;
  for (int k = 1; k <= 9; ++k) S += G.R()[k][7];
  EXPECT_NEAR(S, 1.0, 1e-15);

  // The model's own rows projected again (ZT is Z itself).
  G.Project(G.Z());
  EXPECT_EQ(G.Z().Count(), 2);
  EXPECT_EQ(G.N(), 7);
}

TEST(GTMMNProject, CellsWithoutAPlaceAreRefused) {
  TuGTMMN G;
  MakeModel(G, 2, 4, 9, 4, {{1, 1, 1.0}, {2, 4, 2.0}});
  struct {
    TRecMatrix Cell;
    const char* Error;
  } Cases[] = {
      {{3, 5, 1.0},
       "ERROR TuGTMMN.Project: data cell (row 3, descriptor 5) outside rows 1..32767 and descriptors 1..4."},
      {{0, 2, 1.0},
       "ERROR TuGTMMN.Project: data cell (row 0, descriptor 2) outside rows 1..32767 and descriptors 1..4."},
      {{40000, 1, 1.0},
       "ERROR TuGTMMN.Project: data cell (row 40000, descriptor 1) outside rows 1..32767 and descriptors 1..4."},
  };
  for (auto& C : Cases) {
    TSMatrix ZT;
    ZT.AddElement(1, 1, 1.0);
    ZT.AddElement(C.Cell.IR, C.Cell.IC, C.Cell.DVal);
    EXPECT_EQ(ErrorText([&] { G.Project(ZT); }), C.Error);
    EXPECT_EQ(G.N(), 2);
    EXPECT_EQ(G.Z().Count(), 2);
  }
  // The EM steps refuse a cell beyond the model's rows or descriptors too.
  G.Z().AddElement(3, 1, 1.0);
  EXPECT_EQ(ErrorText([&] { G.Expectation(); }),
            "ERROR TuGTMMN.Expectation: data cell (row 3, descriptor 1) outside rows 1..2 and descriptors 1..4.");
  EXPECT_EQ(ErrorText([&] { G.Maximization(); }),
            "ERROR TuGTMMN.Maximization: data cell (row 3, descriptor 1) outside rows 1..2 and descriptors 1..4.");
}

TEST(GTMMNModel, DataAndResponsibilityHelpers) {
  TuGTMMN G;
  MakeModel(G, 2, 4, 9, 4, {{1, 1, 1.0}, {2, 4, 2.0}});
  G.R()[3][2] = 0.125;
  G.ReDimR(5, 9);
  EXPECT_EQ(Ub2(G.R()), 5);
  EXPECT_EQ(G.R()[3][2], 0.125);
  G.ResetZ();
  EXPECT_EQ(G.Z().Count(), 0);
  EXPECT_EQ(G.Z().IRMax(), 0);
  EXPECT_EQ(G.Z().ICMax(), 0);
  const std::unique_ptr<TGTMBase> Other = G.CreateNew();
  EXPECT_NE(dynamic_cast<TuGTMMN*>(Other.get()), nullptr);
}

// ---------------------------------------------------------------------------------------
// Training on atom-pair counts of drug-sized molecules: rows of 200 counts or more, whose
// log-scores all lie far below the range of exp.

std::string LargeCountRows() {
  std::ifstream In(DataFile("svm/solubility_all.1282.atompair_2048.svm"));
  std::string Line, Out;
  int Rows = 0;
  while (std::getline(In, Line) && Rows < 120) {
    double Sum = 0.0;
    for (size_t p = Line.find(':'); p != std::string::npos; p = Line.find(':', p + 1)) {
      int V = 0;
      std::from_chars(Line.data() + p + 1, Line.data() + Line.size(), V);
      Sum += V;
    }
    if (Sum >= 200.0) {
      Out += Line + "\n";
      ++Rows;
    }
  }
  return Out;
}

TEST(GTMMNTraining, AtomPairCountsKeepAFiniteFit) {
  const std::string Rows = LargeCountRows();
  ASSERT_FALSE(Rows.empty());
  const std::string Path = TempFile("mn_atompairs.svm", Rows);

  TMNProbe G;
  G.ReadMols(Path, 0, -1);
  ASSERT_EQ(G.N(), 120);
  G.Init(16, 4, 1.0);
  G.Expectation();
  // Without the shift the sum would be 0 and its logarithm a failure.
  EXPECT_EQ(UnshiftedSum(PlainMNScores(G.Z(), G.FLWPhi, G.N(), G.K()), G.N(), G.K()), 0.0);

  for (int Pass = 1; Pass <= 6; ++Pass) {
    SCOPED_TRACE(Pass);
    const double Change = G.Maximization();
    G.Expectation();
    const double Fit = G.LogLikelyhood();
    EXPECT_TRUE(std::isfinite(Fit));
    EXPECT_LT(Fit, 0.0);
    EXPECT_TRUE(std::isfinite(Change));
    for (int m = 1; m <= G.M(); ++m) {
      double S = 0.0;
      for (int d = 1; d <= G.D(); ++d) S += G.W()[d][m];
      EXPECT_NEAR(S, 1.0, 1e-12) << "column " << m;
    }
    for (int i = 1; i <= G.N(); ++i) {
      double S = 0.0;
      for (int k = 1; k <= G.K(); ++k) S += G.R()[k][i];
      ASSERT_NEAR(S, 1.0, 1e-12) << "row " << i;
    }
  }
}

}  // namespace
