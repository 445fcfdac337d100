#include "Trelvo/UGTMFull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/usvd.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/FileReader.h"
#include "Platform/Parallel.h"
#include "Platform/Progress.h"
#include "Platform/Random.h"

namespace {

// The dense model leaves its EM slots abstract; this fills them with nothing.
class TTestFull : public TGTMFull {
public:
  using TGTMFull::Project;
  double LogLikelyhood() override { return 0.0; }
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TTestFull>(); }
  void Project(const TMatrix&, int) override {}
};

class GTMFull : public ::testing::Test {
protected:
  void SetUp() override {
    FPClear();
  }
  void TearDown() override {
    for (const std::string& F : FFiles) std::remove(F.c_str());
  }
  // A temporary file with the given text.
  std::string File(const std::string& Text) {
    const std::string Name =
        TempFile("gtmfull_" + std::to_string(FFiles.size()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".svm",
                 Text);
    FFiles.push_back(Name);
    return Name;
  }

private:
  std::vector<std::string> FFiles;
};

// Column Col of rows 1..N.
std::vector<double> Column(const TMatrix& A, int N, int Col) {
  std::vector<double> V;
  for (int i = 1; i <= N; ++i) V.push_back(A[i][Col]);
  return V;
}

TEST_F(GTMFull, CreateGivesAnEmptyModel) {
  TTestFull G;
  EXPECT_EQ(G.IStd(), 1);
  EXPECT_EQ(G.Sigma(), 1.0);
  EXPECT_FALSE(G.Restart());
  EXPECT_TRUE(G.X().empty() && G.Z().empty() && G.Mean().empty() && G.SD().empty() && G.PC123().empty());
  EXPECT_NE(dynamic_cast<TTestFull*>(G.CreateNew().get()), nullptr);
}

TEST_F(GTMFull, TrainingReadFillsRowsAndStatistics) {
  TTestFull G;
  G.ReadMols(File("1 1:2 3:4\n2 2:1\n3 1:1 2:2 3:3\n"), 0, 0);
  EXPECT_EQ(G.N(), 3);
  EXPECT_EQ(G.D(), 3);
  ASSERT_EQ(G.X().size(), 4u);
  EXPECT_EQ(G.X()[1], TVector({0, 2, 0, 4}));
  EXPECT_EQ(G.X()[2], TVector({0, 0, 1, 0}));
  EXPECT_EQ(G.X()[3], TVector({0, 1, 2, 3}));
  // Columns (2, 0, 1), (0, 1, 2), (4, 0, 3).
  EXPECT_DOUBLE_EQ(G.Mean()[1], 1.0);
  EXPECT_DOUBLE_EQ(G.Mean()[2], 1.0);
  EXPECT_DOUBLE_EQ(G.Mean()[3], 7.0 / 3.0);
  EXPECT_DOUBLE_EQ(G.SD()[1], 1.0);
  EXPECT_DOUBLE_EQ(G.SD()[2], 1.0);
  EXPECT_DOUBLE_EQ(G.SD()[3], std::sqrt(13.0 / 3.0));
  // Standardised (mode 1 after Create).
  EXPECT_EQ(Column(G.Z(), 3, 1), std::vector<double>({1, -1, 0}));
  EXPECT_EQ(Column(G.Z(), 3, 2), std::vector<double>({-1, 0, 1}));
  EXPECT_NEAR(G.Z()[2][3], (0 - 7.0 / 3.0) / std::sqrt(13.0 / 3.0), 1e-15);
}

TEST_F(GTMFull, TrainingReadEdgeCases) {
  struct RCase {
    const char* Name;
    const char* Text;
    int N, D;
    std::vector<TVector> Rows;  // X rows 1..N
  };
  const RCase Cases[] = {
      {"label only", "1\n2 3:1\n", 2, 3, {{0, 0, 0, 0}, {0, 0, 0, 1}}},
      {"descending indices", "1 5:1 2:3\n2 1:1\n", 2, 2, {{0, 0, 3}, {0, 1, 0}}},
      {"repeated index", "1 2:1 2:7\n2 1:1\n", 2, 2, {{0, 0, 7}, {0, 1, 0}}},
      {"index below 1", "1 -2:5 0:4 2:1\n2 1:1\n", 2, 2, {{0, 0, 1}, {0, 1, 0}}},
      {"CR LF and tabs", "1\t1:2  2:1\r\n2 2:3\r\n", 2, 2, {{0, 2, 1}, {0, 0, 3}}},
  };
  for (const RCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFull G;
    G.ReadMols(File(C.Text), 0, 0);
    EXPECT_EQ(G.N(), C.N);
    EXPECT_EQ(G.D(), C.D);
    ASSERT_EQ(G.X().size(), static_cast<size_t>(C.N) + 1);
    ASSERT_EQ(G.Z().size(), static_cast<size_t>(C.N) + 1);
    for (int i = 1; i <= C.N; ++i) EXPECT_EQ(G.X()[i], C.Rows[i - 1]) << "row " << i;
  }
  // A file without rows or without attributes leaves no dimension to size the centre by.
  for (const char* Text : {"", "1\n2\n"}) {
    TTestFull G;
    EXPECT_EQ(FatalGuardText([&] { G.ReadMols(File(Text), 0, 0); }),
              "ERROR TGTMFull.DimMean: input space dimension D not set.");
    EXPECT_EQ(G.D(), 0);
    EXPECT_TRUE(G.X().empty());
  }
}

TEST_F(GTMFull, TrainingReadReplacesEarlierRows) {
  TTestFull G;
  G.ReadMols(File("1 1:1 4:9\n2 2:2 4:1\n3 4:5\n"), 0, 0);
  G.ReadMols(File("1 1:3\n2 2:4\n"), 0, 0);
  EXPECT_EQ(G.N(), 2);
  EXPECT_EQ(G.D(), 2);
  ASSERT_EQ(G.X().size(), 3u);
  EXPECT_EQ(G.X()[1], TVector({0, 3, 0}));
  EXPECT_EQ(G.X()[2], TVector({0, 0, 4}));
  EXPECT_EQ(G.Mean().size(), 3u);
}

// Line j of the five-line file holds the value j in column 1.
const char* const kFiveLines = "1 1:1\n2 1:2\n3 1:3\n4 1:4\n5 1:5\n";

struct RLineCase {
  int L1, L2;          // L1 < 0: the one-count form with L = L2
  std::vector<double> Read;
  std::string Next;     // the line the reader is left on ("" at the end)
};

const RLineCase kLineCases[] = {
    {-1, 2, {1, 2}, "3 1:3"},
    {-1, 0, {1}, "2 1:2"},
    {-1, -1, {1, 2, 3, 4, 5}, ""},
    {-1, 9, {1, 2, 3, 4, 5}, ""},
    {2, 4, {3, 4}, "5 1:5"},
    {2, 0, {3, 4, 5}, ""},
    {4, 2, {5}, ""},
    {2, 2, {3}, "4 1:4"},
    {0, 0, {1, 2, 3, 4, 5}, ""},
    {7, 0, {}, ""},
};

TEST_F(GTMFull, TrainingReadLineCounts) {
  const std::string Name = File(kFiveLines);
  for (const RLineCase& C : kLineCases) {
    SCOPED_TRACE(std::to_string(C.L1) + "," + std::to_string(C.L2));
    TTestFull G;
    // A loaded model computes no statistics, so one row is enough.
    G.SetRestart(true);
    G.SetIStd(0);
    TFileReader RF(Name);
    if (C.L1 < 0)
      G.ReadMols(RF, C.L2);
    else
      G.ReadMols(RF, C.L1, C.L2);
    EXPECT_EQ(G.N(), static_cast<int>(C.Read.size()));
    EXPECT_EQ(Column(G.X(), G.N(), 1), C.Read);
    EXPECT_EQ(Column(G.Z(), G.N(), 1), C.Read);
    EXPECT_EQ(RF.Eof() ? std::string() : RF.ReadLn(), C.Next);
  }
}

TEST_F(GTMFull, ProjectionReadLineCounts) {
  const std::string Name = File(kFiveLines);
  for (const RLineCase& C : kLineCases) {
    SCOPED_TRACE(std::to_string(C.L1) + "," + std::to_string(C.L2));
    TTestFull G;
    G.SetD(1);
    G.SetMean({0, 0});
    G.SetSD({0, 1});
    TMatrix ZT;
    int NMax = -7;
    TFileReader RF(Name);
    if (C.L1 < 0)
      G.ReadMols(RF, ZT, NMax, C.L2);
    else
      G.ReadMols(RF, ZT, NMax, C.L1, C.L2);
    EXPECT_EQ(NMax, static_cast<int>(C.Read.size()));
    ASSERT_EQ(ZT.size(), static_cast<size_t>(NMax) + 1);
    EXPECT_EQ(Column(ZT, NMax, 1), C.Read);
    EXPECT_EQ(RF.Eof() ? std::string() : RF.ReadLn(), C.Next);
  }
  // The file-name forms skip and count the same way.
  TTestFull G;
  G.SetD(1);
  G.SetMean({0, 0});
  G.SetSD({0, 1});
  TMatrix ZT;
  int NMax = 0;
  G.ReadMols(Name, ZT, NMax, 2, 4);
  EXPECT_EQ(Column(ZT, NMax, 1), std::vector<double>({3, 4}));
  G.SetRestart(true);
  G.ReadMols(Name, 4, 2);
  EXPECT_EQ(Column(G.X(), G.N(), 1), std::vector<double>({5}));
}

TEST_F(GTMFull, ProjectionReadScalesWithTheStoredCentreAndScale) {
  TTestFull G;
  G.SetD(2);
  G.SetMean({0, 3, 20});
  G.SetSD({0, 2, 0});
  G.SetIStd(3);  // the mode does not matter: the stored centre and scale reproduce it
  TMatrix ZT(10, TVector(10, 5.0));
  int NMax = 0;
  // A pair beyond D or below 1 is dropped silently; a label-only line still counts.
  G.ReadMols(File("1 1:7 2:99\n2 1:5 9:4\n3\n4 -1:8 1:3\n"), ZT, NMax, 0, 0);
  EXPECT_EQ(NMax, 4);
  ASSERT_EQ(ZT.size(), 5u);
  ASSERT_EQ(ZT[1].size(), 3u);
  EXPECT_EQ(ZT[1], TVector({0, 2, 0}));
  EXPECT_EQ(ZT[2], TVector({0, 1, 0}));
  EXPECT_EQ(ZT[3], TVector({0, -1.5, 0}));
  EXPECT_EQ(ZT[4], TVector({0, 0, 0}));
  // The model itself is not changed by rows to project.
  EXPECT_EQ(G.D(), 2);
  EXPECT_EQ(G.N(), 0);
  EXPECT_TRUE(G.X().empty());

  // An empty file: no data rows.
  G.ReadMols(File(""), ZT, NMax, 0, 0);
  EXPECT_EQ(NMax, 0);
  EXPECT_EQ(ZT.size(), 1u);
}

TEST_F(GTMFull, ProjectionReadNeedsTheStoredCentreAndScale) {
  TTestFull G;
  G.SetD(3);
  TMatrix ZT = {{1.0}};
  int NMax = 7;
  EXPECT_NE(ErrorText([&] { G.ReadMols(File("1 1:1\n"), ZT, NMax, 0, 0); }), "<no error>");
  EXPECT_EQ(NMax, 7);
  EXPECT_EQ(ZT, TMatrix({{1.0}}));
}

TEST_F(GTMFull, RestartedTrainingReadKeepsTheLoadedScaling) {
  TTestFull G;
  G.SetRestart(true);
  G.SetMean({0, 1, 1});
  G.SetSD({0, 2, 4});
  G.ReadMols(File("1 1:3 2:5\n"), 0, 0);  // one row: no statistics are taken
  EXPECT_EQ(G.Mean(), TVector({0, 1, 1}));
  EXPECT_EQ(G.SD(), TVector({0, 2, 4}));
  EXPECT_EQ(G.Z()[1], TVector({0, 1, 1}));
  // Mode 2 keeps the centre and sets the scale to 1.
  G.SetIStd(2);
  G.ReadMols(File("1 1:3 2:5\n"), 0, 0);
  EXPECT_EQ(G.Mean(), TVector({0, 1, 1}));
  EXPECT_EQ(G.SD(), TVector({0, 1, 1}));
  EXPECT_EQ(G.Z()[1], TVector({0, 2, 4}));
  // Attributes beyond the loaded ones have no scale and read as zero columns.
  G.SetIStd(1);
  G.ReadMols(File("1 1:3 3:5\n"), 0, 0);
  EXPECT_EQ(G.D(), 3);
  EXPECT_EQ(G.Z()[1], TVector({0, 2, -1, 0}));  // centre (1, 1, 0), scale (1, 1, 0)
}

TEST_F(GTMFull, ReadFailuresLoseNothing) {
  // Error is the whole text with FILE for the file's name.
  struct RCase {
    const char* Name;
    const char* Text;
    const char* Error;
  };
  const RCase Cases[] = {
      {"blank line", "1 1:1\n\n2 1:2\n", "List index (0) out of bounds (file \"FILE\", line 2)"},
      {"empty last line", "1 1:1\n2 1:2\n\n", "List index (0) out of bounds (file \"FILE\", line 3)"},
      {"pair without colon", "1 1:1\n2 12\n", "List index (1) out of bounds (file \"FILE\", line 2)"},
      {"index not whole", "1 1:1\n2 1.5:2\n", "\"1.5\" is an invalid integer (file \"FILE\", line 2)"},
      {"index with a letter", "1 1:1\n2 1:1\n3 9x7:1\n", "\"9x7\" is an invalid integer (file \"FILE\", line 3)"},
      {"decimal comma", "1 1:1\n2 3:1,5\n",
       "ERROR: file \"FILE\", line 2: the value \"1,5\" of descriptor 3 is not a number"},
      {"letters", "1 3:abc\n", "ERROR: file \"FILE\", line 1: the value \"abc\" of descriptor 3 is not a number"},
      {"trailing letter", "1 1:1\n2 1:2\n3 5:6q\n",
       "ERROR: file \"FILE\", line 3: the value \"6q\" of descriptor 5 is not a number"},
      {"empty value", "1 1:1 3:\n", "ERROR: file \"FILE\", line 1: the value \"\" of descriptor 3 is not a number"},
      {"CR LF, bad last line", "1 1:1\r\n2 2:1e\r\n",
       "ERROR: file \"FILE\", line 2: the value \"1e\" of descriptor 2 is not a number"},
  };
  auto Expected = [](std::string T, const std::string& Path) {
    const size_t At = T.find("FILE");
    return T.replace(At, 4, Path);
  };
  for (const RCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFull G;
    G.ReadMols(File("1 1:1 2:2\n2 1:2\n"), 0, 0);
    const TMatrix X = G.X();
    const TVector Mean = G.Mean();
    const std::string Train = File(C.Text);
    EXPECT_EQ(ErrorText([&] { G.ReadMols(Train, 0, 0); }), Expected(C.Error, Train));
    EXPECT_EQ(G.N(), 2);
    EXPECT_EQ(G.D(), 2);
    EXPECT_EQ(G.X(), X);
    EXPECT_EQ(G.Mean(), Mean);
    TMatrix ZT = {{4.0}};
    int NMax = 9;
    const std::string Proj = File(C.Text);
    EXPECT_EQ(ErrorText([&] { G.ReadMols(Proj, ZT, NMax, 0, 0); }), Expected(C.Error, Proj));
    EXPECT_EQ(NMax, 9);
    EXPECT_EQ(ZT, TMatrix({{4.0}}));
  }
  // Lines skipped before the read still count: the failing line is line 4 of the file.
  TTestFull S;
  const std::string Skipped = File("1 1:1\n2 1:2\n3 1:3\n4 1:x\n");
  EXPECT_EQ(ErrorText([&] { S.ReadMols(Skipped, 2, 0); }),
            "ERROR: file \"" + Skipped + "\", line 4: the value \"x\" of descriptor 1 is not a number");
  TTestFull G;
  const std::string Missing = ::testing::TempDir() + "no_such_dir/none.svm";
  EXPECT_EQ(ErrorText([&] { G.ReadMols(Missing, 0, 0); }), "Unable to open file \"" + Missing + "\"");
  // One training row has no standard deviation.
  EXPECT_EQ(ErrorText([&] { G.ReadMols(File("1 1:3\n"), 0, 0); }), "Invalid floating point operation");
}

TEST_F(GTMFull, ReadLimits) {
  std::string Many;
  for (int i = 0; i < 32768; ++i) Many += "1 1:" + std::to_string(i % 7) + "\n";
  const std::string ManyRows = File(Many);
  const std::string WideRow = File("1 1:1\n2 40000:1\n");
  const std::string Both = File(Many + "2 40000:1\n");
  const char* const SRows = "ERROR: dataset size (32768) over the maximum allowed (32767)";
  const char* const SRows2 = "ERROR: dataset size (32769) over the maximum allowed (32767)";
  const char* const SAttr = "ERROR: number of attributes (40000) over the maximum allowed (32767)";

  TTestFull G;
  EXPECT_EQ(FatalGuardText([&] { G.ReadMols(ManyRows, 0, 0); }), SRows);
  EXPECT_EQ(FatalGuardText([&] { G.ReadMols(WideRow, 0, 0); }), SAttr);
  EXPECT_EQ(FatalGuardText([&] { G.ReadMols(Both, 0, 0); }), SRows2);  // rows are tested first
  // Nothing is sized before both limits pass.
  EXPECT_EQ(G.N(), 0);
  EXPECT_EQ(G.D(), 0);
  EXPECT_TRUE(G.X().empty());

  TMatrix ZT;
  int NMax = 0;
  G.SetD(1);
  G.SetMean({0, 0});
  G.SetSD({0, 1});
  EXPECT_EQ(FatalGuardText([&] { G.ReadMols(ManyRows, ZT, NMax, 0, 0); }), SRows);
  G.SetD(40000);
  EXPECT_EQ(FatalGuardText([&] { G.ReadMols(WideRow, ZT, NMax, 0, 0); }), SAttr);

  // 32767 rows are within the limit.
  TTestFull H;
  TFileReader RF(ManyRows);
  H.ReadMols(RF, 32767);
  EXPECT_EQ(H.N(), 32767);
  EXPECT_EQ(H.D(), 1);
}

TEST_F(GTMFull, RealDataFile) {
  TTestFull G;
  const auto T0 = std::chrono::steady_clock::now();
  G.ReadMols(DataFile("svm/combined_4282.morgan2c_2048.svm"), 0, 0);
  const double Secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  RecordProperty("ReadSeconds", std::to_string(Secs));
  EXPECT_EQ(G.N(), 4282);
  EXPECT_EQ(G.D(), 2048);
  EXPECT_EQ(G.X()[1][81], 3.0);
  EXPECT_EQ(G.X()[1][1912], 1.0);
  EXPECT_EQ(G.X()[2][3], 5.0);
  EXPECT_EQ(G.X()[2][81], 0.0);
  EXPECT_EQ(G.X()[4282][1874], 4.0);
  // The projection read of the same rows with the stored scaling gives the same Z.
  TMatrix ZT;
  int NMax = 0;
  G.ReadMols(DataFile("svm/combined_4282.morgan2c_2048.svm"), ZT, NMax, 0, 0);
  EXPECT_EQ(NMax, 4282);
  EXPECT_TRUE(ZT == G.Z());
}

// Rows read in batches on 1 and 8 threads: X holds what the line-by-line reading gives,
// the scaled rows do not depend on the thread count, the rows to project scale alike, the
// progress ends with the row count, and a damaged line fails as line by line.
TEST_F(GTMFull, ReadInBatchesGivesTheRowsOfLineByLine) {
  std::ifstream In(DataFile("svm/combined_4282.morgan2c_2048.svm"), std::ios::binary);
  const std::string Rows((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::string Text = Rows + Rows;
  const std::string Good = File(Text);
  TMatrix WantX;
  DimMatrix(WantX, 8564, 2048);
  {
    TFileReader RF(Good);
    for (int i = 1; !RF.Eof(); ++i) {
      const std::unique_ptr<LRDsc> Row = ReadLnSVM(RF.ReadLn());
      for (const RDsc& D : *Row) WantX[i][D.Idx] = D.Cnt;
    }
  }
  size_t At = 0;
  for (int l = 1; l < 8000; ++l) At = Text.find('\n', At) + 1;
  Text.replace(At, 0, "8000 4:1 12\n");
  const std::string Bad = File(Text);

  TMatrix Z1;
  for (int Threads : {1, 8}) {
    SCOPED_TRACE(Threads);
    const int Saved = ParallelThreads();
    SetParallelThreads(Threads);
    std::vector<std::string> Said;
    SetProgressHook([&](const std::string& Phase) { Said.push_back(Phase); });
    TTestFull G;
    G.ReadMols(Good, 0, 0);
    SetProgressHook(nullptr);
    TMatrix ZT;
    int NMax = 0;
    G.ReadMols(Good, ZT, NMax, 0, 0);
    TTestFull H;
    const std::string Error = ErrorText([&] { H.ReadMols(Bad, 0, 0); });
    SetParallelThreads(Saved);

    EXPECT_TRUE(G.X() == WantX);
    if (Z1.empty()) Z1 = G.Z();
    EXPECT_TRUE(SameBits(G.Z(), Z1));
    EXPECT_TRUE(SameBits(ZT, G.Z()));
    ASSERT_FALSE(Said.empty());
    EXPECT_EQ(Said.back(), "reading rows 8 564");
    EXPECT_EQ(Error, "List index (1) out of bounds (file \"" + Bad + "\", line 8000)");
    EXPECT_EQ(H.N(), 0);
  }
}

TEST_F(GTMFull, SizingGuards) {
  struct RCase {
    void (*Call)(TTestFull&);
    const char* Text;
  };
  const RCase Cases[] = {
      {[](TTestFull& G) { G.DimMean(); }, "ERROR TGTMFull.DimMean: input space dimension D not set."},
      {[](TTestFull& G) { G.DimSD(); }, "ERROR TGTMFull.DimSD: input space dimension D not set."},
      {[](TTestFull& G) { G.DimPC123(); }, "ERROR TGTMFull.DimPC123: input space dimension D not set."},
  };
  for (const RCase& C : Cases) {
    TTestFull G;
    EXPECT_EQ(FatalGuardText([&] { C.Call(G); }), C.Text);
  }
  TTestFull G;
  G.SetD(4);
  G.DimMean();
  G.DimSD();
  G.DimPC123();
  EXPECT_EQ(G.Mean().size(), 5u);
  EXPECT_EQ(G.SD().size(), 5u);
  ASSERT_EQ(G.PC123().size(), 5u);
  EXPECT_EQ(G.PC123()[4].size(), 4u);
}

// Rows near a curved two-dimensional sheet in D dimensions with a little noise, already
// standardised enough for the components to be well separated.
void FillSheet(TTestFull& G, int N, int D, unsigned Seed) {
  RandomSeed(Seed);
  TMatrix Z;
  DimMatrix(Z, N, D);
  for (int i = 1; i <= N; ++i) {
    const double A = 2 * RandomReal() - 1, B = 2 * RandomReal() - 1;
    for (int d = 1; d <= D; ++d)
      Z[i][d] = std::sin(0.7 * d) * A * 3 + std::cos(1.3 * d) * B * 2 + 0.5 * A * B * std::sin(2.1 * d + 1) +
                0.1 * (RandomReal() - 0.5);
  }
  G.SetN(N);
  G.SetD(D);
  G.SetZ(Z);
}

// CX[d][k] of the fresh initialisation, from the model's axes and lattice.
TMatrix Targets(const TTestFull& G) {
  TMatrix CX;
  DimMatrix(CX, G.D(), G.K());
  for (int d = 1; d <= G.D(); ++d)
    for (int k = 1; k <= G.K(); ++k)
      CX[d][k] = G.MatX()[k][2] * G.PC123()[d][2] + G.MatX()[k][1] * G.PC123()[d][1];
  return CX;
}

// Node images Phi W^T (K x D).
TMatrix Images(const TTestFull& G) {
  TMatrix Y;
  DimMatrix(Y, G.K(), G.D());
  for (int k = 1; k <= G.K(); ++k)
    for (int d = 1; d <= G.D(); ++d) {
      double S = 0;
      for (int m = 1; m <= G.M(); ++m) S += G.Phi()[k][m] * G.W()[d][m];
      Y[k][d] = S;
    }
  return Y;
}

TEST_F(GTMFull, FreshInitPrecisionAndLeastSquaresWeights) {
  TTestFull G;
  FillSheet(G, 300, 8, 11);
  G.DimW(8, 9);
  for (int d = 1; d <= 8; ++d) G.W()[d][0] = 42.0;
  G.Init(25, 9, -1);
  EXPECT_DOUBLE_EQ(G.Sigma(), 5.64 / 5);
  ASSERT_EQ(G.R().size(), 26u);
  EXPECT_EQ(G.R()[25].size(), 301u);
  ASSERT_EQ(G.PC123().size(), 9u);
  EXPECT_EQ(G.DEff(), 9.0);
  for (int d = 1; d <= 8; ++d) EXPECT_EQ(G.W()[d][0], 42.0);  // column 0 is not touched

  // The axes are scaled loadings of unit length, so eigenvalue c = sum_d PC123[d][c]^2.
  double VL3 = 0;
  for (int d = 1; d <= 8; ++d) VL3 += G.PC123()[d][3] * G.PC123()[d][3];
  const TMatrix CX = Targets(G);
  double S = 0;
  for (int d = 1; d <= 8; ++d) S += (CX[d][1] - CX[d][2]) * (CX[d][1] - CX[d][2]);
  EXPECT_NEAR(G.Beta(), 1.0 / std::max(VL3, 0.25 * S), 1e-10 / std::max(VL3, 0.25 * S));

  // Least squares: the residual of the node images is orthogonal to every basis column.
  const TMatrix Y = Images(G);
  for (int m = 1; m <= 9; ++m)
    for (int d = 1; d <= 8; ++d) {
      double Dot = 0;
      for (int k = 1; k <= 25; ++k) Dot += G.Phi()[k][m] * (Y[k][d] - CX[d][k]);
      EXPECT_NEAR(Dot, 0.0, 1e-8) << m << "," << d;
    }
}

TEST_F(GTMFull, FreshInitWithSquareFullRankBasisHitsTheTargets) {
  TTestFull G;
  FillSheet(G, 200, 6, 5);
  G.Init(16, 16, 0.6);
  EXPECT_EQ(G.DEff(), 16.0);
  const TMatrix CX = Targets(G);
  const TMatrix Y = Images(G);
  for (int k = 1; k <= 16; ++k)
    for (int d = 1; d <= 6; ++d) EXPECT_NEAR(Y[k][d], CX[d][k], 1e-8) << k << "," << d;
}

TEST_F(GTMFull, FreshInitOfCommonMapSizesDecomposesTheBasis) {
  // These basis matrices are numerically rank deficient with the default width; their
  // decomposition needs more QR steps on its tiny singular values than the classic limit.
  const struct {
    int K, M;
  } Sizes[] = {{900, 225}};
  for (const auto& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.K) + " x " + std::to_string(S.M));
    TTestFull G;
    FillSheet(G, 60, 5, 3);
    EXPECT_EQ(FatalGuardText([&] { G.Init(S.K, S.M, -1); }), "<no exit>");
    EXPECT_GT(G.Beta(), 0.0);
    EXPECT_TRUE(std::isfinite(G.W()[1][1]));
  }
}

TEST_F(GTMFull, FreshInitWeightsDoNotDependOnTheThreadCountOrVectorBuild) {
  // Large enough to run in parallel, with a short last tile of rows and of columns.
  const int N = 120, D = 37, K = 100, M = 70;
  TMatrix WPlain;
  std::vector<Dispatch::EIsa> Isas{Dispatch::EIsa::Baseline};
  if (Dispatch::BestIsa() >= Dispatch::EIsa::Avx2) Isas.push_back(Dispatch::EIsa::Avx2);
  if (Dispatch::BestIsa() >= Dispatch::EIsa::Avx512) Isas.push_back(Dispatch::EIsa::Avx512);
  for (int Threads : {1, 8}) {
    SetParallelThreads(Threads);
    TTestFull G;
    FillSheet(G, N, D, 3);
    G.Init(K, M, 0.4);
    if (WPlain.empty()) {
      // The straightforward loop on the same pseudo-inverse.
      TMatrix U = G.Phi(), V, PHI1;
      TVector S;
      DimVector(S, M);
      DimMatrix(V, M, M);
      DimMatrix(PHI1, M, K);
      SV_Decomp(U, 1, K, M, S, V);
      SV_SetZero(S, 1, M, 1E-18);
      InvSVD(U, S, V, 1, K, M, PHI1);
      const TMatrix CX = Targets(G);
      WPlain = G.W();
      for (int d = 1; d <= D; ++d)
        for (int m = 1; m <= M; ++m) {
          double Sum = 0.0;
          for (int k = 1; k <= K; ++k) Sum = Sum + PHI1[m][k] * CX[d][k];
          WPlain[d][m] = Sum;
        }
    }
    EXPECT_TRUE(G.W() == WPlain) << Threads << " threads";
  }
  // Every vector build of the weights, on eight threads.
  for (Dispatch::EIsa Isa : Isas) {
    Dispatch::ForceIsa(Isa);
    TTestFull G;
    FillSheet(G, N, D, 3);
    G.Init(K, M, 0.4);
    EXPECT_TRUE(G.W() == WPlain) << Dispatch::IsaName(Isa);
  }
  Dispatch::ForceIsa(Dispatch::BestIsa());
  SetParallelThreads(0);
}

TEST_F(GTMFull, RestartInitKeepsTheLoadedValuesBitForBit) {
  TTestFull G;
  FillSheet(G, 50, 4, 9);
  TMatrix W, PC;
  DimMatrix(W, 4, 9);
  DimMatrix(PC, 4, 3);
  for (int d = 0; d <= 4; ++d) {
    for (int m = 0; m <= 9; ++m) W[d][m] = std::sqrt(2.0 + d) * (m - 4.5);
    for (int c = 0; c <= 3; ++c) PC[d][c] = 1.0 / (3.0 + d + c);
  }
  const TVector Mean = {0, 0.1, 0.2, 0.3, 0.4}, SD = {0, 1.5, 2.5, 3.5, 0};
  G.SetW(W);
  G.SetPC123(PC);
  G.SetMean(Mean);
  G.SetSD(SD);
  G.SetBeta(1.0 / 7.0);
  G.SetDEff(8.0);
  G.SetRestart(true);
  G.Init(25, 9, 0.3);
  EXPECT_TRUE(G.W() == W);
  EXPECT_TRUE(G.PC123() == PC);
  EXPECT_TRUE(G.Mean() == Mean);
  EXPECT_TRUE(G.SD() == SD);
  EXPECT_EQ(G.Beta(), 1.0 / 7.0);
  EXPECT_EQ(G.DEff(), 8.0);
  EXPECT_EQ(G.Sigma(), 0.3);
  ASSERT_EQ(G.R().size(), 26u);
  EXPECT_EQ(G.R()[1].size(), 51u);
  // Init without arguments (the projection path) also sizes R for the current N.
  G.SetN(3);
  G.Init();
  EXPECT_EQ(G.R()[25].size(), 4u);
  EXPECT_TRUE(G.W() == W);
  // A loaded map of one node is fine: nothing is fitted.
  G.Init(1, 1, 0.3);
  EXPECT_EQ(G.R().size(), 2u);
}

TEST_F(GTMFull, FreshInitFailures) {
  TTestFull G;
  FillSheet(G, 60, 5, 1);
  EXPECT_EQ(FatalGuardText([&] { G.Init(4, 9, 0.5); }),
            "ERROR Init: the basis matrix cannot be decomposed: fewer nodes (K=4) than RBF centres (M=9); "
            "the nodes must outnumber the centres.");

  // One node: refused before anything changes.
  TTestFull One;
  FillSheet(One, 60, 5, 1);
  EXPECT_EQ(ErrorText([&] { One.Init(1, 1, 0.5); }), "ERROR Init: a map needs at least two nodes (K = 1).");
  EXPECT_EQ(One.K(), 0);
  EXPECT_TRUE(One.Phi().empty() && One.W().empty() && One.R().empty());

  // Scaled data that are all 0 have no principal axis.
  TTestFull Flat;
  Flat.SetN(10);
  Flat.SetD(4);
  TMatrix Z;
  DimMatrix(Z, 10, 4);
  Flat.SetZ(Z);
  EXPECT_EQ(ErrorText([&] { Flat.Init(9, 4, 0.5); }), "Invalid floating point operation");
}

}  // namespace
