/*
 * Builds the Quilmor main window: a 3D view of two point sets and a wire mesh, a point-size
 * slider, background radios, three path edits with file pickers, Quit and OK. The constructor sets
 * the camera, creates the controls, records each one's design rectangle and anchors, and lays them
 * out for the form's scale; every resize lays them out again. Every control event runs through
 * Guarded, so a failing handler reaches the injected error dialog. The mouse handlers share the
 * globals MX, MY and bTranslate. OK loads the three files into the scene and names the shown
 * blocks in the caption.
 */
#include "Quilmor/uQuilmor.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "Platform/StdOut.h"
#include "Quilmor/ULoadScene.h"

TFrmQuilmor* FrmQuilmor = nullptr;
// The last mouse position seen by the press and move handlers, in view pixels; the next drag step
// is measured from it.
int MX = 0, MY = 0;
// Translate mode for left drags. Shift key down sets it; any key release, any button release and
// FormCreate clear it.
bool bTranslate = false;

namespace {

// One pixel of mouse movement is this many degrees of camera motion (or units of travel).
constexpr double kMouseStep = 0.8;

// For example, 5 pixels give 4.0 and -2 give -1.6.
float Step(int Pixels) { return static_cast<float>(static_cast<double>(Pixels) * kMouseStep); }

}  // namespace

