// Loading the scene: the two coordinate files scaled together into [-1, 1]^3, the point
// sets, the latent neighbour fans of the model file, and the failures with their places.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Platform/PlatformErrors.h"
#include "Quilmor/ULoadScene.h"
#include "Quilmor/tests/TestFiles.h"

namespace {

struct TScene {
  TPointSet Pts{EPointStyle::psRound};
  TPointSet PtsW{EPointStyle::psSquare};
  TMesh Mesh;
  TSceneTargets Targets() { return {Pts, PtsW, Mesh}; }
};

void ExpectAt(const TVec3f& P, float X, float Y, float Z, const std::string& What) {
  EXPECT_EQ(P.X, X) << What;
  EXPECT_EQ(P.Y, Y) << What;
  EXPECT_EQ(P.Z, Z) << What;
}

std::string FailureOf(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "(no failure)";
}

// The fixture's manifold rows scaled by the joint box x [-2, 2], y [-1, 3], z [-4, 4];
// row 0 is the point (0, 0, 0) before scaling.
const std::array<TVec3f, 6> kW = {{{0.0f, -0.5f, 0.0f},
                                   {-1.0f, -1.0f, -1.0f},
                                   {1.0f, 1.0f, 1.0f},
                                   {0.0f, 0.0f, 0.0f},
                                   {0.5f, -1.0f, 0.5f},
                                   {-0.5f, 0.5f, -0.5f}}};

// The neighbour slots of the fixture's five latent samples (0,0), (1,0), (-1,0), (0,1.5),
// (1.5,1.5): ties go to the higher number (3 before 2 at node 1, 5 before 1 and 3 before 2
// at node 4), a squared distance of exactly 4.0 takes a slot (3 at node 2), 4.5 does not
// (5 at node 1), and node 5 has two neighbours only.
const int kSlots[6][6] = {{0, 0, 0, 0, 0, 0}, {3, 2, 4, 0, 0, 0}, {1, 5, 4, 3, 0, 0},
                          {1, 4, 2, 0, 0, 0}, {5, 1, 3, 2, 0, 0}, {4, 2, 0, 0, 0, 0}};

TEST(LoadScene, FixtureFillsPointsAndNeighbourFans) {
  TScene S;
  LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());

  ASSERT_EQ(S.Pts.Positions().size(), 2u);
  ExpectAt(S.Pts.Positions()[0], 0.25f, 0.0f, -0.5f, "data row 1");
  ExpectAt(S.Pts.Positions()[1], -0.5f, -0.5f, 0.0f, "data row 2");
  EXPECT_TRUE(S.Pts.Colors().empty());  // drawn in white
  EXPECT_EQ(S.Pts.ColorOf(0), clrWhite);
  EXPECT_EQ(S.Pts.Style(), EPointStyle::psRound);

  ASSERT_EQ(S.PtsW.Positions().size(), 5u);
  ASSERT_EQ(S.PtsW.Colors().size(), 5u);
  for (int i = 1; i <= 5; ++i) {
    const TVec3f& P = S.PtsW.Positions()[static_cast<std::size_t>(i - 1)];
    ExpectAt(P, kW[static_cast<std::size_t>(i)].X, kW[static_cast<std::size_t>(i)].Y,
             kW[static_cast<std::size_t>(i)].Z, "manifold row " + std::to_string(i));
    EXPECT_EQ(S.PtsW.Colors()[static_cast<std::size_t>(i - 1)], (TColour4f{1.0f, 0.0f, 1.0f, 1.0f}));
  }
  EXPECT_EQ(S.Pts.Size(), 5.0f);
  EXPECT_EQ(S.PtsW.Size(), 5.0f);

