// Loading the scene: the two coordinate files scaled together into [-1, 1]^3, the point
// sets, the latent neighbour fans of the model file, and the failures with their places.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "Platform/PlatformErrors.h"
#include "Quilmor/ULoadScene.h"
#include "Quilmor/tests/TestFiles.h"

namespace {

// Holds the three targets LoadScene fills: a round point set for the data rows, a square point set
// for the manifold rows and the mesh. Targets() passes them in that order, and every test below
// reads the data from Pts and the manifold from PtsW.
struct TScene {
  TPointSet Pts{EPointStyle::psRound};
  TPointSet PtsW{EPointStyle::psSquare};
  TMesh Mesh;
  TSceneTargets Targets() { return {Pts, PtsW, Mesh}; }
};

// Compares exactly, not within a tolerance. Expected values must be numbers the scaling yields
// exactly, such as 0.25 or -0.5, or be computed the same way in float.
void ExpectAt(const TVec3f& P, float X, float Y, float Z, const std::string& What) {
  EXPECT_EQ(P.X, X) << What;
  EXPECT_EQ(P.Y, Y) << What;
  EXPECT_EQ(P.Z, Z) << What;
}

// Returns the message of an ERunError thrown by Fn; other exceptions pass through. When nothing is
// thrown it returns "(no failure)", so a comparison with the expected text fails and shows that
// text.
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

// The fixture's joint box centres y on 1 with a half range of 2, so manifold row 0 at y = 0 lands
// on (0 - 1) / 2 = -0.5. That is why kW[0] is (0, -0.5, 0).
TEST(LoadScene, FixtureFillsPointsAndNeighbourFans) {
  TScene S;
  LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());

  ASSERT_EQ(S.Pts.Positions().size(), 2u);
  ExpectAt(S.Pts.Positions()[0], 0.25f, 0.0f, -0.5f, "data row 1");
  ExpectAt(S.Pts.Positions()[1], -0.5f, -0.5f, 0.0f, "data row 2");
  // An empty colour list means a single colour for the whole set, and ColorOf reports white for
  // it.
  EXPECT_TRUE(S.Pts.Colors().empty());  // drawn in white
  EXPECT_EQ(S.Pts.ColorOf(0), clrWhite);
  EXPECT_EQ(S.Pts.Style(), EPointStyle::psRound);

  // PtsW holds the manifold rows 1 to 5 only, so entry i - 1 is row i. Row 0 appears only as a
  // mesh corner, the one empty neighbour slots point to.
  ASSERT_EQ(S.PtsW.Positions().size(), 5u);
  ASSERT_EQ(S.PtsW.Colors().size(), 5u);
  for (int i = 1; i <= 5; ++i) {
    const TVec3f& P = S.PtsW.Positions()[static_cast<std::size_t>(i - 1)];
    ExpectAt(P, kW[static_cast<std::size_t>(i)].X, kW[static_cast<std::size_t>(i)].Y,
             kW[static_cast<std::size_t>(i)].Z, "manifold row " + std::to_string(i));
    EXPECT_EQ(S.PtsW.Colors()[static_cast<std::size_t>(i - 1)], (TColour4f{1.0f, 0.0f, 1.0f, 1.0f}));
  }
  // Both sets start at size 5 after a load.
  EXPECT_EQ(S.Pts.Size(), 5.0f);
  EXPECT_EQ(S.PtsW.Size(), 5.0f);

