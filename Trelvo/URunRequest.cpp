#include "Trelvo/URunRequest.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "KESTOKernel/iosvm.h"
#include "Platform/FPGuard.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Platform/SafeFile.h"
#include "Trelvo/UFileCleanup.h"
#include "Trelvo/UGTMDrivers.h"
#include "Trelvo/UGTMXML.h"
#include "Trelvo/unitproc.h"

const char* const SInvalidInput = "ERROR: invalid input.";
const char* const SNoOutputName = "ERROR: the output file name is missing.";
const char* const STypeNotRecognized = "ERROR: GTM type not recognized";
const char* const SCalculationsFinished = "***All calculations finished successfully!***";

// ---------------------------------------------------------------------------------------
// Number texts

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// An optional sign and digits only.
bool IsIntegerText(const std::string& S) {
  size_t P = (!S.empty() && (S[0] == '+' || S[0] == '-')) ? 1 : 0;
  if (P == S.size()) return false;
  for (; P < S.size(); ++P)
    if (!IsDigit(S[P])) return false;
  return true;
}

}  // namespace

bool FormStrToInt(const std::string& S, std::int32_t& Value) {
  if (!IsIntegerText(S)) return false;
  const char* P = S.data();
  const char* const End = P + S.size();
  bool Negative = false;
  if (*P == '+' || *P == '-') Negative = *P++ == '-';
  // Magnitude in 64 bits with an early stop, so that any number of digits is safe.
  std::int64_t Mag = 0;
  const std::int64_t Limit = Negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
  for (; P < End; ++P) {
    Mag = Mag * 10 + (*P - '0');
    if (Mag > Limit) return false;
  }
  Value = static_cast<std::int32_t>(Negative ? -Mag : Mag);
  return true;
}

bool FormStrToFloat(const std::string& S, double& Value) {
  // The strict number text without blanks, words or a length limit; too large for a
  // double is no number a run could use.
  return StrToFloatStrict(S, Value, TNumberText{false, false, 0, false});
}

std::string RemoveFileExt(const std::string& FileName) { return ReplaceFileExt(FileName, ""); }

const TFieldNames& WindowFieldNames() {
  static const TFieldNames Names{"The field \"Number of samples\"",
                                 "The field \"Number of traits\"",
                                 "The field \"RBF width\"",
                                 "The field \"Regularization\"",
                                 "The field \"Max. number of iterations\"",
                                 "The field \"Convergence: likelyhood difference\"",
                                 "The number of rows per block",
                                 "The number of training lines",
                                 "Choose a pre-processing in the list."};
  return Names;
}

// ---------------------------------------------------------------------------------------
// Form to options

