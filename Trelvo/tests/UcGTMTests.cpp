#include "Trelvo/UcGTM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/Parallel.h"
#include "Platform/Random.h"
#include "Trelvo/UGTMExp.h"

namespace {

// The work arrays are the model's own; tests reach them through a descendant, as the
// incremental model does.
class TProbe : public TcGTM {
public:
  TMatrix& Dist2() { return FDist2; }
  TVector& G() { return FG; }
  TMatrix& RZ() { return FRZ; }
};

class cGTM : public ::testing::Test {
protected:
  void SetUp() override {
    FPClear();
    RandomSeed(0);
  }
  void TearDown() override {
    SetParallelThreads(FThreads);
  }

private:
  int FThreads = ParallelThreads();
};

TMatrix Sized(int Rows, int Cols) {
  TMatrix A;
  DimMatrix(A, Rows, Cols);
  return A;
}

// Rows scattered around a curved sheet in D dimensions, already centred and scaled.
TMatrix SheetRows(int N, int D, unsigned Seed) {
  std::mt19937_64 Gen(Seed);
  std::normal_distribution<double> Nrm(0.0, 1.0);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<double> A(D + 1), B(D + 1), C(D + 1);
  for (int d = 1; d <= D; ++d) A[d] = Nrm(Gen), B[d] = Nrm(Gen), C[d] = Nrm(Gen);
  TMatrix Z = Sized(N, D);
  for (int i = 1; i <= N; ++i) {
    const double u = U(Gen), v = U(Gen);
    for (int d = 1; d <= D; ++d) Z[i][d] = A[d] * u + B[d] * v + C[d] * std::sin(2.0 * u) + 0.2 * Nrm(Gen);
  }
  return Z;
}

// A model holding training rows, as a training read leaves it (Z is what the EM steps use).
void LoadRows(TcGTM& Md, const TMatrix& Z) {
  Md.SetN(static_cast<int>(Z.size()) - 1);
  Md.SetD(static_cast<int>(Z[0].size()) - 1);
  Md.SetX(Z);
  Md.SetZ(Z);
}

// A model made only for its E-step and log-likelihood on given distances.
void SetDistances(TProbe& Md, const TMatrix& Dist2, double Beta, int D) {
  const int N = static_cast<int>(Dist2.size()) - 1, K = static_cast<int>(Dist2[0].size()) - 1;
  Md.SetN(N);
  Md.SetK(K);
  Md.SetD(D);
  Md.SetBeta(Beta);
  Md.Dist2() = Dist2;
  Md.R() = Sized(K, N);
  Md.LLM() = TVector(static_cast<size_t>(N) + 1, 0.0);
}

TEST_F(cGTM, CreateGivesAnEmptyModel) {
  TcGTM Md;
  EXPECT_EQ(Md.Alpha(), 0.0);
  EXPECT_TRUE(Md.MatY().empty());
  EXPECT_TRUE(Md.LLM().empty());
  EXPECT_EQ(Md.IStd(), 1);
  auto Other = Md.CreateNew();
  EXPECT_NE(dynamic_cast<TcGTM*>(Other.get()), nullptr);
}

TEST_F(cGTM, Init1AlphaRule) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    double AAlpha, Want;
  } Cases[] = {{-1.0, 1.0}, {-1.5, -1.5}, {0.0, 0.0}, {2.5, 2.5}, {-0.999999, -0.999999}};
  const TMatrix Z = SheetRows(60, 5, 1);
  for (const TCase& C : Cases) {
    TcGTM Md;
    LoadRows(Md, Z);
    Md.Init1(16, 4, -1, C.AAlpha);
    EXPECT_EQ(Md.Alpha(), C.Want) << C.AAlpha;
  }
  TcGTM Md;
  LoadRows(Md, Z);
  EXPECT_EQ(ErrorText([&] { Md.Init1(16, 4, -1, NaN); }), "Invalid floating point operation");
}