  // Six triangles per node, in node order, each fanning over two consecutive slots.
  const auto& V = S.Mesh.Vertices();
  // Five nodes, six triangles each, three vertices per triangle: 90 vertices. All normals stay
  // zero.
  ASSERT_EQ(V.size(), 5u * 6u * 3u);
  for (int i = 1; i <= 5; ++i)
    for (int J = 0; J < 6; ++J) {
      // The first vertex of node i's triangle J, e.g. node 2, slot 3 (J = 2) starts at ((1 * 6) +
      // 2) * 3 = 24.
      const std::size_t T = static_cast<std::size_t>(((i - 1) * 6 + J) * 3);
      // Slot 6 wraps to slot 1. For node 5 (slots 4, 2, 0, 0, 0, 0) this gives (5,4,2), (5,2,0),
      // three times (5,0,0) and (5,0,4).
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
  // Row 0 is recognised by its scaled place (x 0, y -0.5), which no other row has. Corner 0 is
  // node 5 itself, and the break counts a triangle such as (5,0,0) once.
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

// Each axis is scaled over the union of both files' coordinates, not over either file alone. In
// "data widen the box" z runs from -1 (manifold) to 3 (data), so its centre is 1 and its half
// range 2. Data z 3 becomes 1, data z 0 becomes -0.5, and manifold z 1 becomes 0.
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
    // One latent sample per manifold row, since any other count fails the load. All samples sit at
    // (0, 0).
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

// All three samples end up at distance 0 from each other, so node 1's slots hold 3 then 2 by the
// tie rule, and the rest are empty.
TEST(LoadScene, LatentLineWithOtherThanTwoNumbersIsAtOrigin) {
  // Sample 2's line holds three numbers and sample 3's none: both sit at (0, 0), next to
  // sample 1 there, while (3, 3) would be far beyond the neighbour distance.
  TTempDir Dir;
  TScene S;
  LoadScene(Dir.Write("d.mat", Block("Z3D", {"0,0,0"})),
            Dir.Write("w.mat", Block("WPhi3D", {"1,0,0", "2,0,0", "3,0,0"})),
            Dir.Write("m.xml", ModelLines({"0,0", "3,3,3", ""})), S.Targets());
  const auto& V = S.Mesh.Vertices();
  // Three nodes times six triangles times three vertices.
  ASSERT_EQ(V.size(), 3u * 18u);
  // Node 1: slots 3, 2 (a tie at distance 0), then empty; x spans [0, 3].
  EXPECT_EQ(V[1].Coord.X, 1.0f);                                         // row 3
  // Row 2 at x = 2 scales to 2 * 2 / 3 - 1 = 1/3, computed in double and rounded to float.
  EXPECT_EQ(V[2].Coord.X, static_cast<float>(2.0 * 2.0 / 3.0 - 1.0));  // row 2
  // Vertex 5 is corner 2 of the second triangle, i.e. slot 3, which is empty and so row 0 at x =
  // 0, the bottom of the range.
  EXPECT_EQ(V[5].Coord.X, -1.0f);                                        // row 0
}

TEST(LoadScene, AtMostSixNeighboursNearestFirst) {
  // Entry 0 is a placeholder, so sample numbers index the vector directly.
  std::vector<TLatentXY> XY(1);
  for (int j = 0; j < 9; ++j) XY.push_back({0.1 * j, 0.0});  // samples 1..9 on a line
  // Samples 2 to 7 at distances 0.1 to 0.6 fill the six slots, nearest first. Samples 8 and 9 find
  // no slot.
  const TNeighbours6 N = Neighbours6(XY, 1);
  const int Expected[6] = {2, 3, 4, 5, 6, 7};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(N.ID[s], Expected[s]) << s;
  // A NaN distance takes no slot.
  XY[2] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
  EXPECT_EQ(Neighbours6(XY, 1).ID[0], 3);
}

// AllNeighbours6 must give, for every sample, the same IDs and the same distances as the
// one-sample scan Neighbours6, bit for bit. The cases cover lattice ties, one and two samples, all
// samples at one place, duplicates and far outliers.
TEST(LoadScene, GridFindsTheSameNeighboursAsTheScan) {
  // A fixed seed makes the random case the same on every run.
  std::mt19937 Gen(7);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  const auto Lattice = [](int Side) {
    std::vector<TLatentXY> XY(1);
    for (int a = 0; a < Side; ++a)
      for (int b = 0; b < Side; ++b) XY.push_back({-1.0 + 2.0 * a / (Side - 1), -1.0 + 2.0 * b / (Side - 1)});
    return XY;
  };
  struct TCase {
    const char* Name;
    std::vector<TLatentXY> XY;
  };
  std::vector<TCase> Cases = {{"regular 30 x 30, ties everywhere", Lattice(30)},
                              {"regular 3 x 3", Lattice(3)},
                              {"one sample", {{}, {0.5, 0.5}}},
                              {"two far apart", {{}, {0.0, 0.0}, {3.0, 3.0}}},
                              {"all at one place", std::vector<TLatentXY>(9, {0.25, -0.5})},
                              {"on a line", {}},
                              {"random, some twice, some far out", {}}};
  // The line and random cases are filled here, after the list is built.
  Cases[5].XY.resize(1);
  for (int k = 0; k < 40; ++k) Cases[5].XY.push_back({0.05 * k - 1.0, 0.3});
  auto& R = Cases[6].XY;
  R.resize(1);
  for (int k = 0; k < 700; ++k) R.push_back({U(Gen), U(Gen)});
  // Fifty exact copies of samples 1, 8, 15 and onwards, so some distances are exactly 0.
  for (int k = 0; k < 50; ++k) R.push_back(R[static_cast<std::size_t>(1 + k * 7)]);
  // Twenty samples far from the unit square, with x in [-0.5, 5.5] and y in [-40, 40].
  for (int k = 0; k < 20; ++k) R.push_back({3.0 * U(Gen) + 2.5, 40.0 * U(Gen)});
  for (const TCase& C : Cases) {
    const std::vector<TNeighbours6> All = AllNeighbours6(C.XY);
    // One result per entry, placeholder included. Comparison starts at sample 1.
    ASSERT_EQ(All.size(), C.XY.size()) << C.Name;
    for (int i = 1; i < static_cast<int>(C.XY.size()); ++i) {
      const TNeighbours6 Scan = Neighbours6(C.XY, i);
      for (int s = 0; s < 6; ++s) {
        ASSERT_EQ(All[static_cast<std::size_t>(i)].ID[s], Scan.ID[s]) << C.Name << ", sample " << i << ", slot " << s;
        ASSERT_EQ(All[static_cast<std::size_t>(i)].D[s], Scan.D[s]) << C.Name << ", sample " << i << ", slot " << s;
      }
    }
  }
}

// A successful load replaces every part of the scene and sets both point sizes back to 5, whatever
// size was set before.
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
  // A single sample gives one fan of six triangles.
  EXPECT_EQ(S.Mesh.TriangleCount(), 6u);
  EXPECT_EQ(S.Pts.Size(), 5.0f);
  EXPECT_EQ(S.PtsW.Size(), 5.0f);
}

TEST(LoadScene, ReadsPointWhateverTheLocale) {
  // The name is copied into a string because the pointer setlocale returns may be overwritten by
  // the next setlocale call.
  const char* Old = std::setlocale(LC_ALL, nullptr);
  const std::string Saved = Old ? Old : "C";
  // This locale writes the decimal point as a comma. The loader must still read "0.25" as a
  // quarter.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  TScene S;
  LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());
  // The old locale is set back before the check, so a failing check leaves the rest of the run
  // unaffected.
  std::setlocale(LC_ALL, Saved.c_str());
  ExpectAt(S.Pts.Positions()[0], 0.25f, 0.0f, -0.5f, "data row 1");
}