namespace {

// The -1 of a default is the exact double -1.0; NaN is not it, and testing it raises nothing.
bool IsDefaultMark(double X) { return std::bit_cast<std::uint64_t>(X) == std::bit_cast<std::uint64_t>(-1.0); }

// The line after "ERROR: invalid input.": which field, its text, and what is wrong with it.
std::string WhyNotInteger(const std::string& Subject, const std::string& Text) {
  if (Text.empty()) return Subject + " is empty.";
  if (IsIntegerText(Text))
    return Subject + " holds \"" + Text + "\", which is beyond the whole numbers -2147483648 to 2147483647.";
  return Subject + " holds \"" + Text + "\", which is not a whole number.";
}

std::string WhyNotReal(const std::string& Subject, const std::string& Text) {
  if (Text.empty()) return Subject + " is empty.";
  double X = 0.0;
  std::string Point = Text;
  std::replace(Point.begin(), Point.end(), ',', '.');
  if (Point != Text && FormStrToFloat(Point, X))
    return Subject + " holds \"" + Text + "\", which is not a number: the decimal separator is \".\".";
  if (StrToFloatStrict(Text, X, TNumberText{false, false, 0, true}))
    return Subject + " holds \"" + Text + "\", which is beyond the range of a number.";
  return Subject + " holds \"" + Text + "\", which is not a number.";
}

// The first field that does not convert stops the conversion; its reason stays.
class TConversion {
public:
  void Int(const std::string& Text, const std::string& Subject, std::int32_t& Value) {
    if (!FWhy.empty()) return;
    if (!FormStrToInt(Text, Value)) FWhy = WhyNotInteger(Subject, Text);
  }
  void Real(const std::string& Text, const std::string& Subject, double& Value) {
    if (!FWhy.empty()) return;
    if (!FormStrToFloat(Text, Value)) FWhy = WhyNotReal(Subject, Text);
  }
  const std::string& Why() const { return FWhy; }

private:
  std::string FWhy;
};

// The derived defaults of a training; -1 is tested bit-exactly.
void ApplyTrainingDefaults(TRGtmOptions& O) {
  // The multinomial model has its own default width.
  const bool OwnWidth = O.GTMType() == MULTINOMIAL;
  if (O.NSamples() > 0) {
    if (IsDefaultMark(O.Sigma()) && !OwnWidth) O.SetSigma(5.64 / std::sqrt(static_cast<double>(O.NSamples())));
  } else {
    const std::int32_t M = O.NCenters();
    if (IsDefaultMark(O.Sigma()) && !OwnWidth) {
      double Sigma = 2.0 * std::sqrt(4.0 / static_cast<double>(M));
      FPCheckValue(Sigma);  // M = 0 divides by zero, M < 0 takes the root of a negative number
      O.SetSigma(Sigma);
    }
    const std::int64_t K = std::int64_t(25) * M;
    if (K > std::numeric_limits<std::int32_t>::max() || K < std::numeric_limits<std::int32_t>::min())
      RaiseError("ERROR: the default number of samples (25 x " + std::to_string(M) + ") is out of range");
    O.SetNSamples(static_cast<std::int32_t>(K));
  }
  if (IsDefaultMark(O.Alpha())) O.SetAlpha(1.0);
  FPCheck();
}

const char* FamilyName(EGTMType T) {
  switch (T) {
    case BISHOP: return "classical";
    case INCREMENTAL: return "incremental";
    case MULTINOMIAL: return "multinomial";
    default: return "unknown";
  }
}

// A training that continues a stored model keeps its weights: the family and the number of
// traits must be the model's.
std::string ContinuationRefusal(const TRGtmOptions& O) {
  if (O.GTMType() == INCREMENTAL)
    return "ERROR: an incremental training does not continue a stored model.\nTrain without the model file \"" +
           O.ModelFile() + "\".";
  TRGtmOptions Stored;
  TGTMXML GTM_XML;
  GTM_XML.ReadGTMModel(Stored, O.ModelFile());
  const std::string Where = "ERROR: the model file \"" + O.ModelFile() + "\" ";
  if (Stored.GTMType() != O.GTMType())
    return Where + "holds a " + FamilyName(Stored.GTMType()) + " model; this training is " + FamilyName(O.GTMType()) +
           ".";
  if (Stored.NCenters() != O.NCenters())
    return Where + "has M=" + std::to_string(Stored.NCenters()) +
           " traits; a training that continues it needs as many, not M=" + std::to_string(O.NCenters()) + ".";
  return {};
}

}  // namespace

