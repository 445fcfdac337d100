/*
 * Google Test checks of the TFormWistane window, driven through its handlers the way its buttons
 * and boxes would call them. Each test gets a new form whose dialogs go to a TRecorder, so file
 * picks, errors, fatal messages and program ends can be scripted and read back. The usual order is
 * SetFiles to fill the four file edits, then Ok to run the OK handler under the form's guard, and
 * then Choose, Tick or a navigation handler. The tests then compare the chart sources, log, label,
 * picture, layout or pixels with expected values. The trained GTM maps come from one lazily built
 * static and are shared by all tests, which only read them.
 */
#include "Wistane/UnitWistane.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"
#include "Wistane/UBubbleSeries.h"
#include "Wistane/UWistaneChart.h"
#include "Wistane/tests/WistaneTestUtil.h"

using namespace wt;

namespace {

// Maps trained once for all tests: 4 nodes and 100 nodes on 40 small dense rows.
struct TMaps {
  // The scratch directory the rows file and both trained maps are written into; K4 and K100 are
  // paths inside it.
  TScratch S;
  std::string K4, K100;
  TMaps() {
    std::string Rows;
    // 40 rows with a label from 0 to 6 and four features. For i = 3 this gives "3 1:1 2:4 3:3
    // 4:1", since 111 % 11 = 1, 39 % 5 = 4 and 21 % 9 = 3. Feature 4 is i % 3 + 1, so it is never
    // 0.
    for (int i = 0; i < 40; ++i) {
      Rows += std::to_string(i % 7) + " 1:" + std::to_string((i * 37) % 11) + " 2:" + std::to_string((i * 13) % 5) +
              " 3:" + std::to_string((i * 7) % 9) + " 4:" + std::to_string(i % 3 + 1) + "\n";
    }
    const std::string Svm = S.Write("rows.svm", Rows);
    // The two maps differ in node count, 4 and 100. Each model lands at its prefix with ".xml"
    // added, which is where K4 and K100 point.
    TrainMap(Svm, S.P("k4"), 4, 1, 5, false);
    TrainMap(Svm, S.P("k100"), 100, 4, 5, false);
    K4 = S.P("k4.xml");
    K100 = S.P("k100.xml");
  }
};

// A function-local static, so the maps are trained on the first call only and every later test
// reuses the same files. Tests that need a changed model copy it (see ModelWith) rather than edit
// these.
TMaps& Maps() {
  static TMaps M;
  return M;
}

class FormTest : public testing::Test {
protected:
  // A new form per test, built on the recorder's dialogs so no real dialog opens. It is shown so
  // that geometry, childAt and grab work on a laid-out window.
  void SetUp() override {
    Form = std::make_unique<TFormWistane>(Rec.Dialogs());
    Form->show();
  }
  // Destroys the form before the recorder and scratch directory it was built with.
  void TearDown() override { Form.reset(); }

  // Only the edit texts change here. The form reads them when OK runs, so its stored file names
  // still hold the previous request until then.
  void SetFiles(const std::string& Xml, const std::string& Prj, const std::string& R, const std::string& Sdf) {
    Form->EdtXML->setText(QString::fromStdString(Xml));
    Form->EdtPrj->setText(QString::fromStdString(Prj));
    Form->EdtR->setText(QString::fromStdString(R));
    Form->EdtSDF->setText(QString::fromStdString(Sdf));
  }
  // OK as the button runs it: true when it completed.
  bool Ok() { return Form->Guarded([this] { Form->BtOKClick(); }); }
  // Runs any handler under the same guard as Ok. It returns false when the handler reported an
  // error or a fatal message to the recorder.
  bool Run(const std::function<void()>& H) { return Form->Guarded(H); }

  // A projection file of N points (x = i / 10, y = -i / 10) as the engine writes one.
  // (Shifted by Off on both axes.)
  std::string Prj(int N, double Off = 0.0) {
    // The header and footer lines that bracket the coordinate pairs, with CRLF line ends.
    std::string T = "*.*.*.*.*/ Proj \\*.*.*.*.*\r\n";
    for (int i = 0; i < N; ++i)
      T += std::to_string(Off + i / 10.0) + "," + std::to_string(Off - i / 10.0) + "\r\n";
    T += ".*.*.*.*.\\ Proj /.*.*.*.*.\r\n";
    // The name carries N and the offset in thousandths, so Prj(3, 0.43) writes "m3_430Prj.mat".
    // Calls with different arguments thus never overwrite each other, and each name still ends in
    // "Prj.mat".
    std::string Name = "m";
    Name += std::to_string(N);
    Name += '_';
    Name += std::to_string(std::lround(Off * 1000));
    Name += "Prj.mat";
    return S.Write(Name, T);
  }
  // Three drawable records with a field V of the given values ("" = no field).
  std::string Sdf(const std::vector<std::string>& Values) {
    // A value of "\x01" writes a record without any V field, while "" writes a V field with an
    // empty value. Record i is named "mol<i>" and is a carbon chain of 3 + i atoms. Every call
    // writes "m.sdf", so it replaces the file of the previous call.
    std::string T;
    for (size_t i = 0; i < Values.size(); ++i)
      T += ChainRecord("mol" + std::to_string(i), 3 + static_cast<int>(i), "C",
                       Values[i] == "\x01" ? std::string() : Field("V", Values[i]));
    return S.Write("m.sdf", T);
  }
  void Choose(const std::string& FieldName) {
    // The field must be among the box's items; a missing one fails the test with its name. The
    // change handler is then run under the guard, and the last recorded error is shown if it
    // fails.
    const int I = Form->CBProp->findText(QString::fromStdString(FieldName));
    ASSERT_GE(I, 0) << FieldName;
    Form->CBProp->setCurrentIndex(I);
    ASSERT_TRUE(Run([this] { Form->CBPropChange(); })) << (Rec.Errors.empty() ? "" : Rec.Errors.back());
  }
  void Tick(int Item, bool On) {
    // setChecked emits no clicked signal, so the form's click handler is called directly with the
    // box's index.
    Form->CGPlotsItems[static_cast<size_t>(Item)]->setChecked(On);
    Form->CGPlotsItemClick(Item);
  }
  QPoint PixelOf(const TChartPoint& P) const {
    // Turns chart coordinates into widget pixels through both axes, rounded to the nearest pixel,
    // for mouse moves, clicks and pixel reads.
    return QPoint(static_cast<int>(std::lround(Form->ChGTMLatent->xAxis->coordToPixel(P.X))),
                  static_cast<int>(std::lround(Form->ChGTMLatent->yAxis->coordToPixel(P.Y))));
  }

