// The viewer with a large map: 30 000 projected molecules on a map of 2 500 nodes
// (responsibilities of each molecule on about a dozen nodes), coloured by a numeric SD
// field with hundreds of distinct values. Times the load of the map (its peak memory
// too), a full redraw of the chart, a record change and the search of a clicked point.
// Offscreen; see README.md.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/StringList.h"
#include "Trelvo/UGTMDrivers.h"
#include "Wistane/UBubbleSeries.h"
#include "Wistane/UMapLoader.h"
#include "Wistane/UWistaneChart.h"
#include "Wistane/UnitWistane.h"

namespace fs = std::filesystem;

namespace {

constexpr int NMols = 30000;
constexpr int KNodes = 2500;

// The track bar position the map is loaded with: WISTANE_BENCH_TBSIZE, else 5.
int BubbleSize() {
  const char* V = std::getenv("WISTANE_BENCH_TBSIZE");
  return V && *V >= '1' && *V <= '5' ? *V - '0' : 5;
}

// A scratch folder, removed however the set-up ends.
struct TTempDir {
  fs::path Dir;
  TTempDir() {
    std::string T = (fs::temp_directory_path() / "wistane-bench-XXXXXX").string();
    if (!mkdtemp(T.data())) throw std::runtime_error("mkdtemp");
    Dir = T;
  }
  ~TTempDir() {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
};

struct TBig {
  TTempDir Temp;
  const fs::path& Dir = Temp.Dir;
  TMapFiles Files;
  std::unique_ptr<TFormWistane> Form;
  std::vector<QPoint> ClickPixels;