// Picker dialogs for real use; a cancelled dialog returns an empty name, which maps to nullopt.
TQuilmorDialogs TQuilmorDialogs::Standard() {
  TQuilmorDialogs D;
  D.OpenFile = [](QWidget* Parent) -> std::optional<std::string> {
    const QString F = QFileDialog::getOpenFileName(Parent);
    if (F.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(F).toStdString();
  };
  return D;
}

TFrmQuilmor::TFrmQuilmor(TQuilmorDialogs Dialogs, QWidget* Parent) : QWidget(Parent), FDialogs(std::move(Dialogs)) {
  setObjectName(QStringLiteral("FrmQuilmor"));
  setWindowTitle(QStringLiteral("KESTO/Quilmor"));
  // FScale must be set before CreateControls, which uses it for the lens, the font slots and the
  // placements.
  FScale = DesignScale(this);

  // The scene: camera at (6, 5, 4) looking at the dummy target at the origin.
  TGLCamera& Cam = GLSmain.GLCam;
  Cam.SetPosition(QVector3D(6.0f, 5.0f, 4.0f));
  // The target is the dummy object's position.
  Cam.SetTargetPosition(QVector3D(GLSmain.GLDmy.Position.X, GLSmain.GLDmy.Position.Y, GLSmain.GLDmy.Position.Z));
  Cam.SetFocalLength(50.0f);
  Cam.SetDepthOfView(100.0f);
  Cam.SetSceneScale(5.0f);
  // The checked radio's colour shows from the start.
  GLSmain.Buffer.BackgroundColor = clrBlack;

  CreateControls();

  const auto R = [this](double V) { return static_cast<int>(std::lround(V * FScale)); };
  // The window is resized and then laid out directly, because a hidden window gets no resize event
  // until it is shown.
  resize(R(DesignWidth), R(DesignHeight));
  setMinimumSize(R(MinDesignWidth), R(MinDesignHeight));
  move(R(318), R(63));
  LayOut();
  // bTranslate is global, so a form starts with translate mode off whatever an earlier form left.
  FormCreate();
}

TFrmQuilmor::~TFrmQuilmor() {
  // The global pointer is cleared only when it refers to this form.
  if (FrmQuilmor == this) FrmQuilmor = nullptr;
}

void TFrmQuilmor::CreateControls() {
  auto MakeEdit = [&](const char* Name, const char* Text) { return NamedEdit(this, Name, Text); };
  auto MakeButton = [&](const char* Name, const char* Caption) { return NamedButton(this, Name, Caption); };

  GLSViewer = new TGLSceneViewer(this);
  Named(GLSViewer, "GLSViewer");
  GLSViewer->SetScene({&GLSmain.GLCam, &GLSmain.Buffer, &GLSmain.GLwMesh, {&GLSmain.GLPtsW, &GLSmain.GLPts}});
  // The lens frames the view as the 729-pixel design does on a 96-dpi screen (a half
  // angle of tangent 0.19 on its width), whatever the screen: the layout's scale cancels.
  GLSViewer->SetLensDpi(96.0 * FScale);
  // A drawing failure goes straight to a message, not through Guarded.
  GLSViewer->OnGLFailure = [this](const std::string& Problem) {
    ShowQtMessage(this, "ERROR: the 3D view cannot draw: " + Problem + ".");
  };

  TrackBar1 = new QSlider(Qt::Horizontal, this);
  Named(TrackBar1, "TrackBar1");
  TrackBar1->setRange(0, 10);
  // The value is set before the handlers are connected, so no size change runs here.
  TrackBar1->setValue(0);
  TrackBar1->setSingleStep(1);
  TrackBar1->setPageStep(2);
  TrackBar1->setTickPosition(QSlider::TicksBelow);
  TrackBar1->setTickInterval(1);

  Label1 = new QLabel(QStringLiteral("Nodes size"), this);
  Named(Label1, "Label1");
  RadioBackground1 = new QRadioButton(QStringLiteral("Black background"), this);
  Named(RadioBackground1, "RadioBackground1");
  RadioBackground1->setChecked(true);
  RadioBackground2 = new QRadioButton(QStringLiteral("White background"), this);
  Named(RadioBackground2, "RadioBackground2");

  EdDataPoints = MakeEdit("EdDataPoints", "File of 3D PCA coordinates of instances (.mat)");
  EdWPhi = MakeEdit("EdWPhi", "File of 3D PCA coordinates of manifold (.mat)");
  EdXML = MakeEdit("EdXML", "GTM model file (.xml)");
  BtDataPoints = MakeButton("BtDataPoints", "...");
  BtWPhi = MakeButton("BtWPhi", "...");
  BtXML = MakeButton("BtXML", "...");
  BtQuit = MakeButton("BtQuit", "Quit");
  BtOK = MakeButton("BtOK", "OK");

  // The screen's font may run wider than the design's: the form's font shrinks until the
  // captions fit their slots.
  const auto Slot = [this](int Design) { return static_cast<int>(Design * FScale); };
  const auto Fits = [&](const QFont& Candidate) {
    const QFontMetrics M(Candidate);
    const QStyle* St = style();
    const int Radio = St->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, RadioBackground1) +
                      St->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, RadioBackground1) + 4;
    return M.horizontalAdvance(RadioBackground1->text()) + Radio <= Slot(142) &&
           M.horizontalAdvance(RadioBackground2->text()) + Radio <= Slot(146) &&
           M.horizontalAdvance(Label1->text()) <= Slot(296 - 200 - 4);
  };
  QFont F = font();
  // Fonts sized in pixels report -1 and are left as they are. The loop stops at 6 points even if
  // the captions still do not fit.
  if (F.pointSizeF() > 0)
    while (!Fits(F) && F.pointSizeF() > 6.0) F.setPointSizeF(F.pointSizeF() - 0.25);
  setFont(F);

  // Positions of the 120 pixels-per-inch design, with their anchoring: the view fills the
  // window, the rows below it stay at the bottom, the edits stretch with the width.
  Place(GLSViewer, 0, 0, 729, 640, akStretchW | akStretchH);
  Place(TrackBar1, 0, 640, 200, 31, akBottom);
  const QSize LabelSize = Label1->sizeHint();
  // The label's size comes from its hint, turned back into design units and rounded up, so once
  // scaled it is at least the hint.
  Place(Label1, 200, 647, static_cast<int>(std::ceil(LabelSize.width() / FScale)),
        static_cast<int>(std::ceil(LabelSize.height() / FScale)), akBottom);
  Place(RadioBackground1, 296, 647, 142, 24, akBottom);
  Place(RadioBackground2, 448, 647, 146, 24, akBottom);
  Place(EdDataPoints, 5, 679, 572, 28, akStretchW | akBottom);
  Place(EdWPhi, 5, 709, 573, 28, akStretchW | akBottom);
  Place(EdXML, 5, 739, 574, 28, akStretchW | akBottom);
  Place(BtDataPoints, 582, 681, 75, 25, akRight | akBottom);
  Place(BtWPhi, 583, 711, 75, 25, akRight | akBottom);
  Place(BtXML, 584, 741, 75, 25, akRight | akBottom);
  Place(BtQuit, 664, 695, 60, 33, akRight | akBottom);
  Place(BtOK, 664, 733, 60, 33, akRight | akBottom);

  // Tab order of the design.
  const std::vector<QWidget*> Order = {GLSViewer, BtOK,         BtQuit, EdDataPoints, EdWPhi,           EdXML,
                                       BtDataPoints, BtWPhi,    BtXML,  TrackBar1,    RadioBackground2, RadioBackground1};
  // Each call links one widget to the next; the chain follows Order.
  for (std::size_t i = 1; i < Order.size(); ++i) setTabOrder(Order[i - 1], Order[i]);

  // Event bindings.
  GLSViewer->OnKeyDown = [this](int Key, TShiftState S) { Guarded([&] { GLSViewerKeyDown(Key, S); }); };
  GLSViewer->OnKeyUp = [this](int Key, TShiftState S) { Guarded([&] { GLSViewerKeyUp(Key, S); }); };
  GLSViewer->OnMouseDown = [this](EMouseButton B, TShiftState S, int X, int Y) {
    Guarded([&] { GLSViewerMouseDown(B, S, X, Y); });
  };
  GLSViewer->OnMouseMove = [this](TShiftState S, int X, int Y) { Guarded([&] { GLSViewerMouseMove(S, X, Y); }); };
  GLSViewer->OnMouseUp = [this](EMouseButton B, TShiftState S, int X, int Y) {
    Guarded([&] { GLSViewerMouseUp(B, S, X, Y); });
  };
  GLSViewer->OnMouseWheelDown = [this](TShiftState S, int X, int Y, bool& Handled) {
    Guarded([&] { GLSViewerMouseWheelDown(S, X, Y, Handled); });
  };
  GLSViewer->OnMouseWheelUp = [this](TShiftState S, int X, int Y, bool& Handled) {
    Guarded([&] { GLSViewerMouseWheelUp(S, X, Y, Handled); });
  };
  // Switching radios toggles both, so each handler runs once per switch.
  QObject::connect(RadioBackground1, &QRadioButton::toggled, this,
                   [this] { Guarded([this] { RadioBackground1Change(); }); });
  QObject::connect(RadioBackground2, &QRadioButton::toggled, this,
                   [this] { Guarded([this] { RadioBackground2Change(); }); });
  QObject::connect(TrackBar1, &QSlider::valueChanged, this, [this] { Guarded([this] { TrackBar1Change(); }); });
  QObject::connect(BtDataPoints, &QPushButton::clicked, this, [this] { Guarded([this] { BtDataPointsClick(); }); });
  QObject::connect(BtWPhi, &QPushButton::clicked, this, [this] { Guarded([this] { BtWPhiClick(); }); });
  QObject::connect(BtXML, &QPushButton::clicked, this, [this] { Guarded([this] { BtXMLClick(); }); });
  QObject::connect(BtQuit, &QPushButton::clicked, this, [this] { Guarded([this] { BtQuitClick(); }); });
  QObject::connect(BtOK, &QPushButton::clicked, this, [this] { Guarded([this] { BtOKClick(); }); });
}