TEST_F(cGTM, InitSizesTheArraysAndComputesImagesAndDistances) {
  TProbe Md;
  LoadRows(Md, SheetRows(40, 6, 2));
  Md.Init1(9, 4, 0.5, -1);
  const int N = 40, D = 6, K = 9, M = 4;
  EXPECT_EQ(Md.MatY().size(), K + 1u);
  EXPECT_EQ(Md.MatY()[1].size(), D + 1u);
  EXPECT_EQ(Md.Dist2().size(), N + 1u);
  EXPECT_EQ(Md.Dist2()[1].size(), K + 1u);
  EXPECT_EQ(Md.LLM().size(), N + 1u);
  EXPECT_EQ(Md.RZ().size(), K + 1u);
  EXPECT_EQ(Md.G().size(), K + 1u);
  EXPECT_EQ(Md.R().size(), K + 1u);
  EXPECT_EQ(Md.R()[1].size(), N + 1u);
  // MatY = Phi W^T and the distances belong to Z and MatY.
  for (int k = 1; k <= K; ++k)
    for (int d = 1; d <= D; ++d) {
      double s = 0.0;
      for (int m = 1; m <= M; ++m) s += Md.W()[d][m] * Md.Phi()[k][m];
      EXPECT_NEAR(Md.MatY()[k][d], s, 1e-12);
    }
  for (int i = 1; i <= N; i += 7)
    for (int k = 1; k <= K; ++k) {
      double s = 0.0;
      for (int d = 1; d <= D; ++d) s += (Md.MatY()[k][d] - Md.Z()[i][d]) * (Md.MatY()[k][d] - Md.Z()[i][d]);
      EXPECT_NEAR(Md.Dist2()[i][k], s, 1e-9 * (1 + s));
    }
}

// One row, two nodes: node 1 on the row, node 2 at an exponent of exactly the floor.
TEST_F(cGTM, FloorIsKeptInTheEStepButLeftOutOfTheLogLikelihood) {
  struct TCase {
    const char* Name;
    double Dist;   // distance of node 2; Beta = 2 makes its exponent -Dist exactly
    bool InEStep;  // exponent not below the floor
    bool InLL;     // exponent above the floor
  } Cases[] = {{"exactly at the floor", 103.2109, true, false},
               {"just above", 103.2108, true, true},
               {"just below", 103.2110, false, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMatrix Dist2 = Sized(1, 2);
    Dist2[1][1] = 0.0;
    Dist2[1][2] = C.Dist;
    TProbe Md;
    SetDistances(Md, Dist2, 2.0, 3);
    Md.Expectation();
    const double E = C.InEStep ? GTMExp::Exp(-C.Dist) : 0.0;
    EXPECT_EQ(Md.R()[2][1], E / (1.0 + E));
    EXPECT_EQ(Md.R()[1][1], 1.0 / (1.0 + E));
    if (C.InEStep) {
      EXPECT_GT(Md.R()[2][1], 0.0);
    }
    const double LL = Md.LogLikelyhood();
    const double S = 1.0 + (C.InLL ? GTMExp::Exp(-C.Dist) : 0.0);
    const double Want = 0.5 * 3 * std::log(2.0 / 6.28318530718) - std::log(2.0) - 0.5 * 2.0 * 0.0 + std::log(S);
    EXPECT_EQ(LL, Want);
    EXPECT_EQ(Md.LLM()[1], Want);
  }
}

TEST_F(cGTM, EqualDistancesGiveEqualResponsibilities) {
  TMatrix Dist2 = Sized(2, 5);
  const double Row1[] = {5.0, 2.0, 2.0, 7.0, 2.0};
  const double Row2[] = {1.0, 1.0, 1.0, 1.0, 1.0};
  for (int k = 1; k <= 5; ++k) Dist2[1][k] = Row1[k - 1], Dist2[2][k] = Row2[k - 1];
  TProbe Md;
  SetDistances(Md, Dist2, 1.5, 4);
  Md.Expectation();
  EXPECT_EQ(Md.R()[2][1], Md.R()[3][1]);
  EXPECT_EQ(Md.R()[2][1], Md.R()[5][1]);
  EXPECT_GT(Md.R()[2][1], Md.R()[1][1]);
  EXPECT_GT(Md.R()[1][1], Md.R()[4][1]);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Md.R()[k][2], 0.2);
  double S = 0.0;
  for (int k = 1; k <= 5; ++k) S += Md.R()[k][1];
  EXPECT_NEAR(S, 1.0, 1e-15);
}

