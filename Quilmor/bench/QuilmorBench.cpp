// Quilmor's two speed targets on a map of 2 500 nodes (15 000 triangles) with 30 000 data
// points: the load of its three files, and one frame of the turning scene, beside the
// plainest way to draw the same picture on the same renderer and the ways to draw a round
// point (the frames need a GL context: run under xvfb-run; without one they report why
// they skipped).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QTest>
#include <QVector2D>
#include <QVector4D>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platform/StringList.h"
#include "Quilmor/ULoadScene.h"
#include "Quilmor/uQuilmor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNodesSide = 50;  // 2 500 nodes
constexpr int kRows = 30000;

std::string Fixed(double V) {
  char Buf[64];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::fixed, 5);
  return std::string(Buf, R.ptr);
}

struct TFiles {
  fs::path Dir;
  std::string Data, WPhi, Model;

  TFiles() {
    Dir = fs::temp_directory_path() / ("quilmor_bench_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Data = (Dir / "mapZ3D.mat").string();
    WPhi = (Dir / "mapWPhi3D.mat").string();
    Model = (Dir / "map.xml").string();
    std::mt19937 Gen(0);
    std::normal_distribution<double> N(0.0, 1.0);
    // A folded sheet for the manifold, the data scattered around it.
    TStringList W, X, Z;
    W.Add("*.*.*.*.*/ WPhi3D \\*.*.*.*.*");
    X.Add("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    X.Add("<GTM D=\"3\" N=\"30000\" Type=\"BISHOP\" nIter=\"30\" Preprocess=\"1\">");
    for (int a = 0; a < kNodesSide; ++a)
      for (int b = 0; b < kNodesSide; ++b) {
        const double U = -1.0 + 2.0 * a / (kNodesSide - 1), V = -1.0 + 2.0 * b / (kNodesSide - 1);
        W.Add(Fixed(3.0 * U) + "," + Fixed(2.0 * V) + "," + Fixed(std::sin(3.0 * U) * std::cos(2.0 * V)));
        const std::string Row = Fixed(U) + "," + Fixed(V);
        X.Add(a == 0 && b == 0 ? "  <LatentSamples>" + Row : Row);
      }
    W.Add(".*.*.*.*.\\ WPhi3D /.*.*.*.*.");
    X.Add("</LatentSamples>");
    X.Add("  <LatentTraits>-1.00000,1.00000");
    X.Add("</LatentTraits>");
    X.Add("</GTM>");
    Z.Add("*.*.*.*.*/ Z3D \\*.*.*.*.*");
    for (int i = 0; i < kRows; ++i) {
      const double U = std::tanh(N(Gen)), V = std::tanh(N(Gen));
      Z.Add(Fixed(3.0 * U) + "," + Fixed(2.0 * V) + "," + Fixed(std::sin(3.0 * U) * std::cos(2.0 * V) + 0.2 * N(Gen)));
    }
    Z.Add(".*.*.*.*.\\ Z3D /.*.*.*.*.");
    W.SaveToFile(WPhi);
    X.SaveToFile(Model);
    Z.SaveToFile(Data);
  }
  ~TFiles() {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }
};

double ProcessCpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) * 1e-6;
}

TFiles& Files() {
  static TFiles F;
  return F;
}

void BM_LoadScene(benchmark::State& State) {
  TPointSet Pts(EPointStyle::psRound), PtsW;
  TMesh Mesh;
  for (auto _ : State) {
    LoadScene(Files().Data, Files().WPhi, Files().Model, {Pts, PtsW, Mesh});
    benchmark::DoNotOptimize(Mesh.Vertices().data());
  }
  State.counters["points"] = static_cast<double>(Pts.Positions().size());
  State.counters["nodes"] = static_cast<double>(PtsW.Positions().size());
  State.counters["triangles"] = static_cast<double>(Mesh.TriangleCount());
  State.counters["edges"] = static_cast<double>(Mesh.Edges().size() / 2);
}
BENCHMARK(BM_LoadScene)->Unit(benchmark::kMillisecond);

double LoadAverage1() {
  std::FILE* F = std::fopen("/proc/loadavg", "r");
  double L = -1.0;
  if (F) {
    if (std::fscanf(F, "%lf", &L) != 1) L = -1.0;
    std::fclose(F);
  }
  return L;
}

// The window with the map loaded and GL ready, or the reason why not.
std::unique_ptr<TFrmQuilmor> ShownForm(std::string& Why) {
  const char* D = std::getenv("DISPLAY");
  if (!D || !*D) {
    Why = "no display: run the benchmark under xvfb-run for the frame time";
    return nullptr;
  }
  auto Form = std::make_unique<TFrmQuilmor>(TQuilmorDialogs{});
  Form->show();
  if (!QTest::qWaitForWindowExposed(Form.get()) || (Form->GLSViewer->grabFramebuffer(), !Form->GLSViewer->GLReady())) {
    Why = "no OpenGL 3.3 context";
    return nullptr;
  }
  LoadScene(Files().Data, Files().WPhi, Files().Model,
            {Form->GLSmain.GLPts, Form->GLSmain.GLPtsW, Form->GLSmain.GLwMesh});
  return Form;
}

