#include "Quilmor/UGLSceneViewer.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Platform/FatalGuard.h"

// The shaders are resources of the library; a static library keeps them only when asked.
static void InitShaderResources() { Q_INIT_RESOURCE(quilmor_shaders); }

namespace {

TShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B) {
  TShiftState S = 0;
  if (M & Qt::ShiftModifier) S |= ssShift;
  if (M & Qt::AltModifier) S |= ssAlt;
  if (M & Qt::ControlModifier) S |= ssCtrl;
  if (B & Qt::LeftButton) S |= ssLeft;
  if (B & Qt::RightButton) S |= ssRight;
  if (B & Qt::MiddleButton) S |= ssMiddle;
  return S;
}

EMouseButton ButtonOf(Qt::MouseButton B) {
  switch (B) {
    case Qt::LeftButton:
      return EMouseButton::mbLeft;
    case Qt::RightButton:
      return EMouseButton::mbRight;
    case Qt::MiddleButton:
      return EMouseButton::mbMiddle;
    default:
      return EMouseButton::mbOther;
  }
}

// The key's own modifier counts as held while it goes down.
TShiftState KeyShift(const QKeyEvent* E, bool Press) {
  TShiftState S = ShiftOf(E->modifiers(), QGuiApplication::mouseButtons());
  if (Press && E->key() == Qt::Key_Shift) S |= ssShift;
  return S;
}

// Each draw is handed on at once (glFlush), the points a few thousand at a time: a software
// renderer then rasterises one part while it sets up the next, and Mesa's llvmpipe draws
// the frame of 30 000 points and the wire-frame in a third of the time it takes for the
// frame queued whole.
constexpr int kPointsPerDraw = 8192;

// A shader of the library's resources, after the version line and the variant's defines.
QByteArray ShaderSource(const char* Name, const char* Defines) {
  QFile F(QStringLiteral(":/quilmor/shaders/") + QLatin1String(Name));
  if (!F.open(QIODevice::ReadOnly)) return {};
  return QByteArray("#version 330 core\n") + Defines + F.readAll();
}

}  // namespace

TGLSceneViewer::TGLSceneViewer(QWidget* Parent) : QOpenGLWidget(Parent) {
  QSurfaceFormat F = format();
  F.setRenderableType(QSurfaceFormat::OpenGL);
  F.setVersion(3, 3);
  F.setProfile(QSurfaceFormat::CoreProfile);
  F.setDepthBufferSize(24);
  setFormat(F);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // moves without a button still update the last position
}

TGLSceneViewer::~TGLSceneViewer() {
  for (TSceneObject* O : {static_cast<TSceneObject*>(FView.Mesh), static_cast<TSceneObject*>(FView.Points[0]),
                          static_cast<TSceneObject*>(FView.Points[1])})
    if (O) O->OnChange = nullptr;
  // The base class destroys the context after our members are gone: no call back here.
  QObject::disconnect(FContextGone);
  ReleaseGL();
}

void TGLSceneViewer::Watch(TSceneObject* Object) {
  if (Object) Object->OnChange = [this] { update(); };
}

void TGLSceneViewer::SetScene(const TSceneView& View) {
  FView = View;
  Watch(FView.Mesh);
  Watch(FView.Points[0]);
  Watch(FView.Points[1]);
  update();
}

void TGLSceneViewer::ReleaseGL() {
  if (!context()) return;
  makeCurrent();
  for (auto& G : FGpuPoints) {
    G.Vbo.destroy();
    G.ColorVbo.destroy();
    G.Vao.destroy();
  }
  FMeshVbo.destroy();
  FMeshEbo.destroy();
  FMeshVao.destroy();
  for (auto& Row : FPointsPrograms)
    for (auto& P : Row) P.reset();
  FLinesProgram.reset();
  doneCurrent();
}

