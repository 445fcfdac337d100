// The whole classical training of real molecules through the driver, as the window runs it:
// ../shared/data/svm/real_19932.morgan2c_512.svm (19 932 rows, 512 columns), "Standardize",
// K 1600, M 100, the default width and regularisation, 30 passes, convergence 0, the
// files written to a temporary folder that is removed afterwards.
//
//   TrainReal/T       the run with T threads; counters (seconds): read, init (the fresh
//                     Init1), first (the first E-step and log-likelihood), pass1, pass1_3
//                     (mean of passes 1-3), pass21_30 (mean of the last 10), write (model
//                     file and R.svm), whole
//   TrainRealCheck/8  the same training by direct calls on the model (no files): the final
//                     log-likelihood with 17 digits, for the peers' check
//   TrainRealSteps/T  where the time of that training goes, step by step (one line
//                     "TRAINREALSTEPS ..."): the read (parsing, then filling and scaling),
//                     sizing R and the distances, NIPALS and the rest of Init1, and per
//                     pass the M-step (with its distances and weighted sums timed once more
//                     on the same arrays at passes 1-3 and 21-30), the E-step and the
//                     log-likelihood
//
// Phase boundaries: the progress hook's last "reading rows" report (sent when a read has
// scaled its rows) ends the read; the log's change callback sees the reminder line (Init1
// done), "First LLt=" and each iteration line; the driver's return ends the run.
// Each run prints one line "TRAINREAL ..." with every figure, the load average when it
// started and a hash of the log, the model file and R.svm (equal at any thread count).
// KESTO_SHARED_DATA names another data folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/upca.h"
#include "Platform/FileReader.h"
#include "Platform/Parallel.h"
#include "Platform/Progress.h"
#include "Platform/Random.h"
#include "Platform/StringList.h"
#include "Trelvo/UGTMDrivers.h"
#include "Trelvo/UGTMKernels.h"
#include "Trelvo/UcGTM.h"
#include "Trelvo/ugtm_options.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kK = 1600, kM = 100, kPasses = 30;

std::string RealFile() {
  const char* Env = std::getenv("KESTO_SHARED_DATA");
#ifdef KESTO_SHARED_DATA_DIR
  const std::string Dir = Env != nullptr ? Env : KESTO_SHARED_DATA_DIR;
#else
  const std::string Dir = Env != nullptr ? Env : "../shared/data";
#endif
  return Dir + "/svm/real_19932.morgan2c_512.svm";
}

std::string Load1() {
  std::ifstream In("/proc/loadavg");
  std::string A;
  In >> A;
  return A;
}

// FNV-1a over the bytes.
std::uint64_t Hash(const std::string& Bytes, std::uint64_t H = 14695981039346656037ull) {
  for (unsigned char C : Bytes) H = (H ^ C) * 1099511628211ull;
  return H;
}

