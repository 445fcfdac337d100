/*
 * Tests the GTM base class through a minimal concrete subclass. They cover the square lattice
 * builder, plain and parallel matrix sizing, Init's width rule, the basis matrix Phi built from
 * the two lattices, how Init treats the weights with and without restart, Project, and the sizing
 * guards. A lattice is a matrix whose row 0 is all zero and whose rows 1..n hold (0, x, y). Init
 * builds MatX from K points and MatM from M points, then fills Phi from their distances. The
 * fixture clears the floating-point state before each test so that one test's error flags cannot
 * show up in the next.
 */
#include "Trelvo/UGTMBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"

namespace {

// The base class is abstract; this adds the two missing slots and nothing else.
class TTestModel : public TGTMBase {
public:
  // LogLikelyhood returns a constant because no test here evaluates the fit.
  double LogLikelyhood() override { return 0.0; }
  // CreateNew returns a fresh TTestModel, which lets CreateGivesAnEmptyModel check the dynamic
  // type of the copy.
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TTestModel>(); }
};

// Every test calls FPClear first, so ErrorText only sees floating-point errors raised by that
// test.
class GTMBase : public ::testing::Test {
protected:
  void SetUp() override { FPClear(); }
};

// Expected points of a lattice of NumM points, in order; the tests compare them with a tolerance
// of 5e-6, half a unit of the fifth decimal.
struct RLattice {
  int NumM;
  std::vector<std::pair<double, double>> Points;  // to five decimals
};

TEST_F(GTMBase, LatticePointsOfSmallSizes) {
  // The x values are evenly spaced from -1 to 1 (for 5 points: -1, -0.5, 0, 0.5, 1), and a single
  // point sits at the origin rather than dividing by NumM - 1 = 0.
  const std::vector<RLattice> Cases = {
      {1, {{0, 0}}},
      {2, {{-1, 1}, {1, -1}}},
      {4, {{-1.0, 0.23607}, {-0.33333, -1.0}, {0.33333, 1.0}, {1.0, -0.23607}}},
      {5, {{-1, 0.38197}, {-0.5, -0.61803}, {0, 1}, {0.5, 0}, {1, -1}}},
  };
  for (const RLattice& C : Cases) {
    SCOPED_TRACE(C.NumM);
    TMatrix A = CreateMMatrix(C.NumM);
    // There are NumM + 1 rows because points are numbered from 1 and row 0 is kept as a zero row.
    ASSERT_EQ(A.size(), static_cast<size_t>(C.NumM) + 1);
    // Each row has three columns: column 0, which stays 0, then x and y.
    for (const TVector& Row : A) ASSERT_EQ(Row.size(), 3u);
    EXPECT_EQ(A[0], TVector({0, 0, 0}));
    for (int i = 1; i <= C.NumM; ++i) {
      EXPECT_EQ(A[i][0], 0.0);
      EXPECT_NEAR(A[i][1], C.Points[i - 1].first, 5e-6) << "x of point " << i;
      EXPECT_NEAR(A[i][2], C.Points[i - 1].second, 5e-6) << "y of point " << i;
    }
  }
  // The one-point and two-point lattices are exact.
  TMatrix One = CreateMMatrix(1);
  // Exact equality: the single point is exactly the origin, not just within the tolerance.
  EXPECT_EQ(One[1], TVector({0, 0, 0}));
  TMatrix Two = CreateMMatrix(2);
  // The two points are exact corners of the square.
  EXPECT_EQ(Two[1], TVector({0, -1, 1}));
  EXPECT_EQ(Two[2], TVector({0, 1, -1}));
}

TEST_F(GTMBase, LatticeSpacingAndSpan) {
  // The sizes reach 32767, the largest K or M that Init accepts (see SizingGuards).
  for (int NumM : {2, 3, 7, 16, 100, 625, 2500, 32767}) {
    SCOPED_TRACE(NumM);
    TMatrix A = CreateMMatrix(NumM);
    ASSERT_EQ(A.size(), static_cast<size_t>(NumM) + 1);
    // The end points land exactly on -1 and 1, with no rounding error.
    EXPECT_EQ(A[1][1], -1.0);
    EXPECT_EQ(A[NumM][1], 1.0);
    double YMin = 2, YMax = -2;
    for (int i = 1; i <= NumM; ++i) {
      // x of point i is 2(i - 1)/(NumM - 1) - 1; for NumM = 3 this gives -1, 0, 1.
      EXPECT_NEAR(A[i][1], 2.0 * (i - 1) / (NumM - 1) - 1.0, 1e-12);
      YMin = std::min(YMin, A[i][2]);
      YMax = std::max(YMax, A[i][2]);
    }
    // The y values also span exactly -1 to 1 for every size.
    EXPECT_EQ(YMin, -1.0);
    EXPECT_EQ(YMax, 1.0);
    // The same size gives the same points.
    EXPECT_EQ(CreateMMatrix(NumM), A);
  }
}