  TBig() {
    const auto P = [&](const char* N) { return (Dir / N).string(); };

    // A 50 x 50 map trained by the engine on a few generated rows.
    std::mt19937 G(7);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    {
      std::ofstream F(P("rows.svm"));
      for (int i = 0; i < 300; ++i) {
        F << "0";
        for (int d = 1; d <= 6; ++d) F << " " << d << ":" << static_cast<int>(U(G) * 20) + 1;
        F << "\n";
      }
    }
    TStringList Log;
    TRGtmOptions O;
    O.SetInputFile(P("rows.svm"));
    O.SetOutputFile(P("big"));
    O.SetNSamples(KNodes);
    O.SetNCenters(100);
    O.SetNIter(1);
    O.SetPreprocess(1);
    FPClear();
    DoClassicGTM(O, Log);

    // Projections and responsibilities of 30 000 molecules, around a few clusters.
    {
      std::ofstream Prj(P("bigPrj.mat"), std::ios::binary), R(P("bigR.svm"), std::ios::binary);
      Prj << "*.*.*.*.*/ Proj \\*.*.*.*.*\r\n";
      std::normal_distribution<double> N(0.0, 0.18);
      for (int i = 0; i < NMols; ++i) {
        const double CX = (i % 5) * 0.4 - 0.8, CY = ((i / 5) % 4) * 0.5 - 0.75;
        const double X = std::clamp(CX + N(G), -1.0, 1.0), Y = std::clamp(CY + N(G), -1.0, 1.0);
        char B[64];
        std::snprintf(B, sizeof B, "%.5f,%.5f\r\n", X, Y);
        Prj << B;
        R << "-1.0";
        const int Node = static_cast<int>(U(G) * (KNodes - 60)) + 1;
        for (int k = 0; k < 12; ++k) {
          std::snprintf(B, sizeof B, " %d:%.5f", Node + k * 5, 0.02 + U(G) * 0.2);
          R << B;
        }
        R << "\r\n";
      }
      Prj << ".*.*.*.*.\\ Proj /.*.*.*.*.\r\n";
    }
    // 30 000 records: the solubility molecules over and over, with their log S values.
    {
      TStringList Sol;
      Sol.LoadFromFile(std::string(KESTO_DATA_DIR) + "/sdf/solubility_all.1282.sdf");
      std::ofstream F(P("big.sdf"), std::ios::binary);
      int Records = 0;
      while (Records < NMols)
        for (const std::string& L : Sol.Lines()) {
          F << L << "\n";
          if (L == "$$$$" && ++Records == NMols) break;
        }
    }

    Files = {P("big.xml"), P("bigPrj.mat"), P("bigR.svm"), P("big.sdf")};
    Form = std::make_unique<TFormWistane>();
    Form->show();
    // The largest projection bubbles (the track bar at its end).
    Form->TBSize->setValue(BubbleSize());
    int WW = 0, WH = 0;
    if (const char* Size = std::getenv("WISTANE_BENCH_WINDOW"); Size && std::sscanf(Size, "%dx%d", &WW, &WH) == 2)
      Form->resize(WW, WH);
    Form->EdtXML->setText(QString::fromStdString(P("big.xml")));
    Form->EdtPrj->setText(QString::fromStdString(P("bigPrj.mat")));
    Form->EdtR->setText(QString::fromStdString(P("bigR.svm")));
    Form->EdtSDF->setText(QString::fromStdString(P("big.sdf")));
    if (!Form->Guarded([&] { Form->BtOKClick(); })) throw std::runtime_error("OK failed");
    Form->CBProp->setCurrentIndex(Form->CBProp->findText(QStringLiteral("SOL")));
    if (!Form->Guarded([&] { Form->CBPropChange(); })) throw std::runtime_error("colouring failed");
    for (int i : {2, 3}) {
      Form->CGPlotsItems[static_cast<size_t>(i)]->setChecked(true);
      Form->CGPlotsItemClick(i);
    }
    QApplication::processEvents();
    TWistaneChart* C = Form->ChGTMLatent;
    for (int i = 0; i < 512; ++i) {
      const TChartPoint& Pt = Form->LCSMols.Item((i * 7919) % NMols);
      ClickPixels.emplace_back(static_cast<int>(std::lround(C->xAxis->coordToPixel(Pt.X))),
                               static_cast<int>(std::lround(C->yAxis->coordToPixel(Pt.Y))));
    }
    if (const char* Shot = std::getenv("WISTANE_BENCH_SHOT")) Form->grab().save(QString::fromLocal8Bit(Shot));
    std::fprintf(stderr,
                 "map: %d projections (radius %.1f px), %d node bubbles, %d distinct SOL values, chart %dx%d\n",
                 Form->LCSMols.Count(), Form->LCSMols.Item(0).Radius * Form->LBMols->PixelsPerUnit(),
                 Form->LCSResp.Count(), Form->LMolPropValIdx().Count(), C->width(), C->height());
  }
};

// Made in main after the application and destroyed before it: the window needs it.
std::unique_ptr<TBig> GBig;
TBig& Big() { return *GBig; }

// Resident memory of the process in bytes: now, and the peak since ResetPeak.
long long StatusBytes(const char* Key) {
  std::ifstream F("/proc/self/status");
  std::string Line;
  const size_t N = std::strlen(Key);
  while (std::getline(F, Line))
    if (Line.compare(0, N, Key) == 0) return std::atoll(Line.c_str() + N) * 1024;
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr double MatrixBytes = (NMols + 1.0) * (KNodes + 1.0) * sizeof(double);

// Time and peak memory of a load, the memory the load added to what the process held.
struct TPeak {
  long long Base = 0;
  long long Peak = 0;
  void Start() {
    malloc_trim(0);
    ResetPeak();
    Base = StatusBytes("VmRSS:");
  }
  void Stop() { Peak = std::max(Peak, StatusBytes("VmHWM:") - Base); }
  void Report(benchmark::State& State) const {
    State.counters["peak_MB"] = static_cast<double>(Peak) / 1e6;
    State.counters["matrix_MB"] = MatrixBytes / 1e6;
    State.counters["peak_per_matrix"] = static_cast<double>(Peak) / MatrixBytes;
  }
};

// The load alone (the four files into plain data), at 1 and 8 threads.
void BM_LargeMapLoad(benchmark::State& State) {
  const int Threads = ParallelThreads();
  SetParallelThreads(static_cast<int>(State.range(0)));
  TPeak Mem;
  for (auto _ : State) {
    State.PauseTiming();
    auto Map = std::make_unique<TWistaneMap>();
    Mem.Start();
    State.ResumeTiming();
    LoadWistaneMap(Big().Files, 5, *Map);
    State.PauseTiming();
    Mem.Stop();
    if (Ub1(Map->VResponsibility) != NMols) State.SkipWithError("the map did not load");
    Map.reset();
    State.ResumeTiming();
  }
  SetParallelThreads(Threads);
  Mem.Report(State);
}
BENCHMARK(BM_LargeMapLoad)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// OK as the user presses it: the load with the window handling its events, then the map
// shown with record 1 (the window already shows the same map, which the new one replaces).
void BM_LargeMapOk(benchmark::State& State) {
  const int Threads = ParallelThreads();
  SetParallelThreads(static_cast<int>(State.range(0)));
  TFormWistane& F = *Big().Form;
  TPeak Mem;
  for (auto _ : State) {
    State.PauseTiming();
    Mem.Start();
    State.ResumeTiming();
    if (!F.Guarded([&] { F.BtOKClick(); })) State.SkipWithError("OK failed");
    F.repaint();
    State.PauseTiming();
    Mem.Stop();
    State.ResumeTiming();
  }
  SetParallelThreads(Threads);
  Mem.Report(State);
  // The benchmarks after this one see the map coloured again.
  F.CBProp->setCurrentIndex(F.CBProp->findText(QStringLiteral("SOL")));
  F.Guarded([&] { F.CBPropChange(); });
}
BENCHMARK(BM_LargeMapOk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Everything redrawn and painted: 30 000 bubbles, 2 500 node bubbles and the marker.
void BM_FullRedraw(benchmark::State& State) {
  TFormWistane& F = *Big().Form;
  for (auto _ : State) F.ChGTMLatent->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with the stamp cache emptied before every redraw (a new colouring or size).
void BM_FullRedrawCold(benchmark::State& State) {
  TFormWistane& F = *Big().Form;
  for (auto _ : State) {
    State.PauseTiming();
    F.LBMols->setPen(QPen(QColor(0, 0, 0, 150 + (State.iterations() % 2)), 0));  // new outline: cache dropped
    State.ResumeTiming();
    F.ChGTMLatent->replot(QCustomPlot::rpImmediateRefresh);
  }
}
BENCHMARK(BM_FullRedrawCold)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Next record: picture drawn, marker moved, 2 500 node bubbles rebuilt, both layers
// redrawn and the window painted.
void BM_RecordChange(benchmark::State& State) {
  TFormWistane& F = *Big().Form;
  for (auto _ : State) {
    if (F.CurrMol() >= NMols - 1) F.BitBtnFirstClick();
    F.BitBtnRightClick();
    F.ChGTMLatent->repaint();
    F.ImageMol->repaint();
  }
}
BENCHMARK(BM_RecordChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The search of the clicked point among the visible series.
void BM_PointClickSearch(benchmark::State& State) {
  TFormWistane& F = *Big().Form;
  size_t i = 0;
  for (auto _ : State) {
    const TChartHit H = F.ChGTMLatent->HitTest(QPointF(Big().ClickPixels[i++ % Big().ClickPixels.size()]));
    benchmark::DoNotOptimize(H.PointIndex);
  }
}
BENCHMARK(BM_PointClickSearch)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A click on a projection as the user makes it: the search, then the record change.
void BM_PointClickAndShow(benchmark::State& State) {
  TFormWistane& F = *Big().Form;
  size_t i = 0;
  for (auto _ : State) {
    F.ChGTMLatent->ClickAt(Big().ClickPixels[i++ % Big().ClickPixels.size()]);
    F.ChGTMLatent->repaint();
    F.ImageMol->repaint();
  }
}
BENCHMARK(BM_PointClickAndShow)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// For comparison: QCustomPlot's own graph drawing the same 30 000 points as antialiased
// filled circles of the same size, one by one, in a chart of the same size.
void BM_PlainGraphReference(benchmark::State& State) {
  TFormWistane& F = *Big().Form;
  QCustomPlot Plot;
  Plot.resize(F.ChGTMLatent->size());
  Plot.xAxis->setRange(F.ChGTMLatent->xAxis->range());
  Plot.yAxis->setRange(F.ChGTMLatent->yAxis->range());
  QCPGraph* G = Plot.addGraph();
  G->setLineStyle(QCPGraph::lsNone);
  G->setAdaptiveSampling(false);
  const double Px = std::max(2.0, 2.0 * F.LCSMols.Item(0).Radius * F.LBMols->PixelsPerUnit());
  G->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(0, 0, 0, 150), QColor(128, 128, 128), Px));
  QVector<QCPGraphData> D;
  for (const TChartPoint& P : F.LCSMols.Points()) D.append(QCPGraphData(P.X, P.Y));
  G->data()->set(D, false);
  Plot.setAntialiasedElements(QCP::aeAll);
  Plot.show();
  for (auto _ : State) Plot.replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_PlainGraphReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GBig = std::make_unique<TBig>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The window goes before the application, and the map's folder with it.
  GBig.reset();
  return 0;
}