std::string FileBytes(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string Hex(std::uint64_t H) {
  char B[20];
  std::snprintf(B, sizeof B, "%016llx", static_cast<unsigned long long>(H));
  return B;
}

double Secs(TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

// The options of the window for this training.
TRGtmOptions RealOptions(const std::string& Input, const std::string& OutBase) {
  TRGtmOptions O;
  O.SetGTMType(BISHOP);
  O.SetInputFile(Input);
  O.SetOutputFile(OutBase);
  O.SetNSamples(kK);
  O.SetNCenters(kM);
  O.SetNIter(kPasses);
  O.SetConvCriteria(0.0);
  O.SetPreprocess(1);  // "Standardize"
  O.SetSigma(5.64 / std::sqrt(static_cast<double>(kK)));
  O.SetAlpha(1.0);
  return O;
}

struct TPhases {
  TClock::time_point Start, Read, Init, First, End;
  std::vector<TClock::time_point> Iter;  // end of pass p at Iter[p - 1]
  std::string LastLine;
};

void BM_TrainReal(benchmark::State& St) {
  const int T = static_cast<int>(St.range(0));
  SetParallelThreads(T);
  const std::string Input = RealFile();
  if (!fs::exists(Input)) {
    St.SkipWithError(("shared data missing: " + Input).c_str());
    return;
  }
  for (auto _ : St) {
    const std::string Load = Load1();
    fs::path Dir = fs::temp_directory_path() / ("trainreal_XXXXXX");
    std::string Tmpl = Dir.string();
    if (mkdtemp(Tmpl.data()) == nullptr) {
      St.SkipWithError("no temporary folder");
      return;
    }
    Dir = Tmpl;
    const TRGtmOptions O = RealOptions(Input, (Dir / "real").string());
    TStringList Log;
    TPhases Ph;
    bool InitDone = false;
    SetProgressHook([&](const std::string& Phase) {
      if (!InitDone && Phase.rfind("reading rows", 0) == 0) Ph.Read = TClock::now();
    });
    Log.SetOnChange([&](const TStringList& L) {
      const std::string& Line = L[L.Count() - 1];
      const auto Now = TClock::now();
      if (Line.rfind("******************Reminder", 0) == 0) {
        Ph.Init = Now;
        InitDone = true;
      } else if (Line.rfind("First LLt=", 0) == 0) {
        Ph.First = Now;
      } else if (Line.rfind("Iter.: ", 0) == 0) {
        Ph.Iter.push_back(Now);
        Ph.LastLine = Line;
      }
    });
    O.WriteOptions(Log);
    // A window starts its generator from seed 0; each run here does the same.
    RandomSeed(0);
    Ph.Start = TClock::now();
    DoClassicGTM(O, Log);
    Ph.End = TClock::now();
    SetProgressHook(nullptr);
    Log.SetOnChange(nullptr);

    const double Whole = Secs(Ph.Start, Ph.End);
    St.SetIterationTime(Whole);
    if (static_cast<int>(Ph.Iter.size()) != kPasses || Ph.Read == TClock::time_point()) {
      St.SkipWithError("the log did not show the phases of the run");
      fs::remove_all(Dir);
      return;
    }
    std::map<std::string, double> C = {
        {"read", Secs(Ph.Start, Ph.Read)},
        {"init", Secs(Ph.Read, Ph.Init)},
        {"first", Secs(Ph.Init, Ph.First)},
        {"pass1", Secs(Ph.First, Ph.Iter[0])},
        {"pass1_3", Secs(Ph.First, Ph.Iter[2]) / 3},
        {"pass21_30", Secs(Ph.Iter[19], Ph.Iter[29]) / 10},
        {"write", Secs(Ph.Iter[29], Ph.End)},
        {"whole", Whole},
    };
    std::string Out = "TRAINREAL threads=" + std::to_string(T) + " load=" + Load;
    for (const auto& [Name, V] : C) {
      St.counters[Name] = V;
      char B[64];
      std::snprintf(B, sizeof B, " %s=%.4f", Name.c_str(), V);
      Out += B;
    }
    // The log names the temporary folder, whose name changes from run to run.
    std::string LogText = Log.Text();
    for (size_t At = LogText.find(Dir.string()); At != std::string::npos; At = LogText.find(Dir.string(), At))
      LogText.replace(At, Dir.string().size(), "DIR");
    const std::uint64_t H = Hash(FileBytes(Dir / "realR.svm"), Hash(FileBytes(Dir / "real.xml"), Hash(LogText)));
    const size_t At = Ph.LastLine.find("LLmap=");
    Out += " llmap=" + Ph.LastLine.substr(At + 6, Ph.LastLine.find(' ', At) - At - 6) + " hash=" + Hex(H) + "\n";
    std::fputs(Out.c_str(), stdout);
    std::fflush(stdout);
    fs::remove_all(Dir);
  }
}

// The same training by the model's own calls, for its final log-likelihood in full.
void BM_TrainRealCheck(benchmark::State& St) {
  SetParallelThreads(static_cast<int>(St.range(0)));
  const std::string Input = RealFile();
  if (!fs::exists(Input)) {
    St.SkipWithError(("shared data missing: " + Input).c_str());
    return;
  }
  for (auto _ : St) {
    const auto T0 = TClock::now();
    TcGTM Md;
    Md.SetIStd(1);
    Md.ReadMols(Input, 0, 0);
    RandomSeed(0);
    Md.Init1(kK, kM, 5.64 / std::sqrt(static_cast<double>(kK)), 1.0);
    Md.Expectation();
    const double First = Md.LogLikelyhood();
    double LL = First;
    for (int p = 0; p < kPasses; ++p) {
      Md.Maximization();
      Md.Expectation();
      LL = Md.LogLikelyhood();
    }
    St.SetIterationTime(Secs(T0, TClock::now()));
    char B[160];
    std::snprintf(B, sizeof B, "TRAINREALCHECK first=%.17g ll=%.17g beta=%.17g\n", First, LL, Md.Beta());
    std::fputs(B, stdout);
    std::fflush(stdout);
  }
}

// The training's steps one by one, with the work arrays in reach.
class TStepsGTM : public TcGTM {
public:
  using TcGTM::FDist2;
  using TcGTM::FMatY;
  using TcGTM::FRZ;
};

template <class F>
double Timed(F&& Fn) {
  const auto T0 = TClock::now();
  Fn();
  return Secs(T0, TClock::now());
}

void BM_TrainRealSteps(benchmark::State& St) {
  const int T = static_cast<int>(St.range(0));
  SetParallelThreads(T);
  const std::string Input = RealFile();
  if (!fs::exists(Input)) {
    St.SkipWithError(("shared data missing: " + Input).c_str());
    return;
  }
  for (auto _ : St) {
    std::map<std::string, double> C;
    const std::string Load = Load1();
    C["read_parse"] = Timed([&] {
      TFileReader RF(Input);
      ReadSVMRows(RF, -1, [](const TSVMRow&) {});
    });
    TStepsGTM Md;
    Md.SetIStd(1);
    C["read"] = Timed([&] { Md.ReadMols(Input, 0, 0); });
    const int NN = Md.N(), DD = Md.D();
    C["sizing_R_Dist2"] = Timed([&] {
      TMatrix A, B;
      DimMatrixPar(A, kK, NN);
      DimMatrixPar(B, NN, kK);
    });
    C["nipals"] = Timed([&] {
      TMatrix PC;
      TVector VL;
      RandomSeed(0);
      NIPALS(Md.Z(), PC, VL, 3, 1, NN, DD, 1E-16, 1000);
    });
    RandomSeed(0);
    C["init1"] = Timed([&] { Md.Init1(kK, kM, 5.64 / std::sqrt(static_cast<double>(kK)), 1.0); });
    C["first_E"] = Timed([&] { Md.Expectation(); });
    C["first_LL"] = Timed([&] { Md.LogLikelyhood(); });
    for (int p = 1; p <= kPasses; ++p) {
      const std::string Span = p <= 3 ? "p1_3" : p >= 21 ? "p21_30" : "";
      const double Per = p <= 3 ? 1.0 / 3 : 0.1;
      const double M = Timed([&] { Md.Maximization(); });
      if (!Span.empty()) {
        // The same arrays again: the M-step's distances with its error sum, its weighted sums.
        const double Dist = Timed([&] {
          GTMKernels::CompDist2ErrorSum(Md.FMatY, Md.Z(), Md.R(), NN, kK, DD, Md.FDist2);
        });
        const double RZ = Timed([&] { GTMKernels::WeightedSums(Md.R(), Md.Z(), kK, NN, DD, Md.FRZ); });
        C["M_" + Span] += M * Per;
        C["dist_" + Span] += Dist * Per;
        C["RZ_" + Span] += RZ * Per;
      }
      const double E = Timed([&] { Md.Expectation(); });
      const double LL = Timed([&] { Md.LogLikelyhood(); });
      if (!Span.empty()) {
        C["E_" + Span] += E * Per;
        C["LL_" + Span] += LL * Per;
      }
    }
    // What the weighted sums may skip after the last pass: responsibilities that are 0, and
    // rows whose responsibilities are all 0 for a block of eight nodes, in lattice order and
    // in the map order the M-step takes the nodes in.
    if (const std::vector<int> Order = GTMKernels::MapOrder(Md.MatX(), kK); Order.size() == static_cast<size_t>(kK)) {
      const TMatrix& R = Md.R();
      long Zero = 0, SkipPlain = 0, SkipMap = 0;
      for (int i = 1; i <= NN; ++i)
        for (int k0 = 0; k0 < kK; k0 += 8) {
          bool AllPlain = true, AllMap = true;
          for (int b = k0; b < std::min(kK, k0 + 8); ++b) {
            Zero += R[b + 1][i] == 0.0;
            AllPlain &= R[b + 1][i] == 0.0;
            AllMap &= R[Order[static_cast<size_t>(b)]][i] == 0.0;
          }
          SkipPlain += AllPlain;
          SkipMap += AllMap;
        }
      const double Pairs = static_cast<double>(NN) * kK, Blocks = static_cast<double>(NN) * ((kK + 7) / 8);
      C["R_zero_share"] = Zero / Pairs;
      C["RZ_skip_lattice_order"] = SkipPlain / Blocks;
      C["RZ_skip_map_order"] = SkipMap / Blocks;
    }
    St.SetIterationTime(C["read"] + C["init1"]);
    std::string Out = "TRAINREALSTEPS threads=" + std::to_string(T) + " load=" + Load;
    for (const auto& [Name, V] : C) {
      St.counters[Name] = V;
      char B[80];
      std::snprintf(B, sizeof B, " %s=%.4f", Name.c_str(), V);
      Out += B;
    }
    std::fputs((Out + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_TrainReal)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TrainRealCheck)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TrainRealSteps)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