void TFrmQuilmor::Place(QWidget* W, int X, int Y, int Width, int Height, unsigned Anchors) {
  // Only records the placement; LayOut applies it.
  FPlacements.push_back({W, X, Y, Width, Height, Anchors});
}

// Fits every recorded placement, by its anchors, to the window's current size measured against the
// design size.
void TFrmQuilmor::LayOut() { LayOutDesign(FPlacements, FScale, DesignWidth, DesignHeight, width(), height()); }

void TFrmQuilmor::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // Resizing below the minimum cannot happen, so the layout always works from at least the minimum
  // size.
  LayOut();
}

void TFrmQuilmor::Guarded(const std::function<void()>& Handler) { RunGuarded(this, Handler, FDialogs.Guard); }

void TFrmQuilmor::SetBackground(const TColour4f& C) {
  GLSmain.Buffer.BackgroundColor = C;
  // Asks the view to repaint with the new colour.
  GLSViewer->update();
}

// ---------------------------------------------------------------------------------------
// Handlers

void TFrmQuilmor::FormCreate() { bTranslate = false; }

void TFrmQuilmor::GLSViewerKeyDown(int, TShiftState Shift) {
  // The key itself does not matter; only a held Shift turns translate mode on.
  if (Shift & ssShift) bTranslate = true;
}

void TFrmQuilmor::GLSViewerKeyUp(int, TShiftState) { bTranslate = false; }

void TFrmQuilmor::GLSViewerMouseDown(EMouseButton, TShiftState, int X, int Y) {
  MX = X;
  MY = Y;
}