// ReadCoordNumber sorts a text into a kind. Hex, "infinity", "nan(1)" and comma decimals are
// invalid; inf and nan in any case and with a sign are not finite; 1e999 overflows, and 1e-999 is
// also out of range.
TEST(LoadScene, NumberTexts) {
  using enum ENumberText;
  const struct {
    const char* Text;
    ENumberText Kind;
    double Value;
  } Cases[] = {{"1.50000", ntNumber, 1.5},     {"-0.25", ntNumber, -0.25},    {"+2", ntNumber, 2.0},
               {"1e3", ntNumber, 1000.0},      {".5", ntNumber, 0.5},         {"5.", ntNumber, 5.0},
               {"1e308", ntNumber, 1e308},     {"-0.00000", ntNumber, -0.0},  {"", ntInvalid, 0},
               {"1,5", ntInvalid, 0},          {"abc", ntInvalid, 0},         {"0x10", ntInvalid, 0},
               {"1e", ntInvalid, 0},           {"--1", ntInvalid, 0},         {"infinity", ntInvalid, 0},
               {"nan(1)", ntInvalid, 0},       {"Inf", ntNotFinite, 0},       {"-inf", ntNotFinite, 0},
               {"+INF", ntNotFinite, 0},       {"NaN", ntNotFinite, 0},       {"nan", ntNotFinite, 0},
               {"-NAN", ntNotFinite, 0},       {"1e999", ntOutOfRange, 0},    {"-1e309", ntOutOfRange, 0},
               {"1e-999", ntOutOfRange, 0}};
  for (const auto& C : Cases) {
    // V is written only for ntNumber, so every other kind must leave the 7.0 in place.
    double V = 7.0;
    EXPECT_EQ(ReadCoordNumber(C.Text, V), C.Kind) << C.Text;
    EXPECT_EQ(V, C.Kind == ntNumber ? C.Value : 7.0) << C.Text;
  }

  std::vector<std::string> T;
  std::vector<std::size_t> At;
  // Commas and runs of blanks both separate, and At receives each token's 0-based start. "2.0"
  // begins at 6, after "1.0" at 1, the comma at 4 and the blank at 5.
  SplitCommaText(" 1.0, 2.0  3.0 ", T, &At);
  EXPECT_EQ(T, (std::vector<std::string>{"1.0", "2.0", "3.0"}));
  EXPECT_EQ(At, (std::vector<std::size_t>{1, 6, 11}));
  // Each comma ends a field, so adjacent commas give an empty token at 2, and a trailing comma
  // gives one at 5, the end of the text.
  SplitCommaText("1,,3,", T, &At);
  EXPECT_EQ(T, (std::vector<std::string>{"1", "", "3", ""}));
  EXPECT_EQ(At, (std::vector<std::size_t>{0, 2, 3, 5}));
  // Quotes keep a blank inside one token and are removed.
  SplitCommaText("\"a b\",c", T);
  EXPECT_EQ(T, (std::vector<std::string>{"a b", "c"}));
  SplitCommaText("   ", T);
  EXPECT_TRUE(T.empty());
}

