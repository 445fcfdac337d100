#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/tests/FileFaults.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UGTMXML.h"
#include "Trelvo/UcGTM.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The title lines of a titled block: 11-character banners on either side of the title.
std::string Open(const std::string& Title) { return MatOpening(Title) + "\r\n"; }
std::string Close(const std::string& Title) { return MatClosing(Title) + "\r\n"; }
std::string Block(const std::string& Title, const std::string& Lines) { return Open(Title) + Lines + Close(Title); }

// Responsibilities by node: Nodes[k - 1][i - 1] is R[k][i].
TMatrix RFromNodes(const std::vector<std::vector<double>>& Nodes) {
  const size_t K = Nodes.size(), N = Nodes.empty() ? 0 : Nodes[0].size();
  TMatrix R(K + 1, TVector(N + 1, 0.0));
  for (size_t k = 0; k < K; ++k)
    for (size_t i = 0; i < N; ++i) R[k + 1][i + 1] = Nodes[k][i];
  return R;
}

// Rows 1.. of a matrix from 0-based rows (element 0 of every row is padding).
TMatrix Rows1(const std::vector<std::vector<double>>& Rows) {
  TMatrix A(Rows.size() + 1, TVector(Rows.empty() ? 1 : Rows[0].size() + 1, 0.0));
  for (size_t r = 0; r < Rows.size(); ++r)
    for (size_t c = 0; c < Rows[r].size(); ++c) A[r + 1][c + 1] = Rows[r][c];
  return A;
}

TVector Vec1(const std::vector<double>& V) {
  TVector X(V.size() + 1, 0.0);
  for (size_t i = 0; i < V.size(); ++i) X[i + 1] = V[i];
  return X;
}

void SetResponsibilities(TGTMBase& G, const std::vector<std::vector<double>>& Nodes) {
  G.SetK(static_cast<int>(Nodes.size()));
  G.SetN(static_cast<int>(Nodes[0].size()));
  G.SetR(RFromNodes(Nodes));
}

// A classical model of two rows, two nodes and two attributes.
void FillClassical(TcGTM& G, double LL1, double LL2, const std::vector<std::vector<double>>& MatY) {
  G.SetD(2);
  SetResponsibilities(G, {{0.6, 0.1}, {0.4, 0.9}});
  G.SetLLM(Vec1({LL1, LL2}));
  G.SetMatPrj(Rows1({{0.1, 0.2}, {-0.3, 0.4}}));
  G.SetMatY(Rows1(MatY));
  G.SetPC123(Rows1({{1.0, 0.0, 0.5}, {0.0, 1.0, 0.25}}));
}

// Every test runs under the "C" locale and under one whose decimal separator is ",".
class ResultFiles : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    SET_LOCALE_OR_SKIP(Locale, GetParam());
    Dir = MakeTestDir("gtmmat_");
  }
  void TearDown() override {
    if (!Dir.empty()) fs::remove_all(Dir);
    Locale.Restore();
  }

  TScopedLocale Locale;
  fs::path Dir;
};

INSTANTIATE_TEST_SUITE_P(Locales, ResultFiles, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& Info) { return std::string(Info.param[0] == 'C' ? "C" : "Comma"); });

// One data row: its label and responsibilities, and the line of the responsibility file.
struct LineCase {
  const char* Name;
  double LLM;
  std::vector<double> R;  // R[1..K] of the row
  std::string Classical;  // the line of a classical model
  std::string Multinomial;
};

