#include "Trelvo/UGTMSparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FatalGuard.h"
#include "Platform/FileReader.h"
#include "Platform/Parallel.h"

namespace {

// The sparse model has no EM steps of its own; this one supplies empty ones.
class TSparseProbe : public TGTMSparse {
public:
  double LogLikelyhood() override { return 0.0; }
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TSparseProbe>(); }
  void Project(const TSMatrix&) override {}
};

struct TCell {
  int IR, IC;
  double V;
};

void ExpectCells(const TSMatrix& A, const std::vector<TCell>& Want) {
  ASSERT_EQ(A.Count(), static_cast<int>(Want.size()));
  for (size_t p = 0; p < Want.size(); ++p) {
    const TRecMatrix* C = A.Items(static_cast<int>(p));
    EXPECT_EQ(C->IR, Want[p].IR) << "cell " << p;
    EXPECT_EQ(C->IC, Want[p].IC) << "cell " << p;
    EXPECT_EQ(C->DVal, Want[p].V) << "cell " << p;
  }
}

// Line n of this file is "n n:n": row r of a read holds the cell (r, n, n) of its line n.
const std::string kFiveLines = "1 1:1\n2 2:2\n3 3:3\n4 4:4\n5 5:5\n";

struct TReadCase {
  const char* Name;
  int L1, L2;     // L1 < 0: the one-count form with L = L2
  int FirstLine;  // the line that becomes row 1
  int Rows;
  const char* NextLine;  // what the reader gives after the read ("" at the end)
};

TEST(GTMSparseRead, LineCountsAndSkips) {
  const TReadCase Cases[] = {
      {"L=2", -1, 2, 1, 2, "3 3:3"},       {"L=0 reads one line", -1, 0, 1, 1, "2 2:2"},
      {"L=-1 reads all", -1, -1, 1, 5, ""}, {"(2,4)", 2, 4, 3, 2, "5 5:5"},
      {"(2,0) to the end", 2, 0, 3, 3, ""}, {"(4,2) to the end", 4, 2, 5, 1, ""},
      {"(2,2) one line", 2, 2, 3, 1, "4 4:4"},
  };
  const std::string Path = TempFile("sparse_five.svm", kFiveLines);
  for (const TReadCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSparseProbe G;
    TFileReader RF(Path);
    if (C.L1 < 0)
      G.ReadMols(RF, C.L2);
    else
      G.ReadMols(RF, C.L1, C.L2);
    EXPECT_EQ(G.N(), C.Rows);
    std::vector<TCell> Want;
    for (int r = 1; r <= C.Rows; ++r) Want.push_back({r, C.FirstLine + r - 1, double(C.FirstLine + r - 1)});
    ExpectCells(G.Z(), Want);
    EXPECT_EQ(G.D(), C.FirstLine + C.Rows - 1);
    EXPECT_EQ(RF.ReadLn(), C.NextLine);
  }
  // The file-name form opens the file itself.
  TSparseProbe G;
  G.ReadMols(Path, 3, 0);
  ExpectCells(G.Z(), {{1, 4, 4.0}, {2, 5, 5.0}});
  EXPECT_EQ(G.N(), 2);
  EXPECT_EQ(G.D(), 5);
}

TEST(GTMSparseRead, CellsOfTheRows) {
  // A label-only line is a row without cells; a repeated index gives two cells; indices
  // below 1 have no column.
  const std::string Path = TempFile("sparse_cells.svm", "1 1:2 3:4\n2\n3 1:1 2:2 3:3 3:5\n4 0:7 -2:1 2:1.5\n");
  TSparseProbe G;
  G.ReadMols(Path, 0, -1);
  EXPECT_EQ(G.N(), 4);
  EXPECT_EQ(G.D(), 3);
  ExpectCells(G.Z(), {{1, 1, 2}, {1, 3, 4}, {3, 1, 1}, {3, 2, 2}, {3, 3, 3}, {3, 3, 5}, {4, 2, 1.5}});

  // Cells already in Z stay; the new rows are numbered from 1 again and D is Z's largest.
  const std::string Two = TempFile("sparse_two.svm", "1 2:1\n2 1:3\n");
  G.ReadMols(Two, 0, -1);
  EXPECT_EQ(G.N(), 2);
  EXPECT_EQ(G.D(), 3);
  EXPECT_EQ(G.Z().Count(), 9);
  ExpectCells(G.Z(),
              {{1, 1, 2}, {1, 3, 4}, {3, 1, 1}, {3, 2, 2}, {3, 3, 3}, {3, 3, 5}, {4, 2, 1.5}, {1, 2, 1}, {2, 1, 3}});
}

