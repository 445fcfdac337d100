/*
 * Tests the incremental GTM model, which after one whole-data pass works on row ranges Lo..Hi no
 * longer than the block length NBlk. Prepare writes generated rows to a file, reads them,
 * initialises and runs one whole-data E-step and M-step. BlockStep then runs the block E-step,
 * M-step and log-likelihood on one range. The block M-step updates the running sums FG and FRZ and
 * Beta by the difference between each row's new responsibilities R and the block memories FRO and
 * FDist2O. The tests check the block M-step against a plain copy bit for bit at 1 and 4 threads,
 * the refusal of bad ranges, and the short last block.
 */
#include "Trelvo/UiGTM.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/ucholesk.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Parallel.h"
#include "Trelvo/UGTMExp.h"

namespace {

// Reaches the model's statistics and block memories.
class TiProbe : public TiGTM {
public:
  using TiGTM::FDist2O;
  using TiGTM::FRO;
  using TcGTM::FDist2;
  using TcGTM::FG;
  using TcGTM::FRZ;
};

// Counts the cells of rows R0..R1 and columns 1..Cols whose bits differ; column 0 is never
// compared. A count reports how much differs, not just the first mismatch.
int CountDifferent(const TMatrix& A, const TMatrix& B, int R0, int R1, int Cols) {
  int Bad = 0;
  for (int r = R0; r <= R1; ++r)
    for (int c = 1; c <= Cols; ++c) Bad += !SameBits(A[r][c], B[r][c]);
  return Bad;
}

// Rows of D attributes driven by three hidden factors, written in the SVM format with
// round-trip number texts.
std::string WriteRows(int N, int D, unsigned Seed) {
  // A fixed seed gives the same loadings and rows on every call, so a test can rebuild the same
  // data.
  std::mt19937 G(Seed);
  std::normal_distribution<double> Nrm(0.0, 1.0);
  std::vector<double> A(static_cast<size_t>(D) * 3);
  for (double& V : A) V = Nrm(G);
  std::string Text;
  char Buf[64];
  for (int i = 1; i <= N; ++i) {
    // The three factors have spreads 3, 2 and 1, and each attribute adds noise of 0.1, so the rows
    // lie close to a three-dimensional subspace.
    const double F[3] = {Nrm(G) * 3.0, Nrm(G) * 2.0, Nrm(G)};
    Text += "0";
    for (int d = 1; d <= D; ++d) {
      const double* Ad = A.data() + static_cast<size_t>(d - 1) * 3;
      const double V = Ad[0] * F[0] + Ad[1] * F[1] + Ad[2] * F[2] + 0.1 * Nrm(G);
      Text += ' ';
      Text += std::to_string(d);
      Text += ':';
      // to_chars writes the shortest text that reads back to the same double, so the model reads
      // exactly the generated values.
      Text.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
    }
    Text += "\n";
  }
  return TempFile("igtm_" + std::to_string(N) + "x" + std::to_string(D) + ".svm", Text);
}

// Training rows read, the model initialised, and the first whole-data step done as the
// incremental driver does it.
void Prepare(TiGTM& G, int N, int D, int K, int M, int NB) {
  // The ASSERTs confirm that all N rows and D attributes came back from the file.
  G.ReadMols(WriteRows(N, D, 7), 0, -1);
  ASSERT_EQ(G.N(), N);
  ASSERT_EQ(G.D(), D);
  G.Init1(K, M, NB, -1.0, -1.0);
  G.Expectation();
  // LogLikelyhood returns the mean over the rows (LogLikelihoodOfARange checks this for ranges),
  // so multiplying by N stores the total.
  G.SetLL(G.N() * G.LogLikelyhood());
  G.Maximization();
}

// The order matters: the M-step uses the R and FRO left by this block's E-step, and the
// log-likelihood uses the distances the M-step recomputed.
void BlockStep(TiGTM& G, int Lo, int Hi) {
  G.Expectation(Lo, Hi);
  G.Maximization(Lo, Hi);
  G.LogLikelyhood(Lo, Hi);
}

TEST(iGTMInit, SizesAndFields) {
  TiProbe G;
  Prepare(G, 30, 6, 9, 4, 8);
  EXPECT_EQ(G.NBlk(), 8);
  // FRO is indexed node by block position (K x NBlk) and FDist2O position by node (NBlk x K), so
  // both are sized by the block length, not by N.
  EXPECT_EQ(Ub1(G.FRO), 9);
  EXPECT_EQ(Ub2(G.FRO), 8);
  EXPECT_EQ(Ub1(G.FDist2O), 8);
  EXPECT_EQ(Ub2(G.FDist2O), 9);
  // The -1.0 passed to Init1 for Alpha ends up as 1.0.
  EXPECT_EQ(G.Alpha(), 1.0);
  EXPECT_NE(G.LL(), 0.0);
  const std::unique_ptr<TGTMBase> Other = G.CreateNew();
  EXPECT_NE(dynamic_cast<TiGTM*>(Other.get()), nullptr);
}

TEST(iGTMSteps, StatisticsStandForAllRowsAfterASweep) {
  // 60 rows in blocks of 16: the last block has 12 rows.
  const int N = 60, D = 8, K = 16;
  TiProbe G;
  Prepare(G, N, D, K, 4, 16);
  for (int Pass = 0; Pass < 2; ++Pass)
    for (int Lo = 1; Lo <= N; Lo += 16) BlockStep(G, Lo, std::min(N, Lo + 15));
  double E = 0.0;
  for (int k = 1; k <= K; ++k) {
    double Sum = 0.0;
    for (int i = 1; i <= N; ++i) Sum += G.R()[k][i];
    EXPECT_NEAR(G.FG[k], Sum, 1e-12 * N) << "node " << k;
    for (int d = 1; d <= D; ++d) {
      double RZ = 0.0, Scale = 0.0;
      for (int i = 1; i <= N; ++i) {
        RZ += G.R()[k][i] * G.Z()[i][d];
        Scale += std::fabs(G.R()[k][i] * G.Z()[i][d]);
      }
      EXPECT_NEAR(G.FRZ[k][d], RZ, 1e-11 * (Scale + 1.0)) << "node " << k << " attribute " << d;
    }
    for (int i = 1; i <= N; ++i) E += G.R()[k][i] * G.FDist2[i][k];
  }
  // Each row's latest responsibilities with the distances of their last computation.
  EXPECT_NEAR(G.Beta(), N * D / E, G.Beta() * 1e-10);
}

// The incremental M-step exactly as written, on copies of the model's state.
struct TState {
  TVector G;
  TMatrix RZ, W, MatY, Dist2, Dist2O;
  double Beta;
};

// For the rows Lo..Hi, adds R minus RO to G and RZ, solves (Phi^T G Phi + Alpha/Beta I) w_d =
// Phi^T RZ_d for each attribute with the Beta from before the step, recomputes MatY and the
// block's distances, and then updates the error sum and Beta.
TState PlainBlockMaximization(const TiProbe& S, int Lo, int Hi) {
  const int N = S.N(), D = S.D(), K = S.K(), M = S.M();
  const TMatrix& R = S.R();
  const TMatrix& RO = S.FRO;
  const TMatrix& Z = S.Z();
  const TMatrix& Phi = S.Phi();
  TState T{S.FG, S.FRZ, S.W(), S.MatY(), S.FDist2, S.FDist2O, S.Beta()};
  for (int k = 1; k <= K; ++k)
    for (int i = Lo; i <= Hi; ++i) T.G[k] = T.G[k] + R[k][i] - RO[k][i - Lo + 1];
  TMatrix PGP, PGPL;
  DimMatrix(PGP, M, M);
  DimMatrix(PGPL, M, M);
  for (int m1 = 1; m1 <= M; ++m1)
    for (int m2 = 1; m2 <= M; ++m2) {
      double Sum = 0.0;
      for (int k = 1; k <= K; ++k) Sum = Sum + Phi[k][m1] * Phi[k][m2] * T.G[k];
      PGP[m1][m2] = Sum;
    }
  // The regularisation uses the model's current Beta, before this step changes it.
  for (int m = 1; m <= M; ++m) PGP[m][m] = PGP[m][m] + S.Alpha() / S.Beta();
  Cholesky(PGP, PGPL, 1, M);
  for (int k = 1; k <= K; ++k)
    for (int d = 1; d <= D; ++d)
      for (int i = Lo; i <= Hi; ++i) T.RZ[k][d] = T.RZ[k][d] + (R[k][i] - RO[k][i - Lo + 1]) * Z[i][d];
  TVector PrZ, WD;
  DimVector(PrZ, M);
  DimVector(WD, M);
  for (int d = 1; d <= D; ++d) {
    for (int m = 1; m <= M; ++m) {
      double Sum = 0.0;
      for (int k = 1; k <= K; ++k) Sum = Sum + Phi[k][m] * T.RZ[k][d];
      PrZ[m] = Sum;
    }
    SolvCh(PGPL, 1, M, PrZ, WD);
    for (int m = 1; m <= M; ++m) T.W[d][m] = WD[m];
  }
  for (int k = 1; k <= K; ++k)
    for (int d = 1; d <= D; ++d) {
      double Sum = 0.0;
      for (int m = 1; m <= M; ++m) Sum = Sum + T.W[d][m] * Phi[k][m];
      T.MatY[k][d] = Sum;
    }
  for (int i = Lo; i <= Hi; ++i)
    for (int k = 1; k <= K; ++k) {
      // The old distance is saved before it is overwritten, so FDist2O pairs with the
      // responsibilities kept in FRO when the error sum is corrected.
      T.Dist2O[i - Lo + 1][k] = T.Dist2[i][k];
      double Sum = 0.0;
      for (int d = 1; d <= D; ++d) Sum = Sum + (T.MatY[k][d] - Z[i][d]) * (T.MatY[k][d] - Z[i][d]);
      T.Dist2[i][k] = Sum;
    }
  // N times D is formed in 64 bits before it is turned into a double.
  const double ND = static_cast<double>(static_cast<std::int64_t>(N) * D);
  double E = S.Beta() / ND;
  // Recovers the error sum that the current Beta stands for: Beta = ND / E, so E = 1 / (Beta /
  // ND).
  E = 1.0 / E;
  for (int i = Lo; i <= Hi; ++i)
    for (int k = 1; k <= K; ++k)
      E = E + R[k][i] * T.Dist2[i][k] - RO[k][i - Lo + 1] * T.Dist2O[i - Lo + 1][k];
  T.Beta = ND / E;
  return T;
}

TEST(iGTMSteps, BlockMaximizationIsThePlainLoopBitForBit) {
  const int Saved = ParallelThreads();
  const int N = 100, D = 40, K = 64, M = 9;
  for (int Threads : {1, 4}) {
    SCOPED_TRACE(Threads);
    // The block M-step must give the same bits at 1 and at 4 threads.
    SetParallelThreads(Threads);
    TiProbe G;
    Prepare(G, N, D, K, M, 32);
    // A full block, then the short last block of rows 97..100.
    for (auto [Lo, Hi] : {std::pair{1, 32}, std::pair{33, 64}, std::pair{65, 96}, std::pair{97, 100}}) {
      SCOPED_TRACE(Lo);
      G.Expectation(Lo, Hi);
      // The reference is taken after the E-step, so R and FRO hold the values the model's M-step
      // will use.
      const TState T = PlainBlockMaximization(G, Lo, Hi);
      const int Iter = G.NIter();
      G.Maximization(Lo, Hi);
      EXPECT_EQ(G.NIter(), Iter + 1);
      int BadG = 0;
      for (int k = 1; k <= K; ++k) BadG += !SameBits(G.FG[k], T.G[k]);
      EXPECT_EQ(BadG, 0) << "FG";
      EXPECT_EQ(CountDifferent(G.FRZ, T.RZ, 1, K, D), 0) << "FRZ";
      EXPECT_EQ(CountDifferent(G.W(), T.W, 1, D, M), 0) << "W";
      EXPECT_EQ(CountDifferent(G.MatY(), T.MatY, 1, K, D), 0) << "MatY";
      EXPECT_EQ(CountDifferent(G.FDist2, T.Dist2, 1, N, K), 0) << "FDist2";
      // Only positions 1..Hi-Lo+1 of FDist2O belong to this block.
      EXPECT_EQ(CountDifferent(G.FDist2O, T.Dist2O, 1, Hi - Lo + 1, K), 0) << "FDist2O";
      EXPECT_TRUE(SameBits(G.Beta(), T.Beta)) << G.Beta() << " " << T.Beta;
      G.LogLikelyhood(Lo, Hi);
    }
  }
  SetParallelThreads(Saved);
}

TEST(iGTMSteps, UnchangedResponsibilitiesChangeOnlyTheErrorSum) {
  const int N = 40, D = 6, K = 16;
  TiProbe G;
  Prepare(G, N, D, K, 4, 10);
  // The second E-step of the same block finds the responsibilities of the first.
  G.Expectation(11, 20);
  // The repeated E-step saves as FRO the responsibilities that the first one computed, so R minus
  // RO is zero for every node and row (asserted just below).
  G.Expectation(11, 20);
  for (int k = 1; k <= K; ++k)
    for (int p = 1; p <= 10; ++p) ASSERT_EQ(G.FRO[k][p], G.R()[k][10 + p]);
  const TVector G0 = G.FG;
  const TMatrix RZ0 = G.FRZ;
  const double Beta0 = G.Beta();
  G.Maximization(11, 20);
  // A zero difference leaves RZ exactly as it was.
  EXPECT_EQ(G.FRZ, RZ0);
  for (int k = 1; k <= K; ++k) EXPECT_NEAR(G.FG[k], G0[k], 1e-15 * N);
  double Delta = 0.0;
  for (int i = 11; i <= 20; ++i)
    for (int k = 1; k <= K; ++k) Delta += G.R()[k][i] * (G.FDist2[i][k] - G.FDist2O[i - 10][k]);
  // Only the distances moved, so the error sum ND/Beta grows by the sum of R times the new
  // distance minus the saved one.
  EXPECT_NEAR(N * D / G.Beta(), N * D / Beta0 + Delta, 1e-10 * N * D / Beta0);
}

TEST(iGTMSteps, BlockFloorIsHigherThanTheClassicalOne) {
  // Beta 2 and distances 0, 36.84136, 50 and 300 give the exponents 0, -36.84136, -50 and
  // -300: the block E-step keeps the second (not below its floor) and drops the third,
  // which the classical E-step keeps.
  const int K = 9;
  TiProbe G;
  Prepare(G, 20, 5, K, 4, 5);
  G.SetBeta(2.0);
  G.FDist2[1][1] = 0.0;
  G.FDist2[1][2] = 36.84136;
  G.FDist2[1][3] = 50.0;
  for (int k = 4; k <= K; ++k) G.FDist2[1][k] = 300.0;
  // The qualified call runs the classical whole-data E-step, not TiGTM's range version.
  G.TcGTM::Expectation();
  const double E2 = GTMExp::Exp(-36.84136), E3 = GTMExp::Exp(-50.0);
  EXPECT_NEAR(G.R()[3][1], E3 / (1.0 + E2 + E3), 1e-30);
  EXPECT_GT(G.R()[3][1], 0.0);
  // The block E-step on row 1 alone drops node 3, so node 1's share is 1/(1+E2).
  G.Expectation(1, 1);
  EXPECT_EQ(G.R()[3][1], 0.0);
  EXPECT_NEAR(G.R()[2][1], E2 / (1.0 + E2), 1e-28);
  EXPECT_GT(G.R()[2][1], 0.0);
  EXPECT_EQ(G.R()[1][1], 1.0 / (1.0 + E2));
  for (int k = 4; k <= K; ++k) EXPECT_EQ(G.R()[k][1], 0.0);
}

TEST(iGTMSteps, ShortLastBlockUsesItsPositionsOnly) {
  const int N = 60, K = 16;
  TiProbe G;
  Prepare(G, N, 8, K, 4, 16);
  // Three full blocks fill all 16 positions of FRO and FDist2O before the 12-row block.
  for (int Lo = 1; Lo <= 48; Lo += 16) BlockStep(G, Lo, Lo + 15);
  const TMatrix RO = G.FRO, DO = G.FDist2O, R = G.R(), Dist = G.FDist2;
  BlockStep(G, 49, 60);
  for (int k = 1; k <= K; ++k) {
    for (int p = 1; p <= 12; ++p) EXPECT_EQ(G.FRO[k][p], R[k][48 + p]);
    // Positions 13..16 were not part of the 12-row block and keep the values from rows 33..48.
    for (int p = 13; p <= 16; ++p) EXPECT_EQ(G.FRO[k][p], RO[k][p]);
  }
  for (int p = 1; p <= 12; ++p)
    for (int k = 1; k <= K; ++k) EXPECT_EQ(G.FDist2O[p][k], Dist[48 + p][k]);
  for (int p = 13; p <= 16; ++p) EXPECT_EQ(G.FDist2O[p], DO[p]);
}

TEST(iGTMSteps, LogLikelihoodOfARange) {
  TiProbe G;
  Prepare(G, 30, 6, 9, 4, 10);
  // The classical log-likelihood fills LLM for all 30 rows, which serves as the reference.
  G.TcGTM::LogLikelyhood();
  const TVector Whole = G.LLM();
  // One row: its own log-likelihood, as the classical model computes it.
  EXPECT_TRUE(SameBits(G.LogLikelyhood(5, 5), Whole[5]));
  double Sum = 0.0;
  for (int i = 11; i <= 20; ++i) Sum = Sum + Whole[i];
  // A range gives the mean of its rows' values, and LLM is left unchanged.
  EXPECT_TRUE(SameBits(G.LogLikelyhood(11, 20), Sum / 10.0));
  EXPECT_EQ(G.LLM(), Whole);
}

TEST(iGTMSteps, RangesOutsideTheRowsOrLongerThanABlockAreRefused) {
  TiProbe G;
  Prepare(G, 30, 6, 9, 4, 10);
  const TMatrix R = G.R(), RO = G.FRO, Dist = G.FDist2;
  const double Beta = G.Beta();
  struct {
    int Lo, Hi;
  } Ranges[] = {{0, 3}, {5, 4}, {25, 31}, {1, 11}, {-3, -1}};
  for (auto C : Ranges) {
    const std::string Range = std::to_string(C.Lo) + ".." + std::to_string(C.Hi);
    auto Text = [&](const char* Op) {
      return std::string("ERROR TiGTM.") + Op + ": row range " + Range +
             " is outside rows 1..30 or longer than the block length NBlk (10).";
    };
    EXPECT_EQ(ErrorText([&] { G.Expectation(C.Lo, C.Hi); }), Text("Expectation"));
    EXPECT_EQ(ErrorText([&] { G.Maximization(C.Lo, C.Hi); }), Text("Maximization"));
    EXPECT_EQ(ErrorText([&] { G.LogLikelyhood(C.Lo, C.Hi); }), Text("LogLikelyhood"));
    EXPECT_EQ(ErrorText([&] { G.CompDist2(C.Lo, C.Hi); }), Text("CompDist2"));
  }
  // The refused calls left R, FRO, the distances and Beta unchanged.
  EXPECT_EQ(G.R(), R);
  EXPECT_EQ(G.FRO, RO);
  EXPECT_EQ(G.FDist2, Dist);
  EXPECT_EQ(G.Beta(), Beta);
  // A block of exactly NBlk rows ending at N is accepted.
  EXPECT_EQ(ErrorText([&] { BlockStep(G, 21, 30); }), "<no error>");
}

}  // namespace