TEST_F(GTMBase, LatticeOfImpossibleSizesHasNoPoints) {
  // Size 0 still yields the zero row 0, while a negative size or one above 32767 yields no rows at
  // all.
  EXPECT_EQ(CreateMMatrix(0).size(), 1u);
  EXPECT_TRUE(CreateMMatrix(-3).empty());
  EXPECT_TRUE(CreateMMatrix(40000).empty());
}

// DimMatrixPar must leave exactly what DimMatrix leaves when a matrix grows, shrinks, gets a
// negative bound, gets a column bound over 32767, or is large.
TEST_F(GTMBase, ParallelSizingFollowsTheMatrixRules) {
  struct RCase {
    int Rows, Cols;     // the matrix before
    int Ub1, Ub2;       // the new bounds
  };
  const RCase Cases[] = {{0, 0, 3, 4},       {3, 4, 5, 6},   {5, 6, 2, 3},   {3, 4, -1, 2},
                         {3, 4, 2, 32768},   {0, 0, 0, 0},   {4000, 50, 4100, 60}, {10, 10, 4000, 2}};
  for (const RCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Ub1) + "x" + std::to_string(C.Ub2));
    TMatrix A;
    // When Rows is 0, A stays an empty matrix and is never sized.
    if (C.Rows > 0) DimMatrix(A, C.Rows, C.Cols);
    for (size_t i = 0; i < A.size(); ++i)
      for (size_t j = 0; j < A[i].size(); ++j) A[i][j] = 1.0 + i * 1000.0 + j;
    // B starts as an exact copy, so any later difference comes from the two sizing calls.
    TMatrix B = A;
    // Each cell starts as 1 + 1000i + j, so a value kept in the wrong cell or a cell reset to zero
    // makes A and B differ.
    DimMatrix(A, C.Ub1, C.Ub2);
    DimMatrixPar(B, C.Ub1, C.Ub2);
    EXPECT_TRUE(A == B);
  }
}

TEST_F(GTMBase, CreateGivesAnEmptyModel) {
  // A default-constructed model has every size at 0, no iterations, a width of 1, no restart and
  // only empty matrices.
  TTestModel G;
  EXPECT_EQ(G.N(), 0);
  EXPECT_EQ(G.D(), 0);
  EXPECT_EQ(G.K(), 0);
  EXPECT_EQ(G.M(), 0);
  EXPECT_EQ(G.NIter(), 0);
  EXPECT_EQ(G.Sigma(), 1.0);
  EXPECT_FALSE(G.Restart());
  EXPECT_TRUE(G.Phi().empty() && G.MatM().empty() && G.MatX().empty());
  EXPECT_TRUE(G.W().empty() && G.R().empty() && G.MatPrj().empty());
  // A model made from another's class is of that class.
  std::unique_ptr<TGTMBase> Other = G.CreateNew();
  EXPECT_NE(dynamic_cast<TTestModel*>(Other.get()), nullptr);
  // CreateGTM<TTestModel> is a factory that makes a model of the given class, and the test checks
  // that calling it through TGTMClass gives that class.
  TGTMClass Cls = &CreateGTM<TTestModel>;
  EXPECT_NE(dynamic_cast<TTestModel*>(Cls().get()), nullptr);
}

TEST_F(GTMBase, WidthRules) {
  struct RCase {
    int K;
    double ASigma;
    double Sigma;
  };
  // A width of zero or below is replaced by 5.64 / sqrt(K): 0.564 for K = 100 and 0.282 for K =
  // 400. A positive width is kept as given.
  const RCase Cases[] = {{100, -1, 0.564}, {100, 0, 0.564}, {100, 0.3, 0.3}, {400, -1, 0.282}, {100, 2.5, 2.5}};
  for (const RCase& C : Cases) {
    SCOPED_TRACE(C.ASigma);
    TTestModel G;
    G.Init(C.K, 16, C.ASigma);
    EXPECT_EQ(G.K(), C.K);
    EXPECT_EQ(G.M(), 16);
    // EXPECT_DOUBLE_EQ is used because the default width is computed, not stored.
    EXPECT_DOUBLE_EQ(G.Sigma(), C.Sigma);
  }
}