void TGLSceneViewer::initializeGL() {
  FGLReady = false;
  FGLProblem.clear();
  // A context that goes away (the widget moves to another window) takes our objects along.
  if (FWatchedContext != context()) {
    FWatchedContext = context();
    QObject::disconnect(FContextGone);
    FContextGone = QObject::connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { ReleaseGL(); });
  }
  const QSurfaceFormat F = context()->format();
  if (F.version() < qMakePair(3, 3) || !initializeOpenGLFunctions()) {
    FGLProblem = "OpenGL 3.3 is not available (the context has " + std::to_string(F.majorVersion()) + "." +
                 std::to_string(F.minorVersion()) + ")";
    ReportGLFailure();
    return;
  }
  InitShaderResources();
  const auto Build = [this](const char* Vert, const char* Frag, const char* Defines, const char* Name) {
    auto P = std::make_unique<QOpenGLShaderProgram>();
    const QByteArray V = ShaderSource(Vert, Defines), F = ShaderSource(Frag, Defines);
    if (V.isEmpty() || F.isEmpty()) {
      FGLProblem = std::string("the ") + Name + " shaders are missing from the program";
      return std::unique_ptr<QOpenGLShaderProgram>();
    }
    if (!P->addShaderFromSourceCode(QOpenGLShader::Vertex, V) ||
        !P->addShaderFromSourceCode(QOpenGLShader::Fragment, F) || !P->link()) {
      FGLProblem = std::string("the ") + Name + " shaders do not build: " + P->log().toStdString();
      return std::unique_ptr<QOpenGLShaderProgram>();
    }
    return P;
  };
  static const char* const Defines[2][2] = {{"", "#define VERTEX_COLOR\n"},
                                            {"#define ROUND\n", "#define ROUND\n#define VERTEX_COLOR\n"}};
  bool Built = true;
  for (int r = 0; r < 2 && Built; ++r)
    for (int c = 0; c < 2 && Built; ++c) {
      FPointsPrograms[r][c] = Build("points.vert", "points.frag", Defines[r][c], "point");
      Built = FPointsPrograms[r][c] != nullptr;
    }
  if (Built) FLinesProgram = Build("lines.vert", "lines.frag", "", "wire-frame");
  if (!FLinesProgram) {
    ReportGLFailure();
    return;
  }
  for (auto& G : FGpuPoints) {
    G.Vao.create();
    G.Vbo.create();
    G.Vbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    G.ColorVbo.create();
    G.ColorVbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    G.Version = ~std::uint64_t(0);
  }
  FMeshVao.create();
  FMeshVbo.create();
  FMeshVbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
  FMeshEbo.create();
  FMeshEbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
  FMeshVersion = ~std::uint64_t(0);
  FGLReady = true;
}

void TGLSceneViewer::ReportGLFailure() {
  std::fprintf(stderr, "Quilmor: %s; the 3D view stays empty.\n", FGLProblem.c_str());
  // Not from inside the GL initialisation: a message box there would run a nested loop.
  QTimer::singleShot(0, this, [this] {
    if (OnGLFailure) OnGLFailure(FGLProblem);
  });
}

void TGLSceneViewer::UploadPoints(const TPointSet& Set, TGpuPoints& Gpu) {
  if (Gpu.Version == Set.Version()) return;
  const auto& P = Set.Positions();
  Gpu.Vao.bind();
  Gpu.Vbo.bind();
  Gpu.Vbo.allocate(P.data(), static_cast<int>(P.size() * sizeof(TVec3f)));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVec3f), nullptr);
  // A set in one colour draws it from a uniform; only a set of several colours carries one
  // per point.
  Gpu.OwnColors = !Set.OneColor(Gpu.Color);
  if (Gpu.OwnColors) {
    std::vector<TColour4f> C(P.size());
    for (std::size_t i = 0; i < P.size(); ++i) C[i] = Set.ColorOf(i);
    Gpu.ColorVbo.bind();
    Gpu.ColorVbo.allocate(C.data(), static_cast<int>(C.size() * sizeof(TColour4f)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(TColour4f), nullptr);
  } else {
    glDisableVertexAttribArray(1);
  }
  Gpu.Vao.release();
  Gpu.Count = static_cast<int>(P.size());
  Gpu.Version = Set.Version();
  ++FUploads;
}

void TGLSceneViewer::UploadMesh() {
  const TMesh& M = *FView.Mesh;
  if (FMeshVersion == M.Version()) return;
  // The wire-frame as line segments between the shared corners, each edge once: the fans
  // share most of their edges, and plain lines are much faster than the drivers'
  // polygon-mode path.
  const auto& C = M.Corners();
  const auto& E = M.Edges();
  FMeshVao.bind();
  FMeshVbo.bind();
  FMeshVbo.allocate(C.data(), static_cast<int>(C.size() * sizeof(TVec3f)));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVec3f), nullptr);
  FMeshEbo.bind();
  FMeshEbo.allocate(E.data(), static_cast<int>(E.size() * sizeof(std::uint32_t)));
  FMeshVao.release();
  FMeshIndices = static_cast<int>(E.size());
  FMeshVersion = M.Version();
  ++FUploads;
}

double TGLSceneViewer::LensDpi() const { return FLensDpi > 0.0 ? FLensDpi : logicalDpiX(); }

QMatrix4x4 TGLSceneViewer::ProjectionMatrix() const {
  const TGLCamera* C = FView.Camera;
  if (!C) return {};
  return C->ProjectionMatrix(width(), height(), LensDpi());
}