  TScratch S;
  TRecorder Rec;
  std::unique_ptr<TFormWistane> Form;
};

// ---------------------------------------------------------------------------------------
// The form at start

TEST_F(FormTest, StartState) {
  TFormWistane& F = *Form;
  EXPECT_EQ(F.windowTitle(), "KESTO/Wistane");
  // Every design geometry below is given in unscaled pixels and multiplied by the form's Scale,
  // then rounded. At a scale of 1.5, for example, EdtXML must sit at (15, 60) and be 564 × 42.
  const double Sc = F.Scale();
  const auto Geo = [&](QWidget* W, int X, int Y, int Wd, int H) {
    EXPECT_EQ(W->geometry(), QRect(std::lround(X * Sc), std::lround(Y * Sc), std::lround(Wd * Sc), std::lround(H * Sc)))
        << W->objectName().toStdString();
  };
  EXPECT_EQ(F.size(), QSize(std::lround(1025 * Sc), std::lround(788 * Sc)));
  Geo(F.EdtXML, 10, 40, 376, 28);
  Geo(F.BtR, 396, 180, 43, 24);
  Geo(F.ImageMol, 10, 294, 422, 400);
  Geo(F.ChGTMLatent, 449, 10, 566, 550);
  Geo(F.BtQuit, 940, 753, 75, 25);
  EXPECT_EQ(F.LblXML->text(), "GTM Model (XML format)");
  EXPECT_EQ(F.EdtPrj->toolTip(), "File name of the projections. The file name is <basename>Prj.mat.");
  EXPECT_EQ(F.EdtR->placeholderText(), "Choose an R.SVM file...");
  EXPECT_EQ(F.EdtSDF->toolTip(),
            "Chemical structure file name in SDF format corresponding to the ploted GTM data.");
  EXPECT_EQ(F.CBProp->placeholderText(), "SDF Field");
  EXPECT_EQ(F.CBProp->currentIndex(), -1);
  EXPECT_FALSE(F.CBProp->isEditable());
  EXPECT_EQ(F.CBProp->count(), 0);
  EXPECT_EQ(F.TBSize->minimum(), 1);
  EXPECT_EQ(F.TBSize->maximum(), 5);
  EXPECT_EQ(F.TBSize->value(), 1);
  EXPECT_EQ(F.CGPlots->title(), "Choose your plots");
  // The four layer boxes stay disabled and unticked until a load gives them something to show.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(F.CGPlotsItems[static_cast<size_t>(i)]->isEnabled());
    EXPECT_FALSE(F.CGPlotsItems[static_cast<size_t>(i)]->isChecked());
  }
  // The navigation controls are both hidden and disabled before any SDF file is loaded.
  for (QWidget* W : std::initializer_list<QWidget*>{F.BitBtnFirst, F.BitBtnLeft, F.BitBtnGoTo, F.BitBtnRight,
                                                    F.BitBtnLast, F.MaskEditGoto}) {
    EXPECT_TRUE(W->isHidden());
    EXPECT_FALSE(W->isEnabled());
  }
  EXPECT_TRUE(F.LblMolRec->isHidden());
  EXPECT_EQ(F.BitBtnLeft->toolTip(), "Previous Mol");
  EXPECT_EQ(F.MaskEditGoto->maxLength(), 6);
  const std::vector<std::string> Log = F.LogLines();
  ASSERT_EQ(Log.size(), 9u);
  EXPECT_EQ(Log[0], std::string(30, '%'));
  EXPECT_EQ(Log[2], "KESTO/Wistane");
  EXPECT_EQ(Log[8], std::string(30, '%'));
  // CurrMol is -1 while no record is loaded, and R starts at 1.0.
  EXPECT_EQ(F.CurrMol(), -1);
  EXPECT_EQ(F.R(), 1.0);
  EXPECT_EQ(F.MolDr().VMolWidth(), F.ImageMol->width());
  EXPECT_EQ(F.MolDr().VMolHeight(), F.ImageMol->height());
  // The five series: titles, inactive.
  EXPECT_EQ(F.LBMols->name(), "Projections");
  EXPECT_EQ(F.LSTraits->name(), "Traits");
  EXPECT_EQ(F.LBNodes->name(), "Nodes");
  EXPECT_EQ(F.LSEmphasize->name(), "Current molecule");
  EXPECT_EQ(F.LBSamples->name(), "Responsibilities");
  for (QCPAbstractPlottable* P : std::initializer_list<QCPAbstractPlottable*>{F.LBMols, F.LSTraits, F.LBNodes,
                                                                              F.LSEmphasize, F.LBSamples})
    EXPECT_FALSE(P->visible());
  // The marker is drawn above every other series.
  QCPLayer* Marker = F.LSEmphasize->layer();
  for (QCPAbstractPlottable* P :
       std::initializer_list<QCPAbstractPlottable*>{F.LBMols, F.LSTraits, F.LBNodes, F.LBSamples})
    EXPECT_GT(Marker->index(), P->layer()->index());
  EXPECT_FALSE(F.ChGTMLatent->CrosshairEnabled());
  EXPECT_FALSE(F.ChGTMLatent->xAxis->grid()->visible());
  EXPECT_EQ(F.ChGTMLatent->interactions(), QCP::Interactions());
}

TEST_F(FormTest, ResizeKeepsControlsApartAndAxesProportional) {
  // Grows the window by 300 × 200 and lets the relayout run before the geometry is read.
  Form->resize(Form->width() + 300, Form->height() + 200);
  QApplication::processEvents();
  // Nothing below the picture or the chart is covered by them.
  EXPECT_LE(Form->ImageMol->geometry().bottom(), Form->LblMolRec->geometry().top());
  EXPECT_LE(Form->ChGTMLatent->geometry().bottom(), Form->CGPlots->geometry().top());
  EXPECT_LE(Form->EdtSDF->geometry().bottom(), Form->ImageMol->geometry().top());
  EXPECT_NEAR(Form->BtQuit->geometry().right(), Form->width() - 1 - std::lround(10 * Form->Scale()), 1);
  const QCPAxisRect* A = Form->ChGTMLatent->axisRect();
  // Axis units per pixel on x and on y. A ratio within 1% of 1 means a unit square of the latent
  // space stays square after the resize.
  const double UX = Form->ChGTMLatent->xAxis->range().size() / A->width();
  const double UY = Form->ChGTMLatent->yAxis->range().size() / A->height();
  EXPECT_NEAR(UX / UY, 1.0, 0.01);
}

// ---------------------------------------------------------------------------------------
// Layout at the smallest and a large size

// How much wider (higher) the widest text of W is than the room W gives it; 0 or less fits.
struct TOverrun {
  // Positive values are pixels by which the text overruns; Overrun keeps the largest over all
  // texts it measures.
  int Width = 0, Height = 0;
};

// Measures the text each kind of control shows against the room the style leaves it, using the
// widget's own font. Only labels, line edits, combo boxes, push buttons and group boxes are
// measured; any other widget gives 0 and 0.
TOverrun Overrun(QWidget* W) {
  const QFontMetrics M(W->font());
  const QStyle* St = W->style();
  TOverrun O;
  const auto Take = [&O, &M](const QString& T, int RoomW, int RoomH) {
    // A control with no text, such as an unset label, adds no overrun.
    if (T.isEmpty()) return;
    O.Width = std::max(O.Width, M.horizontalAdvance(T) - RoomW);
    O.Height = std::max(O.Height, M.height() - RoomH);
  };
  if (auto* L = qobject_cast<QLabel*>(W)) {
    // A label showing a pixmap has no text to fit.
    if (L->pixmap().isNull()) Take(L->text(), L->contentsRect().width(), L->contentsRect().height());
  } else if (auto* E = qobject_cast<QLineEdit*>(W)) {
    // Frame, the edit's own 2-pixel margin on each side, and a cursor's width.
    const int Frame = St->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, E);
    const QMargins TM = E->textMargins();
    // With a 2-pixel frame and no text margins, a 376-pixel edit leaves 376 − 4 − 4 − 1 = 367
    // pixels for its prompt.
    const int RoomW = E->width() - 2 * Frame - 4 - TM.left() - TM.right() - 1;
    const int RoomH = E->height() - 2 * Frame - TM.top() - TM.bottom();
    // A path scrolls in its edit and is as long as the folders make it; the prompt must fit.
    Take(E->placeholderText(), RoomW, RoomH);
  } else if (auto* C = qobject_cast<QComboBox*>(W)) {
    QStyleOptionComboBox Opt;
    Opt.initFrom(C);
    const QRect Field = St->subControlRect(QStyle::CC_ComboBox, &Opt, QStyle::SC_ComboBoxEditField, C);
    // Only the placeholder is measured, and only while nothing is chosen. A chosen field name may
    // be wider than the box; ExpectSoundLayout instead checks that it appears in the box's
    // tooltip.
    Take(C->currentIndex() < 0 ? C->placeholderText() : QString(), Field.width() - 4, Field.height());
  } else if (auto* B = qobject_cast<QPushButton*>(W)) {
    const int Margin = St->pixelMetric(QStyle::PM_ButtonMargin, nullptr, B);
    // Button text must fit within the width less the style's button margin.
    Take(B->text(), B->width() - Margin, B->height());
  } else if (auto* G = qobject_cast<QGroupBox*>(W)) {
    // The title must fit in the width less 8. Each check box must be as wide as its size hint and
    // lie inside the group's contents, otherwise the height overrun becomes at least 1.
    Take(G->title(), G->width() - 8, G->height());
    for (QCheckBox* Box : G->findChildren<QCheckBox*>()) {
      O.Width = std::max(O.Width, Box->sizeHint().width() - Box->width());
      if (!G->contentsRect().contains(Box->geometry())) O.Height = std::max(O.Height, 1);
    }
  }
  return O;
}