  // Six triangles per node, in node order, each fanning over two consecutive slots.
  const auto& V = S.Mesh.Vertices();
  ASSERT_EQ(V.size(), 5u * 6u * 3u);
  for (int i = 1; i <= 5; ++i)
    for (int J = 0; J < 6; ++J) {
      const std::size_t T = static_cast<std::size_t>(((i - 1) * 6 + J) * 3);
      const int Rows[3] = {i, kSlots[i][J], kSlots[i][(J + 1) % 6]};
      for (int c = 0; c < 3; ++c) {
        const TVec3f& E = kW[static_cast<std::size_t>(Rows[c])];
        ExpectAt(V[T + static_cast<std::size_t>(c)].Coord, E.X, E.Y, E.Z,
                 "node " + std::to_string(i) + " slot " + std::to_string(J + 1) + " corner " + std::to_string(c));
        ExpectAt(V[T + static_cast<std::size_t>(c)].Normal, 0.0f, 0.0f, 0.0f, "normal");
      }
    }
  // Node 5 has two neighbours: five of its six triangles have row 0 as a corner.
  int ThroughRow0 = 0;
  for (int J = 0; J < 6; ++J) {
    const std::size_t T = static_cast<std::size_t>((4 * 6 + J) * 3);
    for (int c = 1; c < 3; ++c)
      if (V[T + static_cast<std::size_t>(c)].Coord.Y == -0.5f && V[T + static_cast<std::size_t>(c)].Coord.X == 0.0f) {
        ++ThroughRow0;
        break;
      }
  }
  EXPECT_EQ(ThroughRow0, 5);
}

TEST(LoadScene, JointRangeComesFromEitherFile) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Data, Manifold;
    std::vector<TVec3f> Pts, PtsW;
  };
  const std::vector<TCase> Cases = {
      // The data inside the manifold's box: the manifold's range scales both.
      {"manifold holds the box", {"0,0,0"}, {"-4,-2,-1", "4,2,1"}, {{0.0f, 0.0f, 0.0f}},
       {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}}},
      // The data reach beyond it on x (both ends) and on z (top).
      {"data widen the box", {"-8,0,3", "8,1,0"}, {"-4,-1,-1", "4,1,1"},
       {{-1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, -0.5f}}, {{-0.5f, -1.0f, -1.0f}, {0.5f, 1.0f, 0.0f}}},
      // Blanks between the numbers, a fourth number ignored.
      {"blanks and extra numbers", {"1 2 3 99", " 3, 4 ,5"}, {"2,3,4,-7"}, {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}},
       {{0.0f, 0.0f, 0.0f}}},
      // One coordinate on an axis: that axis sits at 0.
      {"zero range", {"1,5,0", "3,5,0"}, {"2,5,0"}, {{-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}, {{0.0f, 0.0f, 0.0f}}},
  };
  for (const auto& C : Cases) {
    TTempDir Dir;
    TScene S;
    std::vector<std::string> Samples(C.Manifold.size(), "0,0");
    LoadScene(Dir.Write("d.mat", Block("Z3D", C.Data)), Dir.Write("w.mat", Block("WPhi3D", C.Manifold)),
              Dir.Write("m.xml", ModelLines(Samples)), S.Targets());
    ASSERT_EQ(S.Pts.Positions().size(), C.Pts.size()) << C.Name;
    ASSERT_EQ(S.PtsW.Positions().size(), C.PtsW.size()) << C.Name;
    for (std::size_t i = 0; i < C.Pts.size(); ++i)
      ExpectAt(S.Pts.Positions()[i], C.Pts[i].X, C.Pts[i].Y, C.Pts[i].Z, std::string(C.Name) + " data");
    for (std::size_t i = 0; i < C.PtsW.size(); ++i)
      ExpectAt(S.PtsW.Positions()[i], C.PtsW[i].X, C.PtsW[i].Y, C.PtsW[i].Z, std::string(C.Name) + " manifold");
  }
}

TEST(LoadScene, LatentLineWithOtherThanTwoNumbersIsAtOrigin) {
  // Sample 2's line holds three numbers and sample 3's none: both sit at (0, 0), next to
  // sample 1 there, while (3, 3) would be far beyond the neighbour distance.
  TTempDir Dir;
  TScene S;
  LoadScene(Dir.Write("d.mat", Block("Z3D", {"0,0,0"})),
            Dir.Write("w.mat", Block("WPhi3D", {"1,0,0", "2,0,0", "3,0,0"})),
            Dir.Write("m.xml", ModelLines({"0,0", "3,3,3", ""})), S.Targets());
  const auto& V = S.Mesh.Vertices();
  ASSERT_EQ(V.size(), 3u * 18u);
  // Node 1: slots 3, 2 (a tie at distance 0), then empty; x spans [0, 3].
  EXPECT_EQ(V[1].Coord.X, 1.0f);                                         // row 3
  EXPECT_EQ(V[2].Coord.X, static_cast<float>(2.0 * 2.0 / 3.0 - 1.0));  // row 2
  EXPECT_EQ(V[5].Coord.X, -1.0f);                                        // row 0
}