void TFrmQuilmor::GLSViewerMouseMove(TShiftState Shift, int X, int Y) {
  if (Shift & ssLeft) {
    // An orbit takes the vertical movement first and the horizontal second; a translation takes
    // them in screen order.
    if (!bTranslate)
      GLSmain.GLCam.MoveAroundTarget(Step(MY - Y), Step(MX - X));
    else
      GLSmain.GLCam.Translate(Step(MX - X), Step(MY - Y), 0.0f);
    // Repaints only when the camera moved.
    GLSViewer->update();
  }
  // The position follows every move, so a drag that starts later measures from the last point
  // seen.
  MX = X;
  MY = Y;
}

void TFrmQuilmor::GLSViewerMouseUp(EMouseButton, TShiftState, int, int) { bTranslate = false; }

// Handled stays untouched, so the wheel event is left unaccepted.
void TFrmQuilmor::GLSViewerMouseWheelDown(TShiftState, int, int, bool&) {
  GLSmain.GLCam.AdjustDistanceToTarget(0.9f);
  GLSViewer->update();
}

void TFrmQuilmor::GLSViewerMouseWheelUp(TShiftState, int, int, bool&) {
  GLSmain.GLCam.AdjustDistanceToTarget(1.1f);
  GLSViewer->update();
}

// Each radio reports its own change; only the one that is checked sets the colour, so the
// checked one's colour shows whatever order the two changes come in.
void TFrmQuilmor::RadioBackground1Change() {
  if (RadioBackground1->isChecked()) SetBackground(clrBlack);
}

void TFrmQuilmor::RadioBackground2Change() {
  if (RadioBackground2->isChecked()) SetBackground(clrWhite);
}

void TFrmQuilmor::TrackBar1Change() {
  // The slider range 0 to 10 gives point sizes 5 to 15, shared by both point sets.
  const float Size = static_cast<float>(TrackBar1->value() + 5);
  GLSmain.GLPts.SetSize(Size);
  GLSmain.GLPtsW.SetSize(Size);
}

void TFrmQuilmor::Pick(QLineEdit* Edit) {
  // Without a picker the click does nothing.
  if (!FDialogs.OpenFile) return;
  const auto File = FDialogs.OpenFile(this);
  // A cancelled picker leaves the edit as it was.
  if (File) Edit->setText(QString::fromStdString(*File));
}

void TFrmQuilmor::BtDataPointsClick() { Pick(EdDataPoints); }

void TFrmQuilmor::BtWPhiClick() { Pick(EdWPhi); }

void TFrmQuilmor::BtXMLClick() { Pick(EdXML); }

// When the form has WA_DeleteOnClose set, closing also deletes it.
void TFrmQuilmor::BtQuitClick() { close(); }

void TFrmQuilmor::BtOKClick() {
  const std::string Data = EdDataPoints->text().toStdString(), WPhi = EdWPhi->text().toStdString();
  // Fills the instance points, the manifold points and the mesh. The tests expect a failed load to
  // keep the scene and caption as they were and to report through the error dialog.
  const TSceneLoad L =
      LoadScene(Data, WPhi, EdXML->text().toStdString(), {GLSmain.GLPts, GLSmain.GLPtsW, GLSmain.GLwMesh});
  // Which run is on view: the trainer appends a block to the data file at every run.
  const auto Which = [](const std::string& File, const TBlockChoice& B) {
    // The caption shows only the file's name, not its folder.
    return QFileInfo(QString::fromStdString(File)).fileName() + QStringLiteral(", block %1 of %2").arg(B.Block).arg(B.Blocks);
  };
  QString Caption = QStringLiteral("KESTO/Quilmor - ") + Which(Data, L.Data);
  // The data file is always named; the manifold file is named only when it holds more than one
  // block.
  if (L.Manifold.Blocks > 1) Caption += QStringLiteral("; ") + Which(WPhi, L.Manifold);
  setWindowTitle(Caption);
  const auto Warn = [](const char* Kind, const std::string& File, const TBlockChoice& B) {
    // A file with one block writes nothing; with two, the warning gives the shown block and its
    // first and last lines.
    if (B.Blocks > 1)
      WriteLnStdOut(std::string("WARNING: ") + Kind + " \"" + File + "\" holds " + std::to_string(B.Blocks) +
                    " blocks, one per run; the last one (block " + std::to_string(B.Block) + " of " +
                    std::to_string(B.Blocks) + ", lines " + std::to_string(B.FirstLine) + " to " +
                    std::to_string(B.LastLine) + ") is shown.");
  };
  Warn("Data file", Data, L.Data);
  Warn("Manifold file", WPhi, L.Manifold);
}