// Checks the direct children of the form, skipping top-level windows and unnamed widgets. Each
// must lie inside the window, be non-empty, and fit its texts. Every pair of visible ones must not
// intersect, and ShownCount is the number expected visible.
void ExpectSoundLayout(TFormWistane& Form, const std::string& What, size_t ShownCount) {
  SCOPED_TRACE(What);
  QApplication::processEvents();
  std::vector<QWidget*> Shown;
  for (QWidget* W : Form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (W->isWindow() || W->objectName().isEmpty()) continue;
    const std::string Name = W->objectName().toStdString();
    EXPECT_TRUE(Form.rect().contains(W->geometry())) << Name << " lies outside the window";
    EXPECT_FALSE(W->geometry().isEmpty()) << Name;
    const TOverrun O = Overrun(W);
    EXPECT_LE(O.Width, 0) << "the text of " << Name << " is wider than its control";
    EXPECT_LE(O.Height, 0) << "the text of " << Name << " is higher than its control";
    if (!W->isHidden()) Shown.push_back(W);
  }
  // Before a map 20 controls show. The seven navigation widgets (five buttons, the go-to edit and
  // LblMolRec) appear after an SDF file loads, which gives 27.
  EXPECT_EQ(Shown.size(), ShownCount);
  for (size_t i = 0; i < Shown.size(); ++i)
    for (size_t j = i + 1; j < Shown.size(); ++j)
      EXPECT_FALSE(Shown[i]->geometry().intersects(Shown[j]->geometry()))
          << Shown[i]->objectName().toStdString() << " overlaps " << Shown[j]->objectName().toStdString();
  // A click on each layer's box ticks that box (and moves no track bar).
  for (QCheckBox* C : Form.CGPlotsItems) {
    // childAt returns the topmost widget under the point, so this fails if any other control
    // covers the centre of a box.
    const QPoint Centre = C->mapTo(&Form, C->rect().center());
    EXPECT_EQ(Form.childAt(Centre), C) << C->text().toStdString();
  }
  // A field name wider than the box is shown whole in its tooltip.
  const int I = Form.CBProp->currentIndex();
  if (I >= 0) {
    // The first tooltip line must be the chosen item's text; the text after it is checked in the
    // test.
    EXPECT_EQ(Form.CBProp->toolTip().split(QLatin1Char('\n')).first(), Form.CBProp->itemText(I));
  }
}

TEST_F(FormTest, ControlsNeitherOverlapNorCutTheirTextsAtTheSmallestAndALargeSize) {
  // The design size is the smallest.
  EXPECT_EQ(Form->minimumSize(), Form->size());
  EXPECT_EQ(Form->minimumSize(), QSize(std::lround(1025 * Form->Scale()), std::lround(788 * Form->Scale())));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  ExpectSoundLayout(*Form, "before a map", 20);
  // The solubility molecules with their field names, on the 100-node map: their positions
  // spread over the lattice's square, each with its responsibilities on two nodes.
  std::string PrjText = "*.*.*.*.*/ Proj \\*.*.*.*.*\r\n", RText;
  for (int i = 0; i < 1282; ++i) {
    // The radius grows with the square root of the index, so equal areas of the unit disc hold
    // about equal numbers of the 1282 points. The largest radius, √(1281.5 / 1282), stays below 1,
    // and each point turns by the same angle step.
    const double Rad = std::sqrt((i + 0.5) / 1282.0), Angle = i * 2.399963229728653;
    PrjText += std::to_string(Rad * std::cos(Angle)) + "," + std::to_string(Rad * std::sin(Angle)) + "\r\n";
    // Two nodes in 1..100 per line, the smaller one listed first with 0.7. For i = 0, A = 1 and B
    // = 11 % 100 + 1 = 12, giving "0 1:0.7 12:0.3".
    const int A = i % 100 + 1, B = (i * 37 + 11) % 100 + 1;
    RText += A == B ? "0 " + std::to_string(A) + ":1\r\n"
                    : "0 " + std::to_string(std::min(A, B)) + ":0.7 " + std::to_string(std::max(A, B)) + ":0.3\r\n";
  }
  PrjText += ".*.*.*.*.\\ Proj /.*.*.*.*.\r\n";
  // 1282 projection points and 1282 responsibility lines go with the solubility SDF file on the
  // 100-node map.
  SetFiles(Maps().K100, S.Write("solPrj.mat", PrjText), S.Write("solR.svm", RText),
           DataFile("sdf/solubility_all.1282.sdf"));
  ASSERT_TRUE(Ok()) << (Rec.Errors.empty() ? "" : Rec.Errors.back());
  ExpectSoundLayout(*Form, "smallest size", 27);
  // Every layer on view, the molecules coloured by the longest field name.
  for (int Item = 0; Item < 4; ++Item) {
    ASSERT_TRUE(Form->CGPlotsItems[static_cast<size_t>(Item)]->isEnabled()) << Item;
    // click() sends the real clicked signal, unlike Tick, so the form's own connection ticks each
    // layer.
    Form->CGPlotsItems[static_cast<size_t>(Item)]->click();
    ASSERT_TRUE(Form->CGPlotsItems[static_cast<size_t>(Item)]->isChecked()) << Item;
  }
  Form->CBProp->setCurrentIndex(Form->CBProp->findText("SOL_classification"));
  ASSERT_EQ(Form->CBProp->currentText(), "SOL_classification");
  // Setting the index alone runs no user-choice handler, so activated is emitted as a user pick
  // would be.
  emit Form->CBProp->activated(Form->CBProp->currentIndex());
  ExpectSoundLayout(*Form, "smallest size, a field chosen", 27);
  EXPECT_TRUE(Form->CBProp->toolTip().endsWith("Choose the SDF field to color the plots according to the field value."));
  // Both screenshots go to WISTANE_SHOT_DIR, created first if absent.
  QDir().mkpath(WISTANE_SHOT_DIR);
  Form->grab().save(QString::fromLatin1(WISTANE_SHOT_DIR "/smallest.png"));
  // 1600 × 1000 are raw pixels, not scaled by Scale.
  Form->resize(1600, 1000);
  QApplication::processEvents();
  ASSERT_EQ(Form->size(), QSize(1600, 1000));
  ExpectSoundLayout(*Form, "1600 x 1000", 27);
  Form->grab().save(QString::fromLatin1(WISTANE_SHOT_DIR "/large.png"));
  // Narrower than the design the window does not become.
  Form->resize(Form->minimumWidth() - 100, Form->minimumHeight() - 50);
  QApplication::processEvents();
  EXPECT_EQ(Form->size(), Form->minimumSize());
}

// ---------------------------------------------------------------------------------------
// Pickers

TEST_F(FormTest, PickersDeriveNames) {
  // Only files that exist are taken when the pickers derive other names; these are the ones the
  // checks below expect to be found.
  fs::create_directories(S.Dir / "a.b");
  S.Write("a.b/modelR.svm", "");
  S.Write("d_xyR.svm", "");
  S.Write("aR.svm", "");
  S.Write("onlyPrj.mat", "");

  // Each dialog takes the next queued answer. The picked name has no extension, so the base is
  // "model" inside the "a.b" folder. modelR.svm exists and fills the R edit; modelPrj.mat does
  // not, so the Prj edit stays empty.
  Rec.Picks = {S.P("a.b/model")};
  Form->BtXMLClick();
  EXPECT_EQ(Form->EdtXML->text().toStdString(), S.P("a.b/model"));
  EXPECT_EQ(Form->XMLFle(), S.P("a.b/model"));
  EXPECT_EQ(Form->EdtR->text().toStdString(), S.P("a.b/modelR.svm"));
  EXPECT_EQ(Form->EdtPrj->text(), "");
  EXPECT_EQ(Form->RFle(), "");  // only the edits change

  // The three characters before the extension, here "Prj", are dropped from the base:
  // "d_xyPrj.mat" gives base "d_xy" and "d_xyR.svm".
  Rec.Picks = {S.P("d_xyPrj.mat")};
  Form->BtPrjClick();
  EXPECT_EQ(Form->EdtR->text().toStdString(), S.P("d_xyR.svm"));
  EXPECT_EQ(Form->PrjFle(), S.P("d_xyPrj.mat"));

  // Those three characters are dropped whatever they are: "abcd.mat" gives base "a" and so
  // "aR.svm", which exists.
  Rec.Picks = {S.P("abcd.mat")};
  Form->BtPrjClick();
  EXPECT_EQ(Form->EdtR->text().toStdString(), S.P("aR.svm"));

  // A model whose projection file alone exists: the responsibility edit stays.
  Form->EdtR->setText("keep");
  // Base "only": onlyPrj.mat exists and fills the Prj edit, but onlyR.svm does not, so the R edit
  // keeps its hand-typed text.
  Rec.Picks = {S.P("only.xml")};
  Form->BtXMLClick();
  EXPECT_EQ(Form->EdtPrj->text().toStdString(), S.P("onlyPrj.mat"));
  EXPECT_EQ(Form->EdtR->text(), "keep");

  // ".set" starts an extension here.
  S.Write("R.svm", "");
  // The whole name ".set" counts as an extension, so the base is empty and the derived file is
  // "R.svm".
  Rec.Picks = {S.P(".set")};
  Form->BtXMLClick();
  EXPECT_EQ(Form->EdtR->text().toStdString(), S.P("R.svm"));

  // Cancel changes nothing.
  Form->EdtSDF->setText("x.sdf");
  // Four cancelled dialogs, one per picker. Nothing changes, and the stored XML name is still the
  // ".set" picked above.
  Rec.Picks = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  Form->BtXMLClick();
  Form->BtPrjClick();
  Form->BtRClick();
  Form->BtSDFClick();
  EXPECT_EQ(Form->EdtSDF->text(), "x.sdf");
  EXPECT_EQ(Form->SDFFle(), "");
  EXPECT_EQ(Form->XMLFle(), S.P(".set"));

  Rec.Picks = {S.P("r.svm"), S.P("s.sdf")};
  Form->BtRClick();
  Form->BtSDFClick();
  EXPECT_EQ(Form->RFle(), S.P("r.svm"));
  EXPECT_EQ(Form->EdtSDF->text().toStdString(), S.P("s.sdf"));
  // One filter per dialog opened, in call order: 5 model and projection picks, the 4 cancelled
  // dialogs, then the R and SDF picks, 11 in all.
  const std::vector<std::string> Want = {TFormWistane::SFilterXML, TFormWistane::SFilterPrj,
                                         TFormWistane::SFilterPrj, TFormWistane::SFilterXML,
                                         TFormWistane::SFilterXML, TFormWistane::SFilterXML,
                                         TFormWistane::SFilterPrj, TFormWistane::SFilterR,
                                         TFormWistane::SFilterSDF, TFormWistane::SFilterR,
                                         TFormWistane::SFilterSDF};
  EXPECT_EQ(Rec.Filters, Want);
  // Filters are description|pattern pairs separated by bars.
  EXPECT_STREQ(TFormWistane::SFilterSDF, "SDF|*.sdf;*.SDF|All|*.*");
}