// A stored map of a single node: every responsibility is 1, ln K is 0.
TEST_F(cGTM, SingleNodeLogLikelihood) {
  TcGTM Md;
  Md.SetRestart(true);
  Md.SetK(1);
  Md.SetM(1);
  Md.SetD(2);
  Md.SetSigma(0.3);
  Md.SetBeta(1.7);
  Md.W() = Sized(2, 1);
  Md.W()[1][1] = 0.5;
  Md.W()[2][1] = -1.0;
  TMatrix ZT = Sized(3, 2);
  const double Rows[3][2] = {{0.5, -1.0}, {2.5, 0.0}, {-1.0, 3.0}};
  for (int i = 1; i <= 3; ++i) ZT[i][1] = Rows[i - 1][0], ZT[i][2] = Rows[i - 1][1];
  Md.Init(3);
  Md.Project(ZT, 3);
  const double LL = Md.LogLikelyhood();
  double Sum = 0.0;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Md.R()[1][i], 1.0);
    // Phi[1][1] = 1 (the node and the centre coincide), so the node image is W's column 1.
    const double F = (0.5 - ZT[i][1]) * (0.5 - ZT[i][1]) + (-1.0 - ZT[i][2]) * (-1.0 - ZT[i][2]);
    const double Want = 0.5 * 2 * std::log(1.7 / 6.28318530718) - 0.5 * 1.7 * F;
    EXPECT_NEAR(Md.LLM()[i], Want, 1e-13 * (1 + std::fabs(Want)));
    Sum += Md.LLM()[i];
    EXPECT_EQ(Md.MatPrj()[i][1], 0.0);
    EXPECT_EQ(Md.MatPrj()[i][2], 0.0);
  }
  EXPECT_NEAR(LL, Sum / 3, 1e-13 * (1 + std::fabs(LL)));
}

// A small trained map and a copy of it as a model file would restore it.
struct TTrained {
  TMatrix Z;
  TProbe Md;
};

void Train(TTrained& T, int Passes) {
  T.Z = SheetRows(80, 6, 3);
  LoadRows(T.Md, T.Z);
  T.Md.Init1(25, 9, -1, -1);
  T.Md.Expectation();
  T.Md.LogLikelyhood();
  for (int p = 0; p < Passes; ++p) {
    T.Md.Maximization();
    T.Md.Expectation();
    T.Md.LogLikelyhood();
  }
}

void Restore(const TcGTM& From, TcGTM& To) {
  To.SetRestart(true);
  To.SetK(From.K());
  To.SetM(From.M());
  To.SetD(From.D());
  To.SetSigma(From.Sigma());
  To.SetW(From.W());
  To.SetBeta(From.Beta());
  To.SetAlpha(From.Alpha());
}

TEST_F(cGTM, ProjectWithTheSameCountReusesTheArrays) {
  TTrained T;
  Train(T, 2);
  TcGTM& Md = T.Md;
  const TMatrix W = Md.W();
  const double Beta = Md.Beta();
  const double* ZRow = Md.Z()[1].data();
  const double* RRow = Md.R()[1].data();
  TMatrix ZT = SheetRows(80, 6, 4);
  Md.Project(ZT, 80);
  EXPECT_EQ(Md.Z()[1].data(), ZRow);
  EXPECT_EQ(Md.R()[1].data(), RRow);
  EXPECT_TRUE(SameBits(Md.Z(), ZT));
  EXPECT_TRUE(SameBits(Md.W(), W));
  EXPECT_EQ(Md.Beta(), Beta);
  // The same rows on a restored copy give the same responsibilities and positions.
  TcGTM Copy;
  Restore(Md, Copy);
  Copy.Init(80);
  Copy.Project(ZT, 80);
  EXPECT_TRUE(SameBits(Copy.R(), Md.R()));
  EXPECT_TRUE(SameBits(Copy.MatPrj(), Md.MatPrj()));
}

TEST_F(cGTM, ProjectWithAnotherCountAllocatesAnew) {
  TTrained T;
  Train(T, 2);
  TcGTM Loaded;
  Restore(T.Md, Loaded);
  Loaded.Init(5);
  const TMatrix Five = SheetRows(5, 6, 5), Three = SheetRows(3, 6, 6), Seven = SheetRows(7, 6, 7);
  Loaded.Project(Five, 5);
  Loaded.LogLikelyhood();
  for (const TMatrix* Rows : {&Three, &Seven}) {
    const int NMax = static_cast<int>(Rows->size()) - 1;
    SCOPED_TRACE(NMax);
    Loaded.Project(*Rows, NMax);
    EXPECT_EQ(Loaded.N(), NMax);
    EXPECT_EQ(Loaded.Z().size(), NMax + 1u);
    EXPECT_EQ(Loaded.R()[1].size(), NMax + 1u);
    EXPECT_EQ(Loaded.LLM().size(), NMax + 1u);
    EXPECT_EQ(Loaded.MatPrj().size(), NMax + 1u);
    // Not filled by a projection: the new LLM is all zeros.
    for (double V : Loaded.LLM()) EXPECT_EQ(V, 0.0);
    // Nothing of the earlier rows: the same as a fresh restore projecting these rows.
    TcGTM Fresh;
    Restore(T.Md, Fresh);
    Fresh.Init(NMax);
    Fresh.Project(*Rows, NMax);
    EXPECT_TRUE(SameBits(Loaded.R(), Fresh.R()));
    EXPECT_TRUE(SameBits(Loaded.MatPrj(), Fresh.MatPrj()));
    EXPECT_TRUE(SameBits(Loaded.W(), T.Md.W()));
    EXPECT_EQ(Loaded.LogLikelyhood(), Fresh.LogLikelyhood());
  }
}

