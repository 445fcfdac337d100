#include "Trelvo/UGTMDrivers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/ulinalg.h"
#include "KESTOKernel/numerics/utypes.h"
#include "Platform/FPGuard.h"
#include "Platform/FileReader.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Trelvo/UFileCleanup.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UGTMXML.h"
#include "Trelvo/UcGTM.h"
#include "Trelvo/UiGTM.h"
#include "Trelvo/unitproc.h"

namespace {

std::string G15(double X) { return GeneralNumText(X, 15); }
std::string G8(double X) { return GeneralNumText(X, 8); }

void Log(TStringList& SLog, const std::string& Line) {
  SLog.Add(Line);
  ProcessMessages();
}

void WriteModelFile(const TGTMBase& MyGTM, const std::string& OutputFile) {
  TGTMXML GTM_XML;
  GTM_XML.WriteGTMModel(MyGTM, ReplaceFileExt(OutputFile, ".xml"));
}

// Init(NMax) of a model that has a map (trained or restored). A model that has neither
// has no lattice to build: only its rows are sized, so that the result files can still be
// written for it.
template <class TModel>
void SizeForRows(TModel& MyGTM, int NMax) {
  if (MyGTM.K() >= 1 && MyGTM.M() >= 1) {
    MyGTM.Init(NMax);
  } else {
    MyGTM.SetN(NMax);
    DimMatrix(MyGTM.R(), MyGTM.K(), MyGTM.N());
  }
}

// What ends the passes besides the pass cap.
enum class EConvTest { LogLikelihood, Weights };

// The state of the EM loop that a run carries. WOld lives for the whole run (the block
// drivers keep it from block to block); LLt0, Iter and bConv restart with every loop.
struct TEMLoop {
  TMatrix WOld;
  double DM = 0.0;  // D x M as a 64-bit product
  double LLt0 = 0.0;
  long long Iter = 1;
  bool bConv = false;
  long long Block = 0;  // the block being trained (block drivers), 0 for none

  void AllocWOld(const TGTMBase& MyGTM) {
    WOld.clear();
    DimMatrix(WOld, MyGTM.D(), MyGTM.M());
    DM = static_cast<double>(static_cast<std::int64_t>(MyGTM.D()) * MyGTM.M());
  }

  // The largest |WOld - W| over d = 1..D, m = 1..M, WOld refreshed in the same sweep. A NaN
  // difference never replaces the maximum.
  double WeightChange(const TGTMBase& MyGTM) {
    const int DD = MyGTM.D(), MM = MyGTM.M();
    const TMatrix& W = MyGTM.W();
    if (Ub1(W) < DD || Ub1(WOld) < DD)
      RaiseError("ERROR: the weights W do not cover attributes 1.." + std::to_string(DD) + ".");
    double DW = 0.0;
    for (int d = 1; d <= DD; ++d) {
      const TVector& Wd = W[static_cast<size_t>(d)];
      TVector& Od = WOld[static_cast<size_t>(d)];
      if (Ub(Wd) < MM || Ub(Od) < MM)
        RaiseError("ERROR: the weights W do not cover traits 1.." + std::to_string(MM) + ".");
      for (int m = 1; m <= MM; ++m) {
        const double A = std::fabs(Od[m] - Wd[m]);
        if (std::isgreater(A, DW)) DW = A;
        Od[m] = Wd[m];
      }
    }
    return DW;
  }

  // The iteration line of the pass just run, with its change part and convergence test
  // from pass 2 on.
  void IterationLine(const TGTMBase& MyGTM, double LLt, double ConvCriteria, EConvTest Test, TStringList& SLog) {
    std::string Line = "Iter.: " + std::to_string(Iter) + " LLmap=" + FixedNumText(LLt) + " ";
    if (Iter >= 2) {
      const double DLL = LLt - LLt0;
      const double PDLL = std::fabs(DLL * 100.0 / LLt0);
      FPCheckValue(PDLL);
      Line += "DLLmap=" + FixedNumText(DLL) + " %DLLmap=" + FixedNumText(PDLL);
      const double DW = WeightChange(MyGTM);
      const double Q = DW / DM;
      const double PDW = Q * 100.0;
      FPCheckValue(PDW);
      Line += " DW=" + FixedNumText(DW) + " %DW=" + FixedNumText(PDW);
      // Strictly below the threshold; a NaN on either side does not converge.
      const double Measure = Test == EConvTest::LogLikelihood ? DLL : Q;
      if (std::isless(Measure, ConvCriteria)) bConv = true;
    }
    Log(SLog, Line);
  }