TEST(LoadScene, AtMostSixNeighboursNearestFirst) {
  std::vector<TLatentXY> XY(1);
  for (int j = 0; j < 9; ++j) XY.push_back({0.1 * j, 0.0});  // samples 1..9 on a line
  const TNeighbours6 N = Neighbours6(XY, 1);
  const int Expected[6] = {2, 3, 4, 5, 6, 7};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(N.ID[s], Expected[s]) << s;
  // A NaN distance takes no slot.
  XY[2] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
  EXPECT_EQ(Neighbours6(XY, 1).ID[0], 3);
}

TEST(LoadScene, SecondLoadReplacesFirstAndSizesReturnTo5) {
  TTempDir Dir;
  TScene S;
  LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());
  S.Pts.SetSize(15.0f);
  S.PtsW.SetSize(15.0f);
  LoadScene(Dir.Write("d.mat", Block("Z3D", {"0,0,0"})), Dir.Write("w.mat", Block("WPhi3D", {"1,1,1"})),
            Dir.Write("m.xml", ModelLines({"0,0"})), S.Targets());
  EXPECT_EQ(S.Pts.Positions().size(), 1u);
  EXPECT_EQ(S.PtsW.Positions().size(), 1u);
  EXPECT_EQ(S.PtsW.Colors().size(), 1u);
  EXPECT_EQ(S.Mesh.TriangleCount(), 6u);
  EXPECT_EQ(S.Pts.Size(), 5.0f);
  EXPECT_EQ(S.PtsW.Size(), 5.0f);
}

TEST(LoadScene, ReadsPointWhateverTheLocale) {
  const char* Old = std::setlocale(LC_ALL, nullptr);
  const std::string Saved = Old ? Old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  TScene S;
  LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());
  std::setlocale(LC_ALL, Saved.c_str());
  ExpectAt(S.Pts.Positions()[0], 0.25f, 0.0f, -0.5f, "data row 1");
}

