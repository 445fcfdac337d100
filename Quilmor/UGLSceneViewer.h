#pragma once
// The scene viewer: a QOpenGLWidget that draws the scene's point sets and wire-frame from
// the camera, in the render buffer's background colour, and hands its mouse, wheel and
// key events to the handlers its form binds.
#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Quilmor/UCamera.h"
#include "Quilmor/USceneData.h"

// The shift state of an input event: modifier keys and held mouse buttons.
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = unsigned;

enum class EMouseButton { mbLeft, mbRight, mbMiddle, mbOther };

// What the viewer draws; the objects belong to the form.
struct TSceneView {
  TGLCamera* Camera = nullptr;
  TRenderBuffer* Buffer = nullptr;
  TMesh* Mesh = nullptr;
  TPointSet* Points[2] = {nullptr, nullptr};  // drawn in this order
};

class TGLSceneViewer : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Core {
public:
  explicit TGLSceneViewer(QWidget* Parent = nullptr);
  ~TGLSceneViewer() override;
  TGLSceneViewer(const TGLSceneViewer&) = delete;
  TGLSceneViewer& operator=(const TGLSceneViewer&) = delete;

  // The scene to draw; its objects announce their changes to the viewer.
  void SetScene(const TSceneView& View);

  // The event bindings.
  std::function<void(EMouseButton Button, TShiftState Shift, int X, int Y)> OnMouseDown;
  std::function<void(TShiftState Shift, int X, int Y)> OnMouseMove;
  std::function<void(EMouseButton Button, TShiftState Shift, int X, int Y)> OnMouseUp;
  std::function<void(int Key, TShiftState Shift)> OnKeyDown;
  std::function<void(int Key, TShiftState Shift)> OnKeyUp;
  // Once per wheel step (120 eighths of a degree); a handler that sets Handled keeps the
  // event from the parent widgets.
  std::function<void(TShiftState Shift, int X, int Y, bool& Handled)> OnMouseWheelDown;
  std::function<void(TShiftState Shift, int X, int Y, bool& Handled)> OnMouseWheelUp;

  // Called once the view has found that it cannot draw (no OpenGL 3.3, shaders that do
  // not build), from the event loop, with the reason.
  std::function<void(const std::string& Problem)> OnGLFailure;

  // True once a context of OpenGL 3.3 or later runs the scene's shaders.
  bool GLReady() const { return FGLReady; }
  // Why GLReady is false (empty while the view has not been initialised).
  const std::string& GLProblem() const { return FGLProblem; }

  // Draws one frame into the view's framebuffer now and waits until it is done.
  void RenderNow();

  // The dots per inch the camera's lens takes the view's pixels at (the screen's logical
  // dots per inch until set).
  double LensDpi() const;
  void SetLensDpi(double Dpi) { FLensDpi = Dpi; }

  // The projection of this view for its current size.
  QMatrix4x4 ProjectionMatrix() const;

  // How many times point sets and the mesh were copied to the GL buffers (for the tests:
  // a new point size draws without a copy).
  int Uploads() const { return FUploads; }

protected:
  void initializeGL() override;
  void paintGL() override;

  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void keyReleaseEvent(QKeyEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;

private:
  struct TGpuPoints {
    QOpenGLVertexArrayObject Vao;
    QOpenGLBuffer Vbo{QOpenGLBuffer::VertexBuffer};       // positions
    QOpenGLBuffer ColorVbo{QOpenGLBuffer::VertexBuffer};  // only for points of several colours
    std::uint64_t Version = ~std::uint64_t(0);
    int Count = 0;
    bool OwnColors = false;
    TColour4f Color = clrWhite;
  };

  void Draw();
  void ReleaseGL();
  void ReportGLFailure();
  void UploadPoints(const TPointSet& Set, TGpuPoints& Gpu);
  void UploadMesh();
  void Watch(TSceneObject* Object);

  TSceneView FView;
  bool FGLReady = false;
  std::string FGLProblem;
  // Point programs by [round][colour per point].
  std::unique_ptr<QOpenGLShaderProgram> FPointsPrograms[2][2], FLinesProgram;
  TGpuPoints FGpuPoints[2];
  QOpenGLVertexArrayObject FMeshVao;
  QOpenGLBuffer FMeshVbo{QOpenGLBuffer::VertexBuffer};
  QOpenGLBuffer FMeshEbo{QOpenGLBuffer::IndexBuffer};
  std::uint64_t FMeshVersion = ~std::uint64_t(0);
  int FMeshIndices = 0;
  int FUploads = 0;
  double FLensDpi = 0.0;
  int FWheelRest = 0;
  QOpenGLContext* FWatchedContext = nullptr;
  QMetaObject::Connection FContextGone;  // eighths of a degree short of a whole step
};
