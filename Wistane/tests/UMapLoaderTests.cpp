// The map loader without a window: the four files of a map read into plain data, the
// failures with their file and line, the same result at any thread count.
#include "Wistane/UMapLoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Platform/FatalGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Wistane/tests/MapTestUtil.h"

using namespace wt;

namespace {

// Forty rows of four features; two maps on them, of 4 nodes with 1 centre and of 100 nodes with 4
// centres, without projection.
struct TMaps {
  TScratch S;
  std::string K4, K100;
  TMaps() {
    std::string Rows;
    for (int i = 0; i < 40; ++i)
      Rows += std::to_string(i % 7) + " 1:" + std::to_string((i * 37) % 11) + " 2:" + std::to_string((i * 13) % 5) +
              " 3:" + std::to_string((i * 7) % 9) + " 4:" + std::to_string(i % 3 + 1) + "\n";
    const std::string Svm = S.Write("rows.svm", Rows);
    TrainMap(Svm, S.P("k4"), 4, 1, 5, false);
    TrainMap(Svm, S.P("k100"), 100, 4, 5, false);
    K4 = S.P("k4.xml");
    K100 = S.P("k100.xml");
  }
};

TMaps& Maps() {
  // Trained once, on first use, and shared by every test; its scratch folder stays until the
  // process ends.
  static TMaps M;
  return M;
}

// The responsibility file read as one pass over its lines would (the reference).
struct TRefResp {
  TMatrix R;
  TVector Density;
};

// Splits at LF, CR or CR LF, each CR LF as one break, and keeps a last line only when it is not
// empty. Rows and nodes are counted from 1. The first token (the label) is skipped; each
// node:value pair adds to that node's density and overwrites the matrix cell, so for a repeated
// node the density adds both values and the matrix keeps the last one.
TRefResp Reference(const std::string& Text, int K) {
  TRefResp Out;
  std::vector<std::string> Lines;
  std::string Cur;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char C = Text[i];
    if (C == '\n' || C == '\r') {
      Lines.push_back(Cur);
      Cur.clear();
      if (C == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      Cur += C;
    }
  }
  if (!Cur.empty()) Lines.push_back(Cur);
  DimMatrix(Out.R, static_cast<int>(Lines.size()), K);
  DimVector(Out.Density, K);
  for (size_t i = 0; i < Lines.size(); ++i) {
    const std::vector<std::string> T = SplitDelimited(Lines[i]);
    for (size_t t = 1; t < T.size(); ++t) {
      const size_t Colon = T[t].find(':');
      long long N = 0;
      double V = 0;
      EXPECT_TRUE(WistaneStrToInt(T[t].substr(0, Colon), N) && WistaneStrToFloat(T[t].substr(Colon + 1), V));
      Out.Density[static_cast<size_t>(N)] += V;
      Out.R[i + 1][static_cast<size_t>(N)] = V;
    }
  }
  return Out;
}

// A long responsibility file: Lines lines of a 100-node map, the given line break, some
// lines with the same node twice (the density adds both, the matrix keeps the second).
std::string LongR(int Lines, const std::string& Break) {
  std::string T;
  char B[64];
  for (int i = 0; i < Lines; ++i) {
    // Line i = 0 gives "-0.125 1:0.1 14:0.18 27:0.35 ...": node (7i + 13k) % 100 + 1 and the
    // digits (31i + 17k) % 100000 + 1.
    std::snprintf(B, sizeof B, "-%d.125", i % 97);
    T += B;
    for (int k = 0; k < 6; ++k) {
      std::snprintf(B, sizeof B, " %d:0.%d", (i * 7 + k * 13) % 100 + 1, (i * 31 + k * 17) % 100000 + 1);
      T += B;
    }
    // Once every 1000 lines node 5 appears twice more.
    if (i % 1000 == 3) T += " 5:0.25 5:0.5";
    T += Break;
  }
  return T;
}

// The second argument goes straight to LoadWistaneMap; most tests keep it at 1.
TWistaneMap Load(const TMapFiles& F, int TBSize = 1) {
  TWistaneMap M;
  LoadWistaneMap(F, TBSize, M);
  return M;
}

TEST(MapLoader, ResponsibilitiesAsOnePassGivesThemAtAnyThreadCount) {
  TScratch S;
  // Over several read blocks, with each kind of line break; the last line without one.
  struct TCase {
    const char* Name;
    std::string Text;
  };
  // Thirty thousand lines with three kinds of break, then one last line that has none.
  std::string Mixed = LongR(10000, "\r\n") + LongR(10000, "\r") + LongR(10000, "\n");
  Mixed += "-1 1:0.5";
  const std::vector<TCase> Cases = {{"mixed breaks", Mixed}, {"LF", LongR(30000, "\n")}};
  const int Threads = ParallelThreads();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // More than one and a half read blocks, so the text ends up in several blocks.
    ASSERT_GT(C.Text.size(), kWistaneReadBlock + kWistaneReadBlock / 2);
    const std::string R = S.Write("longR.svm", C.Text);
    const TRefResp Want = Reference(C.Text, 100);
    std::vector<TWistaneMap> Got;
    // One thread, then at least two; the first count is restored afterwards so later tests are
    // unaffected.
    for (int T : {1, std::max(2, Threads)}) {
      SetParallelThreads(T);
      Got.push_back(Load({Maps().K100, "", R, ""}));
    }
    SetParallelThreads(Threads);
    for (const TWistaneMap& M : Got) {
      ASSERT_EQ(M.VResponsibility.size(), Want.R.size());
      // Exact equality: the matrices must agree bit for bit at every thread count.
      EXPECT_TRUE(M.VResponsibility == Want.R);
      // The density bubbles follow from the sums in file order, bit for bit.
      double DMin = Want.Density[1], DMax = Want.Density[1];
      for (int k = 1; k <= 100; ++k) DMin = std::min(DMin, Want.Density[k]), DMax = std::max(DMax, Want.Density[k]);
      // Two sample points per node, 200 for 100 nodes; the radii are checked on the first 100.
      ASSERT_EQ(M.Samples.Count(), 200);
      for (int k = 1; k <= 100; ++k)
        ASSERT_EQ(M.Samples.Item(k - 1).Radius, M.FR * ((Want.Density[k] - DMin) / (DMax - DMin)) + 0.003) << k;
    }
  }
}