  // Passes until the pass cap (at least one pass) or convergence. Pass() runs the steps of
  // one pass and returns its log-likelihood.
  template <class FPass>
  double Run(const TGTMBase& MyGTM, const TRGtmOptions& GTMOpt, EConvTest Test, TStringList& SLog, FPass&& Pass) {
    LLt0 = 0.0;
    Iter = 1;
    bConv = false;
    double LLt = 0.0;
    for (;;) {
      if (ProgressWanted()) {
        // The pass cap, at least one pass.
        const long long Cap = std::max<long long>(1, GTMOpt.NIter());
        ReportProgress((Block > 0 ? "block " + GroupedCount(Block) + ", " : std::string()) + "iteration " +
                       std::to_string(Iter) + "/" + std::to_string(Cap));
      }
      LLt = Pass();
      IterationLine(MyGTM, LLt, GTMOpt.ConvCriteria(), Test, SLog);
      LLt0 = LLt;
      ++Iter;
      if (Iter > GTMOpt.NIter() || bConv) break;
    }
    return LLt;
  }
};

// Lines of a file as the line reader counts them.
long long CountLines(const std::string& FileName) {
  TFileReader RF(FileName);
  long long Count = 0;
  while (!RF.Eof()) {
    RF.ReadLn();
    ++Count;
  }
  return Count;
}

}  // namespace

void DoClassicGTM(const TRGtmOptions& GTMOpt, TStringList& SLog) {
  FileCleanup(GTMOpt.OutputFile(), SLog);

  TcGTM MyGTM;
  TMatrix TZ;
  int NMax = 0;
  double LLt = 0.0;

  if (!GTMOpt.ModelFile().empty()) ReadGTMModel(MyGTM, GTMOpt.ModelFile(), true);
  SetGTMMols(MyGTM, TZ, NMax, GTMOpt.InputFile(), GTMOpt.ProjFile(), GTMOpt.SplitFile(), GTMOpt.DoProjection(),
             GTMOpt.Preprocess());

  if (!GTMOpt.InputFile().empty()) {
    MyGTM.Init1(GTMOpt.NSamples(), GTMOpt.NCenters(), GTMOpt.Sigma(), GTMOpt.Alpha());
    SLog.Add("******************Reminder******************");
    SLog.Add("Width of rbf: " + G15(MyGTM.Sigma()));
    SLog.Add("Regularization coefficient: " + G15(MyGTM.Alpha()));
    Log(SLog, "********************************************");
    Log(SLog, "Number of training instances: " + std::to_string(MyGTM.N()));
    MyGTM.Expectation();
    LLt = MyGTM.LogLikelyhood();
    Log(SLog, "First LLt=" + G15(LLt));

    TEMLoop Loop;
    Loop.AllocWOld(MyGTM);
    LLt = Loop.Run(MyGTM, GTMOpt, EConvTest::LogLikelihood, SLog, [&] {
      MyGTM.Maximization();
      MyGTM.Expectation();
      return MyGTM.LogLikelyhood();
    });

    WriteModelFile(MyGTM, GTMOpt.OutputFile());
  } else {
    SizeForRows(MyGTM, NMax);
  }

  if (GTMOpt.DoProjection()) {
    LLt = ProjectData(MyGTM, TZ, NMax, LLt, GTMOpt.P3D(), GTMOpt.DoProjection(), GTMOpt.OutputFile());
    Log(SLog, "Likelyhood of projected data: " + G8(LLt));
  }

  WriteGTMMat(MyGTM, GTMOpt.OutputFile(), GTMOpt.P3D(), GTMOpt.RMat());
}