// ---------------------------------------------------------------------------------------
// Loading

TEST_F(FormTest, FourNodeMapDensitiesAndRadii) {
  // Two records. Record 1 has node 1 at 0.25 and node 4 at 0.75; record 2 has node 2 at 1 and an
  // explicit 0 at node 4. The labels -2.5 and -1.0 play no part in the checks.
  const std::string R = S.Write("mR.svm", "-2.5 1:0.25 4:0.75\r\n-1.0 2:1 4:0\r\n");
  SetFiles(Maps().K4, "", R, "");
  ASSERT_TRUE(Ok()) << Rec.Errors.back();
  EXPECT_DOUBLE_EQ(Form->R(), 0.5);
  const std::vector<std::string> Log = Form->LogLines();
  // The nine start lines plus four model lines: dimension, node count, RBF count and RBF width.
  ASSERT_EQ(Log.size(), 13u);
  EXPECT_EQ(Log[9], "Dimension: 4");
  EXPECT_EQ(Log[10], "Number of Nodes: 4");
  EXPECT_EQ(Log[11], "Number of RBF: 1");
  EXPECT_EQ(Log[12].rfind("RBF Width: ", 0), 0u);
  EXPECT_EQ(Form->LCSTraits.Count(), 1);
  ASSERT_EQ(Form->LCSSamples.Count(), 8);
  // Sample k stands at node k % 4 + 1. The first four radii are 0.003 plus R = 0.5 times the
  // nodes' summed responsibility: node 1 gets 0.003 + 0.5 × 0.25 = 0.128, node 2 gets 0.503, node
  // 3 gets 0.003, node 4 gets 0.378. The last four are all 0.003.
  const double Want[8] = {0.128, 0.503, 0.003, 0.378, 0.003, 0.003, 0.003, 0.003};
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(Form->LCSSamples.Item(k).Radius, Want[k], 1e-12) << k;
    EXPECT_EQ(Form->LCSSamples.Item(k).X, Form->MatX()[static_cast<size_t>(k % 4 + 1)][1]);
  }
  // Responsibilities are indexed from 1 by record and by node: [1][4] is record 1, node 4.
  EXPECT_EQ(Form->VResponsibility()[1][4], 0.75);
  EXPECT_EQ(Form->VResponsibility()[2][2], 1.0);
  // A model with responsibilities enables the traits and responsibilities boxes. With no
  // projection file the projections box stays disabled.
  EXPECT_TRUE(Form->CGPlotsItems[0]->isEnabled());
  EXPECT_TRUE(Form->CGPlotsItems[1]->isEnabled());
  EXPECT_FALSE(Form->CGPlotsItems[2]->isEnabled());

  // Without the responsibility file: four bubbles of radius FR at the nodes.
  SetFiles(Maps().K4, "", "", "");
  ASSERT_TRUE(Ok());
  ASSERT_EQ(Form->LCSSamples.Count(), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Form->LCSSamples.Item(k).Radius, 0.5);
}

TEST_F(FormTest, ProjectionFileAndTrackBar) {
  // The track bar is set before OK, and OK uses it for the bubble size: value 3 gives radius 0.03
  // here.
  Form->TBSize->setValue(3);
  SetFiles(Maps().K100, Prj(3), "", "");
  ASSERT_TRUE(Ok());
  ASSERT_EQ(Form->LCSMols.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(Form->LCSMols.Item(i).Radius, 0.03, 1e-15);
    EXPECT_EQ(Form->LCSMols.Item(i).Color, clBlack);
  }
  EXPECT_DOUBLE_EQ(Form->LCSMols.Item(2).X, 0.2);
  EXPECT_DOUBLE_EQ(Form->LCSMols.Item(2).Y, -0.2);
  EXPECT_TRUE(Form->CGPlotsItems[2]->isEnabled());
  // Moving the track bar changes nothing until the next OK.
  Form->TBSize->setValue(5);
  EXPECT_NEAR(Form->LCSMols.Item(0).Radius, 0.03, 1e-15);
}

TEST_F(FormTest, RunWithoutModel) {
  // A responsibility file that would fail if it were read.
  const std::string R = S.Write("badR.svm", "x 9:z\n");
  Form->TBSize->setValue(2);
  SetFiles(S.P("none.xml"), Prj(2), R, "");
  ASSERT_TRUE(Ok()) << Rec.Errors.back();
  EXPECT_EQ(Form->LogLines().size(), 9u);
  EXPECT_EQ(Form->LCSTraits.Count(), 0);
  EXPECT_EQ(Form->LCSSamples.Count(), 0);
  // Without a model R is 0.01, and a projection bubble at track-bar value 2 is a tenth of R times
  // 2, that is 0.002.
  EXPECT_DOUBLE_EQ(Form->R(), 0.01);
  ASSERT_EQ(Form->LCSMols.Count(), 2);
  EXPECT_NEAR(Form->LCSMols.Item(0).Radius, 0.002, 1e-15);
  EXPECT_TRUE(Rec.Errors.empty());
}

TEST_F(FormTest, SdSplitAndFieldNames) {
  // Record a has MW and a header whose name lies between the brackets, "ID". Record b has "mw" and
  // a bare ">". Record c has "NAME" followed by extra text, and a header with no brackets.
  std::string T = ChainRecord("a", 3, "C", Field("MW", "12") + ">  <ID>  (1) \n7\n\n");
  T += ChainRecord("b", 3, "O", "> <mw>\n3\n\n>\n\n\n");
  T += ChainRecord("c", 4, "N", "> <NAME> extra\nz\n\n>  ID no bracket\nq\n\n");
  const std::string Sdf = S.Write("m.sdf", T);
  SetFiles("", Prj(3), "", Sdf);
  ASSERT_TRUE(Ok()) << Rec.Errors.back();
  std::vector<int> Want = {0};
  TStringList L;
  L.LoadFromFile(Sdf);
  for (int i = 0; i < L.Count(); ++i)
    if (L[i] == "$$$$") Want.push_back(i + 1);
  EXPECT_EQ(Form->LMolIndex(), Want);
  EXPECT_EQ(Form->MolPropVal().size(), 4u);
  // MW and mw are one name; ">" alone gives the empty name; a header without "<...>" keeps
  // all but its last character.
  const std::vector<std::string> Names = {"", ">  ID no bracke", "ID", "MW", "NAME"};
  EXPECT_EQ(Form->LMolPropList().Items(), Names);
  ASSERT_EQ(Form->CBProp->count(), 5);
  EXPECT_EQ(Form->CBProp->itemText(3), "MW");
  EXPECT_EQ(Form->CBProp->currentIndex(), -1);
  EXPECT_EQ(Form->CurrMol(), 0);
  EXPECT_FALSE(Form->BitBtnLast->isHidden());
  EXPECT_TRUE(Form->BitBtnLast->isEnabled());
  EXPECT_FALSE(Form->LblMolRec->isHidden());
  EXPECT_TRUE(Form->CGPlotsItems[3]->isEnabled());
  // The current record's lines, from the start of the file through its "$$$$", are what the
  // picture is drawn from.
  EXPECT_EQ(Form->TmpMolSDF().Count(), Want[1]);
  EXPECT_EQ(Form->TmpMolSDF()[Want[1] - 1], "$$$$");
  // No field is chosen yet, so the value after the separator is empty.
  EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 1 -|- ");
}