TFormOptions FormToOptions(const TRunForm& F, const TFieldNames& Names) {
  // Flags left by the caller's own arithmetic are no failure of this request.
  FPClear();
  TFormOptions R;
  TRGtmOptions& O = R.Options;
  O.SetGTMType(BISHOP);
  O.SetOutputFile(F.OutputFile);
  O.SetModelFile(F.ModelFile);
  O.SetDoProjection(false);
  if (F.Use) {
    O.SetDoProjection(true);
    O.SetProjFile(F.SVMFile);
  } else {
    O.SetInputFile(F.SVMFile);
    O.SetGTMType(F.GTMType);
    O.SetProjFile(F.ProjFile);
  }
  if (F.SaveInfo) O.SetP3D(true);
  O.SetRMat(F.RMat);

  // The form's fields in its order, then the options beyond it.
  std::int32_t NSamples = 0, NCenters = 0, NIter = 0, NBlocks = 0, SplitFile = 0;
  double Alpha = 0.0, Sigma = 0.0, Conv = 0.0;
  TConversion C;
  C.Int(F.NSamples, Names.NSamples, NSamples);
  C.Int(F.NCenters, Names.NCenters, NCenters);
  C.Int(F.NIter, Names.NIter, NIter);
  C.Real(F.Alpha, Names.Alpha, Alpha);
  C.Real(F.Sigma, Names.Sigma, Sigma);
  C.Real(F.ConvCriteria, Names.ConvCriteria, Conv);
  C.Int(F.NBlocks, Names.NBlocks, NBlocks);
  C.Int(F.SplitFile, Names.SplitFile, SplitFile);
  if (!C.Why().empty()) {
    R.Refusal = std::string(SInvalidInput) + "\n" + C.Why();
    return R;
  }
  O.SetNSamples(NSamples);
  O.SetNCenters(NCenters);
  O.SetNIter(NIter);
  O.SetAlpha(Alpha);
  O.SetSigma(Sigma);
  O.SetConvCriteria(Conv);
  O.SetNBlocks(NBlocks);
  O.SetSplitFile(SplitFile);
  O.SetPreprocess(F.Preprocess);
  if (!F.Use) O.SetDoProjection(F.ProjectInput || !F.ProjFile.empty() || SplitFile > 0);

  // Every result file is named after the output base: without a name (an empty field, or
  // only a folder) they would land in that folder as ".xml", "R.svm" and so on.
  const std::string& Out = O.OutputFile();
  if (Out.empty() || Out.find_last_of("\\/:") == Out.size() - 1) {
    R.Refusal = SNoOutputName;
    return R;
  }

  if (!F.Use) {
    ApplyTrainingDefaults(O);
    if (!O.ModelFile().empty()) {
      R.Refusal = ContinuationRefusal(O);
      if (!R.Refusal.empty()) return R;
    }
  } else {
    if (O.ModelFile().empty()) RaiseError(SNoModelFile);
    TGTMXML GTM_XML;
    GTM_XML.ReadGTMModel(O, O.ModelFile());
  }

  // Settings the options report refuses stop the request here, before anything happens.
  if (std::string E = O.InvalidSetting(); !E.empty()) {
    // No pre-processing chosen: the form's own value is the one refused.
    if (O.Preprocess() == F.Preprocess && E.find("preprocess") != std::string::npos)
      E += "\n" + Names.ChoosePreprocess;
    R.Refusal = E;
    return R;
  }
  // The incremental driver would only log this and end with the success line.
  if (O.GTMType() == INCREMENTAL && O.NBlocks() <= 0) {
    R.Refusal = "ERROR: invalid number of blocks value: " + std::to_string(O.NBlocks()) + "\n" + Names.NBlocks +
                " must be 1 or more for an incremental training (the rows of one increment).";
    return R;
  }
  // The block driver of the multinomial model trains only: a projection would write nothing.
  if (F.Use && O.GTMType() == MULTINOMIAL && O.NBlocks() >= 1) {
    R.Refusal = "ERROR: a multinomial model projects no blocks.\n" + Names.NBlocks +
                " must be 0 for a multinomial model; project a larger file in shards of at most 32 767 rows.";
    return R;
  }
  return R;
}

// ---------------------------------------------------------------------------------------
// Drivers