// What a scene holds, to compare before and after a load.
struct TSnapshot {
  std::vector<TVec3f> Pts, PtsW, Corners;
  std::vector<TColour4f> PtsColors, PtsWColors;
  std::vector<std::uint32_t> Edges;
  std::size_t Vertices = 0;
  float Size = 0, SizeW = 0;

  // Copies every part of the scene that a load writes, so a snapshot taken before a load still
  // holds the old values afterwards.
  explicit TSnapshot(const TScene& S)
      : Pts(S.Pts.Positions()), PtsW(S.PtsW.Positions()), Corners(S.Mesh.Corners()), PtsColors(S.Pts.Colors()),
        PtsWColors(S.PtsW.Colors()), Edges(S.Mesh.Edges()), Vertices(S.Mesh.Vertices().size()), Size(S.Pts.Size()),
        SizeW(S.PtsW.Size()) {}
  // Defaulted equality compares all fields, positions and colours element by element.
  bool operator==(const TSnapshot&) const = default;
};

// Every case must throw an ERunError with exactly the given text and leave the earlier scene as it
// was. Columns count from 1: in "1.00000,NaN,2.00000" the N is the 9th character, and in "1, 1,
// -inf" the minus is the 7th.
TEST(LoadScene, FailuresNameTheirPlaceAndKeepTheScene) {
  TTempDir Dir;
  const std::string D = Dir.Write("d.mat", Block("Z3D", {"0,0,0", "1,1,1"}));
  const std::string W = Dir.Write("w.mat", Block("WPhi3D", {"0,0,0", "1,1,1"}));
  const std::string M = Dir.Write("m.xml", ModelLines({"0,0", "1,1"}));
  const std::string Hint = "File of 3D PCA coordinates of instances (.mat)";
  struct TCase {
    const char* Name;
    std::string Data, Manifold, Model, Text;
  };
  // Joins two line lists, to build files of several blocks or blocks with extra lines.
  const auto Two = [](const std::vector<std::string>& A, const std::vector<std::string>& B) {
    auto L = A;
    L.insert(L.end(), B.begin(), B.end());
    return L;
  };
  const std::vector<TCase> Cases = {
      {"hint text", Hint, W, M, "Unable to open file \"" + Hint + "\""},
      {"data file without rows", Dir.Write("e.mat", Block("Z3D", {})), W, M,
       "Data file \"" + Dir.P("e.mat") + "\", line 2: no data row: the file has 2 lines, and its first and last lines "
       "are title lines"},
      {"empty data file", Dir.Write("z.mat", {}), W, M,
       "Data file \"" + Dir.P("z.mat") + "\": no data row: the file has 0 lines, and its first and last lines are "
       "title lines"},
      {"last block without rows", Dir.Write("lb.mat", Two(Block("Z3D", {"0,0,0"}), Block("Z3D", {}))), W, M,
       "Data file \"" + Dir.P("lb.mat") + "\", line 4: no data row: block 2 of 2 holds only its title lines"},
      {"two numbers", Dir.Write("s.mat", Block("Z3D", {"0,0,0", "1.5,2"})), W, M,
       "Data file \"" + Dir.P("s.mat") + "\", line 3: the row holds 2 numbers, three are needed"},
      {"not a number", D, Dir.Write("n.mat", Block("WPhi3D", {"0,0,0", "1,abc,1"})), M,
       "Manifold file \"" + Dir.P("n.mat") + "\", line 3, column 3: \"abc\" is an invalid float"},
      {"foreign separator", Dir.Write("c.mat", Block("Z3D", {"0;5 1 2"})), W, M,
       "Data file \"" + Dir.P("c.mat") + "\", line 2, column 1: \"0;5\" is an invalid float"},
      {"NaN in the data", Dir.Write("nan.mat", Block("Z3D", {"0,0,0", "1.00000,NaN,2.00000"})), W, M,
       "Data file \"" + Dir.P("nan.mat") + "\", line 3, column 9: \"NaN\" is not a finite number"},
      {"infinity in the manifold", D, Dir.Write("inf.mat", Block("WPhi3D", {"0,0,0", "1, 1, -inf"})), M,
       "Manifold file \"" + Dir.P("inf.mat") + "\", line 3, column 7: \"-inf\" is not a finite number"},
      {"beyond a double", Dir.Write("big.mat", Block("Z3D", {"1e999,0,0"})), W, M,
       "Data file \"" + Dir.P("big.mat") + "\", line 2, column 1: \"1e999\" is beyond the range of a double"},
      {"too wide to scale", Dir.Write("wide.mat", Block("Z3D", {"-1e308,0,0", "1e308,0,0"})), W, M,
       "Data file \"" + Dir.P("wide.mat") + "\" and manifold file \"" + W +
           "\": the x coordinates run from -1e+308 to 1e+308, too wide a range to scale"},
      {"block not closed", Dir.Write("nc.mat", Two(Block("Z3D", {"0,0,0"}), {"*.*.*.*.*/ Z3D \\*.*.*.*.*", "1,1,1"})), W,
       M, "Data file \"" + Dir.P("nc.mat") + "\", line 4: block 2 opened here is not closed (the file ends at line 5)"},
      {"block opens inside a block", Dir.Write("in.mat", {"*.*.*.*.*/ Z3D \\*.*.*.*.*", "0,0,0",
                                                          "*.*.*.*.*/ Z3D \\*.*.*.*.*", "1,1,1",
                                                          ".*.*.*.*.\\ Z3D /.*.*.*.*."}),
       W, M,
       "Data file \"" + Dir.P("in.mat") + "\", line 3: a new block opens while block 1, opened at line 1, is not closed"},
      {"titles differ", Dir.Write("td.mat", {"*.*.*.*.*/ Z3D \\*.*.*.*.*", "0,0,0", ".*.*.*.*.\\ Z /.*.*.*.*."}), W, M,
       "Data file \"" + Dir.P("td.mat") + "\", line 3: block 1 opened at line 1 as \"Z3D\" closes as \"Z\""},
      {"row between blocks", Dir.Write("rb.mat", Two(Two(Block("Z3D", {"0,0,0"}), {"2,2,2"}), Block("Z3D", {"1,1,1"}))),
       W, M,
       "Data file \"" + Dir.P("rb.mat") + "\", line 4: this line stands outside the blocks (block 1 closed at line 3)"},
      {"closing title alone", Dir.Write("ct.mat", Two(Block("Z3D", {"0,0,0"}), {".*.*.*.*.\\ Z3D /.*.*.*.*."})), W, M,
       "Data file \"" + Dir.P("ct.mat") + "\", line 4: this title line closes no block"},
      {"no closing tag", D, W, Dir.Write("nc.xml", {"<GTM>", "  <LatentSamples>0,0", "1,1", "</GTM>"}),
       "Model file \"" + Dir.P("nc.xml") +
           "\", line 2: the latent samples opened here are not closed by a line holding \"</LatentSamples>\""},
      {"no tags", D, W, Dir.Write("nt.xml", {"<GTM>", "</GTM>"}),
       "Model file \"" + Dir.P("nt.xml") +
           "\", line 2: no line holds \"<LatentSamples>\" or \"</LatentSamples>\" (end of the file)"},
      {"closing tag first", D, W, Dir.Write("cf.xml", {"<GTM>", "</LatentSamples>", "  <LatentSamples>0,0", "</GTM>"}),
       "Model file \"" + Dir.P("cf.xml") +
           "\", line 2: \"</LatentSamples>\" comes before any line holding \"<LatentSamples>\""},
      {"more samples than rows", D, W, Dir.Write("ms.xml", ModelLines({"0,0", "1,1", "0.5,0.5"})),
       "Manifold file \"" + W + "\" holds 2 rows and model file \"" + Dir.P("ms.xml") +
           "\" 3 latent samples: the manifold needs one row per latent sample"},
      {"more rows than samples", Dir.Write("d1.mat", Block("Z3D", {"0,0,0"})), Dir.Write("w3.mat", Block("WPhi3D", {"0,0,0", "1,1,1", "2,2,2"})), M,
       "Manifold file \"" + Dir.P("w3.mat") + "\" holds 3 rows and model file \"" + M +
           "\" 2 latent samples: the manifold needs one row per latent sample"},
      {"files swapped", W, Dir.Write("d3.mat", Block("Z3D", {"0,0,0", "1,1,1", "2,2,2"})), M,
       "Manifold file \"" + Dir.P("d3.mat") + "\" holds 3 rows and model file \"" + M +
           "\" 2 latent samples: the manifold needs one row per latent sample; the data file \"" + W +
           "\" holds 2 rows, as many as the samples: are the data and manifold files swapped?"},
      {"latent value not a number", D, W, Dir.Write("lv.xml", ModelLines({"0,0", "1,x"})),
       "Model file \"" + Dir.P("lv.xml") + "\", line 4, column 3: \"x\" is an invalid float"},
      {"latent value NaN", D, W, Dir.Write("ln.xml", ModelLines({"nan,0", "1,1"})),
       "Model file \"" + Dir.P("ln.xml") + "\", line 3, column 18: \"nan\" is not a finite number"},
  };
  for (const auto& C : Cases) {
    TScene S;
    // A scene from an earlier load, with a point size of its own: all of it stays.
    LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());
    // A size of 12 differs from the 5 a successful load sets, so a failed load that reset sizes
    // would be caught.
    S.Pts.SetSize(12.0f);
    const TSnapshot Before(S);
    // Versions must not change either: the view decides from them whether to copy buffers again.
    const auto Versions = std::array{S.Pts.Version(), S.PtsW.Version(), S.Mesh.Version()};
    EXPECT_EQ(FailureOf([&] { LoadScene(C.Data, C.Manifold, C.Model, S.Targets()); }), C.Text) << C.Name;
    EXPECT_TRUE(TSnapshot(S) == Before) << C.Name;
    EXPECT_EQ((std::array{S.Pts.Version(), S.PtsW.Version(), S.Mesh.Version()}), Versions) << C.Name;
  }
}

