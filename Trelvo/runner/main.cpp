// trelvo-run: Trelvo's runs from a command line, a script or a batch job. "train" and
// "use" take the values of the window's form as options (with the window's defaults) and
// make the same request as its OK button: the same log, written to standard output, and
// the same files. Exit code 0 when the run ended with its success line, 1 otherwise, with
// the reason on standard error.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "Platform/FatalGuard.h"
#include "Trelvo/URunRequest.h"

namespace {

// Maps each --preprocess word to the form's Preprocess number. The keys are the same words
// AddPreprocess lets through with IsMember, so the lookup with .at in Run finds every parsed
// value.
const std::map<std::string, int> PreprocessModes = {
    {"none", 0}, {"standardize", 1}, {"center", 2}, {"normalize", 3}, {"normalize-center", 4}};
// Maps each --type word to its model family. main looks the word up with .at only after the parse
// has checked it, and the default "classical" gives BISHOP.
const std::map<std::string, EGTMType> TrainingTypes = {
    {"classical", BISHOP}, {"incremental", INCREMENTAL}, {"multinomial", MULTINOMIAL}};

// Passed to FormToOptions so that a refused number names the command-line option rather than a
// window field. The last entry is the hint that follows the refusal when no pre-processing was
// chosen. It is built once, on first use.
const TFieldNames& OptionNames() {
  static const TFieldNames Names{"The option --samples",     "The option --traits",
                                 "The option --width",       "The option --alpha",
                                 "The option --iterations",  "The option --convergence",
                                 "The option --blocks",      "The option --split-input",
                                 "Choose a pre-processing with --preprocess."};
  return Names;
}

// Flushes after every line so that a line is on its stream at once, in order with anything the
// other stream writes.
void WriteLine(std::FILE* To, const std::string& Line) {
  std::fwrite(Line.data(), 1, Line.size(), To);
  std::fputc('\n', To);
  std::fflush(To);
}

// The failure's text after what standard output holds so far.
int Fail(const std::string& Text) {
  // Flushing standard output first puts the log lines written so far ahead of the error when both
  // streams go to the same place.
  std::fflush(stdout);
  WriteLine(stderr, Text);
  return 1;
}

// The options one subcommand shares with the other.
struct TCommand {
  // Set by main before AddCommon; every Add function dereferences it.
  CLI::App* App = nullptr;
  // The form's texts and flags. Its default values are the ones the help shows, and FormToOptions
  // checks the texts only in Run.
  TRunForm Form;
  // Empty unless --preprocess was given. Run then leaves the form's own Preprocess value in place.
  std::string Preprocess;
  // Kept so that Run can test count() after the parse.
  CLI::Option* Input = nullptr;
  CLI::Option* Output = nullptr;
  // Stays null for "train", so Run checks it only for "use".
  CLI::Option* Model = nullptr;  // required for a projection
  // Write the options report to the log and stop before any driver runs.
  bool Report = false;
  bool Progress = false;
};

void AddCommon(TCommand& C, const std::string& InputWhat, const std::string& OutputWhat) {
  CLI::App& A = *C.App;
  // Required options are checked after the parse, so that an unknown option is named first.
  C.Input = A.add_option("--input", C.Form.SVMFile, InputWhat + " (required)")->type_name("FILE");
  // Run tests whether this option was given; if it was not, the output base comes from the input
  // name.
  C.Output = A.add_option("--output", C.Form.OutputFile, OutputWhat)
                 ->type_name("BASE")
                 ->default_str("the input file without its extension");
  A.add_flag("--save-full", C.Form.SaveInfo,
             "\"Save full informations\": also the manifold files and, for a projection with a classical model, "
             "the data-coordinate files (off unless given)");
  A.add_flag("--r-mat", C.Form.RMat, "Also write the responsibility matrix file \"R.mat\" (off unless given)");
  A.add_flag("--report", C.Report,
             "Write the options report of the run and stop: nothing is run and no file is touched (off unless given)");
  A.add_flag("--progress", C.Progress,
             "Write what the run is doing (iteration, block) to standard error (off unless given)");
}

// description("") keeps the validator's own text out of the help line. default_str is only the
// text shown there, not a value.
void AddPreprocess(TCommand& C, const std::string& What) {
  C.App->add_option("--preprocess", C.Preprocess, What)
      ->check(CLI::IsMember({"none", "standardize", "center", "normalize", "normalize-center"}).description(""))
      ->type_name("none|standardize|center|normalize|normalize-center")
      ->default_str("none chosen");
}

// NBlocks is text, like the form's field, so "1e4" reaches FormToOptions and is refused there as
// not a whole number.
void AddBlocks(TCommand& C, const std::string& What) {
  C.App->add_option("--blocks", C.Form.NBlocks, What)->type_name("N")->default_str(C.Form.NBlocks);
}

// The run of one subcommand's request.
int Run(TCommand& C) {
  // Input is checked before Model, so a "use" command missing both names --input first.
  for (const CLI::Option* O : {C.Input, C.Model})
    if (O && O->count() == 0) return Fail("ERROR: " + O->get_name() + " is required\nRun trelvo-run --help for the options.");
  // With no --output, "x.svm" gives the base "x".
  if (C.Output->count() == 0) C.Form.OutputFile = RemoveFileExt(C.Form.SVMFile);
  // Without this, a classical or incremental training is refused later with "unsupported value for
  // the preprocess option: -1".
  if (!C.Preprocess.empty()) C.Form.Preprocess = PreprocessModes.at(C.Preprocess);

  // Refusal is empty when every text converted. Otherwise it holds the message, with the option's
  // name from OptionNames.
  const TFormOptions R = FormToOptions(C.Form, OptionNames());
  if (!R.Refusal.empty()) return Fail(R.Refusal);

  // The log: every line on standard output as it is appended.
  TStringList SLog;
  // Index of the next log line to write. Each change writes every line appended since the last
  // one, so each line comes out exactly once even when several are appended together.
  int Written = 0;
  SLog.SetOnChange([&Written](const TStringList& L) {
    for (; Written < L.Count(); ++Written) WriteLine(stdout, L[Written]);
  });

  // The report goes to the log, and so to standard output. A model type with no driver still ends
  // with exit code 1 after the report.
  if (C.Report) {
    R.Options.WriteOptions(SLog);
    if (!DriverFor(R.Options)) return Fail(STypeNotRecognized);
    return 0;
  }

  TRunHooks Hooks;
  if (C.Progress) {
    // The first phase at once, then at most two a second: a phase can change thousands of
    // times a second.
    Hooks.Progress = [Last = std::chrono::steady_clock::time_point()](const std::string& Phase) mutable {
      const auto Now = std::chrono::steady_clock::now();
      if (Last != std::chrono::steady_clock::time_point() && Now - Last < std::chrono::milliseconds(500)) return;
      Last = Now;
      // Keeps the progress line after the log lines already written.
      std::fflush(stdout);
      WriteLine(stderr, Phase);
    };
  }
  // Returning 0 needs RunRequest to return; anything it throws goes to main's handlers.
  RunRequest(R.Options, SLog, Hooks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{
      "trelvo-run: Trelvo's trainings and projections without a window. The options are the fields of "
      "Trelvo's form, with its defaults; the log goes to standard output, a failure to standard error "
      "(exit code 1).",
      "trelvo-run"};
  // Zero is allowed so that the missing command is reported after the parse, with its own message.
  App.require_subcommand(0, 1);
  App.get_formatter()->column_width(44);

  TCommand Train;
  Train.App = App.add_subcommand("train", "Train a map on the rows of an SVM file and write its model file");
  AddCommon(Train, "Training rows (SVM format)",
            "Output base name: the model file is the base with its extension replaced by \".xml\", every other "
            "result file's name starts with the base");
  // Only the word is collected here; it is turned into TF.GTMType after the parse.
  std::string Type = "classical";
  Train.App->add_option("--type", Type, "Model family")
      ->check(CLI::IsMember({"classical", "incremental", "multinomial"}).description(""))
      ->type_name("classical|incremental|multinomial")
      ->default_str(Type);
  TRunForm& TF = Train.Form;
  Train.App
      ->add_option("--samples", TF.NSamples,
                   "Number of samples K (nodes); 0 or less: 25 times the number of traits")
      ->type_name("K")
      ->default_str(TF.NSamples);
  Train.App->add_option("--traits", TF.NCenters, "Number of traits M (RBF centres)")->type_name("M")->default_str(TF.NCenters);
  Train.App
      ->add_option("--width", TF.Sigma,
                   "RBF width; -1: 5.64/sqrt(K), or 4/sqrt(M) when K comes from M (a multinomial training takes "
                   "its model's own default)")
      ->type_name("W")
      ->default_str(TF.Sigma);
  Train.App->add_option("--alpha", TF.Alpha, "Regularization coefficient; -1: 1")->type_name("A")->default_str(TF.Alpha);
  Train.App->add_option("--iterations", TF.NIter, "Maximum number of EM iterations")->type_name("N")->default_str(TF.NIter);
  Train.App
      ->add_option("--convergence", TF.ConvCriteria, "Convergence: likelihood difference between two iterations")
      ->type_name("C")
      ->default_str(TF.ConvCriteria);
  AddPreprocess(Train,
                "Pre-processing of the attributes; a classical or incremental training needs one, a multinomial "
                "training does not use it");
  AddBlocks(Train,
            "Rows per block (1 or more: block-wise training, for files of more than 32 767 rows) or, with "
            "--type incremental, rows per increment");
  Train.App
      ->add_option("--split-input", TF.SplitFile,
                   "Train on the first N lines of the input and project the remaining lines; -1: no split")
      ->type_name("N")
      ->default_str(TF.SplitFile);
  Train.App->add_option("--project", TF.ProjFile, "Rows projected on the trained map (SVM format)")
      ->type_name("FILE")
      ->default_str("none");
  Train.App->add_flag("--project-input", TF.ProjectInput, "Project the training rows on the trained map (off unless given)");
  Train.App->add_option("--model", TF.ModelFile, "Stored model file the training continues from")
      ->type_name("FILE")
      ->default_str("none");

  TCommand Use;
  Use.App = App.add_subcommand("use", "Project the rows of an SVM file on a stored model");
  // Marks the form as a projection on a stored model rather than a training.
  Use.Form.Use = true;
  AddCommon(Use, "Rows to project (SVM format)", "Output base name: every result file's name starts with it");
  // Only "use" keeps this pointer, which makes Run require --model for it.
  Use.Model = Use.App->add_option("--model", Use.Form.ModelFile, "Model file, classical or multinomial (required)")
                  ->type_name("FILE");
  AddPreprocess(Use, "Pre-processing when a classical model file names none");
  AddBlocks(Use, "Rows per block (1 or more: projection block by block with a classical model, for files of more "
                 "than 32 767 rows)");

  // Words before a command are named below; the commands themselves take no extras.
  App.allow_extras();
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The named subcommand's options, or those of both.
    const auto Named = App.get_subcommands();
    // Asked after a command, e.g. "train --help", only that command's options are written;
    // otherwise both commands' are.
    std::fputs((Named.empty() ? App.help("", CLI::AppFormatMode::All) : Named.front()->help()).c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& E) {
    // The parser's own message, e.g. "--input: 1 required FILE missing".
    return Fail(std::string("ERROR: ") + E.what() + "\nRun trelvo-run --help for the options.");
  }
  // An unknown word such as "fly" or "--fly" is reported first; an empty command line gets the "a
  // command is required" message.
  if (const auto Extra = App.remaining(); !Extra.empty() || App.get_subcommands().empty()) {
    return Fail((Extra.empty() ? std::string("ERROR: a command is required: train or use")
                               : "ERROR: unknown command " + Extra.front() + " (train or use)") +
                "\nRun trelvo-run --help for the options.");
  }
  // Set on Train's form after every successful parse; Use's form never reads it.
  TF.GTMType = TrainingTypes.at(Type);

  // Exactly one command was parsed by now, since none was refused above.
  TCommand& C = Train.App->parsed() ? Train : Use;
  try {
    return Run(C);
  } catch (const EFatalExit& E) {
    // ReportFatal gives the exit code for an EFatalExit.
    return ReportFatal(E);
  } catch (const std::exception& E) {
    // Any other exception's message goes to standard error with exit code 1.
    return Fail(E.what());
  }
}