// ErrorText returns the text of the error raised inside the lambda.
TEST_F(GTMBase, WidthFailures) {
  struct RCase {
    int K;
    double ASigma;
    const char* Text;
  };
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  // With K = 0 the default width divides by sqrt(0), and with K = -4 it takes sqrt of a negative
  // number. A NaN width fails as an invalid operation even though K is valid.
  const RCase Cases[] = {
      {100, NaN, "Invalid floating point operation"},
      {0, -1, "Floating point division by zero"},
      {0, 0, "Floating point division by zero"},
      {-4, -1, "Invalid floating point operation"},
  };
  for (const RCase& C : Cases) {
    SCOPED_TRACE(C.K);
    TTestModel G;
    EXPECT_EQ(ErrorText([&] { G.Init(C.K, 16, C.ASigma); }), C.Text);
    EXPECT_EQ(G.Sigma(), 1.0);  // the width is not replaced by a failed one
    // Phi stays empty, so the failure stops Init before the basis is built.
    EXPECT_TRUE(G.Phi().empty());
  }
}

TEST_F(GTMBase, InitSizesAndBuildsBothLattices) {
  TTestModel G;
  G.SetD(3);
  // D = 3, K = 9, M = 4 with width 0.5.
  G.Init(9, 4, 0.5);
  EXPECT_EQ(G.MatX(), CreateMMatrix(9));
  EXPECT_EQ(G.MatM(), CreateMMatrix(4));
  // Phi has K + 1 = 10 rows of M + 1 = 5 columns.
  ASSERT_EQ(G.Phi().size(), 10u);
  EXPECT_EQ(G.Phi()[0].size(), 5u);
  // W has D + 1 = 4 rows of M + 1 = 5 columns.
  ASSERT_EQ(G.W().size(), 4u);
  EXPECT_EQ(G.W()[3].size(), 5u);
  for (int k = 1; k <= 9; ++k)
    for (int m = 1; m <= 4; ++m) {
      // Every activation of a Gaussian basis lies in (0, 1].
      EXPECT_GT(G.Phi()[k][m], 0.0);
      EXPECT_LE(G.Phi()[k][m], 1.0);
    }
}

TEST_F(GTMBase, EqualSizesGiveEqualLatticesAndUnitDiagonal) {
  TTestModel G;
  G.Init(25, 25, 0.7);
  // When K = M, both lattices are identical, so each node k sits on centre k.
  EXPECT_EQ(G.MatX(), G.MatM());
  // A node on its centre has distance zero and activation exp(0), which is exactly 1.
  for (int k = 1; k <= 25; ++k) EXPECT_EQ(G.Phi()[k][k], 1.0);
}

TEST_F(GTMBase, BasisDividesOnlyTheYDifferenceByTheWidth) {
  // Node 1 of the 2-point lattice is (-1, 1) and centre 3 of the 5-point lattice (0, 1):
  // they differ only in x, by 1, so the width does not matter.
  for (double S : {0.3, 1.0, 2.5}) {
    TTestModel G;
    G.Init(2, 5, S);
    // exp(-0.5 · 1²): only x differs, so the value is the same for every width.
    EXPECT_NEAR(G.Phi()[1][3], std::exp(-0.5), 1e-12) << S;
  }
  // The 1-point node (0, 0) and centre 3 (0, 1) differ only in y, by 1.
  TTestModel Y;
  Y.Init(1, 5, 0.5);
  // With width 0.5 the y difference of 1 becomes 1 / 0.25 = 4, giving exp(-0.5 · 4) = exp(-2),
  // about 0.13534.
  EXPECT_NEAR(Y.Phi()[1][3], 0.13534, 5e-6);
  EXPECT_NEAR(Y.Phi()[1][3], std::exp(-2.0), 1e-12);
  // Node (0, 0) and centre (-1, 1) with width 0.5: exp(-0.5 (1 / 0.25 + 1)), not the
  // textbook exp(-(1 + 1) / (2 * 0.25)).
  TTestModel B;
  B.Init(1, 2, 0.5);
  EXPECT_NEAR(B.Phi()[1][1], std::exp(-2.5), 1e-12);
  // Both centres of the 2-point lattice, (-1, 1) and (1, -1), are 1 away in x and 1 away in y from
  // the origin, so both get exp(-2.5).
  EXPECT_NEAR(B.Phi()[1][2], std::exp(-2.5), 1e-12);
}