// Only the last block of the data file is loaded. The result reports its number, the block count
// and its first and last lines, titles included.
TEST(LoadScene, SeveralRunsShowTheLastBlock) {
  TTempDir Dir;
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    TBlockChoice Expected;
    float FirstX;  // of the first data point, scaled
  };
  const auto Cat = [](std::initializer_list<std::vector<std::string>> Parts) {
    std::vector<std::string> L;
    for (const auto& P : Parts) L.insert(L.end(), P.begin(), P.end());
    return L;
  };
  // The manifold spans x [0, 4]: a data row at x = 1 scales to -0.5, at x = 3 to 0.5.
  const std::vector<TCase> Cases = {
      {"one block", Block("Z3D", {"1,0,0", "2,0,0"}), {1, 1, 1, 4}, -0.5f},
      {"two runs", Cat({Block("Z3D", {"1,0,0", "2,0,0"}), Block("Z3D", {"3,0,0"})}), {2, 2, 5, 7}, 0.5f},
      {"three runs, blank lines between",
       Cat({Block("Z3D", {"9,9,9"}), {""}, Block("Z3D", {"1e999,x"}), {" "}, Block("Z3D", {"3,0,0", "1,0,0"})}),
       {3, 3, 9, 12}, 0.5f},
      // A file whose first line is no block title: its first and last lines are titles.
      {"foreign title lines", {"Z3D of run 7", "3,0,0", "end"}, {1, 1, 1, 3}, 0.5f},
  };
  for (const auto& C : Cases) {
    TScene S;
    const TSceneLoad L = LoadScene(Dir.Write("d.mat", C.Lines), Dir.Write("w.mat", Block("WPhi3D", {"0,0,0", "4,1,1"})),
                                   Dir.Write("m.xml", ModelLines({"0,0", "1,0"})), S.Targets());
    EXPECT_EQ(L.Data.Block, C.Expected.Block) << C.Name;
    EXPECT_EQ(L.Data.Blocks, C.Expected.Blocks) << C.Name;
    EXPECT_EQ(L.Data.FirstLine, C.Expected.FirstLine) << C.Name;
    EXPECT_EQ(L.Data.LastLine, C.Expected.LastLine) << C.Name;
    EXPECT_EQ(L.Manifold.Blocks, 1) << C.Name;
    ASSERT_FALSE(S.Pts.Positions().empty()) << C.Name;
    EXPECT_EQ(S.Pts.Positions()[0].X, C.FirstX) << C.Name;
  }
}

