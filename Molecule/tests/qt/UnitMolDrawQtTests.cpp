// Rendering of vector pages and of real molecules into Qt images. The pictures of the real
// molecules are written as PNG files into the build tree for a look by eye.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Molecule/UnitMolDrawQt.h"
#include "Molecule/tests/MoleculeTestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/qt/VectorPageRender.h"

namespace {

// Texts need a running application; it exists only while the tests run, not while they are
// listed.
class TQtApplication : public testing::Environment {
public:
  void SetUp() override {
    static int Argc = 1;
    static char Name[] = "molecule_qt_tests";
    static char* Argv[] = {Name, nullptr};
    FApp = std::make_unique<QGuiApplication>(Argc, Argv);
  }
  void TearDown() override {
    FApp.reset();
  }

private:
  std::unique_ptr<QGuiApplication> FApp;
};

[[maybe_unused]] testing::Environment* const Registered = testing::AddGlobalTestEnvironment(new TQtApplication);

bool IsWhite(QRgb P) { return qRed(P) == 255 && qGreen(P) == 255 && qBlue(P) == 255; }
bool IsDark(QRgb P) { return qRed(P) < 128 && qGreen(P) < 128 && qBlue(P) < 128; }
bool IsBluish(QRgb P) { return qBlue(P) > qRed(P) + 60 && qBlue(P) > qGreen(P) + 60; }
bool IsReddish(QRgb P) { return qRed(P) > qGreen(P) + 60 && qRed(P) > qBlue(P) + 60; }

// Any pixel within the square of half side R around (X, Y) for which Pred holds.
template <class F>
bool AnyNear(const QImage& Img, double X, double Y, int R, F Pred) {
  const int CX = static_cast<int>(std::lround(X)), CY = static_cast<int>(std::lround(Y));
  for (int Y2 = std::max(0, CY - R); Y2 <= std::min(Img.height() - 1, CY + R); ++Y2)
    for (int X2 = std::max(0, CX - R); X2 <= std::min(Img.width() - 1, CX + R); ++X2)
      if (Pred(Img.pixel(X2, Y2))) return true;
  return false;
}

QImage NewImage(int W, int H) {
  QImage Img(W, H, QImage::Format_RGB32);
  Img.fill(QColor(200, 30, 40));  // whatever was there before
  return Img;
}

TEST(VectorPageRenderTest, EntitiesOnAWhiteImage) {
  TvVectorialPage Page;
  Page.SetWidth(80);
  Page.SetHeight(60);
  Page.AddPath({{{5, 10}, {75, 10}}, {}, {}});                                         // solid line
  Page.AddPath({{{5, 20}, {75, 20}}, {vcBlack, TvPenStyle::Dot, 1}, {}});              // dotted line
  Page.AddPath({{{5, 30}, {75, 30}}, {vcBlack, TvPenStyle::Solid, 3}, {}});            // thick line
  Page.AddCircle({40, 30, 5, {vcBlack, TvPenStyle::Clear, 1}, {vcWhite, TvBrushStyle::Solid}});  // covers it
  const TvColor Gray{0x8000, 0x8000, 0x8000, 0xFFFF};
  Page.AddPath({{{5, 40}, {35, 36}, {35, 56}, {5, 40}}, {}, {Gray, TvBrushStyle::Solid}});  // filled wedge
  Page.AddText({50, 38, 0, "Sans", 16, {0, 0, 0xFFFF, 0xFFFF}, "N"});

  QImage Img = NewImage(80, 60);
  WriteToImage(Page, Img);
  EXPECT_EQ(ErrorText([] { FPCheck(); }), "<no error>");

  for (const auto& [X, Y] : {std::pair{0, 0}, {79, 0}, {0, 59}, {79, 59}, {40, 4}, {70, 50}})
    EXPECT_TRUE(IsWhite(Img.pixel(X, Y))) << X << "," << Y;
  EXPECT_TRUE(AnyNear(Img, 40, 10, 0, IsDark)) << "solid line";
  // The dotted line has gaps along its length, the solid one none.
  int Dark = 0, Light = 0;
  for (int X = 10; X <= 70; ++X) {
    const QRgb P = Img.pixel(X, 20);
    if (qRed(P) < 200) ++Dark;
    if (qRed(P) > 230) ++Light;
    EXPECT_LT(qRed(Img.pixel(X, 10)), 200) << "solid line at " << X;
  }
  EXPECT_GT(Dark, 10);
  EXPECT_GT(Light, 10);
  EXPECT_TRUE(IsDark(Img.pixel(15, 30))) << "thick line";
  EXPECT_TRUE(IsWhite(Img.pixel(40, 30))) << "white disc over the line";
  const QRgb Fill = Img.pixel(25, 44);
  EXPECT_NEAR(qRed(Fill), 128, 3);
  EXPECT_EQ(qRed(Fill), qBlue(Fill));
  // The text stands below and right of its position.
  EXPECT_TRUE(AnyNear(Img, 56, 46, 7, IsBluish)) << "text";
  EXPECT_FALSE(AnyNear(Img, 56, 30, 3, IsBluish));

  QImage Null;
  WriteToImage(Page, Null);
  EXPECT_TRUE(Null.isNull());
}

// Record R (from 0) of an SD file, with its "$$$$" line.
TStringList SdRecord(const std::string& File, int R) {
  TStringList All;
  All.LoadFromFile(DataFile(File));
  TStringList Rec;
  int Current = 0;
  for (int I = 0; I < All.Count(); ++I) {
    if (Current == R) Rec.Add(All[I]);
    if (All[I].starts_with("$$$$") && ++Current > R) break;
  }
  return Rec;
}

struct TRealCase {
  const char* Picture;
  const char* File;
  int Record;
  const char* Name;  // line 0 of the record
};

void PrintTo(const TRealCase& C, std::ostream* Os) { *Os << C.File << " record " << C.Record; }

class RealMoleculeTest : public testing::TestWithParam<TRealCase> {};

TEST_P(RealMoleculeTest, RendersOnWhiteWithContentAtTheAtoms) {
  const TRealCase& C = GetParam();
  TMol2DVec D;
  D.SetWidth(422);
  D.SetHeight(400);
  const TStringList Rec = SdRecord(C.File, C.Record);
  ASSERT_GT(Rec.Count(), 4);
  D.DrawMol(Rec);
  ASSERT_EQ(D.MolG().MolName(), C.Name);

  QImage Img = NewImage(422, 400);
  WriteToImage(D, Img);
  const std::filesystem::path Dir = MOLECULE_QT_OUTPUT_DIR;
  std::filesystem::create_directories(Dir);
  EXPECT_TRUE(Img.save(QString::fromStdString((Dir / (std::string(C.Picture) + ".png")).string()), "PNG"));

  // Everything drawn stays near the atoms: labels and wedges reach at most ~20 units out.
  const int N = D.MolG().Lire_NX();
  double X0 = 1e9, X1 = -1e9, Y0 = 1e9, Y1 = -1e9;
  for (int I = 1; I <= N; ++I) {
    X0 = std::min(X0, D.AtomPageX(I));
    X1 = std::max(X1, D.AtomPageX(I));
    Y0 = std::min(Y0, D.AtomPageY(I));
    Y1 = std::max(Y1, D.AtomPageY(I));
  }
  int Outside = 0;
  for (int Y = 0; Y < Img.height(); ++Y)
    for (int X = 0; X < Img.width(); ++X)
      if ((X < X0 - 20 || X > X1 + 20 || Y < Y0 - 20 || Y > Y1 + 20) && !IsWhite(Img.pixel(X, Y))) ++Outside;
  EXPECT_EQ(Outside, 0);
  // The larger extent fills 0.7 of its page side, centred.
  EXPECT_TRUE(std::fabs((X1 - X0) - 0.7 * 422) < 1e-6 || std::fabs((Y1 - Y0) - 0.7 * 400) < 1e-6);

  // Something is drawn at every atom: bonds meet there, or its label covers it.
  for (int I = 1; I <= N; ++I) {
    const double X = D.AtomPageX(I), Y = D.AtomPageY(I);
    EXPECT_TRUE(AnyNear(Img, X, Y, 4, [](QRgb P) { return !IsWhite(P); })) << "atom " << I;
    const std::string S = D.MolG().GetS(static_cast<NODE>(I)).Str();
    if (S == "N") {
      EXPECT_TRUE(AnyNear(Img, X, Y, 5, IsBluish)) << "N label of atom " << I;
    } else if (S == "O") {
      EXPECT_TRUE(AnyNear(Img, X, Y, 5, IsReddish)) << "O label of atom " << I;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, RealMoleculeTest,
                         testing::Values(TRealCase{"charged_nitrothiazole", "sdf/hard/ob_Samples.sdf", 17, "4"},
                                         TRealCase{"aromatic_salicylic", "sdf/hard/outNCI_arom.sdf", 6, "180"},
                                         TRealCase{"wedges_figure24", "sdf/hard/ob_SamplesTechMan.sdf", 28, ""},
                                         TRealCase{"wedge_one_centre", "sdf/hard/chiral_flag_examples.sdf", 0,
                                                   "One center, chiral flag"}),
                         [](const testing::TestParamInfo<TRealCase>& I) { return std::string(I.param.Picture); });

// Atoms so close that a disc reaches over a neighbour's label: every pixel a text inks on its
// own is still inked in the whole picture, so no disc covers any part of a text.
TEST(LabelDiscTest, NoDiscErasesAnyText) {
  struct TCase {
    const char* What;
    std::vector<moltest::TAtomSpec> Atoms;
  };
  // On a 100 x 100 page an extent of 70 is drawn at scale 1; the uncharged carbon at 70
  // has no label and only sets the scale.
  const TCase Cases[] = {
      {"minus of a charge under the next disc", {{0, 0, 0, "Cl", 5}, {15, 0, 0, "N"}, {70, 0, 0, "C"}}},
      {"letter under the next disc", {{0, 0, 0, "N"}, {7, 0, 0, "O"}, {70, 0, 0, "C"}}},
      {"later atom to the left", {{0, 0, 0, "O"}, {-8, 0, 0, "N", 3}, {62, 0, 0, "C"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TMol2DVec D;
    D.SetWidth(100);
    D.SetHeight(100);
    D.DrawMol(moltest::Record("close", C.Atoms, {}));
    QImage Whole = NewImage(100, 100);
    WriteToImage(D, Whole);

    TvVectorialPage TextsOnly;
    TextsOnly.SetWidth(100);
    TextsOnly.SetHeight(100);
    int Texts = 0;
    for (int I = 0; I < D.VMolPage().GetEntitiesCount(); ++I)
      if (const auto* T = std::get_if<TvText>(&D.VMolPage().GetEntity(I))) {
        TextsOnly.AddText(*T);
        ++Texts;
      }
    ASSERT_GE(Texts, 2);
    QImage Ink = NewImage(100, 100);
    WriteToImage(TextsOnly, Ink);

    int Inked = 0, Erased = 0;
    for (int Y = 0; Y < 100; ++Y)
      for (int X = 0; X < 100; ++X) {
        if (IsWhite(Ink.pixel(X, Y))) continue;
        ++Inked;
        if (IsWhite(Whole.pixel(X, Y))) ++Erased;
      }
    EXPECT_GT(Inked, 20);
    EXPECT_EQ(Erased, 0);
  }
}

// Pixel checks of the features the pictures carry.
TEST(RealMoleculeFeaturesTest, ChargesAndWedges) {
  {
    // Nitro group: N+ (code 3) and O- (code 5); the charge text stands up and right of the label.
    TMol2DVec D;
    D.SetWidth(422);
    D.SetHeight(400);
    D.DrawMol(SdRecord("sdf/hard/ob_Samples.sdf", 17));
    QImage Img = NewImage(422, 400);
    WriteToImage(D, Img);
    ASSERT_EQ(D.MolG().GetS(1).Str(), "N");
    ASSERT_EQ(D.MolG().GetS(2).Str(), "O");
    ASSERT_EQ(D.MolG().GetS(8).Str(), "N");
    // The charge text starts 0.3 (one letter) or 0.8 (two) label sizes right of the atom and
    // 0.85 above it; the window lies clear of the label itself.
    auto ChargeWindow = [&](int A, auto Pred) { return AnyNear(Img, D.AtomPageX(A) + 6.5, D.AtomPageY(A) - 6, 2, Pred); };
    EXPECT_TRUE(ChargeWindow(1, IsBluish)) << "N+";
    EXPECT_TRUE(ChargeWindow(2, IsReddish)) << "O-";
    EXPECT_FALSE(ChargeWindow(8, IsBluish)) << "uncharged N";
  }
  {
    // Figure24: bond 2-9 (C to Br) is a black wedge, bond 5-8 (C to Cl) a white one.
    TMol2DVec D;
    D.SetWidth(422);
    D.SetHeight(400);
    D.DrawMol(SdRecord("sdf/hard/ob_SamplesTechMan.sdf", 28));
    QImage Img = NewImage(422, 400);
    WriteToImage(D, Img);
    // The pixel holding the point F along the bond T -> H and Off across it.
    auto At = [&](int T, int H, double F, double Off) {
      double PX, PY;
      UnitPerpendicular(D.AtomPageX(T), D.AtomPageY(T), D.AtomPageX(H), D.AtomPageY(H), PX, PY);
      const double X = D.AtomPageX(T) + F * (D.AtomPageX(H) - D.AtomPageX(T)) + Off * PX;
      const double Y = D.AtomPageY(T) + F * (D.AtomPageY(H) - D.AtomPageY(T)) + Off * PY;
      return Img.pixel(static_cast<int>(std::floor(X)), static_cast<int>(std::floor(Y)));
    };
    // At 0.7 of the bond the wedge is 2.1 wide on each side of the line.
    for (double Off : {-1.0, 0.0, 1.0}) {
      EXPECT_TRUE(IsDark(At(2, 9, 0.7, Off))) << "black wedge, " << Off << " across";
      EXPECT_GT(qRed(At(5, 8, 0.7, Off)), 200) << "white wedge covers the line, " << Off << " across";
    }
    EXPECT_TRUE(IsWhite(At(2, 9, 0.7, 5))) << "beside the wedge";
  }
}

}  // namespace