TEST_F(cGTM, ProjectPositionsAreResponsibilityWeightedMeans) {
  TTrained T;
  Train(T, 3);
  const TcGTM& Md = T.Md;
  for (int i = 1; i <= Md.N(); i += 9) {
    double S = 0.0, X = 0.0, Y = 0.0;
    for (int k = 1; k <= Md.K(); ++k) {
      S += Md.R()[k][i];
      X += Md.R()[k][i] * Md.MatX()[k][1];
      Y += Md.R()[k][i] * Md.MatX()[k][2];
    }
    EXPECT_NEAR(S, 1.0, 1e-12);
    TcGTM Copy;
    Restore(Md, Copy);
    Copy.Init(1);
    TMatrix One = Sized(1, Md.D());
    One[1] = Md.Z()[i];
    Copy.Project(One, 1);
    EXPECT_NEAR(Copy.MatPrj()[1][1], X, 1e-12);
    EXPECT_NEAR(Copy.MatPrj()[1][2], Y, 1e-12);
  }
}

TEST_F(cGTM, InitBInstallsABlock) {
  TTrained T;
  Train(T, 1);
  TProbe& Md = T.Md;
  Md.Project();
  const TMatrix MatY = Md.MatY();
  const TMatrix MatPrj = Md.MatPrj();
  const size_t LLMLen = Md.LLM().size();
  const TMatrix OldR = Md.R();
  const TMatrix Block = SheetRows(30, 6, 8);
  Md.InitB(Block, 30);
  EXPECT_EQ(Md.N(), 30);
  EXPECT_TRUE(SameBits(Md.Z(), Block));
  EXPECT_TRUE(SameBits(Md.MatY(), MatY));
  EXPECT_EQ(Md.LLM().size(), LLMLen);
  EXPECT_TRUE(SameBits(Md.MatPrj(), MatPrj));
  EXPECT_EQ(Md.Dist2().size(), 31u);
  ASSERT_EQ(Md.R()[1].size(), 31u);
  // R keeps the values that still fit; the distances are those of the block.
  for (int k = 1; k <= Md.K(); ++k)
    for (int i = 1; i <= 30; ++i) EXPECT_EQ(Md.R()[k][i], OldR[k][i]);
  for (int k = 1; k <= Md.K(); ++k) {
    double s = 0.0;
    for (int d = 1; d <= 6; ++d) s += (MatY[k][d] - Block[7][d]) * (MatY[k][d] - Block[7][d]);
    EXPECT_NEAR(Md.Dist2()[7][k], s, 1e-12 * (1 + s));
  }
  // The block's E-step and log-likelihood run on the new rows.
  Md.Expectation();
  EXPECT_NO_THROW(Md.LogLikelyhood());
}

// Arrays that do not fit end the request before anything is written, where the plain
// loops would run past their ends.
TEST_F(cGTM, ArraysTooShortEndTheRequest) {
  TTrained T;
  Train(T, 1);
  TcGTM& Md = T.Md;
  // A block longer than the model's first one: LLM has no room for its rows.
  const TMatrix Big = SheetRows(100, 6, 9);
  Md.InitB(Big, 100);
  Md.Expectation();
  EXPECT_EQ(ErrorText([&] { Md.LogLikelyhood(); }), "List index (81) out of bounds");
  // Rows to load that are too few or too short: the model keeps its rows.
  const TMatrix Before = Md.Z();
  TMatrix Short = SheetRows(99, 6, 10);
  EXPECT_EQ(ErrorText([&] { Md.LoadZ(Short); }), "List index (100) out of bounds");
  EXPECT_EQ(ErrorText([&] { Md.Project(Short, 100); }), "List index (100) out of bounds");
  EXPECT_EQ(ErrorText([&] { Md.InitB(Short, 100); }), "List index (100) out of bounds");
  TMatrix Narrow = SheetRows(100, 5, 11);
  EXPECT_EQ(ErrorText([&] { Md.LoadZ(Narrow); }), "List index (6) out of bounds");
  EXPECT_EQ(Md.N(), 100);
  EXPECT_TRUE(SameBits(Md.Z(), Before));
  // An EM step before any Init.
  TcGTM Empty;
  LoadRows(Empty, SheetRows(10, 3, 12));
  Empty.SetK(4);
  EXPECT_EQ(ErrorText([&] { Empty.Expectation(); }), "List index (0) out of bounds");
}