TEST(LoadScene, NumberTexts) {
  const struct {
    const char* Text;
    bool Ok;
    double Value;
  } Cases[] = {{"1.50000", true, 1.5},  {"-0.25", true, -0.25}, {"+2", true, 2.0},       {"1e3", true, 1000.0},
               {".5", true, 0.5},       {"5.", true, 5.0},      {"1e999", true, INFINITY}, {"1e-999", true, 0.0},
               {"", false, 0},          {"1,5", false, 0},      {"abc", false, 0},         {"0x10", false, 0},
               {"1e", false, 0},        {"--1", false, 0},      {"infinity", false, 0},    {"-Inf", true, -INFINITY}};
  for (const auto& C : Cases) {
    double V = 7.0;
    EXPECT_EQ(CoordStrToFloat(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  double V = 0.0;
  EXPECT_TRUE(CoordStrToFloat("Nan", V));
  EXPECT_TRUE(std::isnan(V));

  std::vector<std::string> T;
  SplitCommaText(" 1.0, 2.0  3.0 ", T);
  EXPECT_EQ(T, (std::vector<std::string>{"1.0", "2.0", "3.0"}));
  SplitCommaText("1,,3,", T);
  EXPECT_EQ(T, (std::vector<std::string>{"1", "", "3", ""}));
  SplitCommaText("\"a b\",c", T);
  EXPECT_EQ(T, (std::vector<std::string>{"a b", "c"}));
  SplitCommaText("   ", T);
  EXPECT_TRUE(T.empty());
}

TEST(LoadScene, FailuresNameFileAndLine) {
  TTempDir Dir;
  const std::string D = Dir.Write("d.mat", Block("Z3D", {"0,0,0", "1,1,1"}));
  const std::string W = Dir.Write("w.mat", Block("WPhi3D", {"0,0,0", "1,1,1"}));
  const std::string M = Dir.Write("m.xml", ModelLines({"0,0", "1,1"}));
  const std::string Hint = "File of 3D PCA coordinates of instances (.mat)";
  enum EState { Emptied, PointsFilled };
  struct TCase {
    const char* Name;
    std::string Data, Manifold, Model, Text;
    EState State;
  };
  const std::string TwoBlocks = Dir.Write("two.mat", [] {
    auto L = Block("Z3D", {"0,0,0"});
    const auto B = Block("Z3D", {"1,1,1"});
    L.insert(L.end(), B.begin(), B.end());
    return L;
  }());
  const std::vector<TCase> Cases = {
      {"hint text", Hint, W, M, "Unable to open file \"" + Hint + "\"", Emptied},
      {"data file without rows", Dir.Write("e.mat", Block("Z3D", {})), W, M,
       "Data file \"" + Dir.P("e.mat") + "\", line 2: no data row: the file has 2 lines, and its first and last lines "
       "are title lines",
       Emptied},
      {"empty data file", Dir.Write("z.mat", {}), W, M,
       "Data file \"" + Dir.P("z.mat") + "\": no data row: the file has 0 lines, and its first and last lines are "
       "title lines",
       Emptied},
      {"two numbers", Dir.Write("s.mat", Block("Z3D", {"0,0,0", "1.5,2"})), W, M,
       "Data file \"" + Dir.P("s.mat") + "\", line 3: the row holds 2 numbers, three are needed", Emptied},
      {"not a number", D, Dir.Write("n.mat", Block("WPhi3D", {"0,0,0", "1,abc,1"})), M,
       "Manifold file \"" + Dir.P("n.mat") + "\", line 3: \"abc\" is an invalid float", Emptied},
      {"foreign separator", Dir.Write("c.mat", Block("Z3D", {"0;5 1 2"})), W, M,
       "Data file \"" + Dir.P("c.mat") + "\", line 2: \"0;5\" is an invalid float", Emptied},
      {"appended blocks", TwoBlocks, W, M,
       "Data file \"" + TwoBlocks + "\", line 3: \".*.*.*.*.\\\" is an invalid float", Emptied},
      {"no closing tag", D, W, Dir.Write("nc.xml", {"<GTM>", "  <LatentSamples>0,0", "1,1", "</GTM>"}),
       "Model file \"" + Dir.P("nc.xml") +
           "\", line 2: the latent samples opened here are not closed by a line holding \"</LatentSamples>\"",
       PointsFilled},
      {"no tags", D, W, Dir.Write("nt.xml", {"<GTM>", "</GTM>"}),
       "Model file \"" + Dir.P("nt.xml") +
           "\", line 2: no line holds \"<LatentSamples>\" or \"</LatentSamples>\" (end of the file)",
       PointsFilled},
      {"closing tag first", D, W, Dir.Write("cf.xml", {"<GTM>", "</LatentSamples>", "  <LatentSamples>0,0", "</GTM>"}),
       "Model file \"" + Dir.P("cf.xml") +
           "\", line 2: \"</LatentSamples>\" comes before any line holding \"<LatentSamples>\"",
       PointsFilled},
      {"more samples than rows", D, W, Dir.Write("ms.xml", ModelLines({"0,0", "1,1", "0.5,0.5"})),
       "Model file \"" + Dir.P("ms.xml") + "\", line 5: latent sample 3 of 3 has no row in the manifold file \"" + W +
           "\", which holds 2 rows",
       PointsFilled},
      {"latent value not a number", D, W, Dir.Write("lv.xml", ModelLines({"0,0", "1,x"})),
       "Model file \"" + Dir.P("lv.xml") + "\", line 4: \"x\" is an invalid float", PointsFilled},
  };
  for (const auto& C : Cases) {
    TScene S;
    // A scene from an earlier load, which the failing load empties first.
    LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());
    S.Pts.SetSize(12.0f);
    EXPECT_EQ(FailureOf([&] { LoadScene(C.Data, C.Manifold, C.Model, S.Targets()); }), C.Text) << C.Name;
    EXPECT_EQ(S.Pts.Size(), 5.0f) << C.Name;
    EXPECT_EQ(S.Mesh.Vertices().size(), 0u) << C.Name;
    EXPECT_EQ(S.Pts.Positions().size(), C.State == PointsFilled ? 2u : 0u) << C.Name;
    EXPECT_EQ(S.PtsW.Positions().size(), C.State == PointsFilled ? 2u : 0u) << C.Name;
  }
}

}  // namespace