TEST(GTMSparseRead, EmptyFileAndFailures) {
  TSparseProbe G;
  G.ReadMols(TempFile("sparse_empty.svm", ""), 0, -1);
  EXPECT_EQ(G.N(), 0);
  EXPECT_EQ(G.D(), 0);
  EXPECT_EQ(G.Z().Count(), 0);

  // A failing line leaves the rows of the earlier read in place, in both reads. Error is
  // the whole text with FILE for the file's name.
  struct {
    const char* Name;
    const char* Text;
    const char* Error;
  } Cases[] = {
      {"blank line", "1 7:1\n\n3 1:1\n", "List index (0) out of bounds (file \"FILE\", line 2)"},
      {"pair without colon", "1 1:1\n2 12\n", "List index (1) out of bounds (file \"FILE\", line 2)"},
      {"index with a letter", "1 9x7:1\n", "\"9x7\" is an invalid integer (file \"FILE\", line 1)"},
      {"decimal comma", "1 1:1\n2 1:1\n3 3:1,5\n",
       "ERROR: file \"FILE\", line 3: the value \"1,5\" of descriptor 3 is not a number"},
      {"letters", "1 3:abc\n", "ERROR: file \"FILE\", line 1: the value \"abc\" of descriptor 3 is not a number"},
      {"empty value", "1 1:2 3:\n", "ERROR: file \"FILE\", line 1: the value \"\" of descriptor 3 is not a number"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    G.ReadMols(TempFile("sparse_good.svm", "1 1:1 4:2\n2 2:1\n"), 0, -1);
    const std::string Bad = TempFile("sparse_bad.svm", C.Text);
    std::string Error = C.Error;
    Error.replace(Error.find("FILE"), 4, Bad);
    EXPECT_EQ(ErrorText([&] { G.ReadMols(Bad, 0, -1); }), Error);
    EXPECT_EQ(G.N(), 2);
    EXPECT_EQ(G.D(), 4);
    EXPECT_EQ(G.Z().Count(), 3);
    TSMatrix ZT;
    ZT.AddElement(1, 1, 5.0);
    int NMax = 8;
    EXPECT_EQ(ErrorText([&] { G.ReadMols(Bad, ZT, NMax, 0, -1); }), Error);
    EXPECT_EQ(NMax, 8);
    EXPECT_EQ(ZT.Count(), 1);
    G.Z().Clear();
  }

  const std::string Missing = ::testing::TempDir() + "/sparse_no_such_file.svm";
  EXPECT_EQ(ErrorText([&] { G.ReadMols(Missing, 0, -1); }), "Unable to open file \"" + Missing + "\"");
}

TEST(GTMSparseRead, SizeLimitsEndTheProgram) {
  std::string Many;
  for (int i = 0; i < 32768; ++i) Many += (i == 5 ? "1 40000:1\n" : "1 1:1\n");
  struct {
    const char* Name;
    std::string Text;
    std::string Message;
  } Cases[] = {
      // The row count is tested first.
      {"rows", Many, "ERROR: dataset size (32768) over the maximum allowed (32767)"},
      {"columns", "1 1:1\n2 40000:2\n", "ERROR: number of attributes (40000) over the maximum allowed (32767)"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSparseProbe G;
    const std::string Path = TempFile(std::string("sparse_limit_") + C.Name + ".svm", C.Text);
    EXPECT_EQ(FatalGuardText([&] { G.ReadMols(Path, 0, -1); }), C.Message);
    EXPECT_EQ(G.Z().Count(), 0);
    EXPECT_EQ(G.N(), 0);
  }
  // 32767 rows and column 32767 are within the limits.
  std::string Max;
  for (int i = 0; i < 32767; ++i) Max += "1 2:1\n";
  Max.replace(0, 6, "1 32767:1\n");
  TSparseProbe G;
  G.ReadMols(TempFile("sparse_limit_max.svm", Max), 0, -1);
  EXPECT_EQ(G.N(), 32767);
  EXPECT_EQ(G.D(), 32767);
}

TEST(GTMSparseRead, RowsToProject) {
  TSparseProbe G;
  G.SetD(10);
  struct {
    const char* Name;
    std::string Text;
    std::vector<TCell> Cells;
    int NMax;
    std::string Out;
  } Cases[] = {
      {"indices beyond D are dropped with a warning", "5 3:1 7:2 12:3\n", {{1, 3, 1}, {1, 7, 2}}, 1,
       "WARNING: Found a value for a new descriptor (12:Dsc12). Ignoring this value.\n"},
      {"trailing rows without kept cells are not counted", "1 1:1\n2 2:1\n3 11:1\n4 12:1 0:4\n",
       {{1, 1, 1}, {2, 2, 1}}, 2,
       "WARNING: Found a value for a new descriptor (11:Dsc11). Ignoring this value.\n"
       "WARNING: Found a value for a new descriptor (12:Dsc12). Ignoring this value.\n"},
      {"a middle row without cells stays a row", "1 1:1\n2\n3 -1:2 2:1\n", {{1, 1, 1}, {3, 2, 1}}, 3, ""},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = TempFile("sparse_proj.svm", C.Text);
    TSMatrix ZT;
    int NMax = -5;
    ::testing::internal::CaptureStdout();
    G.ReadMols(Path, ZT, NMax, 0, -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), C.Out);
    ExpectCells(ZT, C.Cells);
    EXPECT_EQ(NMax, C.NMax);
  }
  EXPECT_EQ(G.D(), 10);
  EXPECT_EQ(G.N(), 0);
  EXPECT_EQ(G.Z().Count(), 0);

  // ZT is not emptied, and a skip numbers the rows from 1 all the same.
  TSMatrix ZT;
  ZT.AddElement(9, 1, 0.5);
  int NMax = 0;
  {
    TFileReader RF(TempFile("sparse_five_proj.svm", kFiveLines));
    G.ReadMols(RF, ZT, NMax, 3, 0);
  }
  ExpectCells(ZT, {{9, 1, 0.5}, {1, 4, 4}, {2, 5, 5}});
  EXPECT_EQ(NMax, 9);

  // An empty file leaves ZT and NMax as they were; a failing line too.
  NMax = 77;
  G.ReadMols(TempFile("sparse_empty_proj.svm", ""), ZT, NMax, 0, -1);
  EXPECT_EQ(NMax, 77);
  EXPECT_EQ(ZT.Count(), 3);
  const std::string Bad = TempFile("sparse_bad_proj.svm", "1 1:1\n2 x:1\n");
  EXPECT_EQ(ErrorText([&] { G.ReadMols(Bad, ZT, NMax, 0, -1); }),
            "\"x\" is an invalid integer (file \"" + Bad + "\", line 2)");
  EXPECT_EQ(NMax, 77);
  EXPECT_EQ(ZT.Count(), 3);
}

// Rows to project read in batches on 1 and 8 threads: the cells, the warnings on standard
// output in their order and the failure of a damaged line as the line-by-line reading gives
// them (what that reading wrote before the failure is written too, nothing of the line).
TEST(GTMSparseRead, RowsToProjectInBatchesWarnAndFailAsLineByLine) {
  std::ifstream In(DataFile("svm/combined_4282.morgan2c_2048.svm"), std::ios::binary);
  const std::string Rows((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::string Text = Rows + Rows;
  const std::string Good = TempFile("sparse_batches.svm", Text);
  // Line 5000 (in the second batch of lines) damaged after a pair beyond D.
  const size_t At = [&] {
    size_t P = 0;
    for (int l = 1; l < 5000; ++l) P = Text.find('\n', P) + 1;
    return P;
  }();
  Text.replace(At, Text.find('\n', At) - At, "5000 2047:1 3:1,5");
  const std::string Bad = TempFile("sparse_batches_bad.svm", Text);
  const int DD = 2040;

  for (const std::string& Path : {Good, Bad}) {
    SCOPED_TRACE(Path);
    // The line-by-line reading: cells, warnings and failure.
    std::vector<TCell> Want;
    std::string WantOut, WantError = "<no error>";
    {
      TFileReader RF(Path);
      int Row = 0;
      WantError = ErrorText([&] {
        while (!RF.Eof()) {
          const std::string S = RF.ReadLn();
          ++Row;
          const std::unique_ptr<LRDsc> Dsc = ReadLnSVM(S, Path, Row);
          for (const RDsc& D : *Dsc) {
            if (D.Idx > DD)
              WantOut += "WARNING: Found a value for a new descriptor (" + std::to_string(D.Idx) + ":" + D.Nme +
                         "). Ignoring this value.\n";
            else if (D.Idx >= 1)
              Want.push_back(TCell{Row, D.Idx, D.Cnt});
          }
        }
      });
    }
    ASSERT_EQ(WantError == "<no error>", Path == Good) << WantError;
    for (int Threads : {1, 8}) {
      SCOPED_TRACE(Threads);
      const int Saved = ParallelThreads();
      SetParallelThreads(Threads);
      TSparseProbe G;
      G.SetD(DD);
      TSMatrix ZT;
      int NMax = -1;
      ::testing::internal::CaptureStdout();
      const std::string Error = ErrorText([&] { G.ReadMols(Path, ZT, NMax, 0, 0); });
      const std::string Out = ::testing::internal::GetCapturedStdout();
      SetParallelThreads(Saved);
      EXPECT_EQ(Error, WantError);
      EXPECT_TRUE(Out == WantOut) << "standard output differs";
      if (Path == Good) {
        EXPECT_EQ(NMax, 8564);
        ExpectCells(ZT, Want);
      } else {
        EXPECT_EQ(NMax, -1);
        EXPECT_EQ(ZT.Count(), 0);
      }
    }
  }
}

TEST(GTMSparseInit, BandedWeights) {
  struct {
    int D, M;
    std::vector<std::vector<double>> Columns;  // unnormalised, d = 1..D
  } Cases[] = {
      {5, 3, {{1, 0.75, 0.5, 0.25, 0}, {0.75, 1, 0.75, 0.5, 0.25}, {0.5, 0.75, 1, 0.75, 0.5}}},
      // More centres than descriptors: the divisor is M - 1.
      {2, 5, {{1, 0.75}, {0.75, 1}, {0.5, 0.75}, {0.25, 0.5}, {0, 0.25}}},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.D);
    TSparseProbe G;
    G.SetD(C.D);
    G.SetN(3);
    G.Init(4, C.M, 0.5);
    ASSERT_EQ(Ub1(G.W()), C.D);
    ASSERT_EQ(Ub2(G.W()), C.M);
    for (int m = 1; m <= C.M; ++m) {
      double Sum = 0.0;
      for (double V : C.Columns[static_cast<size_t>(m - 1)]) Sum += V;
      for (int d = 1; d <= C.D; ++d)
        EXPECT_NEAR(G.W()[d][m], C.Columns[static_cast<size_t>(m - 1)][static_cast<size_t>(d - 1)] / Sum, 1e-15)
            << "d " << d << " m " << m;
    }
    for (int d = 0; d <= C.D; ++d) EXPECT_EQ(G.W()[d][0], 0.0);
    // R is K x N.
    EXPECT_EQ(Ub1(G.R()), 4);
    EXPECT_EQ(Ub2(G.R()), 3);
  }
}

TEST(GTMSparseInit, LoadedWeightsAreOnlyNormalised) {
  TSparseProbe G;
  G.SetD(2);
  G.SetM(3);
  G.DimW(2, 3);
  G.W()[1] = {9.0, 1.0, 0.0, -1.0};
  G.W()[2] = {8.0, 3.0, 0.0, 1.0};
  G.SetRestart(true);
  G.Init(4, 3, 0.5);
  EXPECT_EQ(G.W()[1][1], 0.25);
  EXPECT_EQ(G.W()[2][1], 0.75);
  // A zero column stays zero, and so does one whose sum is 0.
  EXPECT_EQ(G.W()[1][2], 0.0);
  EXPECT_EQ(G.W()[2][2], 0.0);
  EXPECT_EQ(G.W()[1][3], 0.0);
  EXPECT_EQ(G.W()[2][3], 0.0);
  // Column 0 is stored in model files and never touched.
  EXPECT_EQ(G.W()[1][0], 9.0);
  EXPECT_EQ(G.W()[2][0], 8.0);
}

TEST(GTMSparseInit, OneDescriptorAndOneCentreDivideZeroByZero) {
  TSparseProbe G;
  G.SetD(1);
  EXPECT_EQ(ErrorText([&] { G.Init(4, 1, 0.5); }), "Invalid floating point operation");
}

}  // namespace