TEST(MapLoader, CrLfSplitAcrossTwoBlocks) {
  TScratch S;
  // The CR of a CR LF is the last byte of the first block: one line break, not two.
  std::string Head = "0 1:1\r\n";
  std::string Pad = "0";
  // Head is 7 bytes and " 2:1" is 4, so after the padding the CR of the second line falls on the
  // block's last byte and its LF on the next block's first byte.
  const size_t Fill = kWistaneReadBlock - 1 - Head.size() - std::strlen(" 2:1");
  Pad += std::string(Fill - 1, ' ');
  const std::string T = Head + Pad + " 2:1\r\n0 3:1\r\n";
  ASSERT_EQ(T[kWistaneReadBlock - 1], '\r');
  const TWistaneMap M = Load({Maps().K4, "", S.Write("bR.svm", T), ""});
  // Three rows, not four: an extra empty row would shift node 3's line to row 4.
  ASSERT_EQ(Ub1(M.VResponsibility), 3);
  EXPECT_EQ(M.VResponsibility[2][2], 1.0);
  EXPECT_EQ(M.VResponsibility[3][3], 1.0);
}

TEST(MapLoader, FourNodeMap) {
  TScratch S;
  const TWistaneMap M = Load({Maps().K4, "", S.Write("mR.svm", "-2.5 1:0.25 4:0.75\r\n-1.0 2:1 4:0\r\n"), ""});
  EXPECT_TRUE(M.HaveXML && M.HaveR && !M.HavePrj && !M.HaveSDF);
  EXPECT_EQ(M.K, 4);
  EXPECT_EQ(M.M, 1);
  EXPECT_EQ(M.D, 4);
  EXPECT_DOUBLE_EQ(M.FR, 0.5);
  EXPECT_EQ(M.Traits.Count(), 1);
  // Densities per node are 0.25, 1, 0 and 0.75, so min 0 and max 1; a radius is FR * (density -
  // min) / (max - min) + 0.003, e.g. node 1 gives 0.5 * 0.25 + 0.003 = 0.128. The second four
  // samples all have 0.003.
  const double Want[8] = {0.128, 0.503, 0.003, 0.378, 0.003, 0.003, 0.003, 0.003};
  ASSERT_EQ(M.Samples.Count(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(M.Samples.Item(k).Radius, Want[k], 1e-12) << k;
    // Both halves of the samples sit at the nodes' x positions in MatX.
    EXPECT_EQ(M.Samples.Item(k).X, M.MatX[static_cast<size_t>(k % 4 + 1)][1]);
  }
  EXPECT_EQ(Ub1(M.VResponsibility), 2);
  EXPECT_EQ(Ub2(M.VResponsibility), 4);
  EXPECT_EQ(M.VResponsibility[1][4], 0.75);
  EXPECT_EQ(M.VResponsibility[2][2], 1.0);
}

TEST(MapLoader, ProjectionsStructuresAndMissingFiles) {
  TScratch S;
  struct TCase {
    const char* Name;
    std::string Prj;
    int Points;
  };
  const std::vector<TCase> Cases = {
      {"engine's block", "*.*.*.*.*/ Proj \\*.*.*.*.*\r\n0.1,-0.1\r\n0.2,-0.2\r\n0.3,-0.3\r\n.*.*.*.*.\\ Proj /.*.*.*.*.\r\n", 3},
      {"CR breaks, blanks", "t\r 0.1 , -0.1\r0.2 -0.2\r0.3,-0.3\rend", 3},
      {"a last line that is no point", "t\n0.1,-0.1\nnot a point\n", 1},
      {"title lines only", "t\nt\n", 0},
      {"one line", "t\n", 0},
  };
  for (const TCase& C : Cases) {
    // The model file does not exist. The first and last lines are skipped whatever they hold, so
    // "not a point" at the end is no error; every other line must be a point, with a comma, blanks
    // or both between the values.
    const TWistaneMap M = Load({S.P("none.xml"), S.Write("xPrj.mat", C.Prj), "", ""}, 3);
    ASSERT_EQ(M.Mols.Count(), C.Points) << C.Name;
    // Without a model the base radius is 0.01.
    for (int i = 0; i < C.Points; ++i) {
      EXPECT_DOUBLE_EQ(M.Mols.Item(i).X, 0.1 * (i + 1)) << C.Name;
      EXPECT_DOUBLE_EQ(M.Mols.Item(i).Y, -0.1 * (i + 1)) << C.Name;
      EXPECT_NEAR(M.Mols.Item(i).Radius, 0.003, 1e-15) << C.Name;
      EXPECT_EQ(M.Mols.Item(i).Color, clBlack);
    }
  }
  // A responsibility file without a model is not read.
  const TWistaneMap NoModel = Load({"", "", S.Write("badR.svm", "x 9:z\n"), ""});
  EXPECT_TRUE(NoModel.HaveR);
  EXPECT_TRUE(NoModel.VResponsibility.empty());
  EXPECT_DOUBLE_EQ(NoModel.FR, 0.01);

  // Records end after "$$$$"; field names in their first spelling, without exact repeats.
  const std::string Sdf = S.Write("m.sdf", "a\r\n> <MW>\r\n1\r\n$$$$\r\nb\r> <mw>\r2\r>\r\r$$$$\rc\n> <MW>\n3\n\n$$$$\n");
  const TWistaneMap M = Load({"", "", "", Sdf});
  EXPECT_EQ(M.MolIndex, (std::vector<int>{0, 4, 10, 15}));
  // "MW" and "mw" differ in case and both stay; the second "MW" is an exact repeat and is dropped.
  // The bare ">" line gives an empty name.
  EXPECT_EQ(M.FieldNames, (std::vector<std::string>{"MW", "mw", ""}));
  EXPECT_EQ(M.SDF.Count(), 15);
  EXPECT_EQ(M.SDF[5], "> <mw>");
  EXPECT_EQ(M.SDF[8], "");
  TStringList Rec;
  M.SDF.CopyTo(4, 10, Rec);
  EXPECT_EQ(Rec.Count(), 6);
  EXPECT_EQ(Rec[5], "$$$$");
}

TEST(MapLoader, TextLines) {
  TScratch S;
  struct TCase {
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  const std::vector<TCase> Cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\rc\n\rd", {"a", "b", "c", "", "d"}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const TCase& C : Cases) {
    TTextLines L;
    L.LoadFromFile(S.Write("t.txt", C.Bytes));
    ASSERT_EQ(L.Count(), static_cast<int>(C.Lines.size())) << C.Bytes;
    for (int i = 0; i < L.Count(); ++i) EXPECT_EQ(L[i], C.Lines[static_cast<size_t>(i)]);
  }
  TTextLines L;
  try {
    L.LoadFromFile(S.P("missing.sdf"));
    ADD_FAILURE();
  } catch (const ERunError& E) {
    EXPECT_EQ(std::string(E.what()), "Unable to open file \"" + S.P("missing.sdf") + "\"");
  }
  try {
    (void)L[0];
    ADD_FAILURE();
  } catch (const ERunError& E) {
    EXPECT_EQ(std::string(E.what()), "List index (0) out of bounds");
  }
}

TEST(MapLoader, FailuresNameTheFileAndLineFirstInFileOrder) {
  TScratch S;
  std::string Model = ReadFile(Maps().K4);
  // A multinomial model, which the viewer refuses.
  const std::string Mn = S.Write("mn.xml", "<?xml version=\"1.0\"?>\n<GTM Type=\"MULTINOMIAL\" N=\"1\" D=\"1\"/>\n");
  // Good lines around the failing ones, so that several parts of a block are parsed at once.
  const auto Lines = [](int N) {
    std::string T;
    for (int i = 0; i < N; ++i) T += "0 1:0.5 3:0.25\n";
    return T;
  };
  struct TCase {
    const char* Name;
    TMapFiles Files;
    bool Fatal;
    std::string Want;  // the message, or a part of it
  };
  const std::string RF = S.P("fR.svm");
  // A node outside 1..K (5 on a four-node map, or 0) ends through EFatalExit; every other failure
  // is an ERunError that names the file and line. Where a bad value and a bad node lie thousands
  // of lines apart, the failure of the earlier line wins, whichever kind it is.
  const std::vector<TCase> Cases = {
      {"node above K", {Maps().K4, "", S.Write("n5R.svm", Lines(3) + "0 5:1\n"), ""}, true, SNonExistingNodes},
      {"node 0", {Maps().K4, "", S.Write("n0R.svm", "0 0:1\n"), ""}, true, SNonExistingNodes},
      {"no colon", {Maps().K4, "", S.Write("ncR.svm", "0 1:1 2\n"), ""}, false,
       "ERROR: responsibility file \"" + S.P("ncR.svm") + "\", line 1: \"2\" is not a node:value pair"},
      {"bad node number", {Maps().K4, "", S.Write("bnR.svm", "0 1:1\n0 x:1\n"), ""}, false,
       "line 2: \"x\" is not a node number"},
      {"bad value before a bad node", {Maps().K4, "", S.Write("vnR.svm", Lines(700) + "0 2:y\n" + Lines(3000) + "0 9:1\n"), ""},
       false, "line 701: \"y\" is not a number"},
      {"bad node before a bad value", {Maps().K4, "", S.Write("nvR.svm", Lines(700) + "0 9:1\n" + Lines(3000) + "0 2:y\n"), ""},
       true, SNonExistingNodes},
      {"infinite value", {Maps().K4, "", S.Write("infR.svm", "0 1:1e999\n"), ""}, false, "\"1e999\" is not a number"},
      {"equal densities", {Maps().K4, "", S.Write("eqR.svm", "0 1:1 2:1 3:1 4:1\n"), ""}, false,
       "ERROR: all nodes have the same density"},
      {"too many lines", {Maps().K4, "", S.Write("bigR.svm", Lines(MaxSize + 1)), ""}, false,
       "has more than 32767 lines"},
      {"one value", {"", S.Write("oPrj.mat", "t\n0.5\nt\n"), "", ""}, false,
       "ERROR: projection file \"" + S.P("oPrj.mat") + "\", line 2: fewer than two values"},
      {"bad coordinate", {"", S.Write("bPrj.mat", "t\n1,2\n0.5,1e999\nt\n"), "", ""}, false,
       "line 3: \"1e999\" is not a number"},
      {"multinomial model", {Mn, "", "", ""}, false, "multinomial model"},
      {"unreadable model", {S.Write("bad.xml", "<GTM"), "", "", ""}, false, "Model file"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWistaneMap M;
    try {
      LoadWistaneMap(C.Files, 1, M);
      ADD_FAILURE() << "no failure";
    } catch (const EFatalExit& E) {
      EXPECT_TRUE(C.Fatal);
      EXPECT_EQ(std::string(E.what()), C.Want);
    } catch (const ERunError& E) {
      EXPECT_FALSE(C.Fatal) << E.what();
      const std::string What = E.what();
      EXPECT_NE(What.find(C.Want), std::string::npos) << What;
      // The viewer's own messages say what they are; the reader's begin with the file.
      EXPECT_EQ(What.rfind(C.Want == "Model file" ? "Model file" : "ERROR", 0), 0u) << What;
    }
  }
}

TEST(MapLoader, SaysWhatItDoesBetweenBlocks) {
  TScratch S;
  const std::string Model = Maps().K100;  // trained before the hooks: the training reports too
  std::vector<std::string> Phases;
  int Pumps = 0;
  // Records every progress text and counts every message pump during the load.
  SetProgressHook([&](const std::string& P) { Phases.push_back(P); });
  SetProcessMessagesHook([&] { ++Pumps; });
  const std::string R = S.Write("longR.svm", LongR(21000, "\n"));
  const TWistaneMap M = Load({Model, S.Write("pPrj.mat", "t\n1,1\nt\n"), R, S.Write("p.sdf", "a\n$$$$\n")});
  // The hooks are removed before the first ASSERT, so an early return cannot leave lambdas
  // installed that still point at these locals.
  SetProgressHook(nullptr);
  SetProcessMessagesHook(nullptr);
  ASSERT_GE(Phases.size(), 5u);
  EXPECT_EQ(Phases.front(), "reading the model");
  EXPECT_EQ(Phases.back(), "reading structures");
  // The responsibility file over several blocks: the lines read so far after each.
  std::vector<std::string> Resp;
  for (const std::string& P : Phases)
    if (P.rfind("reading responsibilities ", 0) == 0) Resp.push_back(P);
  ASSERT_GE(Resp.size(), 2u);
  // The count of lines read so far, with a blank between groups of thousands.
  EXPECT_EQ(Resp.back(), "reading responsibilities 21 000");
  // The message pump runs at least once for each progress report.
  EXPECT_GE(Pumps, static_cast<int>(Phases.size()));
}

}  // namespace