// The parts of a frame: 0 everything, 1 the wire-frame, 2 the two point sets, 3 the
// background alone.
bool DrawsLines(int Part) { return Part <= 1; }
bool DrawsPoints(int Part) { return Part == 0 || Part == 2; }

void Report(benchmark::State& State, double Cpu0, const TFrmQuilmor& Form) {
  // The processor time of all threads (the renderer's own included): on a busy machine
  // the wall time waits for them, this does not.
  State.counters["all_threads_ms"] =
      benchmark::Counter((ProcessCpuSeconds() - Cpu0) * 1000.0 / static_cast<double>(State.iterations()));
  State.counters["width"] = Form.GLSViewer->width();
  State.counters["height"] = Form.GLSViewer->height();
  State.counters["load1"] = LoadAverage1();
}

// One frame of the scene while the user turns it, drawn and finished by the GL driver.
void BM_Frame(benchmark::State& State) {
  std::string Why;
  auto Form = ShownForm(Why);
  if (!Form) {
    State.SkipWithError(Why.c_str());
    return;
  }
  const int Part = static_cast<int>(State.range(0));
  if (!DrawsLines(Part)) Form->GLSmain.GLwMesh.Clear();
  if (!DrawsPoints(Part)) {
    Form->GLSmain.GLPts.Clear();
    Form->GLSmain.GLPtsW.Clear();
  }
  Form->GLSViewer->RenderNow();  // uploads the scene once
  const double Cpu0 = ProcessCpuSeconds();
  for (auto _ : State) {
    Form->GLSmain.GLCam.MoveAroundTarget(0.4f, 0.8f);
    Form->GLSViewer->RenderNow();
  }
  Report(State, Cpu0, *Form);
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same picture drawn the plainest way, into the view's own framebuffer in its
// context: the same points and edges as plain arrays of positions, a uniform colour, one
// draw call for the edges and one for each point set, the data points as squares or as
// discs of one of the ways below.
enum EDisc {
  dSquare,    // plain square points: the baseline
  dDiscard,   // the sprite's corners discarded (the view's way)
  dAlpha,     // the corners transparent, blended, no depth written
  dSmooth,    // an antialiased rim, blended, no depth written
  dTexture,   // a disc texture over the sprite, blended, no depth written
  dQuad,      // an instanced quad of two triangles per point, the corners discarded
  dFan,       // an instanced fan of eight triangles per point, nothing discarded
};

const char* const SPlainVert = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
uniform mat4 uMVP;
uniform float uPointSize;
void main() {
  gl_Position = uMVP * vec4(aPosition, 1.0);
  gl_PointSize = uPointSize;
})";
const char* const SPlainFrag = R"(#version 330 core
uniform vec4 uColor;
out vec4 FragColor;
void main() { FragColor = uColor; })";
const char* const SDiscardFrag = R"(#version 330 core
uniform vec4 uColor;
out vec4 FragColor;
void main() {
  vec2 d = gl_PointCoord - vec2(0.5);
  if (dot(d, d) > 0.25) discard;
  FragColor = uColor;
})";
const char* const SAlphaFrag = R"(#version 330 core
uniform vec4 uColor;
out vec4 FragColor;
void main() {
  vec2 d = gl_PointCoord - vec2(0.5);
  FragColor = vec4(uColor.rgb, dot(d, d) > 0.25 ? 0.0 : 1.0);
})";
const char* const SSmoothFrag = R"(#version 330 core
uniform vec4 uColor;
uniform float uPointSize;
out vec4 FragColor;
void main() {
  float r = length(gl_PointCoord - vec2(0.5)) * uPointSize;
  FragColor = vec4(uColor.rgb, clamp(0.5 * uPointSize - r + 0.5, 0.0, 1.0));
})";
const char* const STextureFrag = R"(#version 330 core
uniform vec4 uColor;
uniform sampler2D uDisc;
out vec4 FragColor;
void main() { FragColor = vec4(uColor.rgb, texture(uDisc, gl_PointCoord).r); })";
// Instanced shapes: the point's place per instance, the corner per vertex, sized in pixels.
const char* const SQuadVert = R"(#version 330 core
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec3 aPosition;
uniform mat4 uMVP;
uniform float uPointSize;
uniform vec2 uViewport;
out vec2 vAt;
void main() {
  vec4 C = uMVP * vec4(aPosition, 1.0);
  C.xy += aCorner * uPointSize / uViewport * C.w;
  gl_Position = C;
  vAt = aCorner;
})";
const char* const SQuadFrag = R"(#version 330 core
uniform vec4 uColor;
in vec2 vAt;
out vec4 FragColor;
void main() {
  if (dot(vAt, vAt) > 1.0) discard;
  FragColor = uColor;
})";
const char* const SFanFrag = R"(#version 330 core
uniform vec4 uColor;
in vec2 vAt;
out vec4 FragColor;
void main() { FragColor = uColor; })";