// Mesh corners are the manifold rows 0 to 5. Edges are a flat list of corner index pairs, smaller
// index first, each distinct triangle side once, with sides from a row to itself, such as 0 to 0
// in (5,0,0), dropped.
TEST(LoadScene, EdgesJoinTheNodesOfTheFans) {
  TScene S;
  LoadScene(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"), S.Targets());
  // The corners are manifold rows 0..5, the edges pairs of their numbers: each side of the
  // fans' triangles once, none from a row to itself.
  ASSERT_EQ(S.Mesh.Corners().size(), 6u);
  for (int i = 0; i <= 5; ++i) {
    const TVec3f& C = S.Mesh.Corners()[static_cast<std::size_t>(i)];
    ExpectAt(C, kW[static_cast<std::size_t>(i)].X, kW[static_cast<std::size_t>(i)].Y, kW[static_cast<std::size_t>(i)].Z,
             "corner " + std::to_string(i));
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> Expected;
  for (int i = 1; i <= 5; ++i)
    for (int J = 0; J < 6; ++J) {
      const int R[3] = {i, kSlots[i][J], kSlots[i][(J + 1) % 6]};
      for (int e = 0; e < 3; ++e) {
        const auto A = static_cast<std::uint32_t>(R[e]), B = static_cast<std::uint32_t>(R[(e + 1) % 3]);
        if (A != B) Expected.insert({std::min(A, B), std::max(A, B)});
      }
    }
  const auto& E = S.Mesh.Edges();
  ASSERT_EQ(E.size() % 2, 0u);
  std::set<std::pair<std::uint32_t, std::uint32_t>> Got;
  for (std::size_t k = 0; k < E.size(); k += 2) {
    EXPECT_LT(E[k], E[k + 1]);
    Got.insert({E[k], E[k + 1]});
  }
  EXPECT_EQ(Got.size(), E.size() / 2);  // no edge twice
  EXPECT_EQ(Got, Expected);
  // Two nodes at the same place stay two corners: the edges follow the node numbers.
  TTempDir Dir;
  TScene T;
  // Nodes 1 and 2 are each other's neighbours at latent distance 1. Their fans (1,2,0), (1,0,2)
  // and the like give exactly the sides 0-1, 0-2 and 1-2, though rows 1 and 2 share a place.
  LoadScene(Dir.Write("d.mat", Block("Z3D", {"0,0,0"})), Dir.Write("w.mat", Block("WPhi3D", {"1,1,1", "1,1,1"})),
            Dir.Write("m.xml", ModelLines({"0,0", "1,0"})), T.Targets());
  EXPECT_EQ(T.Mesh.Edges(), (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 2}));
}

// Assign gives a new version and calls OnChange once. SetSize calls OnChange again but keeps the
// version, so the view redraws its existing buffers at the new size.
TEST(SceneData, SizeIsNoNewVersion) {
  TPointSet P;
  int Redraws = 0;
  P.OnChange = [&] { ++Redraws; };
  P.Assign({{1.0f, 2.0f, 3.0f}}, {});
  const auto V = P.Version();
  EXPECT_EQ(Redraws, 1);
  P.SetSize(9.0f);
  EXPECT_EQ(P.Size(), 9.0f);
  EXPECT_EQ(P.Version(), V);  // the view draws the same buffers
  EXPECT_EQ(Redraws, 2);      // at the new size
  TColour4f C;
  // An empty colour list counts as one colour, white.
  EXPECT_TRUE(P.OneColor(C));
  EXPECT_EQ(C, clrWhite);
  // Both listed colours are magenta, so OneColor reports magenta although there are three points.
  P.Assign({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {clrMagenta, clrMagenta});
  EXPECT_TRUE(P.OneColor(C));
  EXPECT_EQ(C, clrMagenta);
  P.Assign({{0, 0, 0}, {1, 1, 1}}, {clrMagenta, clrWhite});
  EXPECT_FALSE(P.OneColor(C));
}

}  // namespace