namespace {

struct TDriverEntry {
  EDriver Driver;
  const char* Name;
  void (*Proc)(const TRGtmOptions&, TStringList&);
};

const TDriverEntry Drivers[] = {
    {EDriver::ClassicGTM, "DoClassicGTM", DoClassicGTM},
    {EDriver::ClassicGTMB, "DoClassicGTMB", DoClassicGTMB},
    {EDriver::IncrementalGTM, "DoIncrementalGTM", DoIncrementalGTM},
    {EDriver::MultinomialGTM, "DoMultinomialGTM", DoMultinomialGTM},
    {EDriver::MultinomialGTMB, "DoMultinomialGTMB", DoMultinomialGTMB},
};

const TDriverEntry& Entry(EDriver D) {
  for (const auto& E : Drivers)
    if (E.Driver == D) return E;
  RaiseError("ERROR: unknown run driver");
}

// The hooks of one run, removed whatever way it ends.
class THookScope {
public:
  explicit THookScope(const TRunHooks& Hooks) {
    SetProcessMessagesHook(Hooks.ProcessMessages);
    SetProgressHook(Hooks.Progress);
  }
  ~THookScope() {
    SetProcessMessagesHook(nullptr);
    SetProgressHook(nullptr);
  }
  THookScope(const THookScope&) = delete;
  THookScope& operator=(const THookScope&) = delete;
};

}  // namespace

const char* DriverName(EDriver Driver) { return Entry(Driver).Name; }

std::optional<EDriver> DriverFor(const TRGtmOptions& GTMOpt) {
  const bool Blocks = GTMOpt.NBlocks() >= 1;
  switch (GTMOpt.GTMType()) {
    case BISHOP: return Blocks ? EDriver::ClassicGTMB : EDriver::ClassicGTM;
    case INCREMENTAL: return EDriver::IncrementalGTM;
    case MULTINOMIAL: return Blocks ? EDriver::MultinomialGTMB : EDriver::MultinomialGTM;
    default: return std::nullopt;
  }
}

void CallDriver(EDriver Driver, const TRGtmOptions& GTMOpt, TStringList& SLog) { Entry(Driver).Proc(GTMOpt, SLog); }

std::string FirstFileWritten(const TRGtmOptions& GTMOpt) {
  return ReplaceFileExt(GTMOpt.OutputFile(), GTMOpt.InputFile().empty() ? "R.svm" : ".xml");
}

std::vector<std::string> FilesKeptAndRewritten(const TRGtmOptions& GTMOpt) {
  std::vector<std::string> Files;
  if (!GTMOpt.InputFile().empty()) Files.push_back(ReplaceFileExt(GTMOpt.OutputFile(), ".xml"));
  // Named by plain appending.
  if (GTMOpt.GTMType() == BISHOP && GTMOpt.P3D() && GTMOpt.DoProjection()) {
    Files.push_back(GTMOpt.OutputFile() + "Z.mat");
    Files.push_back(GTMOpt.OutputFile() + "Z3D.mat");
  }
  return Files;
}

void RunRequest(const TRGtmOptions& GTMOpt, TStringList& SLog, const TRunHooks& Hooks) {
  THookScope Scope(Hooks);
  // A folder or a file that cannot take the results fails now, not after the whole
  // computation, and before the cleanup removes the earlier results.
  CheckFolderWritable(FirstFileWritten(GTMOpt));
  for (const std::string& F : FilesKeptAndRewritten(GTMOpt)) CheckFileWritable(F);

  ProcessMessages();
  GTMOpt.WriteOptions(SLog);
  ProcessMessages();

  const std::optional<EDriver> Driver = DriverFor(GTMOpt);
  if (!Driver) {
    SLog.Add(STypeNotRecognized);
    RaiseError(std::string(STypeNotRecognized) + "\nThe model file \"" + GTMOpt.ModelFile() +
               "\" is neither a classical nor a multinomial model.");
  }
  if (Hooks.RunDriver)
    Hooks.RunDriver(*Driver, GTMOpt, SLog);
  else
    CallDriver(*Driver, GTMOpt, SLog);
  SLog.Add(SCalculationsFinished);
}