class TPlainScene : protected QOpenGLFunctions_3_3_Core {
public:
  TPlainScene(TFrmQuilmor& Form, EDisc Disc) : FForm(Form), FDisc(Disc) {
    TGLSceneViewer& V = *Form.GLSViewer;
    V.makeCurrent();
    initializeOpenGLFunctions();
    const auto Build = [](const char* Vert, const char* Frag) {
      auto P = std::make_unique<QOpenGLShaderProgram>();
      if (!P->addShaderFromSourceCode(QOpenGLShader::Vertex, Vert) ||
          !P->addShaderFromSourceCode(QOpenGLShader::Fragment, Frag) || !P->link())
        std::fprintf(stderr, "quilmor_bench: %s\n", P->log().toStdString().c_str());
      return P;
    };
    FPlain = Build(SPlainVert, SPlainFrag);
    const char* Frags[] = {SPlainFrag, SDiscardFrag, SAlphaFrag, SSmoothFrag, STextureFrag, SQuadFrag, SFanFrag};
    FDataProgram = Build(Disc >= dQuad ? SQuadVert : SPlainVert, Frags[Disc]);
    // The edges as pairs of positions, the points as positions.
    const TMesh& M = Form.GLSmain.GLwMesh;
    std::vector<TVec3f> Lines;
    for (const std::uint32_t I : M.Edges()) Lines.push_back(M.Corners()[I]);
    Upload(FLines, Lines);
    Upload(FNodes, Form.GLSmain.GLPtsW.Positions());
    Upload(FData, Form.GLSmain.GLPts.Positions());
    if (Disc >= dQuad) {
      // The instance's corners: a quad as a strip, or a fan round the centre.
      std::vector<float> Shape;
      if (Disc == dQuad) {
        Shape = {-1, -1, 1, -1, -1, 1, 1, 1};
      } else {
        Shape = {0, 0};
        for (int k = 0; k <= 8; ++k)
          Shape.insert(Shape.end(), {static_cast<float>(std::cos(k * M_PI / 4)), static_cast<float>(std::sin(k * M_PI / 4))});
      }
      FShapeCorners = static_cast<int>(Shape.size() / 2);
      FData.Vao.bind();
      FShape.create();
      FShape.bind();
      FShape.allocate(Shape.data(), static_cast<int>(Shape.size() * sizeof(float)));
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      FData.Vbo.bind();
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(TVec3f), nullptr);
      glVertexAttribDivisor(1, 1);
      FData.Vao.release();
    }
    if (Disc == dTexture) {
      constexpr int T = 32;
      std::vector<unsigned char> Cover(T * T);
      for (int y = 0; y < T; ++y)
        for (int x = 0; x < T; ++x) {
          const double DX = (x + 0.5) / T - 0.5, DY = (y + 0.5) / T - 0.5;
          Cover[static_cast<std::size_t>(y * T + x)] = DX * DX + DY * DY <= 0.25 ? 255 : 0;
        }
      glGenTextures(1, &FTexture);
      glBindTexture(GL_TEXTURE_2D, FTexture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, T, T, 0, GL_RED, GL_UNSIGNED_BYTE, Cover.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    V.doneCurrent();
  }
  ~TPlainScene() {
    FForm.GLSViewer->makeCurrent();
    for (TSet* S : {&FLines, &FNodes, &FData}) {
      S->Vbo.destroy();
      S->Vao.destroy();
    }
    FShape.destroy();
    if (FTexture) glDeleteTextures(1, &FTexture);
    FPlain.reset();
    FDataProgram.reset();
    FForm.GLSViewer->doneCurrent();
  }
  TPlainScene(const TPlainScene&) = delete;
  TPlainScene& operator=(const TPlainScene&) = delete;

  // Flush: each draw handed on at once (glFlush); PerDraw: data points a draw.
  void Render(int Part, bool Flush, int PerDraw) {
    TGLSceneViewer& V = *FForm.GLSViewer;
    V.makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, V.defaultFramebufferObject());
    const int W = static_cast<int>(V.width() * V.devicePixelRatioF()), H = static_cast<int>(V.height() * V.devicePixelRatioF());
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const QMatrix4x4 MVP = V.ProjectionMatrix() * FForm.GLSmain.GLCam.ViewMatrix();
    const float Size = FForm.GLSmain.GLPts.Size() * static_cast<float>(V.devicePixelRatioF());
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_PROGRAM_POINT_SIZE);
    FPlain->bind();
    FPlain->setUniformValue("uMVP", MVP);
    FPlain->setUniformValue("uPointSize", Size);
    if (DrawsLines(Part)) {
      FPlain->setUniformValue("uColor", QVector4D(0.5f, 0.5f, 0.5f, 1.0f));
      FLines.Draw(*this, GL_LINES);
      if (Flush) glFlush();
    }
    if (DrawsPoints(Part)) {
      FPlain->setUniformValue("uColor", QVector4D(1.0f, 0.0f, 1.0f, 1.0f));
      FNodes.Draw(*this, GL_POINTS);
      if (Flush) glFlush();
      QOpenGLShaderProgram& P = *FDataProgram;
      P.bind();
      P.setUniformValue("uMVP", MVP);
      P.setUniformValue("uPointSize", Size);
      P.setUniformValue("uColor", QVector4D(1.0f, 1.0f, 1.0f, 1.0f));
      P.setUniformValue("uViewport", QVector2D(static_cast<float>(W), static_cast<float>(H)));
      const bool Blend = FDisc == dAlpha || FDisc == dSmooth || FDisc == dTexture;
      if (Blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
      }
      if (FDisc == dTexture) glBindTexture(GL_TEXTURE_2D, FTexture);
      FData.Vao.bind();
      for (int B = 0; B < FData.Count; B += PerDraw) {
        const int N = std::min(PerDraw, FData.Count - B);
        if (FDisc >= dQuad) {
          // The chunk's places from its first point on.
          FData.Vbo.bind();
          glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(TVec3f),
                                reinterpret_cast<const void*>(static_cast<std::uintptr_t>(B) * sizeof(TVec3f)));
          glDrawArraysInstanced(FDisc == dQuad ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN, 0, FShapeCorners, N);
        } else {
          glDrawArrays(GL_POINTS, B, N);
        }
        if (Flush) glFlush();
      }
      FData.Vao.release();
      glDisable(GL_BLEND);
      glDepthMask(GL_TRUE);
    }
    glFinish();
    V.doneCurrent();
  }