void DoMultinomialGTM(const TRGtmOptions& GTMOpt, TStringList& SLog) {
  SLog.Add("batch multinomial");
  FileCleanup(GTMOpt.OutputFile(), SLog);

  TuGTMMN MyGTM;
  TSMatrix TZ;
  int NMax = 0;
  double LLt = 0.0;

  if (!GTMOpt.ModelFile().empty()) ReadGTMModel(MyGTM, GTMOpt.ModelFile(), true);
  SetGTMMols(MyGTM, TZ, NMax, GTMOpt.InputFile(), GTMOpt.ProjFile(), GTMOpt.SplitFile(), GTMOpt.DoProjection());

  if (!GTMOpt.InputFile().empty()) {
    MyGTM.Init(GTMOpt.NSamples(), GTMOpt.NCenters(), GTMOpt.Sigma());
    MyGTM.Expectation();

    TEMLoop Loop;
    Loop.AllocWOld(MyGTM);
    Loop.Run(MyGTM, GTMOpt, EConvTest::Weights, SLog, [&] {
      MyGTM.Maximization();
      MyGTM.Expectation();
      return MyGTM.LogLikelyhood();
    });

    WriteModelFile(MyGTM, GTMOpt.OutputFile());
  } else {
    SizeForRows(MyGTM, NMax);
  }

  ProjectData(MyGTM, TZ, NMax, GTMOpt.DoProjection());
  LLt = MyGTM.LogLikelyhood();
  Log(SLog, "Likelyhood of projected data: " + G8(LLt));

  WriteGTMMat(MyGTM, GTMOpt.OutputFile(), GTMOpt.P3D(), GTMOpt.RMat());
}

void DoClassicGTMB(const TRGtmOptions& GTMOpt, TStringList& SLog) {
  Log(SLog, "block classical");
  FileCleanup(GTMOpt.OutputFile(), SLog);

  const int NBlocks = GTMOpt.NBlocks();
  TcGTM MyGTM;
  TMatrix ZT;
  int NMax = 0;
  double LLt = 0.0;
  MyGTM.SetIStd(GTMOpt.Preprocess());

  // A mode stored in the model file replaces the run's.
  if (!GTMOpt.ModelFile().empty()) ReadGTMModel(MyGTM, GTMOpt.ModelFile(), true);

  if (!GTMOpt.InputFile().empty()) {
    TSVMFile RF(GTMOpt.InputFile());
    // The first block sizes and scales the model; the blocks are then read from the start.
    MyGTM.ReadMols(RF, NBlocks);
    MyGTM.Init1(GTMOpt.NSamples(), GTMOpt.NCenters(), GTMOpt.Sigma(), GTMOpt.Alpha());
    TEMLoop Loop;
    Loop.AllocWOld(MyGTM);
    RF.Reset();
    for (;;) {
      ++Loop.Block;
      MyGTM.ReadMols(RF, ZT, NMax, NBlocks);
      MyGTM.InitB(ZT, NMax);
      MyGTM.Expectation();
      LLt = MyGTM.LogLikelyhood();
      Log(SLog, "New block. Likelyhood of new block: " + G8(LLt));
      LLt = Loop.Run(MyGTM, GTMOpt, EConvTest::LogLikelihood, SLog, [&] {
        MyGTM.Maximization();
        MyGTM.Expectation();
        return MyGTM.LogLikelyhood();
      });
      Log(SLog, "End block");
      if (RF.Eof()) break;
    }
    WriteModelFile(MyGTM, GTMOpt.OutputFile());
  }

  if (!GTMOpt.ProjFile().empty()) {
    TSVMFile RF(GTMOpt.ProjFile());
    MyGTM.ReadMols(RF, ZT, NMax, NBlocks);
    SizeForRows(MyGTM, NMax);
    long long Block = 0;
    auto ProjectBlock = [&] {
      ++Block;
      if (ProgressWanted()) ReportProgress("projection, block " + GroupedCount(Block));
      LLt = ProjectData(MyGTM, ZT, NMax, LLt, GTMOpt.P3D(), GTMOpt.DoProjection(), GTMOpt.OutputFile());
      Log(SLog, "Likelyhood of projected data: " + G8(LLt));
      WriteGTMMat(MyGTM, GTMOpt.OutputFile(), GTMOpt.P3D(), GTMOpt.RMat());
    };
    // "End block" stands between two projected blocks, not after the last one.
    while (!RF.Eof()) {
      ProjectBlock();
      MyGTM.ReadMols(RF, ZT, NMax, NBlocks);
      Log(SLog, "End block");
    }
    ProjectBlock();
  } else if (GTMOpt.DoProjection()) {
    SLog.Add("WARNING: Projection ignored. You need to specify a datafile to project if using block mode.");
  }
  ProcessMessages();
}

