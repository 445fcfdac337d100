#pragma once
// Quilmor's window: the 3D view of a map's data rows and manifold, the point-size and
// background controls, the three file pickers, and the camera control by mouse, wheel
// and keyboard.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/qt/DesignLayout.h"
#include "Platform/qt/QtHooks.h"
#include "Quilmor/UCamera.h"
#include "Quilmor/UGLSceneViewer.h"
#include "Quilmor/USceneData.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QSlider;

// Last mouse position on the 3D view, in view pixels.
extern int MX, MY;
// Translate mode: set by a key press with Shift held, cleared by any key release and by a
// mouse button release.
extern bool bTranslate;

// The form's contact with the user and the process, replaceable by tests.
struct TQuilmorDialogs {
  // An open dialog (no title, filter or start folder): the chosen file, or nothing.
  std::function<std::optional<std::string>(QWidget* Parent)> OpenFile;
  // How a handler's failure is shown and how the program ends (empty: the standard way).
  TGuardActions Guard;

  static TQuilmorDialogs Standard();
};

// The scene: the dummy target, the camera, the two point sets and the mesh (drawn unlit:
// no light is kept).
struct TGLScene {
  TDummyCube GLDmy;
  TGLCamera GLCam;
  TPointSet GLPts{EPointStyle::psRound};
  TPointSet GLPtsW{EPointStyle::psSquare};
  TMesh GLwMesh;
  TRenderBuffer Buffer;
};

class TFrmQuilmor : public QWidget {
public:
  explicit TFrmQuilmor(TQuilmorDialogs Dialogs = TQuilmorDialogs::Standard(), QWidget* Parent = nullptr);
  ~TFrmQuilmor() override;
  TFrmQuilmor(const TFrmQuilmor&) = delete;
  TFrmQuilmor& operator=(const TFrmQuilmor&) = delete;

  // Controls, named as their Qt object names.
  TGLSceneViewer* GLSViewer;
  QSlider* TrackBar1;
  QLabel* Label1;
  QRadioButton* RadioBackground1;
  QRadioButton* RadioBackground2;
  QLineEdit* EdDataPoints;
  QLineEdit* EdWPhi;
  QLineEdit* EdXML;
  QPushButton* BtDataPoints;
  QPushButton* BtWPhi;
  QPushButton* BtXML;
  QPushButton* BtQuit;
  QPushButton* BtOK;

  // The scene.
  TGLScene GLSmain;

  // The handlers.
  void FormCreate();
  void GLSViewerKeyDown(int Key, TShiftState Shift);
  void GLSViewerKeyUp(int Key, TShiftState Shift);
  void GLSViewerMouseDown(EMouseButton Button, TShiftState Shift, int X, int Y);
  void GLSViewerMouseMove(TShiftState Shift, int X, int Y);
  void GLSViewerMouseUp(EMouseButton Button, TShiftState Shift, int X, int Y);
  void GLSViewerMouseWheelDown(TShiftState Shift, int X, int Y, bool& Handled);
  void GLSViewerMouseWheelUp(TShiftState Shift, int X, int Y, bool& Handled);
  void RadioBackground1Change();
  void RadioBackground2Change();
  void TrackBar1Change();
  void BtDataPointsClick();
  void BtWPhiClick();
  void BtXMLClick();
  void BtQuitClick();
  // Loads the scene from the three files; a failure leaves as ERunError (the button's
  // click shows it in the error dialog) and the scene on view as it was. The caption then
  // names the data file and the block shown ("block 2 of 2": the newest of two runs).
  void BtOKClick();

  // Design size of the client area at 120 pixels per inch, and the factor to the screen.
  static constexpr int DesignWidth = 729;
  static constexpr int DesignHeight = 771;
  // The smallest client area, at design resolution: the background radios' row still fits.
  static constexpr int MinDesignWidth = 600;
  static constexpr int MinDesignHeight = 300;
  double Scale() const { return FScale; }

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void CreateControls();
  void Place(QWidget* W, int X, int Y, int Width, int Height, unsigned Anchors = 0);
  void LayOut();
  void Guarded(const std::function<void()>& Handler);
  void SetBackground(const TColour4f& C);
  void Pick(QLineEdit* Edit);

  TQuilmorDialogs FDialogs;
  double FScale = 1.0;
  std::vector<TDesignPlacement> FPlacements;
};

// The program's main form.
extern TFrmQuilmor* FrmQuilmor;