private:
  struct TSet {
    QOpenGLVertexArrayObject Vao;
    QOpenGLBuffer Vbo{QOpenGLBuffer::VertexBuffer};
    int Count = 0;
    void Draw(TPlainScene& G, GLenum Mode) {
      Vao.bind();
      G.glDrawArrays(Mode, 0, Count);
      Vao.release();
    }
  };
  void Upload(TSet& S, const std::vector<TVec3f>& P) {
    S.Vao.create();
    S.Vao.bind();
    S.Vbo.create();
    S.Vbo.bind();
    S.Vbo.allocate(P.data(), static_cast<int>(P.size() * sizeof(TVec3f)));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVec3f), nullptr);
    S.Vao.release();
    S.Count = static_cast<int>(P.size());
  }

  TFrmQuilmor& FForm;
  EDisc FDisc;
  std::unique_ptr<QOpenGLShaderProgram> FPlain, FDataProgram;
  TSet FLines, FNodes, FData;
  QOpenGLBuffer FShape{QOpenGLBuffer::VertexBuffer};
  int FShapeCorners = 0;
  GLuint FTexture = 0;
};

void PlainFrames(benchmark::State& State, int Part, EDisc Disc, bool Flush, int PerDraw) {
  std::string Why;
  auto Form = ShownForm(Why);
  if (!Form) {
    State.SkipWithError(Why.c_str());
    return;
  }
  TPlainScene Scene(*Form, Disc);
  Scene.Render(Part, Flush, PerDraw);
  const double Cpu0 = ProcessCpuSeconds();
  for (auto _ : State) {
    Form->GLSmain.GLCam.MoveAroundTarget(0.4f, 0.8f);
    Scene.Render(Part, Flush, PerDraw);
  }
  Report(State, Cpu0, *Form);
}

// The plainest frame of the same picture, part by part as BM_Frame: square data points,
// one draw call for the edges and one for each point set, each handed on at once. /4 is
// the whole frame queued whole (no glFlush between the draws).
void BM_Baseline(benchmark::State& State) {
  const int Part = static_cast<int>(State.range(0));
  PlainFrames(State, Part == 4 ? 0 : Part, dSquare, Part != 4, kRows);
}
BENCHMARK(BM_Baseline)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole frame drawn as the view draws it (each draw handed on at once, the data points
// 8 192 a draw), the data points in each of the ways to draw them: /0 squares.
void BM_Disc(benchmark::State& State) { PlainFrames(State, 0, static_cast<EDisc>(State.range(0)), true, 8192); }
BENCHMARK(BM_Disc)->DenseRange(dSquare, dFan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const char* D = std::getenv("DISPLAY");
  if (!D || !*D) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