// ---------------------------------------------------------------------------------------
// Colouring, record display, navigation

TEST_F(FormTest, ColouringByRank) {
  // Distinct values are ranked in string order, and ranks get greys spread evenly from black to
  // white.
  struct TCase {
    std::vector<std::string> Values;  // "\x01" = the record has no such field
    std::vector<TColor> Colors;
  };
  // Ranks compare without case, so "x" and "X" share black. Numbers rank as strings: "1" < "10" <
  // "2" < "3" < "5" < "9". Six ranks step by 255 / 5 = 0x33, so "10" gets 0x333333 and "9" gets
  // white. With three ranks the middle grey 127.5 becomes 0x80.
  const TCase Cases[] = {
      {{"b", "A", "c", "\x01"}, {0x808080, 0x000000, 0xFFFFFF, clMissing}},
      {{"x", "X", "\x01"}, {0x000000, 0x000000, clMissing}},
      {{"", "b", "\x01"}, {0x000000, 0xFFFFFF, 0x000000}},  // the empty value colours the records without one
      {{"10", "9", "2", "1", "5", "3"}, {0x333333, 0xFFFFFF, 0x666666, 0x000000, 0xCCCCCC, 0x999999}},
  };
  for (const TCase& C : Cases) {
    SetFiles("", Prj(static_cast<int>(C.Values.size())), "", Sdf(C.Values));
    ASSERT_TRUE(Ok()) << Rec.Errors.back();
    Choose("V");
    for (size_t r = 0; r < C.Values.size(); ++r)
      EXPECT_EQ(Form->LCSMols.Item(static_cast<int>(r)).Color, C.Colors[r]) << C.Values[0] << " record " << r;
  }
  // OK rebuilds the points in black.
  ASSERT_TRUE(Ok());
  EXPECT_EQ(Form->LCSMols.Item(1).Color, clBlack);
}

// The projections as the chart draws them: each bubble filled with its rank's grey, the
// current record under the navy marker.
TEST_F(FormTest, ColouringAsTheChartShowsIt) {
  struct TCase {
    std::vector<std::string> Values;  // "\x01" = the record has no such field
    std::vector<QRgb> Fills;
  };
  // The fill a bubble shows for a record with no such field.
  const QRgb Missing = qRgb(255, 251, 240);  // $F0FBFF
  // The chart's fills fall on black, 128, 192 and white. In the five-value case b and c share 128,
  // although they rank apart in the source.
  const TCase Cases[] = {
      {{"a", "a"}, {qRgb(0, 0, 0), qRgb(0, 0, 0)}},
      {{"b", "a", "\x01"}, {qRgb(255, 255, 255), qRgb(0, 0, 0), Missing}},
      {{"c", "b", "a"}, {qRgb(255, 255, 255), qRgb(128, 128, 128), qRgb(0, 0, 0)}},
      {{"a", "b", "c", "d"}, {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(192, 192, 192), qRgb(255, 255, 255)}},
      {{"e", "d", "c", "b", "a"},
       {qRgb(255, 255, 255), qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(128, 128, 128), qRgb(0, 0, 0)}},
  };
  // The largest track-bar value makes each bubble more than 3 pixels in radius, so its centre
  // pixel shows only its fill.
  Form->TBSize->setValue(5);
  for (const TCase& C : Cases) {
    const int N = static_cast<int>(C.Values.size());
    SetFiles("", Prj(N), "", Sdf(C.Values));
    ASSERT_TRUE(Ok());
    Choose("V");
    Tick(2, true);
    QApplication::processEvents();
    const QImage Shot = Form->ChGTMLatent->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A grab on a high-density screen holds device pixels, so the logical pixel is scaled by the
    // ratio before it is read.
    const double Dpr = Shot.devicePixelRatio();
    for (int r = 0; r < N; ++r) {
      const QPoint P = PixelOf(Form->LCSMols.Item(r)) * Dpr;
      ASSERT_GT(Form->LCSMols.Item(r).Radius * Form->LBMols->PixelsPerUnit(), 3.0);
      // The current record's centre shows the navy marker in place of its fill.
      const QRgb Want = r == Form->CurrMol() ? qRgb(0, 0, 128) : C.Fills[static_cast<size_t>(r)];
      EXPECT_EQ(Shot.pixel(P), Want) << C.Values[0] << " record " << r;
    }
  }
}

TEST_F(FormTest, NavigationAndLabel) {
  SetFiles("", Prj(3), "", Sdf({"1", "7", "12.5"}));
  ASSERT_TRUE(Ok());
  Choose("V");
  // Records are 0-based inside the form and 1-based in the go-to edit and the label.
  Form->BitBtnLastClick();
  EXPECT_EQ(Form->CurrMol(), 2);
  EXPECT_EQ(Form->MaskEditGoto->text(), "3");
  EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 3 -|- 12.5");
  // The marker stands on the record's projection.
  ASSERT_EQ(Form->LCSEmphasize.Count(), 1);
  EXPECT_EQ(Form->LCSEmphasize.Item(0).X, Form->LCSMols.Item(2).X);
  EXPECT_EQ(Form->LCSEmphasize.Item(0).Y, Form->LCSMols.Item(2).Y);
  // Next at the last record and Previous at the first leave the record as it is.
  Form->BitBtnRightClick();
  EXPECT_EQ(Form->CurrMol(), 2);
  Form->BitBtnFirstClick();
  EXPECT_EQ(Form->CurrMol(), 0);
  EXPECT_EQ(Form->MaskEditGoto->text(), "1");
  Form->BitBtnLeftClick();
  EXPECT_EQ(Form->CurrMol(), 0);
  Form->BitBtnRightClick();
  EXPECT_EQ(Form->CurrMol(), 1);
  EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 2 -|- 7");
  // Out-of-range and empty entries are ignored by both the go-to button and the edit's done
  // handler. There are three records, so only 1..3 are valid.
  for (const char* T : {"0", "4", "", "999999"}) {
    Form->MaskEditGoto->setText(T);
    Form->BitBtnGoToClick();
    Form->MaskEditGotoEditingDone();
    EXPECT_EQ(Form->CurrMol(), 1) << T;
  }
  Form->MaskEditGoto->setText("3");
  Form->MaskEditGotoEditingDone();
  EXPECT_EQ(Form->CurrMol(), 2);
  Form->MaskEditGoto->setText("1");
  Form->BitBtnGoToClick();
  EXPECT_EQ(Form->CurrMol(), 0);
  EXPECT_EQ(Form->MaskEditGoto->text(), "1");
  // The picture shows the record: three atoms in a row leave black pixels on white.
  const QImage& Img = Form->MolImage();
  int Dark = 0;
  for (int y = 0; y < Img.height(); ++y)
    for (int x = 0; x < Img.width(); ++x) Dark += qGray(Img.pixel(x, y)) < 100;
  EXPECT_GT(Dark, 20);
  // Only digits reach the go-to edit, six at most.
  Form->MaskEditGoto->clear();
  // Letters and signs are dropped and input stops at six digits, so "a1-2x34567" leaves "123456".
  QTest::keyClicks(Form->MaskEditGoto, "a1-2x34567");
  EXPECT_EQ(Form->MaskEditGoto->text(), "123456");
  Form->TBSizeChange();
  EXPECT_EQ(Form->CurrMol(), 0);
  // A new OK shows record 1 of the new map: the go-to edit names no record of the old one.
  Form->BitBtnLastClick();
  SetFiles("", Prj(2), "", Sdf({"1", "7"}));
  ASSERT_TRUE(Ok());
  EXPECT_EQ(Form->MaskEditGoto->text(), "");
  EXPECT_EQ(Form->CurrMol(), 0);
}