TEST_P(ResultFiles, ResponsibilityLineRules) {
  const LineCase Cases[] = {
      {"small value left out", -2.5, {0.25, 0.000001, 0.749999}, "-2.5 1:0.25 3:0.749999", "? 1:0.25 3:0.749999"},
      {"last node always written", -2.5, {1.0, 0.0, 0.0}, "-2.5 1:1 3:0", "? 1:1 3:0"},
      {"one node", -2.5, {0.5}, "-2.5 1:0.5", "? 1:0.5"},
      {"one node, small value", 0.25, {0.000001}, "0.25 1:0", "? 1:0"},
      {"exactly 1E-5 is left out", 1.0 / 3.0, {0.00001, 0.5, 0.00001}, "0.33333333 2:0.5 3:0", "? 2:0.5 3:0"},
      {"just above 1E-5", 100.0, {0.0000100001, 0.5}, "100 1:0.0000100001 2:0.5", "? 1:0.0000100001 2:0.5"},
      {"NaN left out", 123456789.0, {kNaN, 0.3, kNaN}, "1.2345679E8 2:0.3 3:0", "? 2:0.3 3:0"},
      {"NaN label", kNaN, {1.0}, "Nan 1:1", "? 1:1"},
  };
  for (const LineCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::vector<double>> Nodes;
    for (double V : C.R) Nodes.push_back({V});
    {
      TcGTM G;
      SetResponsibilities(G, Nodes);
      G.SetLLM(Vec1({C.LLM}));
      const fs::path Base = Dir / (std::string("cl") + std::to_string(&C - Cases));
      WriteGTMMat(G, Base.string(), false, false);
      EXPECT_EQ(ReadBytes(Base.string() + "R.svm"), C.Classical + "\r\n");
    }
    {
      TuGTMMN G;
      SetResponsibilities(G, Nodes);
      const fs::path Base = Dir / (std::string("mn") + std::to_string(&C - Cases));
      WriteGTMMat(G, Base.string(), false, false);
      EXPECT_EQ(ReadBytes(Base.string() + "R.svm"), C.Multinomial + "\r\n");
    }
  }
}

TEST_P(ResultFiles, AppendsTwiceAndReplacesTheManifoldFiles) {
  // A folder name with a "." and a base with an extension: the extension is replaced.
  fs::create_directories(Dir / "out.old");
  const std::string Base = (Dir / "out.old" / "run1.svm").string();
  const fs::path Out = Dir / "out.old";

  TcGTM G;
  FillClassical(G, -1.0, -2.0, {{1, 2}, {3, 4}});
  WriteGTMMat(G, Base, true, true);
  FillClassical(G, -3.0, -4.0, {{5, 6}, {7, 8}});
  WriteGTMMat(G, Base, true, true);

  const std::string RMat = Block("R", "0.60000,0.40000\r\n0.10000,0.90000\r\n");
  EXPECT_EQ(ReadBytes(Out / "run1R.mat"), RMat + RMat);
  EXPECT_EQ(ReadBytes(Out / "run1R.svm"),
            "-1 1:0.6 2:0.4\r\n-2 1:0.1 2:0.9\r\n"
            "-3 1:0.6 2:0.4\r\n-4 1:0.1 2:0.9\r\n");
  const std::string Prj = Block("Proj", "0.10000,0.20000\r\n-0.30000,0.40000\r\n");
  EXPECT_EQ(ReadBytes(Out / "run1Prj.mat"), Prj + Prj);
  EXPECT_EQ(ReadBytes(Out / "run1WPhi.mat"), Block("WPhi", "5.00000,6.00000\r\n7.00000,8.00000\r\n"));
  EXPECT_EQ(ReadBytes(Out / "run1PC123.mat"),
            Block("PC123", "1.00000,0.00000,0.50000\r\n0.00000,1.00000,0.25000\r\n"));
  // P = MatY PC123: (5, 6, 5 * 0.5 + 6 * 0.25) and (7, 8, 7 * 0.5 + 8 * 0.25).
  EXPECT_EQ(ReadBytes(Out / "run1WPhi3D.mat"),
            Block("WPhi3D", "5.00000,6.00000,4.00000\r\n7.00000,8.00000,5.50000\r\n"));
  EXPECT_FALSE(fs::exists(Out / "run1.svmR.svm"));
}

