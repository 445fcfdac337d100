#include "Quilmor/UGLSceneViewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <tuple>
#include <cstdio>
#include <vector>

#include "Platform/FatalGuard.h"
#include "Quilmor/UShaders.h"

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

struct TPointVertex {
  float X, Y, Z, R, G, B, A;
};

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
    G.Vao.destroy();
  }
  FMeshVbo.destroy();
  FMeshVao.destroy();
  FPointsProgram.reset();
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
  const auto Build = [this](const char* Vert, const char* Frag, const char* Name) {
    auto P = std::make_unique<QOpenGLShaderProgram>();
    if (!P->addShaderFromSourceCode(QOpenGLShader::Vertex, Vert) ||
        !P->addShaderFromSourceCode(QOpenGLShader::Fragment, Frag) || !P->link()) {
      FGLProblem = std::string("the ") + Name + " shaders do not build: " + P->log().toStdString();
      return std::unique_ptr<QOpenGLShaderProgram>();
    }
    return P;
  };
  FPointsProgram = Build(SPointsVert, SPointsFrag, "point");
  if (FPointsProgram) FLinesProgram = Build(SLinesVert, SLinesFrag, "wire-frame");
  if (!FPointsProgram || !FLinesProgram) {
    ReportGLFailure();
    return;
  }
  for (auto& G : FGpuPoints) {
    G.Vao.create();
    G.Vbo.create();
    G.Vbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    G.Version = ~std::uint64_t(0);
  }
  FMeshVao.create();
  FMeshVbo.create();
  FMeshVbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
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
  std::vector<TPointVertex> V(P.size());
  const bool OwnColors = !Set.Colors().empty();
  for (std::size_t i = 0; i < P.size(); ++i) {
    const TColour4f C = OwnColors ? Set.ColorOf(i) : clrWhite;
    V[i] = {P[i].X, P[i].Y, P[i].Z, C.R, C.G, C.B, C.A};
  }
  Gpu.Vao.bind();
  Gpu.Vbo.bind();
  Gpu.Vbo.allocate(V.data(), static_cast<int>(V.size() * sizeof(TPointVertex)));
  // Plain points: quads of two triangles or instanced strips are slower in software.
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TPointVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(TPointVertex),
                        reinterpret_cast<const void*>(3 * sizeof(float)));
  Gpu.Vao.release();
  Gpu.Count = static_cast<int>(V.size());
  Gpu.Version = Set.Version();
}

void TGLSceneViewer::UploadMesh() {
  const TMesh& M = *FView.Mesh;
  if (FMeshVersion == M.Version()) return;
  // The wire-frame as line segments, each edge of the triangles once: the fans share most
  // of their edges, and plain lines are much faster than the drivers' polygon-mode path.
  const auto& Src = M.Vertices();
  using TKey = std::array<float, 6>;
  std::vector<TKey> Edges;
  Edges.reserve(Src.size());
  const auto Less = [](const TVec3f& A, const TVec3f& B) {
    return std::tie(A.X, A.Y, A.Z) < std::tie(B.X, B.Y, B.Z);
  };
  for (std::size_t t = 0; t + 2 < Src.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      TVec3f A = Src[t + static_cast<std::size_t>(e)].Coord, B = Src[t + static_cast<std::size_t>((e + 1) % 3)].Coord;
      if (Less(B, A)) std::swap(A, B);
      Edges.push_back({A.X, A.Y, A.Z, B.X, B.Y, B.Z});
    }
  std::sort(Edges.begin(), Edges.end());
  Edges.erase(std::unique(Edges.begin(), Edges.end()), Edges.end());
  std::vector<TVec3f> V;
  V.reserve(Edges.size() * 2);
  for (const TKey& E : Edges) {
    V.push_back({E[0], E[1], E[2]});
    V.push_back({E[3], E[4], E[5]});
  }
  FMeshVao.bind();
  FMeshVbo.bind();
  FMeshVbo.allocate(V.data(), static_cast<int>(V.size() * sizeof(TVec3f)));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVec3f), nullptr);
  FMeshVao.release();
  FMeshVertices = static_cast<int>(V.size());
  FMeshVersion = M.Version();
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
    if (FMeshVertices > 0) {
      FLinesProgram->bind();
      FLinesProgram->setUniformValue("uMVP", MVP);
      const TColour4f C = FView.Mesh->LineColor();
      FLinesProgram->setUniformValue("uColor", QVector4D(C.R, C.G, C.B, C.A));
      FMeshVao.bind();
      glDrawArrays(GL_LINES, 0, FMeshVertices);
      FMeshVao.release();
      FLinesProgram->release();
    }
  }

  for (int k = 0; k < 2; ++k) {
    const TPointSet* Set = FView.Points[k];
    if (!Set) continue;
    UploadPoints(*Set, FGpuPoints[k]);
    if (FGpuPoints[k].Count == 0) continue;
    FPointsProgram->bind();
    FPointsProgram->setUniformValue("uMVP", MVP);
    FPointsProgram->setUniformValue("uPointSize", std::max(1.0f, Set->Size() * Dpr));
    FPointsProgram->setUniformValue("uRound", Set->Style() == EPointStyle::psRound);
    FGpuPoints[k].Vao.bind();
    glDrawArrays(GL_POINTS, 0, FGpuPoints[k].Count);
    FGpuPoints[k].Vao.release();
    FPointsProgram->release();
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