TEST_F(FormTest, NodeBubblesOfTheCurrentRecord) {
  // Record 1 has node 1 at 0.2 and node 4 at 0.8; record 2 has node 2 at 1; record 3 has no line.
  const std::string R = S.Write("mR.svm", "0 1:0.2 4:0.8\n0 2:1\n");
  SetFiles(Maps().K4, Prj(3), R, Sdf({"x", "y", "x"}));
  ASSERT_TRUE(Ok()) << Rec.Errors.back();
  ASSERT_EQ(Form->LCSResp.Count(), 4);
  // These fit R (0.5 on this map) times the value over the record's largest value: node 1 gets 0.5
  // × 0.2 / 0.8 = 0.125 and node 4 gets 0.5. Nodes the record does not list get radius 0.
  const double Want[4] = {0.125, 0.0, 0.0, 0.5};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(Form->LCSResp.Item(k).Radius, Want[k], 1e-15);
    EXPECT_EQ(Form->LCSResp.Item(k).X, Form->MatX()[static_cast<size_t>(k + 1)][1]);
    EXPECT_EQ(Form->LCSResp.Item(k).Color, clMissing);  // before a field is chosen
  }
  Choose("V");
  // Node bubbles take the colour of the current record's rank: "x" is black and "y" is white.
  EXPECT_EQ(Form->LCSResp.Item(0).Color, 0x000000u);
  Form->BitBtnRightClick();
  EXPECT_EQ(Form->LCSResp.Item(1).Radius, 0.5);
  EXPECT_EQ(Form->LCSResp.Item(1).Color, 0xFFFFFFu);
  // Record 3 has no responsibility line: no node bubbles, the rest as usual.
  Form->BitBtnRightClick();
  EXPECT_EQ(Form->CurrMol(), 2);
  EXPECT_EQ(Form->LCSResp.Count(), 0);
  EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 3 -|- x");
  EXPECT_EQ(Form->LCSEmphasize.Item(0).X, Form->LCSMols.Item(2).X);
  EXPECT_TRUE(Rec.Errors.empty());
}

TEST_F(FormTest, LayersFollowTheCheckGroup) {
  SetFiles(Maps().K4, Prj(3), "", Sdf({"a", "b", "c"}));
  ASSERT_TRUE(Ok());
  // Box 1 drives the responsibilities series, box 3 the nodes series, and box 2 the projections
  // together with the marker and the crosshair.
  Tick(1, true);
  EXPECT_TRUE(Form->LBSamples->visible());
  EXPECT_EQ(Form->LBSamples->name(), "Responsibilities");
  EXPECT_FALSE(Form->LBNodes->visible());
  Tick(1, false);
  Tick(3, true);
  EXPECT_TRUE(Form->LBNodes->visible());
  EXPECT_EQ(Form->LBNodes->name(), "Nodes");
  EXPECT_FALSE(Form->LBSamples->visible());
  EXPECT_FALSE(Form->ChGTMLatent->CrosshairEnabled());
  Tick(2, true);
  EXPECT_TRUE(Form->LBMols->visible());
  EXPECT_TRUE(Form->LSEmphasize->visible());
  EXPECT_TRUE(Form->ChGTMLatent->CrosshairEnabled());
  // The crosshair follows the mouse inside the plot only.
  QApplication::processEvents();
  // The crosshair shows over a point inside the plot and hides at (1, 1), which lies outside the
  // axis rectangle.
  QTest::mouseMove(Form->ChGTMLatent, PixelOf(Form->LCSMols.Item(1)));
  EXPECT_TRUE(Form->ChGTMLatent->CrosshairShown());
  QTest::mouseMove(Form->ChGTMLatent, QPoint(1, 1));
  EXPECT_FALSE(Form->ChGTMLatent->CrosshairShown());
  Tick(0, true);
  EXPECT_TRUE(Form->LSTraits->visible());
  EXPECT_TRUE(Form->ChGTMLatent->CrosshairEnabled());
  Tick(2, false);
  EXPECT_FALSE(Form->LBMols->visible());
  EXPECT_FALSE(Form->LSEmphasize->visible());
  EXPECT_FALSE(Form->ChGTMLatent->CrosshairEnabled());
}

TEST_F(FormTest, PointClickOnEachSeries) {
  const std::string R = S.Write("mR.svm", "0 1:1\n0 2:1\n0 3:1\n");
  // The 0.43 offset moves the projections away from the trait. Each record has all its weight on
  // one node: record 1 on node 1, record 2 on node 2, record 3 on node 3.
  SetFiles(Maps().K4, Prj(3, 0.43), R, Sdf({"a", "b", "c"}));
  ASSERT_TRUE(Ok()) << Rec.Errors.back();
  QApplication::processEvents();
  // The trait stands apart from the projections.
  for (int i = 0; i < 3; ++i)
    ASSERT_GT(QLineF(PixelOf(Form->LCSTraits.Item(0)), PixelOf(Form->LCSMols.Item(i))).length(), 10.0);
  TWistaneChart* C = Form->ChGTMLatent;
  // With "Projections" unticked no click changes the record.
  Tick(0, true);
  // Only the traits layer is on, so no projection can be hit and the record stays at 0.
  C->ClickAt(PixelOf(Form->LCSMols.Item(2)));
  EXPECT_EQ(Form->CurrMol(), 0);
  Tick(2, true);
  Tick(3, true);
  C->ClickAt(PixelOf(Form->LCSMols.Item(2)));
  EXPECT_EQ(C->ClickTool.Hit.Series, Form->LBMols);
  EXPECT_EQ(C->ClickTool.Hit.PointIndex, 2);
  EXPECT_EQ(Form->CurrMol(), 2);
  EXPECT_EQ(Form->MaskEditGoto->text(), "3");
  // A trait, and a node bubble away from any projection, change nothing.
  C->ClickAt(PixelOf(Form->LCSTraits.Item(0)));
  EXPECT_EQ(C->ClickTool.Hit.Series, Form->LSTraits);
  EXPECT_EQ(Form->CurrMol(), 2);
  // Record 2's responsibility is all on node 3, so node bubble 2 has radius 0.5, the largest.
  const TChartPoint& Node = Form->LCSResp.Item(2);
  ASSERT_GT(Node.Radius, 0.0);
  C->ClickAt(PixelOf(Node));
  ASSERT_EQ(C->ClickTool.Hit.Series, Form->LBNodes);
  EXPECT_EQ(C->ClickTool.Hit.PointIndex, 2);
  EXPECT_EQ(Form->CurrMol(), 2);
  // A hidden layer is not under the mouse: the same click finds nothing there.
  Tick(3, false);
  C->ClickAt(PixelOf(Node));
  EXPECT_EQ(C->ClickTool.Hit.Series, nullptr);
  Tick(3, true);
  // The marker stands on the current record's projection: a click there keeps the record.
  C->ClickAt(PixelOf(Form->LCSEmphasize.Item(0)));
  EXPECT_EQ(Form->CurrMol(), 2);
  // Far from every point: no series.
  C->ClickAt(QPoint(C->axisRect()->left() + 1, C->axisRect()->top() + 1));
  EXPECT_EQ(C->ClickTool.Hit.Series, nullptr);
  EXPECT_EQ(Form->CurrMol(), 2);
  // The hit of a click on projection 0 found within the bubble.
  C->ClickAt(PixelOf(Form->LCSMols.Item(0)) + QPoint(1, 0));
  EXPECT_EQ(Form->CurrMol(), 0);
}

// ---------------------------------------------------------------------------------------
// Failures

// What the window shows and holds: the chart's sources, the log, the record, the picture,
// the field box and the layers, and the window's pixels.
struct TShown {
  std::string Text;
  QImage Window;
};

std::string PointsText(const TListChartSource& S) {
  std::string T;
  char B[128];
  for (const TChartPoint& P : S.Points()) {
    // %.17g prints each double with enough digits that values differing in any bit print
    // differently; the colour prints as six hex digits.
    std::snprintf(B, sizeof B, "(%.17g %.17g %.17g %06X)", P.X, P.Y, P.Radius, P.Color);
    T += B;
  }
  return T + "\n";
}

TShown Shown(TFormWistane& F) {
  // Pending repaints and relayouts run before the window is grabbed.
  QApplication::processEvents();
  TShown S;
  S.Text = PointsText(F.LCSMols) + PointsText(F.LCSResp) + PointsText(F.LCSSamples) + PointsText(F.LCSTraits) +
           PointsText(F.LCSEmphasize);
  for (const std::string& L : F.LogLines()) S.Text += L + "\n";
  S.Text += F.LblMolRec->text().toStdString() + "|" + F.MaskEditGoto->text().toStdString() + "|" +
            std::to_string(F.CurrMol()) + "|" + F.windowTitle().toStdString() + "|" + F.XMLFle() + "|" +
            std::to_string(F.LMolIndex().size()) + "|" + std::to_string(F.R()) + "|" +
            std::to_string(F.VResponsibility().size()) + "\n";
  for (int i = 0; i < F.CBProp->count(); ++i) S.Text += F.CBProp->itemText(i).toStdString() + ",";
  S.Text += std::to_string(F.CBProp->currentIndex()) + "\n";
  for (QCheckBox* C : F.CGPlotsItems) S.Text += C->isEnabled() ? "e" : "-";
  S.Window = F.grab().toImage();
  return S;
}

void ExpectSame(const TShown& A, const TShown& B) {
  EXPECT_EQ(A.Text, B.Text);
  EXPECT_TRUE(A.Window == B.Window) << "the window looks different";
}

