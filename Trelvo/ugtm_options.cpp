/*
 * Builds the run log's report of one trainer run's options and the checks that can refuse them.
 * WriteOptions appends a fixed sequence of sections: banner, model type, paths, basic parameters,
 * then sections for the classical/incremental, block and multinomial families as the fields call
 * for them. The two checks run in the middle of that sequence, and a failure ends the process
 * through EndWithError after its line is in the log. InvalidSetting returns the same error line
 * ahead of time, so a caller can refuse a request without reaching the fatal path.
 */
#include "Trelvo/ugtm_options.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "KESTOKernel/numerics/ulinalg.h"
#include "Platform/FatalGuard.h"

namespace {

const std::string S63(63, '*');
const std::string S44(44, '*');

// Bit-exact test for the -1 that stands for a default: a NaN is not -1, and the test
// itself must not raise the floating-point failure that a NaN comparison would.
bool IsDefaultMark(double X) {
  return std::bit_cast<std::uint64_t>(X) == std::bit_cast<std::uint64_t>(-1.0);
}

std::string Num(double X) { return GeneralNumText(X, 15); }
std::string Int(std::int32_t I) { return std::to_string(I); }

// The line stays in the log; the process then ends without returning to the caller.
[[noreturn]] void EndWithError(TStringList& SLog, const std::string& Line) {
  SLog.Add(Line);
  FatalError(Line);
}

}  // namespace

void TRGtmOptions::Assign(const TRGtmOptions& Source) {
  FInputFile = Source.FInputFile;
  FOutputFile = Source.FOutputFile;
  FNSamples = Source.FNSamples;
  FNCenters = Source.FNCenters;
}

std::string TRGtmOptions::NodeCheckError() const {
  // Equal counts pass: M=25, K=25 gives an empty string, while M=26, K=25 gives the error. With
  // the defaults (K=0, M=25) this check fails until NSamples is set.
  if (FNCenters <= FNSamples) return {};
  return "ERROR: the number of traits (RBF centres) M=" + Int(FNCenters) + " must not exceed the number of nodes K=" +
         Int(FNSamples) + ".";
}

std::string TRGtmOptions::PreprocessError() const {
  // Multinomial and UNK runs are never refused here, because their report has no pre-processing
  // section.
  if (FGTMType != BISHOP && FGTMType != INCREMENTAL) return {};
  if (FPreprocess >= 0 && FPreprocess <= 4) return {};
  return "ERROR: unsupported value for the preprocess option: " + Int(FPreprocess);
}

std::string TRGtmOptions::InvalidSetting() const {
  // The report's order: the node check comes first.
  std::string E = NodeCheckError();
  return E.empty() ? PreprocessError() : E;
}

void TRGtmOptions::WriteOptions(TStringList& SLog) const {
  SLog.Add("");
  SLog.Add("");
  SLog.Add(S63);
  SLog.Add("**************************YOUR OPTIONS*************************");
  SLog.Add(S63);
  SLog.Add("");
  SLog.Add(S63);
  // The model file line appears only when a model was named.
  if (!FModelFile.empty()) SLog.Add("Load model file: " + FModelFile);
  switch (FGTMType) {
    case BISHOP: SLog.Add("Classical GTM"); break;
    case INCREMENTAL: SLog.Add("Incremental GTM"); break;
    case MULTINOMIAL: SLog.Add("Multinomial GTM"); break;
    case UNK: SLog.Add("GTM type not recognized"); break;
    // A type outside 0..3 prints no type line and is not refused.
    default: break;
  }

  SLog.Add("***********INPUT AND OUTPUT PATHS***********");
  SLog.Add("Input file: " + FInputFile);
  SLog.Add("Output file: " + FOutputFile);
  // A projection file takes precedence over a split count, which in turn takes precedence over
  // projecting the input itself.
  if (FDoProjection) {
    if (!FProjFile.empty())
      SLog.Add("Projection of data from file: " + FProjFile);
    else if (FSplitFile > 0)
      SLog.Add("Map first " + Int(FSplitFile) + " lines, project remaining on map");
    else
      SLog.Add("Project input data on generated map");
  }
  SLog.Add(S44);
  SLog.Add("");

  SLog.Add("********BASIC ALGORITHM PARAMETERS**********");
  SLog.Add(IsDefaultMark(FSigma) ? std::string("Width of rbf: default") : "Width of rbf: " + Num(FSigma));
  SLog.Add("Number of traits of the latent probability distribution (e.g. rbf centers): " + Int(FNCenters));
  SLog.Add("Number of samples of the probability distribution: " + Int(FNSamples));
  SLog.Add("Maximum number of iterations: " + Int(FNIter));
  SLog.Add("Convergence precision: +/- " + Num(FConvCriteria));
  // The check runs only after the basic parameters are logged, so the log shows the K and M that
  // caused the end.
  if (const std::string E = NodeCheckError(); !E.empty()) EndWithError(SLog, E);
  SLog.Add(S44);

  if (FGTMType == BISHOP || FGTMType == INCREMENTAL) {
    SLog.Add("********NORMAL ALGORITHM PARAMETERS*********");
    SLog.Add(IsDefaultMark(FAlpha) ? std::string("Regularization coefficient: default")
                                   : "Regularization coefficient: " + Num(FAlpha));
    if (F3D) SLog.Add("Output initial space coordinates requested");
    switch (FPreprocess) {
      case 0: SLog.Add("Input attributes are NOT transformed."); break;
      case 1: SLog.Add("Input attributes are standardized."); break;
      case 2: SLog.Add("Input attributes are centered."); break;
      case 3: SLog.Add("Input attributes are normalized into [-1,1]"); break;
      case 4: SLog.Add("Input attributes are normalized into [-1,1] then centered"); break;
      default:
        // This branch is reached only for a classical or incremental run with a mode outside 0..4,
        // where PreprocessError is never empty.
        EndWithError(SLog, PreprocessError());
    }
    SLog.Add(S44);
  }

  // This section is printed for any family, so a multinomial run with blocks lists the block count
  // here and again below.
  if (FNBlocks > 0) {
    SLog.Add("*********BLOCK ALGORITHM PARAMETERS*********");
    SLog.Add("Number of data/molecules per increment: " + Int(FNBlocks));
    SLog.Add(S44);
  }

  if (FGTMType == MULTINOMIAL) {
    SLog.Add("*****MULTINOMIAL ALGORITHM PARAMETERS*****");
    // The width is computed only for a sigma that is neither NaN nor positive, such as the -1
    // default. Worked examples: with 5 centres, sqrt(4/4)=1 gives width 0.5; with 17 centres,
    // sqrt(0.25)=0.5 gives width 1.
    if (!std::isnan(FSigma) && !(FSigma > 0)) {
      // With fewer than two centres the formula has no finite value (4 / 0, or the root
      // of a negative number): say so instead of raising a floating-point failure.
      if (FNCenters < 2) {
        SLog.Add("RBF width automatic setting. width=undefined (fewer than two RBF centres)");
      } else {
        const double W = 1.0 / (2.0 * std::sqrt(4.0 / static_cast<double>(FNCenters - 1)));
        SLog.Add("RBF width automatic setting. width=" + Num(W));
      }
    }
    // This line is printed even when FNBlocks is 0.
    SLog.Add("Number of data/molecules per block: " + Int(FNBlocks));
    SLog.Add(S44);
  }

  SLog.Add("");
  SLog.Add(S63);
  SLog.Add("***********************BEGIN COMPUTATIONS**********************");
  SLog.Add(S63);
  SLog.Add("");
  SLog.Add("");
}
