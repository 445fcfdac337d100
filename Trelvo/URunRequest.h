#pragma once
// A run request of the trainer, without a window: the values of Trelvo's form (or of
// trelvo-run's options) become run options with the derived defaults and the checks that
// refuse a request before it starts; then the run itself: the check of the output folder,
// the options report, the driver chosen by model type and block count, the success line.
// Trelvo's window and trelvo-run both make their requests here, so that the same values
// give the same log and the same files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/StringList.h"
#include "Trelvo/ugtm_options.h"

// The number texts of the form's fields, whatever the locale.
// Integers: an optional "+" or "-" and decimal digits, within the signed 32-bit range.
bool FormStrToInt(const std::string& S, std::int32_t& Value);
// Reals: an optional sign, decimal digits with "." as the separator (at least one digit),
// and an optional exponent ("e" or "E", optional sign, digits). A value beyond the range
// of a double does not convert; one too small for it becomes 0 of the same sign.
bool FormStrToFloat(const std::string& S, double& Value);

// The file name with the extension of its last path component removed (the output base
// proposed for an input file).
std::string RemoveFileExt(const std::string& FileName);

// What a request is made of: the texts of the form's fields, its choices and its tick,
// then the run options the form does not offer, at the settings the form leaves them.
struct TRunForm {
  bool Use = false;     // "Use model": project SVMFile on ModelFile; otherwise train on it
  std::string SVMFile;  // training rows, or the rows to project
  std::string OutputFile;
  std::string ModelFile;
  std::string NSamples = "-1";
  std::string NCenters = "1";
  std::string Sigma = "-1";
  std::string Alpha = "-1";
  std::string NIter = "100";
  std::string ConvCriteria = "0.001";
  int Preprocess = -1;  // the item chosen (0 to 4), -1 for none
  bool SaveInfo = false;

  EGTMType GTMType = BISHOP;    // of a training; a projection takes the model file's
  std::string NBlocks = "0";    // rows per block or per increment
  std::string SplitFile = "-1"; // a training on the first lines; the rest are projected
  std::string ProjFile;         // rows projected after a training
  bool ProjectInput = false;    // a training projects its own rows
  bool RMat = false;
};

// How the messages name the fields and what they tell a user to do: the window names its
// labels, trelvo-run its options.
struct TFieldNames {
  std::string NSamples, NCenters, Sigma, Alpha, NIter, ConvCriteria, NBlocks, SplitFile;
  std::string ChoosePreprocess;  // the line after the refusal of an unchosen pre-processing
};
const TFieldNames& WindowFieldNames();

extern const char* const SInvalidInput;        // "ERROR: invalid input."
extern const char* const SNoOutputName;        // "ERROR: the output file name is missing."
extern const char* const STypeNotRecognized;   // "ERROR: GTM type not recognized"
extern const char* const SCalculationsFinished;  // the success line

// The run options of a request, or why it does not start.
struct TFormOptions {
  TRGtmOptions Options;
  std::string Refusal;  // empty when the request can run
};

// The form's values as run options:
//   the fields converted in the form's order; the first that does not convert refuses
//   the request with "ERROR: invalid input." and a line naming the field and its text;
//   an output base without a file name is refused;
//   a training gets the derived defaults (a width from K or from M, K := 25 M when K is 0
//   or less, the regularisation 1 for -1; a multinomial training keeps the width -1 for
//   its model's own default); a projection reads the type and parameters of ModelFile;
//   the settings the options report would refuse, an incremental training without a
//   block length, a multinomial projection by blocks and a training that continues a
//   stored model of another family or number of traits are refused.
// Nothing is logged or touched on disk. Run-time failures raise ERunError: a default width
// that is no number (no traits), a model file that does not read or is not named.
TFormOptions FormToOptions(const TRunForm& Form, const TFieldNames& Names);

// The drivers, and the one a request runs (none for a model type that has none).
enum class EDriver { ClassicGTM, ClassicGTMB, IncrementalGTM, MultinomialGTM, MultinomialGTMB };
const char* DriverName(EDriver Driver);  // "DoClassicGTM", ...
std::optional<EDriver> DriverFor(const TRGtmOptions& GTMOpt);
void CallDriver(EDriver Driver, const TRGtmOptions& GTMOpt, TStringList& SLog);

// What a caller lends the run. The two hooks are installed for the length of the run and
// removed after it; RunDriver replaces CallDriver when set.
struct TRunHooks {
  std::function<void()> ProcessMessages;
  std::function<void(const std::string& Phase)> Progress;
  std::function<void(EDriver, const TRGtmOptions&, TStringList&)> RunDriver;
};

// The first file a run of these options writes: the model file of a training, the
// responsibility file of a projection. Its folder is checked before the run.
std::string FirstFileWritten(const TRGtmOptions& GTMOpt);
// The files a run of these options replaces or appends to that its cleanup leaves in
// place: the model file of a training, and the data-coordinate files of a classical run
// that projects with "Save full informations". Each one that exists is checked before the
// run.
std::vector<std::string> FilesKeptAndRewritten(const TRGtmOptions& GTMOpt);

// Runs options made by FormToOptions: checks that the folder of FirstFileWritten takes a
// new file and that the existing FilesKeptAndRewritten take new bytes (nothing is logged
// or removed otherwise), appends the options report, runs the driver and appends the
// success line. A model type without a driver appends
// "ERROR: GTM type not recognized" and raises it with the model file's name; failures of
// the driver pass through (ERunError, or EFatalExit from an engine guard).
void RunRequest(const TRGtmOptions& GTMOpt, TStringList& SLog, const TRunHooks& Hooks = {});