// A model file of the four-node map with one attribute changed.
std::string ModelWith(const TScratch& S, const std::string& Name, const std::string& From, const std::string& To) {
  std::string T = ReadFile(Maps().K4);
  const size_t P = T.find(From);
  EXPECT_NE(P, std::string::npos) << From;
  if (P != std::string::npos) T.replace(P, From.size(), To);
  return S.Write(Name, T);
}

// A failed OK shows its message and changes nothing the window shows; the next OK works.
TEST_F(FormTest, FailedOkLeavesTheMapOnView) {
  const std::string GoodR = S.Write("goodR.svm", "0 1:0.2 4:0.8\n0 2:1\n0 3:0.5 4:0.5\n");
  const std::string GoodSdf = Sdf({"x", "y", "z"});
  const std::string Mn = S.Write("mn.xml", "<?xml version=\"1.0\"?>\n<GTM Type=\"MULTINOMIAL\" N=\"1\" D=\"1\"/>\n");
  struct TCase {
    std::string Name, Xml, Prj, R;
    bool Fatal;
    std::string Want;  // the message, or a part of it
  };
  // Fatal cases must reach Rec.Fatal with exactly the given message. Other cases must reach
  // Rec.Errors with a message that contains the given text.
  const std::vector<TCase> Cases = {
      {"node above K", Maps().K4, "", S.Write("n5R.svm", "0 1:0.5\n0 5:1\n"), true,
       "ERROR: the responsibility file provided refers to non-existing nodes"},
      {"node 0", Maps().K4, "", S.Write("n0R.svm", "0 0:1\n"), true,
       "ERROR: the responsibility file provided refers to non-existing nodes"},
      {"model without nodes", ModelWith(S, "k0.xml", " K=\"4\"", " K=\"0\""), "", "", true,
       "ERROR TGTMBase.DimMatX: number of samples K not set."},
      {"model without dimension", ModelWith(S, "d0.xml", " D=\"4\"", " D=\"0\""), "", "", true,
       "ERROR TGTMFull.DimMean: input space dimension D not set."},
      {"multinomial model", Mn, "", "", false, "ERROR: the model file \"" + Mn + "\" holds a multinomial model"},
      {"unreadable model", S.Write("bad.xml", "<GTM"), "", "", false, "Model file"},
      {"bad responsibility", Maps().K4, "", S.Write("bvR.svm", "0 1:1\n0 2:x\n"), false, "line 2: \"x\" is not a number"},
      {"no colon", Maps().K4, "", S.Write("ncR.svm", "0 1:1 2\n"), false, "is not a node:value pair"},
      {"equal densities", Maps().K4, "", S.Write("eqR.svm", "0 1:1 2:1 3:1 4:1\n"), false,
       "ERROR: all nodes have the same density"},
      {"one value", "", S.Write("oPrj.mat", "t\n0.5\nt\n"), "", false, "fewer than two values"},
      {"bad coordinate", "", S.Write("bPrj.mat", "t\n0.5,1e999\nt\n"), "", false, "\"1e999\" is not a number"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new recorder and form per case, so messages and state from earlier cases are not counted.
    Rec = TRecorder();
    Form = std::make_unique<TFormWistane>(Rec.Dialogs());
    Form->show();
    SetFiles(Maps().K4, Prj(3), GoodR, GoodSdf);
    ASSERT_TRUE(Ok());
    // The state to keep: a field chosen, projections and nodes shown, and record 2 current.
    Choose("V");
    Tick(2, true);
    Tick(3, true);
    Form->BitBtnRightClick();
    const TShown Before = Shown(*Form);
    // The other files of the request are good ones: the failure alone decides.
    SetFiles(C.Xml, C.Prj.empty() ? Prj(3, 0.5) : C.Prj, C.R, Sdf({"p", "q", "r"}));
    EXPECT_FALSE(Ok());
    if (C.Fatal) {
      ASSERT_EQ(Rec.Fatal.size(), 1u);
      EXPECT_EQ(Rec.Fatal[0], C.Want);
      EXPECT_TRUE(Rec.Errors.empty());
    } else {
      ASSERT_EQ(Rec.Errors.size(), 1u);
      EXPECT_NE(Rec.Errors[0].find(C.Want), std::string::npos) << Rec.Errors[0];
      EXPECT_TRUE(Rec.Fatal.empty());
    }
    EXPECT_TRUE(Rec.Ends.empty());
    // The edits are part of the grabbed pixels, so they are set back before comparing.
    SetFiles(Maps().K4, Prj(3), GoodR, GoodSdf);  // the edits as before, to compare the window
    ExpectSame(Shown(*Form), Before);
    EXPECT_FALSE(Form->Loading());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The next request works.
    SetFiles(Maps().K100, Prj(2, 0.25), "", Sdf({"s", "t"}));
    ASSERT_TRUE(Ok()) << (Rec.Errors.empty() ? "" : Rec.Errors.back());
    EXPECT_EQ(Form->LCSMols.Count(), 2);
    // With no responsibility file the 100-node map gives one sample bubble per node.
    EXPECT_EQ(Form->LCSSamples.Count(), 100);
    EXPECT_EQ(Form->CurrMol(), 0);
    EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 1 -|- ");
  }
}

// A record that cannot be shown ends that record change: the picture, the marker, the node
// bubbles and the label keep the record shown before, and the next record shows.
TEST_F(FormTest, RecordFailuresEndTheRecordChangeOnly) {
  auto BadX = ChainRecord("bad x", 3, "C", "");
  // Puts a comma into the first coordinate field of an atom line, so that line no longer reads as
  // a number.
  BadX.replace(BadX.find("    0.0000    0.0000"), 10, "    1,2000");
  std::string Binary = ChainRecord("bin", 3, "C", "");
  // The record's opening bytes are replaced by binary ones; per the expected message, the entry is
  // then named "ELF".
  Binary.replace(0, 3, std::string("\x7f" "ELF\x02\x01\x01\0\0", 9));
  // The counts line is replaced by binary bytes.
  Binary.replace(Binary.find("  3  2  0"), 9, std::string("\x01\x02\xff\0\0\0\0\0\0", 9));
  // A one-atom record with no bonds, which reads but cannot be drawn; that is reported as an
  // error, not a fatal message.
  const std::string Single = Record("single", AtomLine(0, 0, "C"), "", 1, 0, "");
  struct TCase {
    std::string Name, Record;
    bool Fatal;
    std::string Want;
  };
  const std::string Sdf = S.P("r.sdf");
  const std::vector<TCase> Cases = {
      {"bad coordinate", BadX, true, "ERROR: reading sdf entry bad x (file \"" + Sdf + "\", record 2)"},
      {"binary record", Binary, true, "ERROR: reading sdf entry ELF (file \"" + Sdf + "\", record 2)"},
      {"undrawable molecule", Single, false, "ERROR: the molecule of record 2 cannot be drawn"},
  };
  const std::string R = S.Write("rR.svm", "0 1:1\n0 2:1\n0 3:1\n0 4:0.5\n");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Rec = TRecorder();
    Form = std::make_unique<TFormWistane>(Rec.Dialogs());
    Form->show();
    // The bad record is record 2 of four, right after the record shown first.
    WriteFile(Sdf, ChainRecord("one", 3, "C", "") + C.Record + ChainRecord("three", 4, "N", "") +
                       ChainRecord("four", 5, "O", ""));
    SetFiles(Maps().K4, Prj(4), R, Sdf);
    ASSERT_TRUE(Ok()) << (Rec.Errors.empty() ? "" : Rec.Errors[0]);
    Tick(2, true);
    Tick(3, true);
    const QImage Picture = Form->MolImage();
    const std::string Marker = PointsText(Form->LCSEmphasize), Bubbles = PointsText(Form->LCSResp);
    EXPECT_FALSE(Run([this] { Form->BitBtnRightClick(); }));
    if (C.Fatal) {
      ASSERT_EQ(Rec.Fatal.size(), 1u);
      EXPECT_EQ(Rec.Fatal[0], C.Want);
    } else {
      ASSERT_EQ(Rec.Errors.size(), 1u);
      EXPECT_NE(Rec.Errors[0].find(C.Want), std::string::npos) << Rec.Errors[0];
    }
    EXPECT_TRUE(Rec.Ends.empty());
    EXPECT_TRUE(Form->MolImage() == Picture);
    EXPECT_EQ(PointsText(Form->LCSEmphasize), Marker);
    EXPECT_EQ(PointsText(Form->LCSResp), Bubbles);
    EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 1 -|- ");
    // The failed record is the current one, so that Next steps past it.
    EXPECT_EQ(Form->CurrMol(), 1);
    EXPECT_EQ(Form->MaskEditGoto->text(), "2");
    ASSERT_TRUE(Run([this] { Form->BitBtnRightClick(); }));
    EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 3 -|- ");
    EXPECT_EQ(Form->LCSEmphasize.Item(0).X, Form->LCSMols.Item(2).X);
    EXPECT_FALSE(Form->MolImage() == Picture);

    // As the first record of a new map: the map is shown, the picture is empty, and the
    // next record shows.
    Rec = TRecorder();
    Form = std::make_unique<TFormWistane>(Rec.Dialogs());
    Form->show();
    WriteFile(Sdf, C.Record + ChainRecord("two", 3, "C", ""));
    SetFiles(Maps().K4, Prj(2), R, Sdf);
    EXPECT_FALSE(Ok());
    EXPECT_EQ(Rec.Fatal.size() + Rec.Errors.size(), 1u);
    EXPECT_EQ(Form->LCSMols.Count(), 2);
    EXPECT_TRUE(Form->CGPlotsItems[3]->isEnabled());
    EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record:");
    const QImage& Img = Form->MolImage();
    EXPECT_EQ(Img.convertToFormat(QImage::Format_RGB32).pixel(Img.width() / 2, Img.height() / 2), qRgb(255, 255, 255));
    ASSERT_TRUE(Run([this] { Form->BitBtnRightClick(); }));
    EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 2 -|- ");
  }
}