TEST_P(ResultFiles, MultinomialWritesQuestionMarksAndNoManifoldFiles) {
  const std::string Base = (Dir / "mn").string();
  {
    std::ofstream Old(Base + "R.mat", std::ios::binary);
    Old << "old";
  }
  TuGTMMN G;
  G.SetD(2);
  SetResponsibilities(G, {{0.6, 0.1}, {0.4, 0.9}});
  G.SetMatPrj(Rows1({{0.1, 0.2}, {-0.3, 0.4}}));
  WriteGTMMat(G, Base, true, false);
  EXPECT_EQ(ReadBytes(Base + "R.svm"), "? 1:0.6 2:0.4\r\n? 1:0.1 2:0.9\r\n");
  EXPECT_EQ(ReadBytes(Base + "Prj.mat"), Block("Proj", "0.10000,0.20000\r\n-0.30000,0.40000\r\n"));
  EXPECT_EQ(ReadBytes(Base + "R.mat"), "old");  // not touched without BRMat
  for (const char* S : {"WPhi.mat", "PC123.mat", "WPhi3D.mat"}) EXPECT_FALSE(fs::exists(Base + S)) << S;
}

TEST_P(ResultFiles, WritesOnlyWhatTheModelHolds) {
  struct Case {
    const char* Name;
    std::function<void(TcGTM&)> Change;
    bool B3D;
    std::vector<const char*> Present, Absent;
  };
  const Case Cases[] = {
      {"no projections", [](TcGTM& G) { G.SetMatPrj({}); }, false, {"R.mat", "R.svm"},
       {"Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat"}},
      {"no responsibilities", [](TcGTM& G) { G.SetR({}); }, true, {"Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat"},
       {"R.mat", "R.svm"}},
      {"nothing", [](TcGTM& G) {
         G.SetR({});
         G.SetMatPrj({});
       },
       false, {}, {"R.mat", "R.svm", "Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TcGTM G;
    FillClassical(G, -1.0, -2.0, {{1, 2}, {3, 4}});
    C.Change(G);
    const std::string Base = (Dir / (std::string("b") + std::to_string(&C - Cases))).string();
    WriteGTMMat(G, Base, C.B3D, true);
    for (const char* S : C.Present) EXPECT_TRUE(fs::exists(Base + S)) << S;
    for (const char* S : C.Absent) EXPECT_FALSE(fs::exists(Base + S)) << S;
  }
}

// A file that cannot be written ends the call; the files before it are complete and the
// ones after it are not begun.
TEST_P(ResultFiles, AFailingFileStopsTheLaterOnes) {
  const std::string Base = (Dir / "run").string();
  fs::create_directories(Base + "PC123.mat");  // a folder where the file would go
  TcGTM G;
  FillClassical(G, -1.0, -2.0, {{1, 2}, {3, 4}});
  EXPECT_EQ(ErrorText([&] { WriteGTMMat(G, Base, true, true); }), "Unable to create file \"" + Base + "PC123.mat\"\nIs a directory");
  EXPECT_EQ(ReadBytes(Base + "R.svm"), "-1 1:0.6 2:0.4\r\n-2 1:0.1 2:0.9\r\n");
  EXPECT_EQ(ReadBytes(Base + "Prj.mat"), Block("Proj", "0.10000,0.20000\r\n-0.30000,0.40000\r\n"));
  EXPECT_EQ(ReadBytes(Base + "WPhi.mat"), Block("WPhi", "1.00000,2.00000\r\n3.00000,4.00000\r\n"));
  EXPECT_TRUE(fs::exists(Base + "R.mat"));
  EXPECT_FALSE(fs::exists(Base + "WPhi3D.mat"));
}

// The disk fills while the result files are written, at several points: the files before
// the one that fails are complete, that one and the later ones keep their earlier bytes
// (the appended kind cut back to its old length), and nothing is left beside them.
TEST_P(ResultFiles, FullDiskKeepsEveryEarlierFile) {
  const std::string Base = (Dir / "run").string();
  const std::vector<std::string> Names = {"R.svm", "Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat"};
  const std::vector<std::string> New = {
      "-1 1:0.6 2:0.4\r\n-2 1:0.1 2:0.9\r\n",
      Block("Proj", "0.10000,0.20000\r\n-0.30000,0.40000\r\n"),
      Block("WPhi", "1.00000,2.00000\r\n3.00000,4.00000\r\n"),
      Block("PC123", "1.00000,0.00000,0.50000\r\n0.00000,1.00000,0.25000\r\n"),
      Block("WPhi3D", "1.00000,2.00000,1.00000\r\n3.00000,4.00000,2.50000\r\n"),
  };
  // What the disk takes up to file f: an appended block is written twice (temporary file,
  // then the append), a replaced one once.
  auto Before = [&](size_t f) {
    long long Bytes = 0;
    for (size_t i = 0; i < f; ++i) Bytes += static_cast<long long>(New[i].size()) * (i < 2 ? 2 : 1);
    return Bytes;
  };
  const struct {
    const char* Name;
    size_t Failing;  // index into Names
    long long Into;  // bytes of that file's writes that still fit
  } Cases[] = {
      {"R.svm at once", 0, 0},
      {"R.svm in its append", 0, static_cast<long long>(New[0].size()) + 3},
      {"Prj.mat in its temporary file", 1, 5},
      {"WPhi.mat at its first byte", 2, 0},
      {"WPhi3D.mat at its last byte", 4, static_cast<long long>(New[4].size()) - 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::map<std::string, std::string> Expected;
    for (size_t i = 0; i < Names.size(); ++i) {
      const std::string Old = "earlier " + Names[i] + "\r\n";
      WriteBytes(Base + Names[i], Old);
      const bool Appended = i < 2;
      Expected["run" + Names[i]] = i < C.Failing ? (Appended ? Old + New[i] : New[i]) : Old;
    }
    TcGTM G;
    FillClassical(G, -1.0, -2.0, {{1, 2}, {3, 4}});
    TFaultyFileLayer Layer;
    Layer.SpaceLeft = Before(C.Failing) + C.Into;
    {
      TScopedFileLayer Use(Layer);
      EXPECT_EQ(ErrorText([&] { WriteGTMMat(G, Base, true, false); }),
                "Unable to write file \"" + Base + Names[C.Failing] + "\"\nNo space left on device");
    }
    EXPECT_EQ(FolderBytes(Dir), Expected);
  }
}

// Arrays smaller than N, K and D say are refused before any file is begun.
TEST_P(ResultFiles, RefusesArraysSmallerThanTheSizes) {
  struct Case {
    const char* Name;
    std::function<void(TcGTM&)> Break;
    std::string What;
  };
  const Case Cases[] = {
      {"R short", [](TcGTM& G) { G.R()[2].resize(2); }, "the responsibilities R do not cover nodes 1..2 and rows 1..2"},
      {"no nodes", [](TcGTM& G) { G.SetK(0); }, "the responsibilities R do not cover nodes 1..0 and rows 1..2"},
      {"LLM short", [](TcGTM& G) { G.LLM().resize(2); }, "the row log-likelihoods LLM do not cover rows 1..2"},
      {"MatPrj short", [](TcGTM& G) { G.MatPrj().resize(2); }, "the projections MatPrj do not cover rows 1..2"},
      {"MatY short", [](TcGTM& G) { G.MatY()[1].resize(2); },
       "the node images MatY do not cover nodes 1..2 and columns 1..2"},
      {"PC123 short", [](TcGTM& G) { G.PC123()[2].resize(3); }, "the principal axes PC123 do not cover rows 1..2"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TcGTM G;
    FillClassical(G, -1.0, -2.0, {{1, 2}, {3, 4}});
    C.Break(G);
    const std::string Base = (Dir / (std::string("b") + std::to_string(&C - Cases))).string();
    EXPECT_EQ(ErrorText([&] { WriteGTMMat(G, Base, true, true); }),
              "Result files \"" + Base + "\": " + C.What + "; nothing was written");
    for (const char* S : {"R.mat", "R.svm", "Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat"})
      EXPECT_FALSE(fs::exists(Base + S)) << S;
  }
}

}  // namespace