TEST_F(GTMBase, ZeroWidthFailsAtTheFirstActivation) {
  struct RCase {
    int K, M;
    const char* Text;
  };
  // K = M = 2: node 1 and centre 1 coincide (0 / 0); K = 2, M = 5: their y differs.
  const RCase Cases[] = {{2, 2, "Invalid floating point operation"}, {2, 5, "Floating point division by zero"}};
  for (const RCase& C : Cases) {
    TTestModel G;
    // SetSigma(0) bypasses Init's width rule, which would replace zero with the default.
    G.SetK(C.K);
    G.SetM(C.M);
    G.SetSigma(0.0);
    // Init without arguments uses the K, M and width already set. The first activation it computes
    // (node 1, centre 1) decides which floating-point error is raised.
    EXPECT_EQ(ErrorText([&] { G.Init(); }), C.Text);
  }
}

TEST_F(GTMBase, RestartLeavesTheWeightsAlone) {
  // The weights are loaded by hand before Init, standing for weights restored with a restart.
  TTestModel G;
  G.SetD(3);
  G.SetM(4);
  G.DimW();
  for (int d = 0; d <= 3; ++d)
    for (int m = 0; m <= 4; ++m) G.W()[d][m] = 1.0 / 3.0 + d * 10 + m;
  const TMatrix Loaded = G.W();
  G.SetRestart(true);
  G.Init(9, 4, 0.5);
  EXPECT_EQ(G.W(), Loaded);
  // M rises to 6, so W would need 7 columns, yet it keeps its 5.
  G.Init(16, 6, -1);  // not even re-sized
  EXPECT_EQ(G.W(), Loaded);
  // The lattices and Phi are still rebuilt for the new sizes: MatM for 6 points and Phi with K + 1
  // = 17 rows.
  EXPECT_EQ(G.MatM(), CreateMMatrix(6));
  EXPECT_EQ(G.Phi().size(), 17u);
}

TEST_F(GTMBase, FreshInitResizesTheWeightsKeepingWhatFits) {
  TTestModel G;
  G.SetD(2);
  // W starts at 3 × 4 (bounds 2 and 3), one column short of what Init needs for M = 4.
  G.DimW(2, 3);
  G.W()[2][3] = 7.0;
  G.W()[1][0] = 5.0;
  G.Init(9, 4, 0.5);
  // Init grows W to (D + 1) × (M + 1) = 3 × 5.
  ASSERT_EQ(G.W().size(), 3u);
  ASSERT_EQ(G.W()[1].size(), 5u);
  // Cells inside the old bounds keep their values.
  EXPECT_EQ(G.W()[2][3], 7.0);
  EXPECT_EQ(G.W()[1][0], 5.0);
  // The new column starts at zero.
  EXPECT_EQ(G.W()[2][4], 0.0);
}

TEST_F(GTMBase, ProjectTakesTheWeightedMeanOfTheNodes) {
  TTestModel G;
  G.Init(9, 4, 0.5);
  const int N = 5000;  // enough rows to split the work
  G.SetN(N);
  // R has a row for each node 1..9 and a column for each data row 1..N.
  DimMatrix(G.R(), 9, N);
  // Data row i puts all its responsibility on node 1 + i % 9. Since i % 9 runs over 0..8, every
  // node is used.
  for (int i = 1; i <= N; ++i) G.R()[1 + i % 9][i] = 1.0;
  G.Project();
  ASSERT_EQ(G.MatPrj().size(), static_cast<size_t>(N) + 1);
  for (int i = 1; i <= N; ++i) {
    // A data row whose responsibility is all on one node projects exactly onto that node's (x, y),
    // so exact equality holds.
    ASSERT_EQ(G.MatPrj()[i][1], G.MatX()[1 + i % 9][1]) << i;
    ASSERT_EQ(G.MatPrj()[i][2], G.MatX()[1 + i % 9][2]) << i;
  }
  // A row shared between two nodes lies between them.
  G.SetN(1);
  TMatrix R;
  DimMatrix(R, 9, 1);
  // The shared row puts 0.25 on node 2 and 0.75 on node 7.
  R[2][1] = 0.25;
  R[7][1] = 0.75;
  G.SetR(R);
  G.Project();
  ASSERT_EQ(G.MatPrj().size(), 2u);
  // The projection is the responsibility-weighted mean of the node coordinates; the tolerance only
  // allows for rounding.
  EXPECT_NEAR(G.MatPrj()[1][1], 0.25 * G.MatX()[2][1] + 0.75 * G.MatX()[7][1], 1e-15);
  EXPECT_NEAR(G.MatPrj()[1][2], 0.25 * G.MatX()[2][2] + 0.75 * G.MatX()[7][2], 1e-15);
}