void DoIncrementalGTM(const TRGtmOptions& GTMOpt, TStringList& SLog) {
  const int NBlocks = GTMOpt.NBlocks();
  if (NBlocks <= 0) {
    Log(SLog, "ERROR: invalid number of blocks value: " + std::to_string(NBlocks));
    return;
  }
  FileCleanup(GTMOpt.OutputFile(), SLog);

  TiGTM MyGTM;
  TMatrix ZT;
  int NMax = 0;
  SetGTMMols(MyGTM, ZT, NMax, GTMOpt.InputFile(), "", 0, false, GTMOpt.Preprocess());
  if (GTMOpt.InputFile().empty()) return;

  // An increment never holds more than the N <= MaxSize rows: a longer block length
  // would only size the model's block memories beyond what a matrix can hold.
  MyGTM.Init1(GTMOpt.NSamples(), GTMOpt.NCenters(), std::min(NBlocks, MaxSize), GTMOpt.Sigma(), GTMOpt.Alpha());

  // One full step on all rows fills the statistics that the increments then update.
  MyGTM.Expectation();
  double LLt = MyGTM.LogLikelyhood();
  MyGTM.SetLL(MyGTM.N() * LLt);
  MyGTM.Maximization();
  Log(SLog, "LLt=" + G15(LLt));

  TEMLoop Loop;
  Loop.AllocWOld(MyGTM);
  const long long NN = MyGTM.N(), NBlk = MyGTM.NBlk();
  Loop.Run(MyGTM, GTMOpt, EConvTest::LogLikelihood, SLog, [&] {
    double LLtIncr = 0.0;
    for (long long j = 1; (j - 1) * NBlk < NN; ++j) {
      const int IIMin = static_cast<int>((j - 1) * NBlk + 1);
      const int IIMax = static_cast<int>(std::min(j * NBlk, NN));
      MyGTM.Expectation(IIMin, IIMax);
      MyGTM.Maximization(IIMin, IIMax);
      LLtIncr = MyGTM.LogLikelyhood(IIMin, IIMax);
      Log(SLog, "*Iter.: " + std::to_string(Loop.Iter) + " Increment:" + std::to_string(j) +
                    " LLmap=" + FixedNumText(LLtIncr) + " ");
    }
    return LLtIncr;
  });

  WriteModelFile(MyGTM, GTMOpt.OutputFile());
}

void DoMultinomialGTMB(const TRGtmOptions& GTMOpt, TStringList& SLog) {
  SLog.Add("block multinomial");
  FileCleanup(GTMOpt.OutputFile(), SLog);

  const int NBlocks = GTMOpt.NBlocks();
  TuGTMMN MyGTM;
  const bool Restored = !GTMOpt.ModelFile().empty();
  if (Restored) ReadGTMModel(MyGTM, GTMOpt.ModelFile(), true);
  const int DLoaded = MyGTM.D();

  if (GTMOpt.InputFile().empty()) return;

  TSVMFile RF(GTMOpt.InputFile());
  const long long TotalLines = CountLines(GTMOpt.InputFile());
  MyGTM.ReadMols(RF, NBlocks);
  // One D for the whole run, so that the weights, the work matrices and the model file
  // agree: the first block's, or the restored model's, whose weights have that many rows.
  if (Restored) MyGTM.SetD(DLoaded);
  MyGTM.Init(GTMOpt.NSamples(), GTMOpt.NCenters(), GTMOpt.Sigma(), NBlocks);

  TEMLoop Loop;
  Loop.AllocWOld(MyGTM);
  RF.Reset();
  long long Consumed = 0;
  for (;;) {
    ++Loop.Block;
    // The block is read as rows to project: descriptors beyond D are dropped with the
    // reader's warning line, and D stays. Its rows are all its lines, cells or not.
    MyGTM.ResetZ();
    TSMatrix Block;
    int BlockMax = 0;
    MyGTM.ReadMols(RF, Block, BlockMax, NBlocks);
    const long long Lines = std::min<long long>(NBlocks, TotalLines - Consumed);
    Consumed += Lines;
    MyGTM.SetZ(std::move(Block));
    MyGTM.SetN(static_cast<int>(std::max<long long>(Lines, BlockMax)));
    MyGTM.ReDimR(MyGTM.N(), MyGTM.K());
    MyGTM.Expectation();
    Loop.Run(MyGTM, GTMOpt, EConvTest::LogLikelihood, SLog, [&] {
      MyGTM.Maximization();
      MyGTM.Expectation();
      return MyGTM.LogLikelyhood();
    });
    if (RF.Eof()) break;
  }

  WriteModelFile(MyGTM, GTMOpt.OutputFile());
}