TEST_F(FormTest, FailuresOfTheRecordDisplay) {
  struct TCase {
    std::string Name, Xml, Prj, R, Sdf, Want;
  };
  const std::vector<TCase> Cases = {
      {"no record", "", Prj(2), "", S.Write("nr.sdf", "just text\n> <A>\n1\n"), "holds no record"},
      {"no projection point", "", Prj(0), "", Sdf({"a", "b"}), "ERROR: record 1 has no projection point"},
      {"all responsibilities 0", Maps().K4, Prj(2), S.Write("zR.svm", "0 1:0\n0 2:1 3:0.5\n"), Sdf({"a", "b"}),
       "ERROR: record 1 has no responsibility above 0"},
  };
  for (const TCase& C : Cases) {
    // The same form serves every case; only the errors are cleared in between.
    Rec.Errors.clear();
    SetFiles(C.Xml, C.Prj, C.R, C.Sdf);
    EXPECT_FALSE(Ok()) << C.Name;
    ASSERT_EQ(Rec.Errors.size(), 1u) << C.Name;
    EXPECT_NE(Rec.Errors[0].find(C.Want), std::string::npos) << C.Name << ": " << Rec.Errors[0];
    EXPECT_TRUE(Rec.Fatal.empty());
    EXPECT_TRUE(Rec.Ends.empty()) << C.Name;
  }
  // "End program" ends with exit code 1.
  Rec.GoOn = false;
  EXPECT_FALSE(Run([this] { Form->BitBtnFirstClick(); }));
  EXPECT_EQ(Rec.Ends, std::vector<int>{1});
}

// While a map loads the window handles its events: it repaints, shows the busy cursor and
// what it reads in its title, and takes no second OK.
TEST_F(FormTest, ALoadSaysWhatItDoesAndStaysResponsive) {
  std::string Lines;
  // 30000 lines, more than one read block, so the load yields to events between blocks.
  for (int i = 0; i < 30000; ++i)
    Lines += "-1.5 " + std::to_string(i % 97 + 1) + ":0.25 " + std::to_string(i % 89 + 1) + ":0.125 " +
             std::to_string(i % 83 + 1) + ":0.0625 100:0.5\n";
  const std::string R = S.Write("longR.svm", Lines);
  ASSERT_GT(Lines.size(), kWistaneReadBlock);
  SetFiles(Maps().K100, Prj(3), R, Sdf({"a", "b", "c"}));
  std::vector<std::string> Titles;
  int Busy = 0, Ticks = 0, SecondOk = 0;
  QTimer T;
  // A zero-interval timer fires whenever the event loop runs during the load. Each tick records
  // the title and whether the wait cursor is set.
  QObject::connect(&T, &QTimer::timeout, [&] {
    ++Ticks;
    Titles.push_back(Form->windowTitle().toStdString());
    if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor) ++Busy;
    if (Ticks == 1) {
      // A click on OK now is no new request.
      Form->BtOK->click();
      // The second click must leave the first load running rather than start a new one.
      SecondOk = Form->Loading() ? 1 : 0;
    }
  });
  T.start(0);
  ASSERT_TRUE(Ok()) << (Rec.Errors.empty() ? "" : Rec.Errors.back());
  T.stop();
  ASSERT_GE(Ticks, 2);
  EXPECT_EQ(Busy, Ticks);
  EXPECT_EQ(SecondOk, 1);
  // Progress in the title groups thousands with a space.
  EXPECT_NE(std::find(Titles.begin(), Titles.end(), "KESTO/Wistane - reading responsibilities 30 000"), Titles.end());
  EXPECT_EQ(Form->windowTitle(), "KESTO/Wistane");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Ub1(Form->VResponsibility()), 30000);
  EXPECT_TRUE(Rec.Errors.empty());
  // Without a load in progress nothing handles the window's events behind a handler's back.
  int Late = 0;
  // Outside a load no handler runs the event loop, so this timer must not fire during
  // BitBtnRightClick.
  QTimer::singleShot(0, [&] { ++Late; });
  Form->BitBtnRightClick();
  EXPECT_EQ(Late, 0);
}

// A series that fails when the chart looks for the point under the mouse.
class TFailingSeries : public TBubbleSeries {
public:
  using TBubbleSeries::TBubbleSeries;
  // Raises a fatal error whenever the chart asks this series what lies under a point.
  double selectTest(const QPointF&, bool, QVariant*) const override {
    FatalError("ERROR: the series cannot be searched");
  }
};

// A failure in the chart's own event handling (the crosshair following the mouse) leaves no
// Qt event handler: it is shown once that event is over, and the window goes on.
TEST_F(FormTest, AFailureInTheChartsOwnEventsEndsThatEventOnly) {
  SetFiles(Maps().K4, Prj(3), "", Sdf({"a", "b", "c"}));
  ASSERT_TRUE(Ok());
  Tick(2, true);  // the crosshair follows the mouse
  QApplication::processEvents();
  TWistaneChart* C = Form->ChGTMLatent;
  TListChartSource Src{2};
  // Src lives on the stack and must outlive Bad; Bad is removed from the chart before the test
  // ends.
  auto* Bad = new TFailingSeries(C->xAxis, C->yAxis, &Src);
  QTest::mouseMove(C, PixelOf(Form->LCSMols.Item(1)));
  // Up to three event passes, since the failure is reported only once the mouse event is over.
  for (int i = 0; i < 3 && Rec.Fatal.empty(); ++i) QApplication::processEvents();
  ASSERT_EQ(Rec.Fatal.size(), 1u);
  EXPECT_EQ(Rec.Fatal[0], "ERROR: the series cannot be searched");
  EXPECT_TRUE(Rec.Errors.empty());
  EXPECT_TRUE(Rec.Ends.empty());
  // QCustomPlot's removePlottable also deletes the series.
  C->removePlottable(Bad);
  QTest::mouseMove(C, PixelOf(Form->LCSMols.Item(2)));
  EXPECT_TRUE(C->CrosshairShown());
  ASSERT_TRUE(Run([this] { Form->BitBtnRightClick(); }));
  EXPECT_EQ(Form->LblMolRec->text(), "Looking at Record: 2 -|- ");
}

TEST_F(FormTest, ColouringWithoutChoiceOrPoints) {
  SetFiles("", Prj(3), "", Sdf({"a", "b", "c"}));
  ASSERT_TRUE(Ok());
  // With no field chosen the change handler reports an error instead of colouring.
  Form->CBProp->setCurrentIndex(-1);
  EXPECT_FALSE(Run([this] { Form->CBPropChange(); }));
  ASSERT_EQ(Rec.Errors.size(), 1u);
  EXPECT_NE(Rec.Errors[0].find("no SDF field is chosen"), std::string::npos);
  // A header after the last "$$$$" belongs to no record.
  const std::string T = ChainRecord("a", 3, "C", Field("V", "p")) + ChainRecord("b", 3, "C", Field("V", "q")) +
                        "tail\n> <V>\nr\n";
  SetFiles("", Prj(2), "", S.Write("t.sdf", T));
  ASSERT_TRUE(Ok());
  Choose("V");
  EXPECT_EQ(Form->LMolPropValIdx().Items(), (std::vector<std::string>{"p", "q"}));
  // Two values, p and q, give two ranks, so q is white.
  EXPECT_EQ(Form->LCSMols.Item(1).Color, 0xFFFFFFu);
}

}  // namespace