void TGLSceneViewer::Draw() {
  const TColour4f Bg = FView.Buffer ? FView.Buffer->BackgroundColor : clrBlack;
  glClearColor(Bg.R, Bg.G, Bg.B, Bg.A);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!FGLReady || !FView.Camera) return;

  const float Dpr = static_cast<float>(devicePixelRatioF());
  const QMatrix4x4 MVP = ProjectionMatrix() * FView.Camera->ViewMatrix();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);

  glEnable(GL_PROGRAM_POINT_SIZE);
  if (FView.Mesh) {
    UploadMesh();
    if (FMeshIndices > 0) {
      FLinesProgram->bind();
      FLinesProgram->setUniformValue("uMVP", MVP);
      const TColour4f C = FView.Mesh->LineColor();
      FLinesProgram->setUniformValue("uColor", QVector4D(C.R, C.G, C.B, C.A));
      FMeshVao.bind();
      glDrawElements(GL_LINES, FMeshIndices, GL_UNSIGNED_INT, nullptr);
      FMeshVao.release();
      FLinesProgram->release();
      glFlush();
    }
  }

  for (int k = 0; k < 2; ++k) {
    const TPointSet* Set = FView.Points[k];
    if (!Set) continue;
    TGpuPoints& Gpu = FGpuPoints[k];
    UploadPoints(*Set, Gpu);
    if (Gpu.Count == 0) continue;
    QOpenGLShaderProgram& P = *FPointsPrograms[Set->Style() == EPointStyle::psRound][Gpu.OwnColors];
    P.bind();
    P.setUniformValue("uMVP", MVP);
    // The size is a uniform: a new size draws the same buffers.
    P.setUniformValue("uPointSize", std::max(1.0f, Set->Size() * Dpr));
    if (!Gpu.OwnColors) P.setUniformValue("uColor", QVector4D(Gpu.Color.R, Gpu.Color.G, Gpu.Color.B, Gpu.Color.A));
    Gpu.Vao.bind();
    for (int B = 0; B < Gpu.Count; B += kPointsPerDraw) {
      glDrawArrays(GL_POINTS, B, std::min(kPointsPerDraw, Gpu.Count - B));
      glFlush();
    }
    Gpu.Vao.release();
    P.release();
  }
}

void TGLSceneViewer::paintGL() {
  // Nothing may leave a paint event; a failed frame stays blank until the next one.
  try {
    Draw();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "Quilmor: the frame failed: %s\n", E.what());
  } catch (const EFatalExit& E) {
    std::fprintf(stderr, "Quilmor: the frame failed: %s\n", E.what());
  }
}

void TGLSceneViewer::RenderNow() {
  if (!isValid()) return;
  makeCurrent();
  // QOpenGLWidget draws into its own framebuffer object.
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
  glViewport(0, 0, static_cast<GLsizei>(width() * devicePixelRatioF()),
             static_cast<GLsizei>(height() * devicePixelRatioF()));
  paintGL();
  glFinish();
  doneCurrent();
}

void TGLSceneViewer::mousePressEvent(QMouseEvent* Event) {
  if (OnMouseDown) {
    const QPoint P = Event->position().toPoint();
    OnMouseDown(ButtonOf(Event->button()), ShiftOf(Event->modifiers(), Event->buttons()), P.x(), P.y());
  }
  setFocus(Qt::MouseFocusReason);
}

void TGLSceneViewer::mouseMoveEvent(QMouseEvent* Event) {
  if (OnMouseMove) {
    const QPoint P = Event->position().toPoint();
    OnMouseMove(ShiftOf(Event->modifiers(), Event->buttons()), P.x(), P.y());
  }
}

void TGLSceneViewer::mouseReleaseEvent(QMouseEvent* Event) {
  if (OnMouseUp) {
    const QPoint P = Event->position().toPoint();
    OnMouseUp(ButtonOf(Event->button()), ShiftOf(Event->modifiers(), Event->buttons()), P.x(), P.y());
  }
}

void TGLSceneViewer::keyPressEvent(QKeyEvent* Event) {
  if (OnKeyDown) OnKeyDown(Event->key(), KeyShift(Event, true));
  QOpenGLWidget::keyPressEvent(Event);
}

void TGLSceneViewer::keyReleaseEvent(QKeyEvent* Event) {
  // A held key repeats as press-release pairs on some systems; only a real release counts.
  if (!Event->isAutoRepeat() && OnKeyUp) OnKeyUp(Event->key(), KeyShift(Event, false));
  QOpenGLWidget::keyReleaseEvent(Event);
}

void TGLSceneViewer::wheelEvent(QWheelEvent* Event) {
  FWheelRest += Event->angleDelta().y();
  const QPoint P = Event->position().toPoint();
  const TShiftState S = ShiftOf(Event->modifiers(), Event->buttons());
  bool Handled = false;
  while (FWheelRest <= -120) {
    FWheelRest += 120;
    if (OnMouseWheelDown) OnMouseWheelDown(S, P.x(), P.y(), Handled);
  }
  while (FWheelRest >= 120) {
    FWheelRest -= 120;
    if (OnMouseWheelUp) OnMouseWheelUp(S, P.x(), P.y(), Handled);
  }
  if (Handled)
    Event->accept();
  else
    Event->ignore();
}