TEST_F(cGTM, MaximizationFailuresOfTheRegularisation) {
  struct TCase {
    double Alpha;
    const char* Want;
  } Cases[] = {{1.0, "Floating point division by zero"}, {0.0, "Invalid floating point operation"}};
  for (const TCase& C : Cases) {
    TTrained T;
    Train(T, 1);
    T.Md.SetAlpha(C.Alpha);
    T.Md.SetBeta(0.0);
    const TMatrix W = T.Md.W();
    EXPECT_EQ(ErrorText([&] { T.Md.Maximization(); }), C.Want);
    EXPECT_TRUE(SameBits(T.Md.W(), W));
    EXPECT_EQ(T.Md.NIter(), 1);
  }
}

// The M-step solves (Phi^T G Phi + Alpha / Beta I) w_d = Phi^T R z_d with the Beta from
// before the step, and then Beta = N D / sum R Dist2 with the new distances.
TEST_F(cGTM, MaximizationSolvesTheWeightSystem) {
  TTrained T;
  Train(T, 1);
  TProbe& Md = T.Md;
  const int N = Md.N(), D = Md.D(), K = Md.K(), M = Md.M();
  const double OldBeta = Md.Beta();
  const TMatrix R = Md.R();
  Md.Maximization();
  EXPECT_EQ(Md.NIter(), 2);
  std::vector<double> G(K + 1, 0.0);
  for (int k = 1; k <= K; ++k)
    for (int i = 1; i <= N; ++i) G[k] += R[k][i];
  for (int d = 1; d <= D; ++d)
    for (int m1 = 1; m1 <= M; ++m1) {
      double Lhs = Md.Alpha() / OldBeta * Md.W()[d][m1], Rhs = 0.0;
      for (int k = 1; k <= K; ++k) {
        double PW = 0.0;
        for (int m2 = 1; m2 <= M; ++m2) PW += Md.Phi()[k][m2] * Md.W()[d][m2];
        Lhs += Md.Phi()[k][m1] * G[k] * PW;
        double RZ = 0.0;
        for (int i = 1; i <= N; ++i) RZ += R[k][i] * Md.Z()[i][d];
        Rhs += Md.Phi()[k][m1] * RZ;
      }
      EXPECT_NEAR(Lhs, Rhs, 1e-9 * (1 + std::fabs(Rhs))) << d << " " << m1;
    }
  double E = 0.0;
  for (int i = 1; i <= N; ++i)
    for (int k = 1; k <= K; ++k) {
      double s = 0.0;
      for (int d = 1; d <= D; ++d) {
        double Y = 0.0;
        for (int m = 1; m <= M; ++m) Y += Md.W()[d][m] * Md.Phi()[k][m];
        s += (Y - Md.Z()[i][d]) * (Y - Md.Z()[i][d]);
      }
      E += R[k][i] * s;
    }
  EXPECT_NEAR(Md.Beta(), N * D / E, 1e-9 * Md.Beta());
  for (int d = 1; d <= D; ++d) EXPECT_EQ(Md.W()[d][0], 0.0);
}

// The first 300 molecules of the solubility set, a few passes: the log-likelihood rises,
// and the result does not depend on the thread count.
TEST_F(cGTM, TrainingOnRealRowsRaisesTheLogLikelihood) {
  std::vector<double> History[2];
  TMatrix Weights[2];
  for (int Run = 0; Run < 2; ++Run) {
    SetParallelThreads(Run == 0 ? 1 : 8);
    RandomSeed(0);
    TcGTM Md;
    Md.ReadMols(DataFile("svm/solubility_all.1282.morgan2c_2048.svm"), 0, 300);
    ASSERT_EQ(Md.N(), 300);
    Md.Init1(64, 16, -1, -1);
    Md.Expectation();
    History[Run].push_back(Md.LogLikelyhood());
    for (int p = 0; p < 5; ++p) {
      Md.Maximization();
      Md.Expectation();
      History[Run].push_back(Md.LogLikelyhood());
    }
    EXPECT_EQ(Md.NIter(), 5);
    for (size_t p = 1; p < History[Run].size(); ++p)
      EXPECT_GT(History[Run][p], History[Run][p - 1]) << "pass " << p;
    for (int i = 1; i <= Md.N(); i += 37) {
      double S = 0.0;
      for (int k = 1; k <= Md.K(); ++k) S += Md.R()[k][i];
      EXPECT_NEAR(S, 1.0, 1e-12);
    }
    Weights[Run] = Md.W();
  }
  EXPECT_EQ(History[0], History[1]);
  EXPECT_TRUE(SameBits(Weights[0], Weights[1]));
}

}  // namespace
