/*
 * Tests the 2D molecule drawing. An SD record from the shared builders is read, scaled and centred
 * on the page, then drawn as vector entities: bond paths per arc, then discs, then label and
 * charge texts. The tests check the page coordinates exactly. Page y is the page height minus the
 * model y, so SD y points up. The tests also check how double, triple, aromatic, wedge and
 * reacting-centre bonds are laid out along the unit perpendicular. Failures in the floating-point
 * steps must leave no drawing behind and must not spoil the next record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Molecule/UnitMolDraw.h"
#include "Molecule/tests/MoleculeTestUtil.h"

using namespace moltest;

namespace {

// Positions are compared within 1e-9. The placement test allows 1e-6, because scaled values pass
// through more arithmetic.
constexpr double kTol = 1e-9;

// Colours have 16-bit channels plus an alpha that is always full here.
const TvColor kBlack{0, 0, 0, 0xFFFF};
const TvColor kWhite{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
const TvColor kGray{0x8000, 0x8000, 0x8000, 0xFFFF};
const TvColor kGreen{0, 0xFFFF, 0, 0xFFFF};
const TvColor kRed{0xFFFF, 0, 0, 0xFFFF};

// The page the viewer uses in the examples.
std::unique_ptr<TMol2DVec> NewDrawing(double W = 422, double H = 400) {
  // Every placement number below assumes this 422 x 400 page. The drawing alone defaults to 100 x
  // 100.
  auto D = std::make_unique<TMol2DVec>();
  D->SetWidth(W);
  D->SetHeight(H);
  return D;
}

// A wrong entity kind throws, which fails the test with the entity index instead of reading the
// wrong variant member.
const TvPath& PathAt(const TMol2DVec& D, int I) {
  const auto* P = std::get_if<TvPath>(&D.VMolPage().GetEntity(I));
  if (P == nullptr) throw std::runtime_error("entity " + std::to_string(I) + " is not a path");
  return *P;
}
const TvCircle& CircleAt(const TMol2DVec& D, int I) {
  const auto* P = std::get_if<TvCircle>(&D.VMolPage().GetEntity(I));
  if (P == nullptr) throw std::runtime_error("entity " + std::to_string(I) + " is not a circle");
  return *P;
}
const TvText& TextAt(const TMol2DVec& D, int I) {
  const auto* P = std::get_if<TvText>(&D.VMolPage().GetEntity(I));
  if (P == nullptr) throw std::runtime_error("entity " + std::to_string(I) + " is not a text");
  return *P;
}

// A bond line is a path with exactly two points, checked in the order they were drawn.
void ExpectLine(const TvPath& P, double X1, double Y1, double X2, double Y2, const std::string& What) {
  SCOPED_TRACE(What);
  ASSERT_EQ(P.Points.size(), 2u);
  EXPECT_NEAR(P.Points[0].X, X1, kTol);
  EXPECT_NEAR(P.Points[0].Y, Y1, kTol);
  EXPECT_NEAR(P.Points[1].X, X2, kTol);
  EXPECT_NEAR(P.Points[1].Y, Y2, kTol);
}

void ExpectPlainPen(const TvPath& P) {
  EXPECT_EQ(P.Pen.Color, kBlack);
  EXPECT_EQ(P.Pen.Style, TvPenStyle::Solid);
  EXPECT_EQ(P.Pen.Width, 1);
  EXPECT_EQ(P.Brush.Style, TvBrushStyle::Clear);
}

// Two atoms 10 apart along SD x: on a 422 x 400 page the factor is 0.7 * 422 / 10, so they
// stand at x = 211 -+ 147.7 on the middle line y = 200.
constexpr double kLeftX = 211 - 147.7, kRightX = 211 + 147.7, kMidY = 200;

// With the default carbons and no charge, no disc or label is drawn, so the page holds only bond
// paths.
TStringList TwoAtoms(const TBondSpec& Bond, const std::string& S1 = "C", const std::string& S2 = "C") {
  return Record("pair", {{0, 0, 0, S1}, {10, 0, 0, S2}}, {Bond});
}

TEST(MolDrawTest, DefaultsAndLifecycle) {
  TMol2DVec D;
  EXPECT_EQ(D.VMolWidth(), 100);
  EXPECT_EQ(D.VMolHeight(), 100);
  EXPECT_EQ(D.DoubleDist(), 3.0);
  EXPECT_EQ(D.TripleDist(), 2.0);
  EXPECT_EQ(D.AromaticDist(), 3.0);
  EXPECT_EQ(D.CircleRadius(), 7.0);
  EXPECT_EQ(D.VMolDoc().GetPageCount(), 1);
  EXPECT_EQ(&D.VMolDoc().GetPage(0), &D.VMolPage());
  EXPECT_EQ(D.VMolPage().Width(), 100);
  EXPECT_EQ(D.VMolPage().Height(), 100);
  EXPECT_EQ(D.VMolPage().GetEntitiesCount(), 0);
  EXPECT_EQ(D.MolG().Lire_NX(), 0);

  D.SetWidth(422);
  D.SetHeight(400);
  EXPECT_EQ(D.VMolWidth(), 422);
  EXPECT_EQ(D.VMolPage().Width(), 422);
  EXPECT_EQ(D.VMolHeight(), 400);
  EXPECT_EQ(D.VMolPage().Height(), 400);

  // DrawMol appends: the owner empties the page between records.
  const TStringList Rec = TwoAtoms({1, 2, 1}, "N", "O");
  // N and O are labelled, so one record gives two bond paths (one per arc) and a disc and a text
  // for each atom.
  D.DrawMol(Rec);
  const int Once = D.VMolPage().GetEntitiesCount();
  EXPECT_EQ(Once, 2 + 2 * 2);  // the bond twice, a disc and a text per atom
  D.DrawMol(Rec);
  EXPECT_EQ(D.VMolPage().GetEntitiesCount(), 2 * Once);
  // Entity indexes run from 0 to count - 1, so the first index past the end reports the list
  // error.
  EXPECT_EQ(ErrorText([&] { D.VMolPage().GetEntity(2 * Once); }),
            "List index (" + std::to_string(2 * Once) + ") out of bounds");

  // Clear empties the page and the molecule and restores the default name, but keeps the page size
  // and the single page.
  D.Clear();
  EXPECT_EQ(D.VMolPage().GetEntitiesCount(), 0);
  EXPECT_EQ(D.MolG().Lire_NX(), 0);
  EXPECT_EQ(D.MolG().MolName(), "NoName");
  EXPECT_EQ(D.VMolPage().Width(), 422);
  EXPECT_EQ(D.VMolPage().Height(), 400);
  EXPECT_EQ(D.VMolDoc().GetPageCount(), 1);
}

struct TPlacementCase {
  const char* Name;
  std::vector<TAtomSpec> Atoms;
  double Factor;  // expected scale factor
};

TEST(MolDrawTest, PlacementScalesTheLargerExtentAndCentres) {
  // The factor is the smaller of 0.7 * 422 / width and 0.7 * 400 / height. For 40 x 20, that is
  // 7.385 against 14, so 7.385. For equal extents of 10, it is 29.54 against 28, so 28. A zero
  // height leaves the width ratio.
  const TPlacementCase Cases[] = {
      {"40 wide, 20 high: width", {{0, 0, 0, "C"}, {40, 0, 0, "C"}, {40, 20, 0, "C"}}, 0.7 * 422 / 40},
      {"equal extents: height", {{0, 0, 0, "C"}, {10, 10, 0, "C"}}, 28},
      {"10 wide, 40 high: height", {{0, 0, 0, "C"}, {10, 40, 0, "C"}, {5, 3, 0, "C"}}, 7},
      {"flat: width", {{-3, 2, 0, "C"}, {7, 2, 0, "C"}}, 0.7 * 422 / 10},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto D = NewDrawing();
    D->SetMolGSDF(Record("m", C.Atoms, {}));
    const auto& Mol = D->MolG();
    const int N = static_cast<int>(C.Atoms.size());
    double MX = 0, MY = 0;
    // MX and MY are the mean SD position: each atom must land at the page centre plus the factor
    // times its offset from that mean.
    for (const auto& A : C.Atoms) MX += A.X / N, MY += A.Y / N;
    // SetMolGSDF and MolCenter only read and place the molecule. The check at the end expects that
    // nothing has been drawn.
    D->MolCenter();
    double GX, GY, GZ;
    Mol.GetGeoCenter(GX, GY, GZ);
    EXPECT_NEAR(GX, 211, kTol);
    EXPECT_NEAR(GY, 200, kTol);
    for (int I = 1; I <= N; ++I) {
      const auto& A = C.Atoms[static_cast<size_t>(I - 1)];
      EXPECT_NEAR(Mol.GetX(static_cast<NODE>(I)), 211 + C.Factor * (A.X - MX), 1e-6) << "atom " << I;
      EXPECT_NEAR(Mol.GetY(static_cast<NODE>(I)), 200 + C.Factor * (A.Y - MY), 1e-6) << "atom " << I;
    }
    EXPECT_TRUE(D->VMolPage().Entities().empty());
  }
}

TEST(MolDrawTest, SdYAxisPointsUpOnThePage) {
  // O stands above N in the SD file (larger y): on the page it must be nearer the top.
  auto D = NewDrawing();
  // Only the height ratio is finite, because both atoms have x = 0. The model y values are 200 -+
  // 140, and the flip makes the page y of N 400 - 60 = 340.
  D->DrawMol(Record("up", {{0, 0, 0, "N"}, {0, 10, 0, "O"}}, {}));
  // 0.7 * 400 / 10 = 28: the atoms stand 140 above and below the middle of the page.
  ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 4);
  const TvCircle& N = CircleAt(*D, 0);
  const TvCircle& O = CircleAt(*D, 1);
  EXPECT_EQ(TextAt(*D, 2).Value, "N");
  EXPECT_EQ(TextAt(*D, 3).Value, "O");
  EXPECT_NEAR(N.X, 211, kTol);
  EXPECT_NEAR(N.Y, 340, kTol);
  EXPECT_NEAR(O.X, 211, kTol);
  EXPECT_NEAR(O.Y, 60, kTol);
  EXPECT_NEAR(D->AtomPageY(2), 60, kTol);
  // A second placement of the same molecule does not turn it over again.
  D->VMolPage().Clear();
  // DrawMol without a record redraws the molecule it already holds, with the same page positions.
  D->DrawMol();
  EXPECT_NEAR(CircleAt(*D, 1).Y, 60, 1e-6);
}

TEST(MolDrawTest, UnitPerpendicular) {
  struct {
    double X1, Y1, X2, Y2, PX, PY;
  } const Cases[] = {
      {0, 0, 10, 0, 0, 1},   {10, 0, 0, 0, 0, 1},   {0, 0, 0, 10, 1, 0},   {0, 10, 0, 0, 1, 0},
      {0, 0, 3, 4, 0.8, -0.6}, {3, 4, 0, 0, 0.8, -0.6}, {0, 0, 4, 3, -0.6, 0.8}, {4, 3, 0, 0, -0.6, 0.8},
      {0, 0, 10, 10, -std::sqrt(0.5), std::sqrt(0.5)},  // |dy| = |dx|: the flat form
  };
  for (const auto& C : Cases) {
    // The sentinels show whether both outputs get written.
    double PX = 99, PY = 99;
    UnitPerpendicular(C.X1, C.Y1, C.X2, C.Y2, PX, PY);
    EXPECT_NEAR(PX, C.PX, 1e-12) << C.X1 << "," << C.Y1 << " -> " << C.X2 << "," << C.Y2;
    EXPECT_NEAR(PY, C.PY, 1e-12) << C.X1 << "," << C.Y1 << " -> " << C.X2 << "," << C.Y2;
  }
}

TEST(MolDrawTest, DoubleAndTripleLinesAlongThePerpendicular) {
  {
    TMol2DVec D;
    // The lines stand at +3 and -3 (DoubleDist) along the perpendicular, with the + line first.
    // Horizontal bonds shift in y, vertical ones in x.
    D.DrawDoubleBond(0, 0, 10, 0);
    D.DrawDoubleBond(0, 0, 0, 10);
    ASSERT_EQ(D.VMolPage().GetEntitiesCount(), 4);
    ExpectLine(PathAt(D, 0), 0, 3, 10, 3, "horizontal +");
    ExpectLine(PathAt(D, 1), 0, -3, 10, -3, "horizontal -");
    ExpectLine(PathAt(D, 2), 3, 0, 3, 10, "vertical +");
    ExpectLine(PathAt(D, 3), -3, 0, -3, 10, "vertical -");
    for (int I = 0; I < 4; ++I) ExpectPlainPen(PathAt(D, I));
  }
  {
    TMol2DVec D;
    // The centre line comes first, then the + and - lines at TripleDist 2.
    D.DrawTripleBond(0, 0, 10, 0);
    ASSERT_EQ(D.VMolPage().GetEntitiesCount(), 3);
    ExpectLine(PathAt(D, 0), 0, 0, 10, 0, "centre");
    ExpectLine(PathAt(D, 1), 0, 2, 10, 2, "+");
    ExpectLine(PathAt(D, 2), 0, -2, 10, -2, "-");
  }
  {
    // Bond forms on a molecule: the double bond of a horizontal pair.
    auto D = NewDrawing();
    D->DrawMol(TwoAtoms({1, 2, 2}));
    ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 4);  // two lines, twice
    // Only the two lines of the first arc are checked. The second arc adds two more.
    ExpectLine(PathAt(*D, 0), kLeftX, kMidY + 3, kRightX, kMidY + 3, "+");
    ExpectLine(PathAt(*D, 1), kLeftX, kMidY - 3, kRightX, kMidY - 3, "-");
  }
}

// Regular hexagon of aromatic bonds, ring centre at the SD origin.
TStringList Benzene(bool Reversed) {
  std::vector<TAtomSpec> Atoms;
  std::vector<TBondSpec> Bonds;
  for (int I = 0; I < 6; ++I) {
    const double A = I * std::numbers::pi / 3;
    // A 1.4 radius puts neighbouring atoms 1.4 apart, with the ring centre on the SD origin.
    Atoms.push_back({1.4 * std::cos(A), 1.4 * std::sin(A), 0, "C"});
    const int From = I + 1, To = (I + 1) % 6 + 1;
    // Reversed bond lines check that the dotted side does not depend on which atom the file names
    // first.
    Bonds.push_back(Reversed ? TBondSpec{To, From, 4} : TBondSpec{From, To, 4});
  }
  return Record("benzene", Atoms, Bonds);
}

double Dist(double X1, double Y1, double X2, double Y2) { return std::hypot(X2 - X1, Y2 - Y1); }

TEST(MolDrawTest, BenzeneDottedLinesLieInsideTheRing) {
  for (bool Reversed : {false, true}) {
    SCOPED_TRACE(Reversed ? "bond lines reversed" : "bond lines in ring order");
    auto D = NewDrawing();
    D->DrawMol(Benzene(Reversed));
    double CX, CY, CZ;
    D->MolG().GetGeoCenter(CX, CY, CZ);
    CY = D->VMolHeight() - CY;  // page position of the ring centre
    // Six bonds give 12 arcs of two paths each. The carbons carry no charge, so they get no disc
    // or label.
    ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 24);  // 12 arcs: dotted then solid, no labels
    for (int K = 0; K < 12; ++K) {
      const TvPath& Dot = PathAt(*D, 2 * K);
      const TvPath& Solid = PathAt(*D, 2 * K + 1);
      EXPECT_EQ(Dot.Pen.Style, TvPenStyle::Dot) << "arc " << K + 1;
      EXPECT_EQ(Dot.Pen.Color, kBlack);
      ExpectPlainPen(Solid);
      ASSERT_EQ(Dot.Points.size(), 2u);
      ASSERT_EQ(Solid.Points.size(), 2u);
      const double DMX = (Dot.Points[0].X + Dot.Points[1].X) / 2, DMY = (Dot.Points[0].Y + Dot.Points[1].Y) / 2;
      const double SMX = (Solid.Points[0].X + Solid.Points[1].X) / 2, SMY = (Solid.Points[0].Y + Solid.Points[1].Y) / 2;
      // The dotted line must lie on the ring side: its midpoint is nearer the centre than the
      // midpoint of the solid bond line.
      EXPECT_LT(Dist(DMX, DMY, CX, CY), Dist(SMX, SMY, CX, CY)) << "arc " << K + 1;
      // Parallel to the bond, 3 away from it.
      for (int E = 0; E < 2; ++E)
        EXPECT_NEAR(Dist(Dot.Points[E].X, Dot.Points[E].Y, Solid.Points[E].X, Solid.Points[E].Y), 3, 1e-9);
    }
  }
}

// Signed side of point (X, Y) relative to the line from (X1, Y1) to (X2, Y2).
double Side(double X1, double Y1, double X2, double Y2, double X, double Y) {
  // The cross product is positive on one side of the line, negative on the other and zero on it.
  // Two points are on the same side when the product of their values is positive.
  return (X2 - X1) * (Y - Y1) - (Y2 - Y1) * (X - X1);
}

TEST(MolDrawTest, AromaticSideFromTheFirstOtherAromaticNeighbour) {
  enum ESide { TowardsNeighbour, AwayFromNeighbour, PlusP };
  struct {
    const char* Name;
    double AX, AY;  // SD position of atom 3, bonded to atom 1
    int Type13;
    ESide Expect;
  } const Cases[] = {
      {"obtuse angle", -5, 5, 4, TowardsNeighbour},
      {"obtuse angle, other side", -5, -5, 4, TowardsNeighbour},
      {"acute angle", 5, 5, 4, AwayFromNeighbour},
      {"acute angle, other side", 5, -5, 4, AwayFromNeighbour},
      {"right angle", 0, 5, 4, PlusP},
      {"neighbour on the bond line", -5, 0, 4, PlusP},
      {"neighbour not aromatic", -5, 5, 1, PlusP},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto D = NewDrawing();
    // Atom 1 at the origin, atom 2 at (10, 0); arc 1 is the bond 1-2 with T = 1.
    D->DrawMol(Record("arom", {{0, 0, 0, "C"}, {10, 0, 0, "C"}, {C.AX, C.AY, 0, "C"}}, {{1, 2, 4}, {1, 3, C.Type13}}));
    const TvPath& Dot = PathAt(*D, 0);
    const TvPath& Solid = PathAt(*D, 1);
    ASSERT_EQ(Dot.Pen.Style, TvPenStyle::Dot);
    const double X1 = D->AtomPageX(1), Y1 = D->AtomPageY(1), X2 = D->AtomPageX(2), Y2 = D->AtomPageY(2);
    ExpectLine(Solid, X1, Y1, X2, Y2, "solid");
    double PX, PY;
    UnitPerpendicular(X1, Y1, X2, Y2, PX, PY);
    // SideA * SideDot compares the side of atom 3 with the side of the dotted line's first point.
    const double SideA = Side(X1, Y1, X2, Y2, D->AtomPageX(3), D->AtomPageY(3));
    const double SideDot = Side(X1, Y1, X2, Y2, Dot.Points[0].X, Dot.Points[0].Y);
    switch (C.Expect) {
      case TowardsNeighbour: EXPECT_GT(SideA * SideDot, 0); break;
      case AwayFromNeighbour: EXPECT_LT(SideA * SideDot, 0); break;
      case PlusP: ExpectLine(Dot, X1 + 3 * PX, Y1 + 3 * PY, X2 + 3 * PX, Y2 + 3 * PY, "dotted at +P"); break;
    }
  }
}

TEST(MolDrawTest, StereoWedgesOnSingleBondsOnly) {
  struct {
    int Type, Stereo;
    bool Wedge;
    TvColor Fill;
  } const Cases[] = {
      {1, 1, true, kBlack}, {1, 6, true, kWhite}, {1, 4, true, kGray}, {1, 3, false, {}},
      {1, 2, false, {}},    {2, 6, false, {}},    {2, 1, false, {}},   {3, 4, false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE("type " + std::to_string(C.Type) + " stereo " + std::to_string(C.Stereo));
    auto D = NewDrawing();
    // The bond line names atom 2 first: the narrow end is at the right atom.
    D->DrawMol(TwoAtoms({2, 1, C.Type, C.Stereo}));
    // An arc draws one line per bond order, plus the wedge polygon when there is one. Both arcs
    // are drawn.
    const int PerArc = C.Type + (C.Wedge ? 1 : 0);
    ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 2 * PerArc);
    if (!C.Wedge) continue;
    ExpectLine(PathAt(*D, 0), kRightX, kMidY, kLeftX, kMidY, "plain line");
    const TvPath& W = PathAt(*D, 1);
    ASSERT_EQ(W.Points.size(), 4u);
    // The closed polygon runs from the narrow point at atom 2 to the two wide corners 3 either
    // side of atom 1, then back to its start.
    const TvPoint Expected[] = {{kRightX, kMidY}, {kLeftX, kMidY + 3}, {kLeftX, kMidY - 3}, {kRightX, kMidY}};
    for (int I = 0; I < 4; ++I) {
      EXPECT_NEAR(W.Points[I].X, Expected[I].X, kTol) << "point " << I;
      EXPECT_NEAR(W.Points[I].Y, Expected[I].Y, kTol) << "point " << I;
    }
    EXPECT_EQ(W.Pen.Color, kBlack);
    EXPECT_EQ(W.Pen.Style, TvPenStyle::Solid);
    EXPECT_EQ(W.Brush.Style, TvBrushStyle::Solid);
    EXPECT_EQ(W.Brush.Color, C.Fill);
  }
}

TEST(MolDrawTest, ReactingCentreOverlays) {
  // The middle half of the horizontal pair runs from a quarter to three quarters.
  const double Q1 = kLeftX + (kRightX - kLeftX) * 0.25, Q3 = kRightX - (kRightX - kLeftX) * 0.25;
  struct TLine {
    double DY;      // offset of the line from the middle line of the page
    bool Overlay;   // a middle half of width 3 follows
    TvColor Colour;
  };
  struct {
    const char* Name;
    int Type, Centre;
    std::vector<TLine> Lines;  // what one arc draws
  } const Cases[] = {
      {"code 14", 1, 4, {{0, true, kGreen}}},
      {"code 18", 1, -1, {{0, true, kRed}}},
      {"code 22", 2, 8, {{3, true, kGreen}, {-3, false, {}}}},
      {"code 25", 1, 8, {{3, true, kRed}, {-3, false, {}}}},
      {"code 15", 2, 4, {}},
      {"code 19", 2, -1, {}},
      {"code 5", 5, 0, {}},
      {"code 9", 9, 0, {}},
      {"code 10", 50, 0, {}},
      {"code 13", 80, 0, {}},
      {"code 98", 7, 4, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto D = NewDrawing();
    D->DrawMol(TwoAtoms({1, 2, C.Type, 0, C.Centre}));
    int PerArc = 0;
    // Each line adds one path, and one more when the middle-half overlay follows it.
    for (const auto& L : C.Lines) PerArc += L.Overlay ? 2 : 1;
    ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 2 * PerArc);
    int E = 0;
    for (const auto& L : C.Lines) {
      const TvPath& Line = PathAt(*D, E++);
      ExpectLine(Line, kLeftX, kMidY + L.DY, kRightX, kMidY + L.DY, "line");
      ExpectPlainPen(Line);
      if (!L.Overlay) continue;
      const TvPath& Mid = PathAt(*D, E++);
      ExpectLine(Mid, Q1, kMidY + L.DY, Q3, kMidY + L.DY, "middle half");
      EXPECT_EQ(Mid.Pen.Width, 3);
      EXPECT_EQ(Mid.Pen.Color, L.Colour);
      EXPECT_EQ(Mid.Pen.Style, TvPenStyle::Solid);
    }
  }
}

TEST(MolDrawTest, OverlayCoordinateForms) {
  TMol2DVec D;
  // The middle half runs from a quarter to three quarters of the segment. For (0,0) to (8,4) that
  // is (2,1) to (6,3), and a reversed segment keeps its direction.
  D.DrawBondD(0, 0, 8, 4, 14);
  D.DrawBondD(8, 4, 0, 0, 18);
  D.DrawBondD(0, 8, 4, 0, 1);  // other codes keep the black pen
  // Three calls give six paths: each code draws a line and its width-3 middle, green for 14, red
  // for 18 and black otherwise.
  ASSERT_EQ(D.VMolPage().GetEntitiesCount(), 6);
  ExpectLine(PathAt(D, 0), 0, 0, 8, 4, "line 14");
  ExpectLine(PathAt(D, 1), 2, 1, 6, 3, "middle 14");
  EXPECT_EQ(PathAt(D, 1).Pen.Color, kGreen);
  ExpectLine(PathAt(D, 3), 6, 3, 2, 1, "middle 18");
  EXPECT_EQ(PathAt(D, 3).Pen.Color, kRed);
  ExpectLine(PathAt(D, 5), 1, 6, 3, 2, "middle 1");
  EXPECT_EQ(PathAt(D, 5).Pen.Color, kBlack);
  EXPECT_EQ(PathAt(D, 5).Pen.Width, 3);

  // Codes 15 and 19 put the overlay on both lines.
  for (const auto& [Code, Colour] : {std::pair<TB, TvColor>{15, kGreen}, {19, kRed}}) {
    SCOPED_TRACE("code " + std::to_string(Code));
    TMol2DVec B;
    // Called directly, codes 15 and 19 draw both lines at -+3, each followed by its middle half
    // from 2.5 to 7.5.
    B.DrawDoubleBondD(0, 0, 10, 0, Code);
    ASSERT_EQ(B.VMolPage().GetEntitiesCount(), 4);
    ExpectLine(PathAt(B, 0), 0, 3, 10, 3, "+ line");
    ExpectLine(PathAt(B, 1), 2.5, 3, 7.5, 3, "+ middle");
    ExpectLine(PathAt(B, 2), 0, -3, 10, -3, "- line");
    ExpectLine(PathAt(B, 3), 2.5, -3, 7.5, -3, "- middle");
    EXPECT_EQ(PathAt(B, 1).Pen.Color, Colour);
    EXPECT_EQ(PathAt(B, 3).Pen.Color, Colour);
  }
}

TEST(MolDrawTest, ChargeTexts) {
  // Codes 0, 4, 8 and 9 all give an empty text.
  const char* Expected[] = {"", "3+", "2+", "+", "", "1-", "2-", "3-", "", ""};
  for (int Code = 0; Code <= 9; ++Code) EXPECT_EQ(ChargeText(static_cast<std::uint8_t>(Code)), Expected[Code]) << Code;
}

TEST(MolDrawTest, LabelsAndChargeTexts) {
  // Cl with code 5, C with code 3, C with code 4, N uncharged, C uncharged, 10 apart.
  auto D = NewDrawing();
  // The two carbons with an empty charge text get no disc or label, so only Cl, the C with code 3,
  // and N are drawn.
  D->DrawMol(Record("labels",
                    {{0, 0, 0, "Cl", 5}, {10, 0, 0, "C", 3}, {20, 0, 0, "C", 4}, {30, 0, 0, "N"}, {40, 0, 0, "C"}},
                    {}));
  // 0.7 * 422 / 40 = 7.385 a unit: the atoms at 211 + 7.385 * (-20, -10, 0, 10, 20).
  const double F = 0.7 * 422 / 40;
  // All discs first, in atom order, then each label with its charge text.
  struct TLabel {
    int Disc, Text;
    double AtomX;
    const char* Symbol;
    TvColor Colour;
    const char* Charge;
  } const Labels[] = {
      {0, 3, 211 - 20 * F, "Cl", {0, 0x7F7F, 0, 0xFFFF}, "1-"},
      {1, 5, 211 - 10 * F, "C", kBlack, "+"},
      {2, 7, 211 + 10 * F, "N", {0, 0, 0xFFFF, 0xFFFF}, nullptr},
  };
  // The page holds 3 discs, then Cl with "1-", C with "+", and N: 8 entities in all, with no bond.
  ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 8);
  for (const auto& L : Labels) {
    SCOPED_TRACE(L.Symbol);
    const TvCircle& Disc = CircleAt(*D, L.Disc);
    EXPECT_NEAR(Disc.X, L.AtomX, 1e-9);
    EXPECT_NEAR(Disc.Y, 200, 1e-9);
    EXPECT_EQ(Disc.Radius, 7);
    EXPECT_EQ(Disc.Pen.Style, TvPenStyle::Clear);
    EXPECT_EQ(Disc.Brush.Style, TvBrushStyle::Solid);
    EXPECT_EQ(Disc.Brush.Color, kWhite);
    const TvText& Sym = TextAt(*D, L.Text);
    EXPECT_EQ(Sym.Value, L.Symbol);
    // The label starts half its font size (5) left of the atom and 5 above it. 195 is the page y.
    EXPECT_NEAR(Sym.X, L.AtomX - 5, 1e-9);
    EXPECT_NEAR(Sym.Y, 195, 1e-9);
    EXPECT_EQ(Sym.Z, 0);
    EXPECT_EQ(Sym.FontName, "Sans");
    EXPECT_EQ(Sym.FontSize, 10);
    EXPECT_EQ(Sym.FontColor, L.Colour);
    if (L.Charge == nullptr) continue;
    const TvText& Chg = TextAt(*D, L.Text + 1);
    EXPECT_EQ(Chg.Value, L.Charge);
    // (Length(S) * 0.5 + 0.5) * Sz - 0.7 * Sz to the right: 0.8 * Sz for "Cl", 0.3 * Sz for "C".
    EXPECT_NEAR(Chg.X, L.AtomX + (std::string(L.Symbol).size() == 2 ? 8 : 3), 1e-9);
    // The charge text stands 0.85 * 10 = 8.5 above the atom centre.
    EXPECT_NEAR(Chg.Y, 200 - 8.5, 1e-9);
    EXPECT_EQ(Chg.FontName, "Sans");
    EXPECT_EQ(Chg.FontSize, 6);
    EXPECT_EQ(Chg.FontColor, L.Colour);
  }
}

TEST(MolDrawTest, EveryDiscStandsBeforeEveryText) {
  // A later disc would cover an earlier label: bonds, then all discs, then all texts.
  auto D = NewDrawing();
  D->DrawMol(Record("ring", {{0, 0, 0, "N", 3}, {1, 0, 0, "O", 5}, {2, 0, 0, "C"}, {3, 0, 0, "S"}, {4, 0, 0, "C", 3}},
                    {{1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 1}}));
  std::string Kinds;
  for (int I = 0; I < D->VMolPage().GetEntitiesCount(); ++I) {
    const auto& E = D->VMolPage().GetEntity(I);
    // Entity kinds are reduced to one letter each, so the whole order is checked in a single
    // comparison.
    Kinds += std::holds_alternative<TvPath>(E) ? 'p' : std::holds_alternative<TvCircle>(E) ? 'c' : 't';
  }
  // 8 arcs give 10 paths (the double bond twice 2), 4 labelled atoms, 3 charges.
  EXPECT_EQ(Kinds, std::string(10, 'p') + std::string(4, 'c') + std::string(7, 't'));
}

TEST(MolDrawTest, ChargeFontIsTwoThirdsOfTheLabelSize) {
  struct {
    int Size;
    double ChargeSize;
  } const Cases[] = {{10, 6}, {12, 8}, {14, 9}, {3, 2}, {1, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Size);
    auto D = NewDrawing();
    D->SetMolGSDF(Record("sizes", {{0, 0, 0, "Cl", 5}, {10, 0, 0, "C"}}, {}));
    TMolColor Col;
    std::uint8_t Sz;
    // The current colour is read back so that only the size changes.
    D->MolG().GetAtomFont(1, Col, Sz);
    D->MolG().SetAtomFont(D->MolG().GetAtom(1), Col, static_cast<std::uint8_t>(C.Size));
    D->DrawMol();
    // The Cl disc, its label and its charge text make 3 entities. The plain C draws nothing.
    ASSERT_EQ(D->VMolPage().GetEntitiesCount(), 3);
    const double X = CircleAt(*D, 0).X, Y = CircleAt(*D, 0).Y;
    EXPECT_EQ(TextAt(*D, 1).FontSize, C.Size);
    EXPECT_NEAR(TextAt(*D, 1).X, X - C.Size * 0.5, 1e-9);
    EXPECT_NEAR(TextAt(*D, 1).Y, Y - C.Size * 0.5, 1e-9);
    EXPECT_EQ(TextAt(*D, 2).FontSize, C.ChargeSize);
    // For the two-letter "Cl", the charge text stands 0.8 * Size right of the atom and 0.85 * Size
    // above it.
    EXPECT_NEAR(TextAt(*D, 2).X, X + 0.8 * C.Size, 1e-9);
    EXPECT_NEAR(TextAt(*D, 2).Y, Y - 0.85 * C.Size, 1e-9);
  }
}

TEST(MolDrawTest, ZeroExtentFailsBeforeDrawing) {
  struct {
    const char* Name;
    std::vector<TAtomSpec> Atoms;
    double Height;
    const char* Error;
  } const Cases[] = {
      {"single atom", {{1, 2, 0, "N"}}, 400, "Floating point division by zero"},
      {"no atom", {}, 400, "Floating point division by zero"},
      {"atoms on one point", {{1, 2, 0, "N"}, {1, 2, 0, "O"}, {1, 2, 5, "C"}}, 400, "Floating point division by zero"},
      {"single atom, page height 0", {{1, 2, 0, "N"}}, 0, "Invalid floating point operation"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto D = NewDrawing(422, C.Height);
    const TStringList Rec = Record("flat", C.Atoms, {});
    EXPECT_EQ(ErrorText([&] { D->DrawMol(Rec); }), C.Error);
    // The scaling fails before any entity is added.
    EXPECT_EQ(D->VMolPage().GetEntitiesCount(), 0);
    // Nothing of the failure stays behind for the next record.
    D->SetHeight(400);
    // Restoring the height and drawing a normal pair must succeed, so no state from the failure
    // stays behind.
    EXPECT_EQ(ErrorText([&] { D->DrawMol(TwoAtoms({1, 2, 2})); }), "<no error>");
  }
}

TEST(MolDrawTest, BondBetweenCoincidentAtoms) {
  // Atom 1 at the origin, atoms 2 and 3 on one point; bond 1-2 single, bond 2-3 the case.
  // Arcs: 1->2, 2->1, 2->3, 3->2: the bond 2-3 comes third.
  struct {
    const char* Name;
    TBondSpec Bond;
    const char* Error;
    int Entities;
  } const Cases[] = {
      {"double", {2, 3, 2}, "Invalid floating point operation", 2},
      {"triple", {2, 3, 3}, "Invalid floating point operation", 2},
      {"aromatic", {2, 3, 4}, "Invalid floating point operation", 2},
      {"code 22", {2, 3, 2, 0, 8}, "Invalid floating point operation", 2},
      {"wedge", {2, 3, 1, 1}, "Invalid floating point operation", 3},
      {"single", {2, 3, 1}, "<no error>", 4 + 2 * 2},
      {"code 14", {2, 3, 1, 0, 4}, "<no error>", 2 + 4 + 2 * 2},
      {"code 18", {2, 3, 1, 0, -1}, "<no error>", 2 + 4 + 2 * 2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto D = NewDrawing();
    const TStringList Rec = Record("same", {{0, 0, 0, "N"}, {10, 0, 0, "O"}, {10, 0, 0, "C"}}, {{1, 2, 1}, C.Bond});
    EXPECT_EQ(ErrorText([&] { D->DrawMol(Rec); }), C.Error);
    ASSERT_EQ(D->VMolPage().GetEntitiesCount(), C.Entities);
    ExpectLine(PathAt(*D, 0), D->AtomPageX(1), D->AtomPageY(1), D->AtomPageX(2), D->AtomPageY(2), "bond 1-2");
    EXPECT_EQ(ErrorText([&] { D->DrawMol(TwoAtoms({1, 2, 2})); }), "<no error>");
  }
  // Coordinate forms that need the perpendicular add nothing.
  TMol2DVec D;
  // Each of these forms needs the perpendicular of a zero-length segment, and each fails before
  // adding a path.
  EXPECT_EQ(ErrorText([&] { D.DrawDoubleBond(5, 5, 5, 5); }), "Invalid floating point operation");
  EXPECT_EQ(ErrorText([&] { D.DrawTripleBond(5, 5, 5, 5); }), "Invalid floating point operation");
  EXPECT_EQ(ErrorText([&] { D.DrawDoubleBondD(5, 5, 5, 5, 22); }), "Invalid floating point operation");
  EXPECT_EQ(ErrorText([&] { D.DrawBondWedge(5, 5, 5, 5, ColBlack); }), "Invalid floating point operation");
  EXPECT_EQ(D.VMolPage().GetEntitiesCount(), 0);
}

TEST(MolDrawTest, BondNamingAMissingAtom) {
  auto D = NewDrawing();
  D->SetMolGSDF(TwoAtoms({1, 2, 1}));
  RBond Stray;
  Stray.T = 1;
  Stray.H = 5;
  Stray.B = 1;
  // The bond names atom 5 in a two-atom molecule, and the lookup reports the list error before
  // anything is drawn.
  EXPECT_EQ(ErrorText([&] { D->DrawBond(&Stray); }), "List index (5) out of bounds");
  // Atom numbers start at 1, so atom 0 is rejected the same way.
  EXPECT_EQ(ErrorText([&] { D->AtomPageX(0); }), "List index (0) out of bounds");
  EXPECT_EQ(D->VMolPage().GetEntitiesCount(), 0);
}

}  // namespace
