// Quilmor's two speed targets on a map of 2 500 nodes (15 000 triangles) with 30 000 data
// points: the load of its three files, and one frame of the turning scene (needs a GL
// context: run under xvfb-run; without one the frame benchmark reports why it skipped).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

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
}
BENCHMARK(BM_LoadScene)->Unit(benchmark::kMillisecond);

// One frame of the scene while the user turns it, drawn and finished by the GL driver.
void BM_Frame(benchmark::State& State) {
  const char* D = std::getenv("DISPLAY");
  if (!D || !*D) {
    State.SkipWithError("no display: run the benchmark under xvfb-run for the frame time");
    return;
  }
  TQuilmorDialogs Dialogs;
  auto Form = std::make_unique<TFrmQuilmor>(Dialogs);
  Form->show();
  if (!QTest::qWaitForWindowExposed(Form.get()) || (Form->GLSViewer->grabFramebuffer(), !Form->GLSViewer->GLReady())) {
    State.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  LoadScene(Files().Data, Files().WPhi, Files().Model, {Form->GLSmain.GLPts, Form->GLSmain.GLPtsW, Form->GLSmain.GLwMesh});
  // Parts of the frame alone: 1 the wire-frame, 2 the two point sets, 3 the background.
  if (State.range(0) >= 2) Form->GLSmain.GLwMesh.Clear();
  if (State.range(0) == 1 || State.range(0) == 3) {
    Form->GLSmain.GLPts.Clear();
    Form->GLSmain.GLPtsW.Clear();
  }
  Form->GLSViewer->RenderNow();  // uploads the scene once
  // The processor time of all threads (the renderer's own included): on a busy machine
  // the wall time waits for them, this does not.
  const double Cpu0 = ProcessCpuSeconds();
  for (auto _ : State) {
    Form->GLSmain.GLCam.MoveAroundTarget(0.4f, 0.8f);
    Form->GLSViewer->RenderNow();
  }
  State.counters["all_threads_ms"] =
      benchmark::Counter((ProcessCpuSeconds() - Cpu0) * 1000.0 / static_cast<double>(State.iterations()));
  State.counters["width"] = Form->GLSViewer->width();
  State.counters["height"] = Form->GLSViewer->height();
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
