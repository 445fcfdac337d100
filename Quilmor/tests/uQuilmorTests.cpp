// Quilmor's window without GL: controls and layout, the camera control by mouse, wheel
// and keyboard, the point-size and background controls, the pickers, Quit, and "OK" with
// its failures in the error dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Quilmor/tests/FailingLoads.h"
#include "Quilmor/tests/TestFiles.h"
#include "Quilmor/uQuilmor.h"

namespace {

// Records what the form asks of its injected dialogs: the queued picker answers, how many times
// the picker opened, the texts of error and fatal messages, the error dialog's answer, and every
// exit code asked for.
struct TSeen {
  std::deque<std::optional<std::string>> Answers;  // of the open dialog
  int Opened = 0;
  std::vector<std::string> Errors;
  // The answer every error dialog gives. The last failing-load check sets it false and then
  // expects exit code 1 in Ends.
  bool GoOn = true;
  std::vector<int> Ends;
};

// Builds dialogs that never show a window. The lambdas hold S by reference, so S must outlive
// every form built with them.
TQuilmorDialogs Dialogs(TSeen& S) {
  TQuilmorDialogs D;
  D.OpenFile = [&S](QWidget*) -> std::optional<std::string> {
    ++S.Opened;
    // An empty queue acts as a cancelled picker, so the edit keeps its text.
    if (S.Answers.empty()) return std::nullopt;
    auto A = S.Answers.front();
    S.Answers.pop_front();
    return A;
  };
  D.Guard.ErrorDialog = [&S](QWidget*, const std::string& Text) {
    S.Errors.push_back(Text);
    return S.GoOn;
  };
  // The prefix keeps fatal messages apart from error dialog texts in the same list.
  D.Guard.FatalMessage = [&S](const std::string& Text) { S.Errors.push_back("fatal: " + Text); };
  D.Guard.Terminate = [&S](int Code) { S.Ends.push_back(Code); };
  return D;
}

class FormTest : public testing::Test {
protected:
  // Seen is declared before Form, so it is constructed first and the dialog lambdas refer to a
  // live object.
  FormTest() : Form(Dialogs(Seen)) {}
  TGLCamera& Cam() { return Form.GLSmain.GLCam; }
  // Loads the bundled fixture through the edits and a real click on OK, so the bound handler and
  // its guard run. Later checks expect 2 instance points, 5 manifold nodes and 30 mesh triangles
  // from it.
  void LoadFixture() {
    Form.EdDataPoints->setText(QString::fromStdString(Fixture("data2.mat")));
    Form.EdWPhi->setText(QString::fromStdString(Fixture("wphi5.mat")));
    Form.EdXML->setText(QString::fromStdString(Fixture("model5.xml")));
    QTest::mouseClick(Form.BtOK, Qt::LeftButton);
  }
  void Wheel(int Delta) {
    const QPointF P(100, 100);
    // Sends a vertical wheel event straight to the view: 120 is one notch, and the tests expect
    // -120 to zoom in by 0.9.
    QWheelEvent E(P, Form.GLSViewer->mapToGlobal(P), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(Form.GLSViewer, &E);
    // The handlers leave Handled untouched, so the tests expect the event to end unaccepted.
    LastWheelAccepted = E.isAccepted();
  }

  TSeen Seen;
  TFrmQuilmor Form;
  bool LastWheelAccepted = true;
};

TEST_F(FormTest, ControlsOfTheDesign) {
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("KESTO/Quilmor"));
  // Design coordinates are scaled and rounded as the form does itself; at a scale of 1.25, for
  // example, the width 729 becomes 911.25, rounded to 911.
  const double S = Form.Scale();
  const auto R = [S](double V) { return static_cast<int>(std::lround(V * S)); };
  EXPECT_EQ(Form.width(), R(729));
  EXPECT_EQ(Form.height(), R(771));
  struct TCtl {
    QWidget* W;
    const char* Name;
    int X, Y, Width, Height;
  };
  const TCtl Ctl[] = {
      {Form.GLSViewer, "GLSViewer", 0, 0, 729, 640},          {Form.TrackBar1, "TrackBar1", 0, 640, 200, 31},
      {Form.RadioBackground1, "RadioBackground1", 296, 647, 142, 24},
      {Form.RadioBackground2, "RadioBackground2", 448, 647, 146, 24},
      {Form.EdDataPoints, "EdDataPoints", 5, 679, 572, 28},    {Form.EdWPhi, "EdWPhi", 5, 709, 573, 28},
      {Form.EdXML, "EdXML", 5, 739, 574, 28},                  {Form.BtDataPoints, "BtDataPoints", 582, 681, 75, 25},
      {Form.BtWPhi, "BtWPhi", 583, 711, 75, 25},               {Form.BtXML, "BtXML", 584, 741, 75, 25},
      {Form.BtQuit, "BtQuit", 664, 695, 60, 33},               {Form.BtOK, "BtOK", 664, 733, 60, 33},
  };
  for (const auto& C : Ctl) {
    EXPECT_EQ(C.W->objectName().toStdString(), C.Name);
    // Each control must sit exactly on its scaled design rectangle.
    EXPECT_EQ(C.W->geometry(), QRect(R(C.X), R(C.Y), R(C.Width), R(C.Height))) << C.Name;
  }
  EXPECT_EQ(Form.Label1->text(), QStringLiteral("Nodes size"));
  EXPECT_EQ(Form.Label1->pos(), QPoint(R(200), R(647)));
  EXPECT_EQ(Form.RadioBackground1->text(), QStringLiteral("Black background"));
  EXPECT_TRUE(Form.RadioBackground1->isChecked());
  EXPECT_EQ(Form.RadioBackground2->text(), QStringLiteral("White background"));
  EXPECT_EQ(Form.EdDataPoints->text(), QStringLiteral("File of 3D PCA coordinates of instances (.mat)"));
  EXPECT_EQ(Form.EdWPhi->text(), QStringLiteral("File of 3D PCA coordinates of manifold (.mat)"));
  EXPECT_EQ(Form.EdXML->text(), QStringLiteral("GTM model file (.xml)"));
  for (QPushButton* B : {Form.BtDataPoints, Form.BtWPhi, Form.BtXML}) EXPECT_EQ(B->text(), QStringLiteral("..."));
  EXPECT_EQ(Form.BtQuit->text(), QStringLiteral("Quit"));
  EXPECT_EQ(Form.BtOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(Form.TrackBar1->minimum(), 0);
  EXPECT_EQ(Form.TrackBar1->maximum(), 10);
  EXPECT_EQ(Form.TrackBar1->value(), 0);

  // The scene at start: black, the camera at (6, 5, 4) on the origin, both point sets and
  // the mesh empty.
  EXPECT_EQ(Form.GLSmain.Buffer.BackgroundColor, clrBlack);
  EXPECT_EQ(Cam().Position(), QVector3D(6.0f, 5.0f, 4.0f));
  EXPECT_EQ(Cam().TargetPosition(), QVector3D(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(Cam().FocalLength(), 50.0f);
  EXPECT_EQ(Cam().DepthOfView(), 100.0f);
  EXPECT_EQ(Cam().SceneScale(), 5.0f);
  EXPECT_TRUE(Form.GLSmain.GLPts.Positions().empty());
  EXPECT_TRUE(Form.GLSmain.GLPtsW.Positions().empty());
  EXPECT_TRUE(Form.GLSmain.GLwMesh.Vertices().empty());
  // The global translate mode starts off, because the constructor's FormCreate clears it.
  EXPECT_FALSE(bTranslate);
  // The default view's width spans a half angle of tangent 0.19 at any screen density.
  EXPECT_NEAR(Cam().HalfFieldTangent(Form.GLSViewer->width(), Form.GLSViewer->LensDpi()), 0.1929, 2e-3);

  // Tab order of the design.
  const std::vector<QWidget*> Order = {Form.GLSViewer,    Form.BtOK,   Form.BtQuit, Form.EdDataPoints,
                                       Form.EdWPhi,       Form.EdXML,  Form.BtDataPoints, Form.BtWPhi,
                                       Form.BtXML,        Form.TrackBar1, Form.RadioBackground2,
                                       Form.RadioBackground1};
  // The next control that takes focus by Tab (labels are in the chain but take none).
  const auto NextTab = [](QWidget* W) {
    // Walks the focus chain, skipping widgets such as Label1 whose focus policy lacks Tab focus.
    do W = W->nextInFocusChain();
    while (!(W->focusPolicy() & Qt::TabFocus));
    return W;
  };
  // Every adjacent pair of Order must be linked; a failure names the widget before the broken
  // link.
  for (std::size_t i = 1; i < Order.size(); ++i)
    EXPECT_EQ(NextTab(Order[i - 1]), Order[i]) << Order[i - 1]->objectName().toStdString();
}

// A hidden window gets its resize event when shown (the 3D view cannot be shown on the
// offscreen platform); here it comes at once.
void ResizeNow(TFrmQuilmor& Form, QSize Size) {
  // The event carries the size actually applied, which the minimum size may have clamped.
  const QSize Old = Form.size();
  Form.resize(Size);
  QResizeEvent E(Form.size(), Old);
  QApplication::sendEvent(&Form, &E);
}

// Growing the window by 100 by 50: the view stretches both ways, the edit widens by 100 and moves
// down 50, OK moves right and down, and the slider only moves down.
TEST_F(FormTest, AnchorsFollowTheWindow) {
  const QRect View = Form.GLSViewer->geometry(), Ed = Form.EdXML->geometry(), Ok = Form.BtOK->geometry(),
              Bar = Form.TrackBar1->geometry();
  ResizeNow(Form, Form.size() + QSize(100, 50));
  EXPECT_EQ(Form.GLSViewer->geometry(), View.adjusted(0, 0, 100, 50));
  EXPECT_EQ(Form.EdXML->geometry(), Ed.adjusted(0, 50, 100, 50));
  EXPECT_EQ(Form.BtOK->geometry(), Ok.translated(100, 50));
  EXPECT_EQ(Form.TrackBar1->geometry(), Bar.translated(0, 50));
}

// How much wider (or higher) the text of W is than the room W gives it: 0 or less fits.
int Overrun(QWidget* W) {
  const QFontMetrics M(W->font());
  const QStyle* St = W->style();
  // Starts at -1, so a widget without text, or of a class not handled below, counts as fitting.
  int O = -1;
  const auto Take = [&](const QString& T, int RoomW, int RoomH) {
    if (T.isEmpty()) return;
    // The larger of the width and height overruns wins.
    O = std::max({O, M.horizontalAdvance(T) - RoomW, M.height() - RoomH});
  };
  if (auto* L = qobject_cast<QLabel*>(W)) {
    Take(L->text(), L->contentsRect().width(), L->contentsRect().height());
  } else if (auto* E = qobject_cast<QLineEdit*>(W)) {
    // Frame, the edit's own 2-pixel margin on each side, and a cursor's width.
    const int Frame = St->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, E);
    // With a frame of 1, for example, the text gets the width minus 7 pixels.
    Take(E->text(), E->width() - 2 * Frame - 4 - 1, E->height() - 2 * Frame);
  } else if (auto* R = qobject_cast<QRadioButton*>(W)) {
    const int Indicator = St->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, R) +
                          St->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, R);
    Take(R->text(), R->width() - Indicator, R->height());
  } else if (auto* B = qobject_cast<QPushButton*>(W)) {
    // Only the style's button margin is taken from the width; the height is the whole button.
    Take(B->text(), B->width() - St->pixelMetric(QStyle::PM_ButtonMargin, nullptr, B), B->height());
  }
  return O;
}

// Checks at the current size that every named control lies inside the window, is not empty, fits
// its text, and overlaps no other control.
void ExpectSoundLayout(const TFrmQuilmor& Form, const std::string& What) {
  SCOPED_TRACE(What);
  std::vector<QWidget*> All;
  for (QWidget* W : Form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!W->isWindow() && !W->objectName().isEmpty()) All.push_back(W);
  // The 12 controls of the design table plus Label1.
  ASSERT_EQ(All.size(), 13u);  // every control of the window
  for (QWidget* W : All) {
    const std::string Name = W->objectName().toStdString();
    EXPECT_TRUE(Form.rect().contains(W->geometry())) << Name << " lies outside the window";
    EXPECT_FALSE(W->geometry().isEmpty()) << Name;
    EXPECT_LE(Overrun(W), 0) << "the text of " << Name << " does not fit";
  }
  // Each pair is compared once.
  for (std::size_t i = 0; i < All.size(); ++i)
    for (std::size_t j = i + 1; j < All.size(); ++j)
      EXPECT_FALSE(All[i]->geometry().intersects(All[j]->geometry()))
          << All[i]->objectName().toStdString() << " overlaps " << All[j]->objectName().toStdString();
}

TEST_F(FormTest, NothingOverlapsOrIsCutAtTheSmallestAndALargeSize) {
  // The edits hold their hints, the longest texts they show.
  ExpectSoundLayout(Form, "design size");
  const auto R = [&](double V) { return static_cast<int>(std::lround(V * Form.Scale())); };
  EXPECT_EQ(Form.minimumSize(), QSize(R(600), R(300)));
  // Asks for less than the minimum; the next line expects Qt to clamp the size to it.
  ResizeNow(Form, QSize(R(100), R(100)));
  ASSERT_EQ(Form.size(), Form.minimumSize());
  ExpectSoundLayout(Form, "smallest size");
  ResizeNow(Form, QSize(R(1500), R(1200)));
  ExpectSoundLayout(Form, "large size");
  // At the large size the stretched view still ends exactly where the slider row begins.
  EXPECT_EQ(Form.GLSViewer->geometry().bottom() + 1, Form.TrackBar1->y());
}

TEST_F(FormTest, LeftDragOrbitsRightDragOnlyTracks) {
  // A press only records the point; the camera does not move.
  Form.GLSViewerMouseDown(EMouseButton::mbLeft, ssLeft, 100, 100);
  EXPECT_EQ(MX, 100);
  EXPECT_EQ(MY, 100);
  const double D0 = Cam().DistanceToTarget();
  TGLCamera Expected = Cam();
  // The orbit takes the vertical and then the horizontal movement times 0.8: (100 - 90) · 0.8 = 8
  // and (100 - 120) · 0.8 = -16.
  Expected.MoveAroundTarget(static_cast<float>((100 - 90) * 0.8), static_cast<float>((100 - 120) * 0.8));
  Form.GLSViewerMouseMove(ssLeft, 120, 90);
  EXPECT_EQ(Cam().Position(), Expected.Position());
  // An orbit keeps the distance to the target.
  EXPECT_NEAR(Cam().DistanceToTarget(), D0, 1e-4);
  EXPECT_EQ(MX, 120);
  EXPECT_EQ(MY, 90);

  // The right button moves nothing, but the last position follows.
  const QVector3D Before = Cam().Position();
  // Right button without the left: the camera must stay put.
  Form.GLSViewerMouseMove(ssRight, 300, 10);
  EXPECT_EQ(Cam().Position(), Before);
  EXPECT_EQ(MX, 300);
  EXPECT_EQ(MY, 10);

  // Through the view's own events: a move without a button only tracks.
  QMouseEvent Move(QEvent::MouseMove, QPointF(40, 50), Form.GLSViewer->mapToGlobal(QPointF(40, 50)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // The view turns its Qt events into the form's handlers, so this checks the whole path.
  QApplication::sendEvent(Form.GLSViewer, &Move);
  EXPECT_EQ(Cam().Position(), Before);
  EXPECT_EQ(MX, 40);
  EXPECT_EQ(MY, 50);
}

TEST_F(FormTest, TranslateModeByShiftKey) {
  // A key without Shift does not start it; Shift itself does.
  QTest::keyPress(Form.GLSViewer, Qt::Key_A);
  EXPECT_FALSE(bTranslate);
  // Shift is pressed with no modifier flag; the test expects the view to report Shift for the key
  // itself.
  QTest::keyPress(Form.GLSViewer, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_TRUE(bTranslate);
  // A key without Shift keeps it.
  Form.GLSViewerKeyDown(Qt::Key_B, 0);
  // The handler reads only the shift state, and no state here means no change.
  EXPECT_TRUE(bTranslate);

  // A drag moves the camera by 0.8 a pixel in the target's frame; the target stays.
  Form.GLSViewerMouseDown(EMouseButton::mbLeft, ssLeft | ssShift, 50, 50);
  // The move is (50 - 45, 50 - 52) = (5, -2) pixels, so the camera translates by (4, -1.6, 0): x
  // goes from 6 to 10 and y from 5 to 3.4.
  Form.GLSViewerMouseMove(ssLeft | ssShift, 45, 52);
  EXPECT_FLOAT_EQ(Cam().Position().x(), 6.0f + 4.0f);
  EXPECT_FLOAT_EQ(Cam().Position().y(), 5.0f - 1.6f);
  EXPECT_FLOAT_EQ(Cam().Position().z(), 4.0f);
  EXPECT_EQ(Cam().TargetPosition(), QVector3D(0.0f, 0.0f, 0.0f));

  // Any key release ends it, and so does a button release.
  QTest::keyRelease(Form.GLSViewer, Qt::Key_B);
  EXPECT_FALSE(bTranslate);
  // Any key pressed while Shift is held turns the mode back on.
  Form.GLSViewerKeyDown(Qt::Key_Shift, ssShift);
  EXPECT_TRUE(bTranslate);
  QTest::mouseRelease(Form.GLSViewer, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 10));
  EXPECT_FALSE(bTranslate);
}

TEST_F(FormTest, WheelZoomsAndIsNotHandled) {
  const double D0 = Cam().DistanceToTarget();
  // Each notch multiplies the distance by 0.9, so ten notches give 0.9^10, about 0.349.
  for (int i = 0; i < 10; ++i) Wheel(-120);
  EXPECT_NEAR(Cam().DistanceToTarget() / D0, std::pow(0.9, 10), 1e-5);
  EXPECT_FALSE(LastWheelAccepted);

  // Puts the camera back at its start; the target is unchanged, so the distance is D0 again.
  Cam().SetPosition(QVector3D(6.0f, 5.0f, 4.0f));
  Wheel(-120);
  Wheel(120);
  // One notch in and one out leave 0.9 · 1.1 = 0.99.
  EXPECT_NEAR(Cam().DistanceToTarget() / D0, 0.99, 1e-6);
  EXPECT_FALSE(LastWheelAccepted);
  // Half steps of a fine wheel add up to one.
  Wheel(60);
  EXPECT_NEAR(Cam().DistanceToTarget() / D0, 0.99, 1e-6);
  Wheel(60);
  EXPECT_NEAR(Cam().DistanceToTarget() / D0, 0.99 * 1.1, 1e-6);
}

TEST_F(FormTest, BackgroundIsTheCheckedRadiosColour) {
  // Checking one radio unchecks the other; both report toggled.
  Form.RadioBackground2->setChecked(true);
  EXPECT_EQ(Form.GLSmain.Buffer.BackgroundColor, clrWhite);
  Form.RadioBackground1->setChecked(true);
  EXPECT_EQ(Form.GLSmain.Buffer.BackgroundColor, clrBlack);
  // The change reports in either order leave the checked one's colour.
  Form.RadioBackground2->setChecked(true);
  // Calling both handlers directly with radio 2 checked: only its handler sets a colour, whatever
  // the order.
  Form.RadioBackground2Change();
  Form.RadioBackground1Change();
  EXPECT_EQ(Form.GLSmain.Buffer.BackgroundColor, clrWhite);
  Form.RadioBackground1Change();
  Form.RadioBackground2Change();
  EXPECT_EQ(Form.GLSmain.Buffer.BackgroundColor, clrWhite);
}

TEST_F(FormTest, TrackBarSizesUntilOK) {
  // The size is the value plus 5: 10 gives 15, and 3 gives 8.
  Form.TrackBar1->setValue(10);
  EXPECT_EQ(Form.GLSmain.GLPts.Size(), 15.0f);
  EXPECT_EQ(Form.GLSmain.GLPtsW.Size(), 15.0f);
  Form.TrackBar1->setValue(3);
  EXPECT_EQ(Form.GLSmain.GLPts.Size(), 8.0f);
  Form.TrackBar1->setValue(10);
  // The test expects a load to set both sizes back to 5 while the slider keeps showing 10.
  LoadFixture();
  ASSERT_TRUE(Seen.Errors.empty()) << Seen.Errors.front();
  EXPECT_EQ(Form.GLSmain.GLPts.Size(), 5.0f);
  EXPECT_EQ(Form.GLSmain.GLPtsW.Size(), 5.0f);
  EXPECT_EQ(Form.TrackBar1->value(), 10);
  EXPECT_EQ(Form.GLSmain.GLPts.Positions().size(), 2u);
  EXPECT_EQ(Form.GLSmain.GLPtsW.Positions().size(), 5u);
  EXPECT_EQ(Form.GLSmain.GLwMesh.TriangleCount(), 30u);
}

TEST_F(FormTest, PickersSetTheirEditOnlyWhenConfirmed) {
  struct TPick {
    QPushButton* B;
    QLineEdit* E;
  };
  for (const TPick& P : {TPick{Form.BtDataPoints, Form.EdDataPoints}, TPick{Form.BtWPhi, Form.EdWPhi},
                         TPick{Form.BtXML, Form.EdXML}}) {
    const QString Before = P.E->text();
    // The first answer cancels and the second confirms; the path, space included, must land in the
    // edit unchanged.
    Seen.Answers = {std::nullopt, std::string("/data/run 1/a.mat")};
    QTest::mouseClick(P.B, Qt::LeftButton);
    EXPECT_EQ(P.E->text(), Before);
    QTest::mouseClick(P.B, Qt::LeftButton);
    EXPECT_EQ(P.E->text(), QStringLiteral("/data/run 1/a.mat"));
  }
  // Two opens for each of the three pickers.
  EXPECT_EQ(Seen.Opened, 6);
}

// What the window shows: the scene's points, colours, wire-frame and sizes, the camera,
// the background and the caption.
struct TShown {
  std::vector<TVec3f> Pts, PtsW, Corners;
  std::vector<TColour4f> PtsColors, PtsWColors;
  std::vector<std::uint32_t> Edges;
  std::size_t Vertices;
  float Size, SizeW;
  QVector3D Camera;
  TColour4f Background;
  QString Caption;

  // Copies every shown property, so later changes to the form cannot alter this snapshot.
  explicit TShown(const TFrmQuilmor& F)
      : Pts(F.GLSmain.GLPts.Positions()), PtsW(F.GLSmain.GLPtsW.Positions()), Corners(F.GLSmain.GLwMesh.Corners()),
        PtsColors(F.GLSmain.GLPts.Colors()), PtsWColors(F.GLSmain.GLPtsW.Colors()), Edges(F.GLSmain.GLwMesh.Edges()),
        Vertices(F.GLSmain.GLwMesh.Vertices().size()), Size(F.GLSmain.GLPts.Size()), SizeW(F.GLSmain.GLPtsW.Size()),
        Camera(F.GLSmain.GLCam.Position()), Background(F.GLSmain.Buffer.BackgroundColor), Caption(F.windowTitle()) {}
  // The defaulted comparison checks every member, so any change to points, colours, edges, sizes,
  // camera, background or caption fails it.
  bool operator==(const TShown&) const = default;
};

TEST_F(FormTest, FailedLoadKeepsTheSceneOnViewAndTheNextLoadWorks) {
  TTempDir Dir;
  // A second good scene, to show that the window goes on: one node more far away.
  const std::string GoodData = Dir.Write("good.mat", Block("Z3D", {"9,9,9"}));
  const std::string GoodWPhi = Dir.Write("goodw.mat", Block("WPhi3D", {"0,0,0", "1,1,1"}));
  const std::string GoodXML = Dir.Write("good.xml", ModelLines({"0,0", "1,0"}));
  // Each case gives a name, three paths, and a part of the message the error dialog must show.
  for (const TFailingLoad& C : FailingLoads(Dir)) {
    SCOPED_TRACE(C.Name);
    Seen.Errors.clear();
    LoadFixture();
    ASSERT_TRUE(Seen.Errors.empty()) << Seen.Errors.front();
    // Alternating 3 and 4 gives sizes of 8 or 9, never the 5 a load sets, so a failed load that
    // touched the sizes would show.
    Form.TrackBar1->setValue(Form.TrackBar1->value() == 3 ? 4 : 3);  // a size of its own
    // The background flips each round for the same reason.
    Form.RadioBackground2->setChecked(!Form.RadioBackground2->isChecked());
    const TShown Before(Form);
    ASSERT_EQ(Before.Pts.size(), 2u);

    Form.EdDataPoints->setText(QString::fromStdString(C.Data));
    Form.EdWPhi->setText(QString::fromStdString(C.Manifold));
    Form.EdXML->setText(QString::fromStdString(C.Model));
    QTest::mouseClick(Form.BtOK, Qt::LeftButton);
    // A failed OK reports exactly once.
    ASSERT_EQ(Seen.Errors.size(), 1u);
    EXPECT_NE(Seen.Errors[0].find(C.Says), std::string::npos) << Seen.Errors[0];
    // A failed load must leave everything on view as it was.
    EXPECT_TRUE(TShown(Form) == Before);
    // The error dialog answered go on, so no exit is asked for.
    EXPECT_TRUE(Seen.Ends.empty());

    Form.EdDataPoints->setText(QString::fromStdString(GoodData));
    Form.EdWPhi->setText(QString::fromStdString(GoodWPhi));
    Form.EdXML->setText(QString::fromStdString(GoodXML));
    QTest::mouseClick(Form.BtOK, Qt::LeftButton);
    // Still one error: the good load adds none.
    EXPECT_EQ(Seen.Errors.size(), 1u);
    EXPECT_EQ(Form.GLSmain.GLPts.Positions().size(), 1u);
    EXPECT_EQ(Form.GLSmain.GLPtsW.Positions().size(), 2u);
    EXPECT_EQ(Form.GLSmain.GLPts.Size(), 5.0f);
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("KESTO/Quilmor - good.mat, block 1 of 1"));
  }

  // "End program" in the error dialog asks for exit code 1.
  Seen.GoOn = false;
  // Now the error dialog answers stop, and the test expects the guard to ask Terminate for code 1.
  Form.EdDataPoints->setText(QStringLiteral("no such file"));
  QTest::mouseClick(Form.BtOK, Qt::LeftButton);
  EXPECT_EQ(Seen.Ends, std::vector<int>{1});
}

TEST_F(FormTest, CaptionAndOutputTellWhichRunIsShown) {
  TTempDir Dir;
  // Two blocks in one file, as two runs of the trainer leave it.
  auto Lines = Block("Z3D", {"0.5,1,-2", "-1,0,0"});
  const auto Second = Block("Z3D", {"0,0,0"});
  Lines.insert(Lines.end(), Second.begin(), Second.end());
  const std::string Runs = Dir.Write("runsZ3D.mat", Lines);
  Form.EdDataPoints->setText(QString::fromStdString(Runs));
  Form.EdWPhi->setText(QString::fromStdString(Fixture("wphi5.mat")));
  Form.EdXML->setText(QString::fromStdString(Fixture("model5.xml")));
  // The warning about several blocks goes to stdout, which is captured here.
  testing::internal::CaptureStdout();
  QTest::mouseClick(Form.BtOK, Qt::LeftButton);
  const std::string Out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(Seen.Errors.empty()) << Seen.Errors.front();
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("KESTO/Quilmor - runsZ3D.mat, block 2 of 2"));
  EXPECT_EQ(Out, "WARNING: Data file \"" + Runs +
                     "\" holds 2 blocks, one per run; the last one (block 2 of 2, lines 5 to 7) is shown.\n");
  EXPECT_EQ(Form.GLSmain.GLPts.Positions().size(), 1u);  // the newest run's one row

  // One block: the caption says so, and nothing is written.
  testing::internal::CaptureStdout();
  LoadFixture();
  // A single block writes no warning.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("KESTO/Quilmor - data2.mat, block 1 of 1"));
}

TEST(Form, QuitClosesTheWindow) {
  TSeen Seen;
  // Made on the heap because WA_DeleteOnClose makes closing delete the form.
  auto* F = new TFrmQuilmor(Dialogs(Seen));
  F->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<TFrmQuilmor> Guard(F);
  QTest::mouseClick(F->BtQuit, Qt::LeftButton);
  // Closing posts a deferred delete; running it here deletes the form, and that nulls the
  // QPointer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Guard.isNull());
}

}  // namespace