TEST_F(GTMBase, ProjectWithoutResponsibilitiesFailsCleanly) {
  TTestModel G;
  G.Init(9, 4, 0.5);
  // N is 3, but R was never sized, so Project has no responsibilities to read.
  G.SetN(3);
  // Any error counts, as long as one is raised; "<no error>" is what ErrorText gives when none is
  // raised.
  EXPECT_NE(ErrorText([&] { G.Project(); }), "<no error>");
  // A failed Project leaves no partial projection behind.
  EXPECT_TRUE(G.MatPrj().empty());
}

TEST_F(GTMBase, SizingGuards) {
  struct RCase {
    int D, K, M;
    void (*Call)(TTestModel&);
    const char* Text;
  };
  // DimW needs both D and M to be nonzero, DimMatM needs M, and DimMatX needs K. Init checks that
  // K and M lie in 1..32767.
  const char* const SDimW = "ERROR TGTMBase.DimW: input space dimension D and/or number of traits M not set.";
  const RCase Cases[] = {
      {0, 5, 5, [](TTestModel& G) { G.DimW(); }, SDimW},
      {5, 5, 0, [](TTestModel& G) { G.DimW(); }, SDimW},
      {5, 5, 0, [](TTestModel& G) { G.DimMatM(); }, "ERROR TGTMBase.DimMatM: number of traits M not set."},
      {5, 0, 5, [](TTestModel& G) { G.DimMatX(); }, "ERROR TGTMBase.DimMatX: number of samples K not set."},
      {5, 0, 5, [](TTestModel& G) { G.Init(); }, "ERROR TGTMBase.Init: number of samples K (0) out of range 1..32767."},
      {5, 4, 0, [](TTestModel& G) { G.Init(); }, "ERROR TGTMBase.Init: number of traits M (0) out of range 1..32767."},
      {5, 40000, 4, [](TTestModel& G) { G.Init(); },
       "ERROR TGTMBase.Init: number of samples K (40000) out of range 1..32767."},
  };
  for (const RCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    TTestModel G;
    G.SetD(C.D);
    G.SetK(C.K);
    G.SetM(C.M);
    // FatalGuardText returns the message of the fatal error raised inside the lambda.
    EXPECT_EQ(FatalGuardText([&] { C.Call(G); }), C.Text);
  }
  // A width given with no nodes reaches the same guard.
  TTestModel G;
  // Init(-2, 4, 0.5) sets K to -2 and is stopped by the range check, before any width failure.
  EXPECT_EQ(FatalGuardText([&] { G.Init(-2, 4, 0.5); }),
            "ERROR TGTMBase.Init: number of samples K (-2) out of range 1..32767.");
}

TEST_F(GTMBase, SizingWithinTheGuards) {
  TTestModel G;
  G.SetD(3);
  G.SetK(4);
  G.SetM(2);
  G.DimW();
  G.DimMatM();
  G.DimMatX();
  // With D = 3, K = 4 and M = 2, W is 4 × 3, MatM has M + 1 = 3 rows, and MatX has K + 1 = 5 rows
  // of three columns.
  EXPECT_EQ(G.W().size(), 4u);
  EXPECT_EQ(G.W()[0].size(), 3u);
  EXPECT_EQ(G.MatM().size(), 3u);
  EXPECT_EQ(G.MatX().size(), 5u);
  EXPECT_EQ(G.MatX()[4].size(), 3u);
  // Only 0 is guarded: a negative size passes and empties the matrix.
  G.SetD(-1);
  G.SetK(-1);
  G.SetM(-1);
  G.DimMatX();
  G.DimMatM();
  G.DimW();
  EXPECT_TRUE(G.MatX().empty() && G.MatM().empty() && G.W().empty());
  // The bounded form checks nothing.
  G.DimW(0, 0);
  // Bounds 0 and 0 give a single zero cell.
  EXPECT_EQ(G.W(), TMatrix({{0.0}}));
  G.DimW(2, 40000);
  // A column bound of 40000 empties W instead of sizing it.
  EXPECT_TRUE(G.W().empty());
}

}  // namespace
